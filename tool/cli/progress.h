#pragma once

// How far the work on a file is, for a person watching: one line ("c
// bank.txt: compressing samples 812 / 1418, 57 %, 3 s left") shown only
// once the file has taken a second, at most a few times a second, and
// erased when the file is done. Where it goes (a terminal's line, a console
// window's title) is a sink; the time comes from a clock, so that tests can
// drive both.
//
// The long loops report through ProgressStage, which reaches the file's
// Progress without being handed it: the loops lie deep in the conversions,
// on worker threads, and most runs have nobody watching, in which case a
// step costs one atomic load.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace veldran::cli {

class ProgressSink {
  public:
    virtual ~ProgressSink() = default;
    // Replaces the line shown, if any, with `line`.
    virtual void Show(std::string_view line) = 0;
    // Takes the line away, leaving things as they were before it.
    virtual void Erase() = 0;
};

class Progress {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Nothing before the work on a file has run this long...
    static constexpr std::chrono::milliseconds kDelay{1000};
    // ...and no two lines closer than this.
    static constexpr std::chrono::milliseconds kInterval{250};

    explicit Progress(ProgressSink& sink, Clock clock = std::chrono::steady_clock::now);

    // The work on `file` for `verb` ("c") begins; the line names the file
    // without its folders.
    void Begin(std::string_view verb, std::string_view file);
    // `done` of `total` steps of `what`; from any thread.
    void Step(std::string_view what, std::uint64_t done, std::uint64_t total);
    // The file is done: its line, if shown, is erased.
    void End();

  private:
    std::string Line(std::string_view what, std::uint64_t done, std::uint64_t total,
                     std::chrono::steady_clock::time_point now) const;

    ProgressSink& m_sink;
    Clock m_clock;
    std::mutex m_mutex;
    std::string m_verbAndFile;
    std::string m_stage; // what the steps count, since m_stageStart
    std::chrono::steady_clock::time_point m_fileStart, m_stageStart, m_shownAt;
    bool m_shown = false;
};

// Makes `progress` the one the stages report to while it lives; the file's
// Begin and End go with it. No progress: nothing is reported.
class ProgressScope {
  public:
    ProgressScope(Progress* progress, std::string_view verb, std::string_view file);
    ~ProgressScope();
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;

  private:
    Progress* m_progress;
};

// One stage of a file's work, counted in steps: `total` samples to
// compress, waveforms to write. `what` is a literal ("compressing
// samples"). Advance may be called from any thread.
class ProgressStage {
  public:
    ProgressStage(std::string_view what, std::uint64_t total);
    void Advance();

  private:
    std::string_view m_what;
    std::uint64_t m_total;
    std::atomic<std::uint64_t> m_done{0};
};

} // namespace veldran::cli
