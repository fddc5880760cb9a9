#include "dls/import.h"

#include "dls/articulation.h"
#include "sf2/generators.h"
#include "sf2/words.h"
#include "sfz/units.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <unordered_map>

namespace veldran::dls {

namespace {

using sfz::Gen;

std::uint16_t Amount(std::int32_t value)
{
    return static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(value, -32768, 32767)));
}

std::uint16_t Range(unsigned lo, unsigned hi)
{
    return static_cast<std::uint16_t>(lo | hi << 8);
}

sf2::Name NameOf(std::string_view text)
{
    sf2::Name name{};
    std::copy_n(text.begin(), std::min<std::size_t>(text.size(), 19), name.begin());
    return name;
}

using sf2::Plural;

// The instrument's bank in a SoundFont: 128 for drums, else the bank select
// MSB (as FluidSynth and most players read a bank number).
std::uint16_t BankOf(const Instrument& ins)
{
    return static_cast<std::uint16_t>(ins.drum() ? 128 : ins.bankMsb());
}

struct Zone {
    unsigned keyLo = 0, keyHi = 127, velLo = 0, velHi = 127;
    std::map<std::uint16_t, std::int32_t> gens;
    std::vector<sf2::Modulator> mods;
    std::size_t sample = 0;
};

struct SampleKey {
    std::size_t wave;
    std::uint16_t channel;
    auto operator<=>(const SampleKey&) const = default;
};

class Planner {
  public:
    Planner(const File& dls, std::string_view name) : m_dls(dls), m_name(name) {}
    ImportPlan Run();
    using KeySets = std::array<std::vector<std::uint64_t>, 128>;

  private:
    using Notes = std::map<std::string, std::size_t>;
    // An instrument as one preset zone plays it: what the zone adds.
    struct Use {
        std::size_t built = 0;
        std::map<std::uint16_t, std::int32_t> adds;
        bool operator==(const Use&) const = default;
    };
    void AddInstrument(const Instrument& ins);
    void AddRegion(const Instrument& ins, const Region& r, std::vector<Zone>& zones, Notes& notes);
    std::size_t Sample(const SampleKey& key, const Region& region);
    void Link(std::vector<Zone>& zones, std::size_t left, std::size_t right, bool ownPans = false);
    void Build(const Instrument& ins, std::vector<Zone>& zones);
    void BuildPreset(const Instrument& ins, const std::array<std::vector<Use>, 128>& choice);
    std::size_t BuildInstrument(const std::string& name, std::vector<Zone> zones);
    std::string Report() const;

    const File& m_dls;
    std::string m_name;
    ImportPlan m_plan;
    std::map<SampleKey, std::size_t> m_samples;
    std::vector<sf2::SampleHeader> m_headers;
    std::vector<std::pair<std::string, Notes>> m_notes; // per instrument with any
    // The instruments built so far: how each plays every key, to be shared.
    struct Built {
        std::uint16_t index = 0;
        std::int32_t share = 0; // the attenuation its preset zones give
        KeySets keys;
        std::vector<Zone> zones; // as they play, for layers alike but for what a preset adds
    };
    std::vector<Built> m_built;
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> m_byKeys;
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> m_byShape;
    std::optional<Use> Layer(const std::vector<Zone>& run) const;
};

