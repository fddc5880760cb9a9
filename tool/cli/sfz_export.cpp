#include "cli/sfz_export.h"

#include "cli/audio.h"
#include "cli/parallel.h"
#include "cli/progress.h"
#include "cli/safe_write.h"
#include "cli/utf8_path.h"
#include "sf2/codec.h"
#include "sf2/ogg.h"
#include "sf2/words.h"
#include "sfz/export.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace veldran::cli {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kStreamWindow = 64 * 1024;

// The decoded length of a compressed sample, from its stream's pages. The
// page walk asks for a few bytes at a time; they come from a window of the
// bank read in one piece, not from a read of the file each.
std::optional<std::uint64_t> StreamPoints(const sf2::Bank& bank, const sf2::SampleHeader& h,
                                          std::vector<std::uint8_t>& window)
{
    if (h.end <= h.start || h.end > sf2::SmplSize(bank))
        return std::nullopt;
    const std::uint64_t size = h.end - h.start;
    std::uint64_t windowAt = 0;
    window.clear();
    const auto read = [&](std::uint64_t at, std::span<std::uint8_t> out) -> std::size_t {
        const auto n = static_cast<std::size_t>(
            std::min<std::uint64_t>(out.size(), at < size ? size - at : 0));
        if (at < windowAt || at + n > windowAt + window.size()) {
            windowAt = at;
            window.resize(static_cast<std::size_t>(
                std::min<std::uint64_t>(std::max<std::size_t>(n, kStreamWindow), size - at)));
            sf2::ReadSmpl(bank, h.start + at, window);
        }
        std::copy_n(window.begin() + static_cast<std::ptrdiff_t>(at - windowAt), n, out.begin());
        return n;
    };
    try {
        return sf2::InspectVorbis(size, read).points;
    } catch (const sf2::OggError&) {
        return std::nullopt;
    }
}

// A plain sample as the WAV file the decompiler writes.
text::WaveformOut Waveform(const sf2::Bank& bank, const sfz::SampleFile& file)
{
    text::WaveformOut w = text::PlainWaveform(bank, file.sample, sf2::Uses24BitSamples(bank));
    w.path = file.name;
    return w;
}

void StageSample(OutputSet& outputs, const sf2::Bank& bank, const sfz::SampleFile& file,
                 const fs::path& target, std::vector<std::uint8_t>& buffer)
{
    const sf2::SampleHeader& h = bank.samples[file.sample];
    if (file.compressed) {
        // The stream exactly as the bank holds it.
        outputs.Stage(
            target, h.end - h.start,
            [&](const ByteSink& sink) {
                for (std::uint64_t at = h.start; at < h.end;) {
                    buffer.resize(static_cast<std::size_t>(
                        std::min<std::uint64_t>(sf2::kSamplePiece, h.end - at)));
                    sf2::ReadSmpl(bank, at, buffer);
                    sink(buffer);
                    at += buffer.size();
                }
            },
            OutputSet::Backup::Keep);
        return;
    }
    const text::WaveformOut w = Waveform(bank, file);
    WaveformFile plan;
    try {
        plan = PlanWaveform(bank, w);
    } catch (const AudioError& e) {
        throw std::runtime_error(Utf8(target.filename()) + ": " + e.what());
    }
    outputs.Stage(
        target, plan.size,
        [&](const ByteSink& sink) { WriteWaveform(bank, w, plan, sink, buffer); },
        OutputSet::Backup::Keep);
}

} // namespace

std::string ExportSfzFile(const std::string& path, const Arguments&)
{
    const fs::path input = PathFromUtf8(path);
    const fs::path folder = input.parent_path() / PathFromUtf8(Utf8(input.stem()) + "-sfz");
    const sf2::Bank bank = sf2::ReadBank(std::make_shared<FileSource>(input));
    OutputSet outputs;
    outputs.CreateFolder(folder);
    std::vector<std::uint8_t> window;
    sfz::SfzExport sfz(bank, Utf8(input.filename()), [&](std::size_t sample) {
        return StreamPoints(bank, bank.samples[sample], window);
    });
    const fs::path samples = folder / PathFromUtf8(std::string(sfz::kSampleFolder));
    if (!sfz.samples().empty())
        outputs.CreateFolder(samples);
    // As a decompile does: creating and filling a thousand files goes faster
    // on every core, each thread with a buffer of its own; the presets' files
    // are made on the same threads, each staged as soon as it is made, so
    // that a thread holds one preset's text at a time.
    const std::size_t presets = sfz.presets().size(), items = presets + sfz.samples().size();
    std::vector<std::vector<std::uint8_t>> buffers(ThreadsFor(items));
    ProgressStage progress("writing presets and samples", items);
    RunInParallel(items, [&](std::size_t item, std::size_t thread) {
        if (item < presets) {
            outputs.Stage(folder / PathFromUtf8(sfz.presets()[item]), sfz.PresetText(item),
                          OutputSet::Backup::Keep);
        } else {
            const sfz::SampleFile& file = sfz.samples()[item - presets];
            StageSample(outputs, bank, file, samples / PathFromUtf8(file.name), buffers[thread]);
        }
        progress.Advance();
    });
    const sfz::ExportPlan plan = sfz.Finish();
    const fs::path report = folder / PathFromUtf8(std::string(sfz::kReportName));
    outputs.Stage(report, plan.report, OutputSet::Backup::Keep);
    outputs.Commit();

    std::string line = path + " -> " + Utf8(folder) +
                       "/: " + sf2::Plural(plan.presets.size(), "preset", "presets") + ", " +
                       sf2::Plural(plan.regions, "region", "regions") + ", " +
                       sf2::Plural(plan.samples.size(), "waveform", "waveforms") + "; ";
    if (plan.approximatedPresets + plan.lossyPresets == 0)
        line += "clean, every preset exact";
    else
        line += std::to_string(plan.approximatedPresets) + " approximated, " +
                std::to_string(plan.lossyPresets) + " with losses (see " + Utf8(report) + ")";
    if (!outputs.backups().empty())
        line +=
            ", " + sf2::Plural(outputs.backups().size(), "old file", "old files") + " kept as .bak";
    return line;
}

} // namespace veldran::cli
