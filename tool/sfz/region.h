#pragma once

// A preset flattened into what a player plays: one region per pair of a
// preset zone and an instrument zone whose key and velocity ranges meet,
// with every generator's value worked out as the SoundFont 2.04
// specification (sections 8.5 and 9.4) asks: instrument defaults, then the
// instrument's global zone, then its local zone; the preset's global and
// local zones likewise, their values added to the instrument's.

#include "sf2/bank.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace veldran::sfz {

constexpr std::size_t kOperators = 61; // 0..60, the operators the format defines

// A modulator once instrument and preset levels are merged: its identity
// (sources, destination, transform) and the amount that results.
struct Modulator {
    std::uint16_t source = 0;
    std::uint16_t destination = 0;
    std::uint16_t amountSource = 0;
    std::uint16_t transform = 0;
    std::int32_t amount = 0;
    bool isDefault = false; // one of the format's default modulators, amount unchanged

    bool SameIdentity(const Modulator& o) const
    {
        return source == o.source && destination == o.destination &&
               amountSource == o.amountSource && transform == o.transform;
    }
};

struct Region {
    std::array<std::int32_t, kOperators> value{}; // ranges and indices excepted
    std::uint8_t keyLo = 0, keyHi = 127, velLo = 0, velHi = 127;
    std::uint16_t sample = 0;
    std::size_t instrument = 0;
    std::vector<Modulator> modulators; // defaults included
};

// What a flattening met that a player ignores: zones that break the
// format's rules, each with its place.
struct Flattened {
    std::vector<Region> regions;
    std::vector<std::string> problems;
};

// The format's default modulators (section 8.4), in its order, as FluidSynth
// has them: without velocity to filter cutoff.
const std::vector<Modulator>& DefaultModulators();

// `preset` indexes Bank::presets (terminal excluded).
Flattened FlattenPreset(const sf2::Bank& bank, std::size_t preset);

} // namespace veldran::sfz
