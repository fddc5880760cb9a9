/*
 * Flattens one SF2 preset into the regions a player sounds. Layers turns the zones of one preset
 * or instrument into Layer values: a first zone without a target becomes the base that each later
 * zone starts from, and each zone with a target yields a layer plus the index it names.
 * FlattenPreset runs Layers over the preset with an all-zero base, then over each named instrument
 * with the generator defaults and default modulators as base. Combine then adds each preset layer
 * to each instrument layer before the two key and velocity ranges are intersected. Problems are
 * collected as text, never thrown.
 */
#include "sfz/region.h"

#include "sf2/generators.h"
#include "sf2/words.h"
#include "sf2/zones.h"

#include <algorithm>
#include <span>

namespace veldran::sfz {

namespace {

using sf2::Level;

// One zone's values at one level, its global zone's included.
struct Layer {
    // Indexed by operator number; key and velocity ranges are kept apart because across levels
    // they intersect rather than add.
    std::array<std::int32_t, kOperators> value{};
    std::uint8_t keyLo = 0, keyHi = 127, velLo = 0, velHi = 127;
    std::vector<Modulator> modulators;
};

void Apply(std::span<const sf2::Generator> generators, Level level, Layer& layer)
{
    for (const sf2::Generator& g : generators) {
        // A range amount holds the low end in its low byte and the high end in its high byte: keys
        // 36 to 96 are 36 + 96 × 256.
        const auto lo = static_cast<std::uint8_t>(g.amount & 0xFF);
        const auto hi = static_cast<std::uint8_t>(g.amount >> 8);
        if (g.oper == sf2::kKeyRange) {
            layer.keyLo = lo;
            layer.keyHi = hi;
        } else if (g.oper == sf2::kVelRange) {
            layer.velLo = lo;
            layer.velHi = hi;
        } else if (const sf2::GeneratorInfo* info = sf2::FindGenerator(g.oper);
                   info && sf2::AllowedAt(*info, level)) {
            layer.value[g.oper] = sf2::AmountValue(info, g.amount);
        }
    }
}

// A modulator identical to one already there replaces it (section 9.5).
void Merge(std::span<const sf2::Modulator> modulators, std::vector<Modulator>& into)
{
    for (const sf2::Modulator& m : modulators) {
        const Modulator next{m.source, m.destination, m.amountSource, m.transform, m.amount};
        const auto same = std::find_if(into.begin(), into.end(),
                                       [&](const Modulator& o) { return o.SameIdentity(next); });
        if (same != into.end())
            same->amount = next.amount;
        else
            into.push_back(next);
    }
}

template <typename Header>
std::string Where(const std::vector<Header>& headers, std::size_t index, std::size_t zone,
                  const char* kind)
{
    // Zones are numbered from 1 in the message.
    return std::string(kind) + " '" + std::string(sf2::NameText(headers[index].name)) + "' zone " +
           std::to_string(zone + 1);
}

// The zones of one preset or instrument as layers: the global zone applied
// under each local one. Zones without a target after the first are ignored,
// as players ignore them.
template <typename Header>
std::vector<std::pair<Layer, std::uint16_t>>
Layers(const std::vector<Header>& headers, std::size_t index, const std::vector<sf2::Bag>& bags,
       const std::vector<sf2::Generator>& generators, const std::vector<sf2::Modulator>& modulators,
       Level level, Layer base, std::vector<std::string>& problems)
{
    // Each returned pair is a layer and the amount of its target generator, the index it names.
    const std::uint16_t target = sf2::TargetOperator(level);
    const char* kind = level == Level::Preset ? "preset" : "instrument";
    std::vector<std::pair<Layer, std::uint16_t>> layers;
    const auto zones = sf2::ZonesOf(headers, index, bags, generators, modulators);
    for (std::size_t z = 0; z < zones.size(); ++z) {
        const auto& zone = zones[z];
        const auto named = std::find_if(zone.generators.begin(), zone.generators.end(),
                                        [&](const sf2::Generator& g) { return g.oper == target; });
        if (named == zone.generators.end()) {
            // The first zone without a target is the global one: it is applied into base, a copy,
            // so each later zone of this header starts from it.
            if (z == 0) {
                Apply(zone.generators, level, base);
                Merge(zone.modulators, base.modulators);
            } else {
                problems.push_back(Where(headers, index, z, kind) +
                                   " names no target and is not the first: ignored");
            }
            continue;
        }
        // Each local zone starts from its own copy of the base, so zones never see each other's
        // values.
        Layer layer = base;
        Apply(zone.generators, level, layer);
        Merge(zone.modulators, layer.modulators);
        layers.emplace_back(std::move(layer), named->amount);
    }
    return layers;
}

bool Meet(std::uint8_t& lo, std::uint8_t& hi, std::uint8_t otherLo, std::uint8_t otherHi)
{
    // Intersects in place: 0..59 with 48..127 gives 48..59 and true; 0..40 with 60..127 gives
    // 60..40 and false.
    lo = std::max(lo, otherLo);
    hi = std::min(hi, otherHi);
    return lo <= hi;
}

Region Combine(const Layer& instrument, const Layer& preset)
{
    Region r;
    for (std::size_t i = 0; i < kOperators; ++i)
        r.value[i] = instrument.value[i] + preset.value[i];
    // The instrument's ranges only; FlattenPreset intersects the preset's into them afterwards.
    r.keyLo = instrument.keyLo;
    r.keyHi = instrument.keyHi;
    r.velLo = instrument.velLo;
    r.velHi = instrument.velHi;
    r.modulators = instrument.modulators;
    // Preset modulators add to identical instrument ones (section 9.5).
    for (const Modulator& m : preset.modulators) {
        const auto same = std::find_if(r.modulators.begin(), r.modulators.end(),
                                       [&](const Modulator& o) { return o.SameIdentity(m); });
        if (same != r.modulators.end())
            same->amount += m.amount;
        else
            r.modulators.push_back(m);
    }
    for (Modulator& m : r.modulators) {
        const auto& defaults = DefaultModulators();
        // True only when identity and amount both match a default, so a bank or preset that
        // changes a default's amount clears the flag.
        m.isDefault = std::any_of(defaults.begin(), defaults.end(), [&](const Modulator& d) {
            return d.SameIdentity(m) && d.amount == m.amount;
        });
    }
    return r;
}

} // namespace

const std::vector<Modulator>& DefaultModulators()
{
    // Built once, on the first call, and shared by reference.
    static const std::vector<Modulator> defaults = {
        {0x0502, 48, 0, 0, 960, true}, // velocity -> attenuation
        // Velocity -> filter cutoff (-2400 cents) is left out, as FluidSynth
        // leaves it out: a bank's modulator of its identity is one of its own.
        {0x000D, 6, 0, 0, 50, true},          // channel pressure -> vibrato depth
        {0x0081, 6, 0, 0, 50, true},          // CC1 -> vibrato depth
        {0x0587, 48, 0, 0, 960, true},        // CC7 -> attenuation
        {0x028A, 17, 0, 0, 1000, true},       // CC10 -> pan
        {0x058B, 48, 0, 0, 960, true},        // CC11 -> attenuation
        {0x00DB, 16, 0, 0, 200, true},        // CC91 -> reverb send
        {0x00DD, 15, 0, 0, 200, true},        // CC93 -> chorus send
        {0x020E, 52, 0x0010, 0, 12700, true}, // pitch wheel -> fine tune, by its sensitivity
    };
    return defaults;
}

Flattened FlattenPreset(const sf2::Bank& bank, std::size_t preset)
{
    Flattened out;
    // All zeros and no modulators: preset values only offset the instrument's.
    Layer presetBase;
    const auto presetLayers =
        Layers(bank.presets, preset, bank.presetBags, bank.presetGenerators, bank.presetModulators,
               Level::Preset, presetBase, out.problems);
    Layer instrumentBase;
    // Operators FindGenerator does not know keep 0.
    for (std::uint16_t oper = 0; oper < kOperators; ++oper) {
        if (const sf2::GeneratorInfo* info = sf2::FindGenerator(oper))
            instrumentBase.value[oper] = sf2::DefaultValue(*info, Level::Instrument);
    }
    instrumentBase.modulators = DefaultModulators();
    for (const auto& [p, instrument] : presetLayers) {
        // The last entry of the list is not counted, so with five instrument entries only indices
        // 0 to 3 pass.
        if (std::size_t{instrument} + 1 >= bank.instruments.size()) {
            out.problems.push_back("a preset zone names instrument " + std::to_string(instrument) +
                                   ", which does not exist");
            continue;
        }
        const auto zones =
            Layers(bank.instruments, instrument, bank.instrumentBags, bank.instrumentGenerators,
                   bank.instrumentModulators, Level::Instrument, instrumentBase, out.problems);
        // Each instrument zone meets this one preset layer; an instrument named by two preset
        // zones is flattened twice.
        for (const auto& [z, sample] : zones) {
            if (std::size_t{sample} + 1 >= bank.samples.size()) {
                out.problems.push_back("an instrument zone names sample " + std::to_string(sample) +
                                       ", which does not exist");
                continue;
            }
            Region r = Combine(z, p);
            // The region keeps only the keys and velocities both layers cover.
            if (!Meet(r.keyLo, r.keyHi, p.keyLo, p.keyHi) ||
                !Meet(r.velLo, r.velHi, p.velLo, p.velHi))
                continue; // the layers never sound together
            r.sample = sample;
            r.instrument = instrument;
            out.regions.push_back(std::move(r));
        }
    }
    return out;
}

} // namespace veldran::sfz
