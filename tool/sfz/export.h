#pragma once

// The whole SFZ export of a bank, with no file touched: one .sfz file per
// preset, each made on its own so that only the texts being made are held,
// the waveforms they name (each once) and the report of what SFZ could not
// carry exactly. The program writes the files.

#include "sf2/bank.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veldran::sfz {

struct PresetFile {
    std::string name; // "000-001 Bright Piano.sfz"
    std::string text;
};

struct SampleFile {
    std::size_t sample = 0; // index into Bank::samples
    std::string name;       // within the samples folder: "Piano C4.wav", "Flute.ogg"
    bool compressed = false;
};

struct ExportPlan {
    std::vector<std::string> presets; // the presets' file names, in the bank's order
    std::vector<SampleFile> samples;  // in the order first played
    std::string report;
    std::size_t regions = 0;
    std::size_t approximatedPresets = 0; // presets with something approximated, nothing dropped
    std::size_t lossyPresets = 0;        // presets with something dropped
};

// The folder for the samples, inside the export's folder.
inline constexpr std::string_view kSampleFolder = "samples";
inline constexpr std::string_view kReportName = "report.txt";

// The length in points of a compressed sample's decoded stream, or nothing
// when the stream cannot be read.
using DecodedLength = std::function<std::optional<std::uint64_t>(std::size_t sample)>;
// Takes one preset's file; its text is gone once this returns.
using PresetSink = std::function<void(const PresetFile&)>;

// The export in two steps, so that the program can make the presets' files
// and write the waveforms on every core at once: the names first, every
// preset's file and every waveform its zones play, in the bank's order; then
// each preset's file, made for one preset at a time and for several presets
// at once on as many threads; then the plan, with the report. `bankName` is
// the bank's file name, for the report and the files' headers.
class SfzExport {
  public:
    SfzExport(const sf2::Bank& bank, std::string_view bankName, const DecodedLength& decodedLength);
    ~SfzExport();

    const std::vector<std::string>& presets() const; // the files' names, in the bank's order
    const std::vector<SampleFile>& samples() const;  // in the order first played
    // The text of preset `preset`'s file (an index into presets()); once each.
    std::string PresetText(std::size_t preset);
    // Once every preset's text was made.
    ExportPlan Finish() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The whole export on one thread: `sink` gets the presets in the bank's
// order, before this returns.
ExportPlan PlanExport(const sf2::Bank& bank, std::string_view bankName,
                      const DecodedLength& decodedLength, const PresetSink& sink);

// A file name component from a name of the bank that an SFZ file can name:
// safe as the decompiler makes names, and without the characters that end a
// value in SFZ ('=', '<', '>', '#').
std::string SfzStem(std::string_view name);

} // namespace veldran::sfz