std::size_t Planner::Sample(const SampleKey& key, const Region& region)
{
    const auto [at, added] = m_samples.try_emplace(key, m_headers.size());
    if (!added)
        return at->second;
    const Wave& w = m_dls.waves[key.wave];
    sf2::SampleHeader h;
    std::string name = w.name.empty() ? "wave " + std::to_string(key.wave) : w.name;
    if (w.channels == 2)
        name = name.substr(0, 18) + (key.channel == 0 ? "L" : "R");
    h.name = NameOf(name);
    h.sampleRate = w.sampleRate;
    h.sampleType = 1;
    // Its tuning is that of the first region that plays it, so that the
    // others like it need not state theirs (a DLS writer may give the
    // wave's own wsmp no tuning at all).
    const WaveSample s = w.sample.value_or(WaveSample{});
    const WaveSample& tuning = region.sample ? *region.sample : s;
    h.originalKey = static_cast<std::uint8_t>(std::min<unsigned>(tuning.unityNote, 127));
    h.pitchCorrection = static_cast<std::int8_t>(std::clamp<int>(tuning.fineTune, -99, 99));
    // Relative to the first point until the layout places the sample.
    const std::uint64_t frames = w.frames();
    h.loopStart = 0;
    h.loopEnd = static_cast<std::uint32_t>(frames);
    const std::optional<Loop>& loop = tuning.loop ? tuning.loop : s.loop;
    if (loop && loop->length > 0 && std::uint64_t{loop->start} + loop->length <= frames) {
        h.loopStart = loop->start;
        h.loopEnd = loop->start + loop->length;
    }
    m_headers.push_back(h);

    text::WaveformIn waveform;
    waveform.path = WaveName(m_dls, key.wave);
    waveform.line = m_plan.parsed.waveforms.size() + 1;
    waveform.sample = at->second;
    m_plan.parsed.waveforms.push_back(waveform);
    text::WaveformShape shape;
    shape.points = static_cast<std::uint32_t>(frames);
    shape.sampleRate = w.sampleRate;
    shape.bits24 = Deep(w);
    m_plan.shapes.push_back(shape);
    m_plan.sources.push_back({key.wave, key.channel});
    return at->second;
}

// Why a region cannot be played, or nothing.
std::string Unplayable(const File& dls, const Region& r)
{
    const Wave& w = dls.waves[r.link.tableIndex];
    if (!w.Playable())
        return "its wave is in format " + std::to_string(w.format) + " of " +
               std::to_string(w.bits) + " bits, which a bank cannot hold";
    if (w.channels > 2)
        return "its wave has " + std::to_string(w.channels) + " channels";
    if (w.frames() == 0)
        return "its wave is empty";
    if (w.frames() > 0x7FFFFFF0)
        return "its wave is longer than a bank can hold";
    if (r.keyLo > r.keyHi || r.keyLo > 127 || r.velLo > r.velHi || r.velLo > 127)
        return "its key or velocity range is empty";
    return {};
}

void SetOffset(Zone& z, Gen fine, Gen coarse, std::int64_t points)
{
    if (points == 0)
        return;
    z.gens[coarse] = static_cast<std::int32_t>(points / 32768);
    z.gens[fine] = static_cast<std::int32_t>(points % 32768);
}

// The wave sample that plays: the region's, else the wave's.
void ApplyWaveSample(const File& dls, const Region& r, const sf2::SampleHeader& h, Zone& z)
{
    const Wave& w = dls.waves[r.link.tableIndex];
    const WaveSample s = r.sample ? *r.sample : w.sample.value_or(WaveSample{});
    const unsigned unity = std::min<unsigned>(s.unityNote, 127);
    if (unity != h.originalKey)
        z.gens[sfz::kRootKey] = static_cast<std::int32_t>(unity);
    const std::int32_t cents = z.gens[sfz::kFineTune] + s.fineTune - h.pitchCorrection;
    z.gens[sfz::kFineTune] = cents % 100;
    if (cents / 100 != 0)
        z.gens[sfz::kCoarseTune] = cents / 100;
    // Gain in 1/655360 dB is attenuation, sign turned, in the generator's units.
    z.gens[sfz::kAttenuation] += static_cast<std::int32_t>(
        std::lround(GeneratorAmount(Unit::Attenuation, s.gain / 65536.0)));
    const bool loops = s.loop && s.loop->length > 0;
    if (!loops)
        return;
    z.gens[sfz::kSampleModes] = s.loop->type == 0 ? 1 : 3;
    SetOffset(z, sfz::kLoopStartOffset, sfz::kLoopStartCoarse,
              std::int64_t{s.loop->start} - h.loopStart);
    SetOffset(z, sfz::kLoopEndOffset, sfz::kLoopEndCoarse,
              std::int64_t{s.loop->start} + s.loop->length - h.loopEnd);
}

