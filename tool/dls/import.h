#pragma once

// A DLS file as a SoundFont bank: each instrument one preset over one
// instrument, each region a zone (two for a stereo wave), each wave of the
// pool that a region plays one sample (one per channel). Articulation maps
// by the table both formats share (articulation.h); what a SoundFont cannot
// carry is approximated or left out and noted per instrument. Pure: the
// program reads the waves' points and writes the bank (text::ParsedText is
// the compile's seam).

#include "dls/dls.h"
#include "text/conversion.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veldran::dls {

struct ImportPlan {
    // The bank's records and one waveform per sample, ready for
    // text::LayOut; a waveform's `line` is 1 + its index.
    text::ParsedText parsed;
    std::vector<text::WaveformShape> shapes;
    // Per waveform: the wave of the pool and its channel that give its points.
    struct Source {
        std::size_t wave = 0;
        std::uint16_t channel = 0;
    };
    std::vector<Source> sources;
    std::string report;
    std::size_t instruments = 0;
    std::size_t regions = 0;
    std::size_t leftOut = 0;      // regions not in the bank
    std::size_t approximated = 0; // instruments with something approximated or dropped
};

// `name` is the DLS file's base name: the report's. Throws
// std::runtime_error when no region can be played.
ImportPlan PlanImport(const File& dls, std::string_view name);

// What a waveform stands for, for messages: "wave 3 (Piano C4)".
std::string WaveName(const File& dls, std::size_t wave);

} // namespace veldran::dls
