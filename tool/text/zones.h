#pragma once

// The rules a zone must follow to compile as the text writes it, shared by the
// reader (which enforces them) and the writer (which marks zones from real
// banks that break them, so that they survive unchanged).

#include "sf2/bank.h"
#include "text/generators.h"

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

// A zone of the flat model: its slice of the generator and modulator lists.
struct ZoneView {
    std::span<const sf2::Generator> generators;
    std::span<const sf2::Modulator> modulators;
};

// The zones of header `index` (presets or instruments), clamped to the lists
// so that a model with inconsistent indices cannot make us read out of range.
template <typename Header>
std::vector<ZoneView> ZonesOf(const std::vector<Header>& headers, std::size_t index,
                              const std::vector<sf2::Bag>& bags,
                              const std::vector<sf2::Generator>& generators,
                              const std::vector<sf2::Modulator>& modulators)
{
    std::vector<ZoneView> zones;
    if (index + 1 >= headers.size())
        return zones;
    const std::size_t lastBag = bags.empty() ? 0 : bags.size() - 1;
    const std::size_t first = std::min<std::size_t>(headers[index].bagIndex, lastBag);
    const std::size_t end = std::min<std::size_t>(headers[index + 1].bagIndex, lastBag);
    for (std::size_t b = first; b < end; ++b) {
        auto slice = [](const auto& list, std::size_t from, std::size_t to) {
            using T = typename std::decay_t<decltype(list)>::value_type;
            const std::size_t usable = list.empty() ? 0 : list.size() - 1; // terminal excluded
            from = std::min(from, usable);
            to = std::min(std::max(to, from), usable);
            return std::span<const T>(list.data() + from, to - from);
        };
        zones.push_back({slice(generators, bags[b].generatorIndex, bags[b + 1].generatorIndex),
                         slice(modulators, bags[b].modulatorIndex, bags[b + 1].modulatorIndex)});
    }
    return zones;
}

// Whether a zone names its instrument or sample (and so is not global).
bool HasTarget(std::span<const sf2::Generator> generators, sf2::Level level);

} // namespace veldran::text