void Planner::AddRegion(const Instrument& ins, const Region& r, std::vector<Zone>& zones,
                        Notes& notes)
{
    if (const std::string why = Unplayable(m_dls, r); !why.empty()) {
        ++notes["dropped: a region (keys " + std::to_string(r.keyLo) + "-" +
                std::to_string(r.keyHi) + "): " + why];
        ++m_plan.leftOut;
        return;
    }
    // A region's own articulation replaces the instrument's.
    static const Articulation kNone;
    const Articulation& blocks = r.articulation     ? *r.articulation
                                 : ins.articulation ? *ins.articulation
                                                    : kNone;
    ZoneArticulation art = MapArticulation(blocks);
    for (const std::string& note : art.notes)
        ++notes[note];
    const Wave& w = m_dls.waves[r.link.tableIndex];
    for (std::uint16_t c = 0; c < w.channels; ++c) {
        Zone z;
        z.keyLo = r.keyLo;
        z.keyHi = std::min<unsigned>(r.keyHi, 127);
        z.velLo = r.velLo;
        z.velHi = std::min<unsigned>(r.velHi, 127);
        z.gens = art.generators;
        z.mods = art.modulators;
        if (r.keyGroup != 0)
            z.gens[sfz::kExclusiveClass] = r.keyGroup;
        z.sample = Sample({r.link.tableIndex, c}, r);
        ApplyWaveSample(m_dls, r, m_headers[z.sample], z);
        zones.push_back(std::move(z));
        if (c == 1)
            Link(zones, zones.size() - 2, zones.size() - 1);
    }
    // The right half of a DLS level 2 multichannel pair: the left one is the
    // region before it over the same keys and velocities.
    if (w.channels == 1 && (r.link.options & 2) && r.link.channel == 2 && zones.size() >= 2) {
        const Zone& left = zones[zones.size() - 2];
        const Zone& right = zones.back();
        if (left.keyLo == right.keyLo && left.keyHi == right.keyHi && left.velLo == right.velLo &&
            left.velHi == right.velHi)
            Link(zones, zones.size() - 2, zones.size() - 1, true);
    }
}

// Two zones of one stereo sound: the samples linked. The channels of a
// stereo wave go to their sides; the two regions of a multichannel pair keep
// the pans their articulation gives, as FluidSynth places them (the channel
// of a wave link moves neither).
void Planner::Link(std::vector<Zone>& zones, std::size_t left, std::size_t right, bool ownPans)
{
    sf2::SampleHeader& l = m_headers[zones[left].sample];
    sf2::SampleHeader& r = m_headers[zones[right].sample];
    if (!ownPans) {
        zones[left].gens[sfz::kPan] = -500;
        zones[right].gens[sfz::kPan] = 500;
    }
    if (l.sampleType != 1 || r.sampleType != 1 || &l == &r)
        return; // already paired otherwise: the pans alone
    l.sampleType = 4;
    r.sampleType = 2;
    l.sampleLink = static_cast<std::uint16_t>(zones[right].sample);
    r.sampleLink = static_cast<std::uint16_t>(zones[left].sample);
}

// The DLS defaults that a SoundFont's default modulators do not give, for
// every zone of an instrument: full reverb and chorus by controller, no
// vibrato by channel pressure, no filter by velocity.
const sf2::Modulator kDefaultModulators[] = {
    {sfz::kReverbSource, sfz::kReverb, 1000, 0, 0},
    {sfz::kChorusSource, sfz::kChorus, 1000, 0, 0},
    {sfz::kPressureSource, sfz::kVibLfoToPitch, 0, 0, 0},
    {0x0102, sfz::kFilterFc, 0, 0, 0},
};

std::int32_t DefaultOf(std::uint16_t oper)
{
    const sf2::GeneratorInfo* info = sf2::FindGenerator(oper);
    return info ? sf2::DefaultValue(*info, sf2::Level::Instrument) : 0;
}

std::int32_t ValueIn(const Zone& z, std::uint16_t oper)
{
    const auto at = z.gens.find(oper);
    return at != z.gens.end() ? at->second : DefaultOf(oper);
}

// A generator a preset zone adds to its instruments' zones.
bool Additive(std::uint16_t oper)
{
    const sf2::GeneratorInfo* info = sf2::FindGenerator(oper);
    return info && sf2::AllowedAt(*info, sf2::Level::Preset) && oper != sfz::kKeyRange &&
           oper != sfz::kVelRange && oper != sf2::kInstrument;
}

