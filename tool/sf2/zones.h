#pragma once

// The hierarchy over the flat model: the zones of a preset or an instrument,
// each its slice of the generator and modulator lists. Every walk of zones
// goes through here.

#include "sf2/bank.h"
#include "sf2/generators.h"

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

namespace veldran::sf2 {

struct ZoneView {
    std::span<const Generator> generators;
    std::span<const Modulator> modulators;
};

// The zones of header `index` (presets or instruments), clamped to the lists
// so that a model with inconsistent indices cannot make us read out of range:
// no zone reaches a list's terminal record. None for the terminal header.
template <typename Header>
std::vector<ZoneView>
ZonesOf(const std::vector<Header>& headers, std::size_t index, const std::vector<Bag>& bags,
        const std::vector<Generator>& generators, const std::vector<Modulator>& modulators)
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

// The zones of preset `index` (Level::Preset) or instrument `index`.
inline std::vector<ZoneView> ZonesOf(const Bank& bank, Level level, std::size_t index)
{
    if (level == Level::Preset)
        return ZonesOf(bank.presets, index, bank.presetBags, bank.presetGenerators,
                       bank.presetModulators);
    return ZonesOf(bank.instruments, index, bank.instrumentBags, bank.instrumentGenerators,
                   bank.instrumentModulators);
}

// Whether a zone names its instrument or sample (and so is not global).
inline bool HasTarget(std::span<const Generator> generators, Level level)
{
    return std::any_of(generators.begin(), generators.end(),
                       [&](const Generator& g) { return g.oper == TargetOperator(level); });
}

// The instruments a preset's zones name, or the samples an instrument's do,
// each once, in the order they first appear.
inline std::vector<std::uint16_t> TargetsOf(const Bank& bank, Level level, std::size_t index)
{
    std::vector<std::uint16_t> targets;
    for (const ZoneView& zone : ZonesOf(bank, level, index)) {
        for (const Generator& g : zone.generators) {
            if (g.oper == TargetOperator(level) &&
                std::find(targets.begin(), targets.end(), g.amount) == targets.end())
                targets.push_back(g.amount);
        }
    }
    return targets;
}

} // namespace veldran::sf2
