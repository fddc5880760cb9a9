#pragma once

// An SFZ file's regions as a SoundFont bank, played as sfizz plays them, by
// the rules the export uses the other way (sfz/units.h, sfz/catalogue.h):
// one instrument with one zone per region (two for a stereo sample, a
// linked pair; one per band of a crossfade or velocity curve), one preset
// at bank 0 program 0. What a SoundFont cannot carry is approximated or left
// out by a stated rule and reported by reason. Pure: the program reads the
// sample files and writes the bank (text::ParsedText is the compile's seam).

#include "sfz/parse.h"
#include "sfz/report.h"
#include "text/conversion.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veldran::sfz {

// What the program learned of one sample file from its header.
struct ProbedSample {
    // The path the file was found at, relative to the SFZ file's folder:
    // the region's own, or one that differs from it in case (sfizz finds
    // those too). Empty: the region's own.
    std::string path;
    text::WaveformShape audio; // as libsndfile reads it, `channels` the file's
    // The loop the file's instrument chunk gives, [start, end).
    std::optional<std::pair<std::uint32_t, std::uint32_t>> loop;
    // A mono Ogg Vorbis stream: its shape when kept as it is.
    std::optional<text::WaveformShape> stream;
};

// Reads the header of the sample at `path` (as SfzRegion gives it) for the
// region at `where`; throws (naming both) when it cannot.
using ReadSampleFile =
    std::function<ProbedSample(const std::string& path, const SourcePlace& where)>;

struct ImportPlan {
    // The bank's records, the waveforms (each with its sample and, for part
    // of a file, its range), and the layout: ready for text::LayOut.
    text::ParsedText parsed;
    // Per waveform: the file's shape as read (the channel its points are).
    std::vector<text::WaveformShape> read;
    bool keepsStreams = false; // a waveform is an .ogg stream kept as it is
    // The place of the region each waveform was made for: a waveform's (and
    // its sample's) `line` is 1 + its index here, as the regions come from
    // more than one file. What goes wrong while the bank is written names it.
    std::vector<SourcePlace> places;
    std::string report;
    std::size_t regions = 0;      // in the file
    std::size_t leftOut = 0;      // regions not in the bank
    std::size_t approximated = 0; // regions in the bank with something approximated or dropped
};

// No region of the file can be played: the report says why, and is written
// all the same.
class NothingToPlay : public std::runtime_error {
  public:
    explicit NothingToPlay(std::string report)
        : std::runtime_error("no region of the file can be played"), m_report(std::move(report))
    {
    }
    const std::string& report() const { return m_report; }

  private:
    std::string m_report;
};

// `name` is the SFZ file's base name: the preset's and the report's.
// `compress` (-z): every sample is to become a stream, and those kept as
// they are stay so whatever else the bank holds.
// Throws NothingToPlay when no region can be played.
ImportPlan PlanImport(const SfzFile& file, std::string_view name, const ReadSampleFile& read,
                      bool compress);

// sfizz's generated samples (sample=*sine, *saw, *square, *triangle,
// *noise, *silence) become real samples of 16-bit points: a periodic wave
// is 16 cycles of 128 points at 33,488 Hz, so that it sounds C4 (261.63 Hz)
// at root key 60 as sfizz's oscillator does, looped over its cycles 2 to
// 15; noise is a second of white noise at 44,100 Hz, looped; silence is
// 2048 points of 0. A waveform's path names its kind.
bool IsGeneratedSample(std::string_view path);
// The points of a generated sample's waveform; none for another path.
std::vector<std::int32_t> GeneratedPoints(std::string_view path);

// The name under which the report is written beside the bank.
std::string ImportReportName(std::string_view name);

} // namespace veldran::sfz