// For each generator, the value the instrument's global zone gives where
// that saves zones stating it: the most common one, when more zones have it
// than the default. A bank indexes its generators in 16 bits, which a large
// DLS file's articulation per region would otherwise pass.
std::map<std::uint16_t, std::int32_t> Hoist(const std::vector<Zone>& zones)
{
    std::map<std::uint16_t, std::map<std::int32_t, std::size_t>> counts;
    for (const Zone& z : zones)
        for (const auto& [oper, value] : z.gens)
            ++counts[oper][value];
    std::map<std::uint16_t, std::int32_t> shared;
    for (auto& [oper, values] : counts) {
        std::size_t stated = 0;
        for (const auto& [value, n] : values)
            stated += n;
        values[DefaultOf(oper)] += zones.size() - stated; // zones without it
        const auto mode = std::max_element(values.begin(), values.end(),
                                           [](auto& a, auto& b) { return a.second < b.second; });
        if (mode->first != DefaultOf(oper) && mode->second > values[DefaultOf(oper)] + 1)
            shared[oper] = mode->first;
    }
    return shared;
}

// A zone's generators where they differ from what it inherits: the global
// zone's `shared`, else the default.
void PushGenerators(std::vector<sf2::Generator>& gens, const Zone& z,
                    const std::map<std::uint16_t, std::int32_t>& shared)
{
    std::map<std::uint16_t, std::int32_t> values = z.gens;
    for (const auto& [oper, value] : shared)
        values.emplace(oper, DefaultOf(oper));
    for (const auto& [oper, value] : values) {
        const auto inherited = shared.find(oper);
        if (value != (inherited != shared.end() ? inherited->second : DefaultOf(oper)))
            gens.push_back({oper, Amount(value)});
    }
}

// A zone's sound apart from its keys: what makes two zones play a note
// alike.
std::uint64_t Signature(const Zone& z)
{
    std::uint64_t h = 1469598103934665603u;
    const auto mix = [&h](std::uint64_t v) {
        h ^= v;
        h *= 1099511628211u;
    };
    mix(z.velLo);
    mix(z.velHi);
    mix(z.sample);
    for (const auto& [oper, value] : z.gens) {
        mix(oper);
        mix(static_cast<std::uint32_t>(value));
    }
    for (const sf2::Modulator& m : z.mods) {
        mix(m.source);
        mix(m.destination);
        mix(static_cast<std::uint16_t>(m.amount));
        mix(m.amountSource);
        mix(m.transform);
    }
    return h;
}

// Per key, the signatures of the zones that play it, sorted.
Planner::KeySets KeysOf(const std::vector<Zone>& zones)
{
    Planner::KeySets keys;
    for (const Zone& z : zones)
        for (unsigned k = z.keyLo; k <= z.keyHi && k < 128; ++k)
            keys[k].push_back(Signature(z));
    for (auto& set : keys)
        std::sort(set.begin(), set.end());
    return keys;
}

std::uint64_t HashOf(const std::vector<std::uint64_t>& set)
{
    std::uint64_t h = 1469598103934665603u;
    for (std::uint64_t v : set)
        h = (h ^ v) * 1099511628211u;
    return h;
}

// One preset over the instruments that play its keys. A DLS file flattens
// what a bank shares (drum kits alike but for a few keys, one instrument
// in several presets), and a bank indexes its zones' generators in 16 bits:
// each key is given to an instrument already built that plays it alike,
// the rest to one new instrument, and runs of keys become preset zones.
void Planner::Build(const Instrument& ins, std::vector<Zone>& zones)
{
    const KeySets keys = KeysOf(zones);
    constexpr std::size_t kNew = SIZE_MAX;
    std::array<std::vector<Use>, 128> choice;
    const auto isNew = [&](unsigned k) {
        return choice[k].size() == 1 && choice[k][0].built == kNew;
    };
    for (unsigned k = 0; k < 128; ++k) {
        if (keys[k].empty())
            continue;
        choice[k] = {Use{kNew, {}}};
        const auto at = m_byKeys.find(HashOf(keys[k]));
        if (at == m_byKeys.end())
            continue;
        for (const std::size_t b : at->second)
            if (m_built[b].keys[k] == keys[k] &&
                (isNew(k) || (k > 0 && choice[k - 1] == std::vector{Use{b, {}}})))
                choice[k] = {Use{b, {}}};
    }
    // The zones that play a key no built instrument plays alike, in runs
    // that sweep the keys upward: a DLS writer flattening a preset writes
    // each of its layers so. A layer like one built but for what its preset
    // zone added plays that instrument with the same additions.
    std::vector<std::vector<Zone>> runs;
    for (const Zone& z : zones) {
        bool plays = false;
        for (unsigned k = z.keyLo; k <= z.keyHi && k < 128 && !plays; ++k)
            plays = isNew(k);
        if (!plays)
            continue;
        if (runs.empty() || z.keyLo < runs.back().back().keyLo)
            runs.emplace_back();
        runs.back().push_back(z);
    }
    std::vector<Use> uses;
    for (std::vector<Zone>& run : runs) {
        if (std::optional<Use> use = Layer(run)) {
            uses.push_back(std::move(*use));
            continue;
        }
        const std::string name =
            ins.name.empty() ? "Instrument " + std::to_string(m_built.size()) : ins.name;
        uses.push_back({BuildInstrument(name, std::move(run)), {}});
    }
    for (unsigned k = 0; k < 128; ++k)
        if (isNew(k))
            choice[k] = uses;
    BuildPreset(ins, choice);
}

