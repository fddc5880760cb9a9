#include "dls/import.h"

#include "dls/articulation.h"
#include "sfz/units.h"
#include "text/generators.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>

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

std::string Plural(std::size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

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

  private:
    using Notes = std::map<std::string, std::size_t>;
    void AddInstrument(const Instrument& ins);
    void AddRegion(const Instrument& ins, const Region& r, std::vector<Zone>& zones, Notes& notes);
    std::size_t Sample(const SampleKey& key);
    void Link(std::vector<Zone>& zones, std::size_t left, std::size_t right);
    void Build(const Instrument& ins, std::vector<Zone>& zones);
    std::string Report() const;

    const File& m_dls;
    std::string m_name;
    ImportPlan m_plan;
    std::map<SampleKey, std::size_t> m_samples;
    std::vector<sf2::SampleHeader> m_headers;
    std::vector<std::pair<std::string, Notes>> m_notes; // per instrument with any
};

std::size_t Planner::Sample(const SampleKey& key)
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
    const WaveSample s = w.sample.value_or(WaveSample{});
    h.originalKey = static_cast<std::uint8_t>(std::min<unsigned>(s.unityNote, 127));
    h.pitchCorrection = static_cast<std::int8_t>(std::clamp<int>(s.fineTune, -99, 99));
    // Relative to the first point until the layout places the sample.
    const std::uint64_t frames = w.frames();
    h.loopStart = 0;
    h.loopEnd = static_cast<std::uint32_t>(frames);
    if (s.loop && s.loop->length > 0 && std::uint64_t{s.loop->start} + s.loop->length <= frames) {
        h.loopStart = s.loop->start;
        h.loopEnd = s.loop->start + s.loop->length;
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
        z.sample = Sample({r.link.tableIndex, c});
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
            Link(zones, zones.size() - 2, zones.size() - 1);
    }
}

// Two zones of one stereo sound: the samples linked, each channel at its side.
void Planner::Link(std::vector<Zone>& zones, std::size_t left, std::size_t right)
{
    sf2::SampleHeader& l = m_headers[zones[left].sample];
    sf2::SampleHeader& r = m_headers[zones[right].sample];
    zones[left].gens[sfz::kPan] = -500;
    zones[right].gens[sfz::kPan] = 500;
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

// The records of one instrument and its preset. A zone louder than its
// sample (a positive gain) takes its level from the preset, whose
// attenuation FluidSynth lets take the sum below zero.
void Planner::Build(const Instrument& ins, std::vector<Zone>& zones)
{
    sf2::Bank& bank = m_plan.parsed.bank;
    std::int32_t loudest = 0;
    for (const Zone& z : zones)
        loudest =
            std::min(loudest, z.gens.count(sfz::kAttenuation) ? z.gens.at(sfz::kAttenuation) : 0);
    loudest = std::max(loudest, -1440);
    const auto instrument = static_cast<std::uint16_t>(bank.instruments.size());
    const std::string name =
        ins.name.empty() ? "Instrument " + std::to_string(instrument) : ins.name;

    sf2::PresetHeader preset;
    preset.name = NameOf(name);
    preset.bank = BankOf(ins);
    preset.preset = static_cast<std::uint16_t>(ins.program & 0x7F);
    preset.bagIndex = static_cast<std::uint16_t>(bank.presetBags.size());
    bank.presets.push_back(preset);
    bank.presetBags.push_back({static_cast<std::uint16_t>(bank.presetGenerators.size()),
                               static_cast<std::uint16_t>(bank.presetModulators.size())});
    if (loudest != 0)
        bank.presetGenerators.push_back(
            {static_cast<std::uint16_t>(sfz::kAttenuation), Amount(loudest)});
    bank.presetGenerators.push_back({sf2::kGenInstrument, instrument});

    sf2::InstrumentHeader header;
    header.name = NameOf(name);
    header.bagIndex = static_cast<std::uint16_t>(bank.instrumentBags.size());
    bank.instruments.push_back(header);
    bank.instrumentBags.push_back({static_cast<std::uint16_t>(bank.instrumentGenerators.size()),
                                   static_cast<std::uint16_t>(bank.instrumentModulators.size())});
    bank.instrumentModulators.insert(bank.instrumentModulators.end(),
                                     std::begin(kDefaultModulators), std::end(kDefaultModulators));
    for (Zone& z : zones) {
        bank.instrumentBags.push_back(
            {static_cast<std::uint16_t>(bank.instrumentGenerators.size()),
             static_cast<std::uint16_t>(bank.instrumentModulators.size())});
        auto& gens = bank.instrumentGenerators;
        gens.push_back({static_cast<std::uint16_t>(sfz::kKeyRange), Range(z.keyLo, z.keyHi)});
        if (z.velLo != 0 || z.velHi != 127)
            gens.push_back({static_cast<std::uint16_t>(sfz::kVelRange), Range(z.velLo, z.velHi)});
        z.gens[sfz::kAttenuation] = std::min(z.gens[sfz::kAttenuation] - loudest, 1440);
        for (const auto& [oper, value] : z.gens) {
            const text::GeneratorInfo* info = text::FindGenerator(oper);
            if (!info || value != text::DefaultValue(*info, text::Level::Instrument))
                gens.push_back({oper, Amount(value)});
        }
        gens.push_back({sf2::kGenSampleId, static_cast<std::uint16_t>(z.sample)});
        bank.instrumentModulators.insert(bank.instrumentModulators.end(), z.mods.begin(),
                                         z.mods.end());
    }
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
    char place[16];
    std::snprintf(place, sizeof place, "%03u-%03u ", BankOf(ins), ins.program & 0x7F);
    m_notes.emplace_back(place + (ins.name.empty() ? "(no name)" : ins.name), std::move(notes));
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
    std::copy_n("EOP", 3, eop.name.begin());
    eop.bagIndex = static_cast<std::uint16_t>(bank.presetBags.size());
    bank.presets.push_back(eop);
    bank.presetBags.push_back({static_cast<std::uint16_t>(bank.presetGenerators.size()),
                               static_cast<std::uint16_t>(bank.presetModulators.size())});
    bank.presetGenerators.push_back({});
    bank.presetModulators.push_back({});
    sf2::InstrumentHeader eoi;
    std::copy_n("EOI", 3, eoi.name.begin());
    eoi.bagIndex = static_cast<std::uint16_t>(bank.instrumentBags.size());
    bank.instruments.push_back(eoi);
    bank.instrumentBags.push_back({static_cast<std::uint16_t>(bank.instrumentGenerators.size()),
                                   static_cast<std::uint16_t>(bank.instrumentModulators.size())});
    bank.instrumentGenerators.push_back({});
    bank.instrumentModulators.push_back({});
    bank.samples = m_headers;
    bank.samples.push_back({});
    std::copy_n("EOS", 3, bank.samples.back().name.begin());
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
