#include "cli/sfz_export.h"

#include "cli/audio.h"
#include "cli/safe_write.h"
#include "cli/utf8_path.h"
#include "sf2/codec.h"
#include "sf2/ogg.h"
#include "sfz/export.h"

#include <filesystem>
#include <memory>
#include <stdexcept>

namespace veldran::cli {

namespace fs = std::filesystem;

namespace {

// The decoded length of a compressed sample, from its stream's last page.
std::optional<std::uint64_t> StreamPoints(const sf2::Bank& bank, const sf2::SampleHeader& h)
{
    if (h.end <= h.start || h.end > sf2::SmplSize(bank))
        return std::nullopt;
    try {
        const std::uint64_t size = h.end - h.start;
        return sf2::InspectVorbis(size,
                                  [&](std::uint64_t at, std::span<std::uint8_t> out) {
                                      const auto n =
                                          static_cast<std::size_t>(std::min<std::uint64_t>(
                                              out.size(), at < size ? size - at : 0));
                                      sf2::ReadSmpl(bank, h.start + at, out.first(n));
                                      return n;
                                  })
            .points;
    } catch (const sf2::OggError&) {
        return std::nullopt;
    }
}

// A plain sample as the WAV file the decompiler writes: its own depth, its
// root key and tuning, and its loop when the loop lies within it.
text::WaveformOut Waveform(const sf2::Bank& bank, const sfz::SampleFile& file)
{
    const sf2::SampleHeader& h = bank.samples[file.sample];
    text::WaveformOut w;
    w.path = file.name;
    w.firstPoint = h.start;
    w.endPoint = h.end;
    w.bits24 = sf2::Uses24BitSamples(bank);
    w.sampleRate = h.sampleRate;
    w.sample = file.sample;
    w.rootKey = h.originalKey <= 127 ? h.originalKey : 60;
    w.fineTune = h.pitchCorrection;
    if (h.start <= h.loopStart && h.loopStart < h.loopEnd && h.loopEnd <= h.end)
        w.loop = std::make_pair(h.loopStart - h.start, h.loopEnd - h.start);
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

std::string Plural(std::size_t n, const std::string& one, const std::string& many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

std::string ExportSfzFile(const std::string& path, const Arguments&)
{
    const fs::path input = PathFromUtf8(path);
    const fs::path folder = input.parent_path() / PathFromUtf8(Utf8(input.stem()) + "-sfz");
    const sf2::Bank bank = sf2::ReadBank(std::make_shared<FileSource>(input));
    const sfz::ExportPlan plan =
        sfz::PlanExport(bank, Utf8(input.filename()), [&](std::size_t sample) {
            return StreamPoints(bank, bank.samples[sample]);
        });

    OutputSet outputs;
    outputs.CreateFolder(folder);
    std::vector<std::uint8_t> buffer;
    if (!plan.samples.empty()) {
        const fs::path samples = folder / PathFromUtf8(std::string(sfz::kSampleFolder));
        outputs.CreateFolder(samples);
        for (const sfz::SampleFile& file : plan.samples)
            StageSample(outputs, bank, file, samples / PathFromUtf8(file.name), buffer);
    }
    for (const sfz::PresetFile& preset : plan.presets)
        outputs.Stage(folder / PathFromUtf8(preset.name), preset.text, OutputSet::Backup::Keep);
    const fs::path report = folder / PathFromUtf8(std::string(sfz::kReportName));
    outputs.Stage(report, plan.report, OutputSet::Backup::Keep);
    outputs.Commit();

    std::string line = path + " -> " + Utf8(folder) +
                       "/: " + Plural(plan.presets.size(), "preset", "presets") + ", " +
                       Plural(plan.regions, "region", "regions") + ", " +
                       Plural(plan.samples.size(), "waveform", "waveforms") + "; ";
    if (plan.approximatedPresets + plan.lossyPresets == 0)
        line += "clean, every preset exact";
    else
        line += std::to_string(plan.approximatedPresets) + " approximated, " +
                std::to_string(plan.lossyPresets) + " with losses (see " + Utf8(report) + ")";
    if (!outputs.backups().empty())
        line += ", " + Plural(outputs.backups().size(), "old file", "old files") + " kept as .bak";
    return line;
}

} // namespace veldran::cli