// A zone's sound but for what a preset zone may add to it.
std::uint64_t Shape(const std::vector<Zone>& zones)
{
    std::uint64_t h = 1469598103934665603u;
    const auto mix = [&h](std::uint64_t v) {
        h = (h ^ v) * 1099511628211u;
    };
    for (const Zone& z : zones) {
        for (unsigned v : {z.keyLo, z.keyHi, z.velLo, z.velHi})
            mix(v);
        mix(z.sample);
        for (const auto& [oper, value] : z.gens)
            if (!Additive(oper)) {
                mix(oper);
                mix(static_cast<std::uint32_t>(value));
            }
        mix(z.mods.size());
    }
    return h;
}

std::optional<Planner::Use> Planner::Layer(const std::vector<Zone>& run) const
{
    const auto at = m_byShape.find(Shape(run));
    if (at == m_byShape.end())
        return std::nullopt;
    for (const std::size_t b : at->second) {
        const std::vector<Zone>& have = m_built[b].zones;
        if (have.size() != run.size())
            continue;
        std::map<std::uint16_t, std::int32_t> adds;
        bool alike = true;
        for (std::size_t i = 0; i < run.size() && alike; ++i) {
            alike = have[i].keyLo == run[i].keyLo && have[i].keyHi == run[i].keyHi &&
                    have[i].velLo == run[i].velLo && have[i].velHi == run[i].velHi &&
                    have[i].sample == run[i].sample && have[i].mods == run[i].mods;
            std::map<std::uint16_t, std::int32_t> opers = have[i].gens;
            opers.insert(run[i].gens.begin(), run[i].gens.end());
            for (const auto& [oper, unused] : opers) {
                const std::int32_t d = ValueIn(run[i], oper) - ValueIn(have[i], oper);
                if (!Additive(oper))
                    alike = alike && d == 0;
                else if (i == 0)
                    adds[oper] = d;
                else
                    alike = alike && adds[oper] == d;
            }
        }
        std::erase_if(adds, [](const auto& a) { return a.second == 0; });
        if (alike)
            return Use{b, std::move(adds)};
    }
    return std::nullopt;
}

void Planner::BuildPreset(const Instrument& ins, const std::array<std::vector<Use>, 128>& choice)
{
    sf2::Bank& bank = m_plan.parsed.bank;
    sf2::PresetHeader preset;
    preset.name =
        NameOf(ins.name.empty() ? "Preset " + std::to_string(bank.presets.size()) : ins.name);
    preset.bank = BankOf(ins);
    preset.preset = static_cast<std::uint16_t>(ins.program & 0x7F);
    preset.bagIndex = static_cast<std::uint16_t>(bank.presetBags.size());
    bank.presets.push_back(preset);
    for (unsigned k = 0; k < 128;) {
        unsigned end = k + 1;
        while (end < 128 && choice[end] == choice[k])
            ++end;
        for (const Use& use : choice[k]) {
            const Built& b = m_built[use.built];
            // An instrument that plays none of these keys needs no zone.
            bool plays = false;
            for (unsigned key = k; key < end && !plays; ++key)
                plays = !b.keys[key].empty();
            if (!plays)
                continue;
            bank.presetBags.push_back({static_cast<std::uint16_t>(bank.presetGenerators.size()),
                                       static_cast<std::uint16_t>(bank.presetModulators.size())});
            bank.presetGenerators.push_back(
                {static_cast<std::uint16_t>(sfz::kKeyRange), Range(k, end - 1)});
            std::map<std::uint16_t, std::int32_t> adds = use.adds;
            adds[sfz::kAttenuation] += b.share;
            for (const auto& [oper, value] : adds)
                if (value != 0)
                    bank.presetGenerators.push_back({oper, Amount(value)});
            bank.presetGenerators.push_back({sf2::kInstrument, b.index});
        }
        k = end;
    }
    if (bank.presetGenerators.size() > 0xFFF0 || bank.presetBags.size() > 0xFFF0)
        throw std::runtime_error("more preset zones than a bank can hold");
}

