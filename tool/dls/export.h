#pragma once

// A bank as a DLS level 2 file: each preset flattened into one instrument
// (a DLS has no preset layer), each pair of a preset zone and an instrument
// zone one region with its own articulation (articulation.h, the other
// way), each sample once in the wave pool. What DLS cannot carry is noted
// per preset in the report. Pure: the program hands the sample data over
// and writes the bytes.

#include "sf2/bank.h"
#include "sf2/codec.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veldran::dls {

struct ExportPlan {
    // The file in order: record bytes, and between them the points of a
    // sample (`sample` set), written as 16-bit little-endian PCM.
    struct Piece {
        std::vector<std::uint8_t> bytes;
        std::size_t sample = 0;
        bool points = false;
    };
    std::vector<Piece> pieces;
    std::uint64_t size = 0;
    std::string report;
    std::size_t instruments = 0, regions = 0, waves = 0;
    std::size_t approximated = 0; // presets with something approximated or left out
};

// `name` is the bank's file name, for the report. Throws std::runtime_error
// when no preset has a region to play.
ExportPlan PlanExport(const sf2::Bank& bank, std::string_view name);

// Hands the file's bytes to `sink`, reading each sample's points from the
// bank's sample data in pieces.
void WriteExport(const ExportPlan& plan, const sf2::Bank& bank, const sf2::ByteSink& sink);

} // namespace veldran::dls
