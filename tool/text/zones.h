#pragma once

// The rules a zone must follow to compile as the text writes it, shared by the
// reader (which enforces them) and the writer (which marks zones from real
// banks that break them, so that they survive unchanged).

#include "sf2/bank.h"
#include "sf2/generators.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace veldran::text {

struct ZoneProblem {
    std::optional<std::size_t> generator; // which generator, when it is one
    std::string message;
};

// What is wrong with a zone for an ordinary compile: operators that are
// unknown, reserved or at the wrong level, a generator set twice, a range that
// is not lo <= hi within 0-127, an instrument or sampleID in a global zone or
// missing from a local one, or an index at or past `targetCount`.
std::optional<ZoneProblem> CheckZone(std::span<const sf2::Generator> generators, sf2::Level level,
                                     bool global, std::size_t targetCount);

// The order the format asks for: keyRange first, velRange next, instrument or
// sampleID last; others keep their relative order.
std::vector<sf2::Generator> FormatOrder(std::span<const sf2::Generator> generators,
                                        sf2::Level level);

} // namespace veldran::text