// The global zone (the DLS defaults' modulators, what every zone shares),
// then one zone per region: ranges first, the sample last. A zone louder
// than its sample (a positive gain) takes its level from the preset zones,
// whose attenuation FluidSynth lets take the sum below zero. Returns the
// instrument's place in m_built.
std::size_t Planner::BuildInstrument(const std::string& name, std::vector<Zone> zones)
{
    Built built;
    built.keys = KeysOf(zones);
    for (unsigned k = 0; k < 128; ++k)
        if (!built.keys[k].empty())
            m_byKeys[HashOf(built.keys[k])].push_back(m_built.size());
    m_byShape[Shape(zones)].push_back(m_built.size());
    built.zones = zones;
    for (const Zone& z : zones)
        built.share = std::min(built.share,
                               z.gens.count(sfz::kAttenuation) ? z.gens.at(sfz::kAttenuation) : 0);
    built.share = std::max(built.share, -1440);
    for (Zone& z : zones)
        z.gens[sfz::kAttenuation] = std::min(z.gens[sfz::kAttenuation] - built.share, 1440);

    sf2::Bank& bank = m_plan.parsed.bank;
    built.index = static_cast<std::uint16_t>(bank.instruments.size());
    sf2::InstrumentHeader header;
    header.name = NameOf(name);
    header.bagIndex = static_cast<std::uint16_t>(bank.instrumentBags.size());
    bank.instruments.push_back(header);
    bank.instrumentBags.push_back({static_cast<std::uint16_t>(bank.instrumentGenerators.size()),
                                   static_cast<std::uint16_t>(bank.instrumentModulators.size())});
    const auto shared = Hoist(zones);
    for (const auto& [oper, value] : shared)
        bank.instrumentGenerators.push_back({oper, Amount(value)});
    bank.instrumentModulators.insert(bank.instrumentModulators.end(),
                                     std::begin(kDefaultModulators), std::end(kDefaultModulators));
    const bool sharedModulators = std::all_of(
        zones.begin(), zones.end(), [&](const Zone& z) { return z.mods == zones.front().mods; });
    if (sharedModulators)
        bank.instrumentModulators.insert(bank.instrumentModulators.end(),
                                         zones.front().mods.begin(), zones.front().mods.end());
    for (const Zone& z : zones) {
        bank.instrumentBags.push_back(
            {static_cast<std::uint16_t>(bank.instrumentGenerators.size()),
             static_cast<std::uint16_t>(bank.instrumentModulators.size())});
        auto& gens = bank.instrumentGenerators;
        gens.push_back({static_cast<std::uint16_t>(sfz::kKeyRange), Range(z.keyLo, z.keyHi)});
        if (z.velLo != 0 || z.velHi != 127)
            gens.push_back({static_cast<std::uint16_t>(sfz::kVelRange), Range(z.velLo, z.velHi)});
        PushGenerators(gens, z, shared);
        gens.push_back({sf2::kSampleId, static_cast<std::uint16_t>(z.sample)});
        if (!sharedModulators)
            bank.instrumentModulators.insert(bank.instrumentModulators.end(), z.mods.begin(),
                                             z.mods.end());
        // Bags index generators and modulators in 16 bits.
        if (gens.size() > 0xFFF0 || bank.instrumentModulators.size() > 0xFFF0)
            throw std::runtime_error(
                "its regions need more generators than a bank can index (65535): a SoundFont "
                "shares instruments between presets, which this file's regions do not");
    }
    m_built.push_back(std::move(built));
    return m_built.size() - 1;
}

