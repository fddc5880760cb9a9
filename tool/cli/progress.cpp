/*
 * Keeps one progress line per file. ProgressScope starts a Progress at the beginning of a file's
 * work and makes it the process-wide current one; ProgressStage objects deep in the work look that
 * one up and call Step; Step decides whether enough time has passed to hand the sink a new line. A
 * mutex guards Progress's state because steps arrive from worker threads, and End erases the line
 * only if one was shown.
 */
#include "cli/progress.h"

#include <algorithm>

namespace veldran::cli {

namespace {

// The Progress of the file being worked on, or null; stages read it without a lock.
std::atomic<Progress*> g_current{nullptr};

// "3 s", "2 min 5 s": rounded up, never "0 s".
std::string Duration(std::chrono::steady_clock::duration d)
{
    // Example: 125.2 s rounds up to 126 s and prints as "2 min 6 s"; zero or less prints as "1 s".
    const auto s = std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::seconds>(d).count());
    if (s < 60)
        return std::to_string(s) + " s";
    return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
}

} // namespace

Progress::Progress(ProgressSink& sink, Clock clock) : m_sink(sink), m_clock(std::move(clock)) {}

void Progress::Begin(std::string_view verb, std::string_view file)
{
    const std::lock_guard lock(m_mutex);
    m_verbAndFile.assign(verb).append(" ").append(file);
    m_stage.clear();
    // Both clocks restart, so the delay counts from this file's start and the first stage's pace
    // from here.
    m_fileStart = m_stageStart = m_clock();
    m_shown = false;
}

void Progress::Step(std::string_view what, std::uint64_t done, std::uint64_t total)
{
    const std::lock_guard lock(m_mutex);
    const auto now = m_clock();
    // A new stage name restarts the stage clock, so the time left comes from this stage's pace
    // alone.
    if (what != m_stage) {
        m_stage = what;
        m_stageStart = now;
    }
    // Example: a step 0.9 s into the file shows nothing, one at 1.0 s shows the first line, and
    // the next is shown no earlier than 1.25 s. A total of 0 is never shown, which also keeps Line
    // from dividing by it.
    if (total == 0 || now - m_fileStart < kDelay || (m_shown && now - m_shownAt < kInterval))
        return;
    // Clamping done to total keeps the count and percentage at or below the total.
    m_sink.Show(Line(what, std::min(done, total), total, now));
    m_shown = true;
    m_shownAt = now;
}

void Progress::End()
{
    const std::lock_guard lock(m_mutex);
    if (m_shown)
        m_sink.Erase();
    m_shown = false;
}

std::string Progress::Line(std::string_view what, std::uint64_t done, std::uint64_t total,
                           std::chrono::steady_clock::time_point now) const
{
    std::string line = m_verbAndFile + ": ";
    line.append(what) += " " + std::to_string(done) + " / " + std::to_string(total) + ", " +
                         std::to_string(done * 100 / total) + " %";
    // The stage's pace so far, for what is left of it.
    if (done > 0 && done < total) {
        // Example: 812 of 1418 done after 4 s leaves 4 s * 606 / 812, about 2.99 s, shown as "3 s
        // left".
        const auto left =
            (now - m_stageStart) * static_cast<double>(total - done) / static_cast<double>(done);
        line +=
            ", " + Duration(std::chrono::duration_cast<std::chrono::nanoseconds>(left)) + " left";
    }
    return line;
}

ProgressScope::ProgressScope(Progress* progress, std::string_view verb, std::string_view file)
    : m_progress(progress)
{
    if (!m_progress)
        return;
    m_progress->Begin(verb, file);
    g_current.store(m_progress);
}

ProgressScope::~ProgressScope()
{
    if (!m_progress)
        return;
    // Cleared before End, so stages that look it up afterwards no longer report to it.
    g_current.store(nullptr);
    m_progress->End();
}

ProgressStage::ProgressStage(std::string_view what, std::uint64_t total)
    : m_what(what), m_total(total)
{
    if (Progress* progress = g_current.load(std::memory_order_acquire))
        progress->Step(m_what, 0, m_total);
}

void ProgressStage::Advance()
{
    // Counted even with nobody watching; the atomic lets several threads advance one stage at
    // once.
    const std::uint64_t done = ++m_done;
    if (Progress* progress = g_current.load(std::memory_order_acquire))
        progress->Step(m_what, done, m_total);
}

} // namespace veldran::cli