std::string Planner::Report() const
{
    std::string out =
        "DLS import of " + m_name + ": " + Plural(m_plan.instruments, "instrument", "instruments") +
        ", " + Plural(m_plan.regions, "region", "regions") + " (" + std::to_string(m_plan.leftOut) +
        " left out), " + Plural(m_headers.size(), "sample", "samples") + ".\n";
    if (m_notes.empty())
        return out + "Clean: every region is carried exactly, as FluidSynth plays SoundFonts.\n";
    out += Plural(m_notes.size(), "instrument", "instruments") +
           " not carried exactly; each is listed below with what was approximated or dropped. "
           "Instruments not listed are carried exactly.\n";
    for (const auto& [place, notes] : m_notes) {
        out += "\n" + place + "\n";
        for (const auto& [note, count] : notes)
            out += "  " + note + (count > 1 ? " (" + std::to_string(count) + " times)" : "") + "\n";
    }
    return out;
}

void Planner::AddInstrument(const Instrument& ins)
{
    Notes notes;
    std::vector<Zone> zones;
    for (const Region& r : ins.regions)
        AddRegion(ins, r, zones, notes);
    m_plan.regions += ins.regions.size();
    if (!ins.drum() && ins.bankLsb() != 0)
        ++notes["approximated: bank select LSB " + std::to_string(ins.bankLsb()) +
                " not carried (the bank is " + std::to_string(ins.bankMsb()) + ")"];
    if (!zones.empty())
        Build(ins, zones);
    else
        ++notes["dropped: the instrument has no region that can be played"];
    if (notes.empty())
        return;
    m_notes.emplace_back(
        sf2::PresetStem(BankOf(ins), ins.program & 0x7F, ins.name.empty() ? "(no name)" : ins.name),
        std::move(notes));
}

ImportPlan Planner::Run()
{
    sf2::Bank& bank = m_plan.parsed.bank;
    m_plan.instruments = m_dls.instruments.size();
    for (const Instrument& ins : m_dls.instruments)
        AddInstrument(ins);
    if (bank.presets.empty())
        throw std::runtime_error(m_dls.instruments.empty()
                                     ? "the file has no instruments"
                                     : "no region of the file can be played (see the report)");
    if (m_headers.size() > 0xFFFF || bank.instrumentGenerators.size() > 0xFFFE ||
        bank.instrumentModulators.size() > 0xFFFE || bank.instrumentBags.size() > 0xFFFE)
        throw std::runtime_error("more regions than a bank can hold");
    m_plan.approximated = m_notes.size();
    // Terminal records.
    sf2::PresetHeader eop;
    eop.name = sf2::kEndOfPresets;
    eop.bagIndex = static_cast<std::uint16_t>(bank.presetBags.size());
    bank.presets.push_back(eop);
    bank.presetBags.push_back({static_cast<std::uint16_t>(bank.presetGenerators.size()),
                               static_cast<std::uint16_t>(bank.presetModulators.size())});
    bank.presetGenerators.push_back({});
    bank.presetModulators.push_back({});
    sf2::InstrumentHeader eoi;
    eoi.name = sf2::kEndOfInstruments;
    eoi.bagIndex = static_cast<std::uint16_t>(bank.instrumentBags.size());
    bank.instruments.push_back(eoi);
    bank.instrumentBags.push_back({static_cast<std::uint16_t>(bank.instrumentGenerators.size()),
                                   static_cast<std::uint16_t>(bank.instrumentModulators.size())});
    bank.instrumentGenerators.push_back({});
    bank.instrumentModulators.push_back({});
    bank.samples = m_headers;
    bank.samples.push_back({});
    bank.samples.back().name = sf2::kEndOfSamples;
    text::LayOutAsBuilt(m_plan.parsed, false);
    m_plan.report = Report();
    return std::move(m_plan);
}

} // namespace

ImportPlan PlanImport(const File& dls, std::string_view name)
{
    return Planner(dls, name).Run();
}

std::string WaveName(const File& dls, std::size_t wave)
{
    const std::string& name = dls.waves[wave].name;
    return "wave " + std::to_string(wave) + (name.empty() ? "" : " (" + name + ")");
}

} // namespace veldran::dls
