/*
 * Converts DLS connection blocks to SoundFont generators and modulators and back, both directions
 * driven by the shared kMappings table. On import, MapArticulation runs a fresh Mapper. Block
 * sends each connection to one of three places: a summed generator row, a modulator built by
 * Modulate, or a "dropped" note. Run then adds the DLS LFO defaults for rows no block set, and
 * Finish turns the sums into clamped generator amounts. On export, Connections folds coarse tune
 * into cents, undoes the key-60 time shift, emits one block per generator and hands each modulator
 * to ModulatorBlock. The unit conversions and the source-descriptor packing are written as inverse
 * pairs.
 */
#include "dls/articulation.h"

#include "sf2/generators.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <utility>

namespace veldran::dls {

namespace {

// Connection scales are fixed point with 16 fractional bits. Dividing by this gives the value in
// the block's unit, and Scale multiplies by it on the way back.
constexpr double kUnit = 65536.0;

// The DLS LFOs' default rate and delay (5 Hz, 10 ms), which a SoundFont's
// (8.176 Hz, none) do not match.
constexpr double kLfoRate = -851.3179423647571;
// Both values are in the block's unit; Run multiplies them by kUnit to build its default
// connections.
constexpr double kLfoDelay = -7972.627427729669;

// Blocks that say what a SoundFont's default modulators already do.
struct Implied {
    std::uint16_t source, control, destination;
    double scale; // in the block's unit
};
// A block matches a row when its source, control and destination are equal and its scale is near
// the row's. Rows of scale 0 match only blocks that turn that effect off.
constexpr Implied kImplied[] = {
    {kSrcVelocity, kSrcNone, kDstGain, -960},
    {kSrcCc7, kSrcNone, kDstGain, -960},
    {kSrcCc11, kSrcNone, kDstGain, -960},
    {kSrcCc10, kSrcNone, kDstPan, 500},
    {kSrcVibrato, kSrcCc1, kDstPitch, 50},
    {kSrcPitchWheel, kSrcRpn0, kDstPitch, 12800},
    {kSrcCc91, kSrcNone, kDstReverb, 1000},
    {kSrcCc93, kSrcNone, kDstChorus, 1000},
    {kSrcVibrato, kSrcChannelPressure, kDstPitch, 0},
    {kSrcLfo, kSrcCc1, kDstPitch, 0},
};

bool IsImplied(const Connection& c)
{
    // The tolerance is 2% of the row's scale plus 0.5. Velocity to gain at -960 matches any scale
    // from -979.7 to -940.3, while a row of 0 takes only scales within 0.5 of zero.
    const double scale = c.scale / kUnit;
    return std::any_of(std::begin(kImplied), std::end(kImplied), [&](const Implied& d) {
        return d.source == c.source && d.control == c.control && d.destination == c.destination &&
               std::abs(scale - d.scale) <= std::abs(d.scale) * 0.02 + 0.5;
    });
}

// Destinations without a sound of their own here: placeholders, and the
// time a stolen voice takes to stop.
bool Silent(std::uint16_t destination)
{
    // Blocks to these are skipped without a note, unlike blocks that have no counterpart.
    return destination == kDstNone || destination == kDstReserved ||
           destination == kDstEg1Reserved || destination == kDstEg2Reserved ||
           destination == kDstEg1Shutdown;
}

bool IsOscillator(std::uint16_t source)
{
    // Sources whose depth to a destination is a generator of its own (their rows in kMappings), so
    // a controller scaling them becomes a modulator of that depth generator.
    return source == kSrcLfo || source == kSrcVibrato || source == kSrcEg2;
}

// The range players hold each generator to (the catalogue's), so that the
// bank states what is played; but attenuation, which a positive gain takes
// below zero (the preset level then holds it), and pitch in cents, which the
// zone splits into halftones and cents.
std::pair<std::int32_t, std::int32_t> Bounds(std::uint16_t gen)
{
    // Generators past sf2::kEndOper are not looked up in the catalogue and get the full 16-bit
    // range, as attenuation and fine tune do.
    if (gen == sfz::kAttenuation || gen == sfz::kFineTune || gen > sf2::kEndOper)
        return {-32768, 32767};
    const sf2::GeneratorInfo& info = sf2::kGenerators[gen];
    return {info.lowest, info.highest};
}

std::string Describe(const Connection& c)
{
    // Reads as "vibrato LFO x CC1 to pitch", without the " x ..." part when there is no control.
    std::string out = SourceName(c.source);
    if (c.control != kSrcNone)
        out += " x " + SourceName(c.control);
    return out + " to " + DestinationName(c.destination);
}

bool Sentinel(std::int32_t scale)
{
    // A scale at either end of the 32-bit range marks its row, so Finish does not report clamping
    // that row.
    return scale == std::numeric_limits<std::int32_t>::min() ||
           scale == std::numeric_limits<std::int32_t>::max();
}

// State for one articulation: per-row sums and flags indexed like kMappings, plus the output. Run
// moves m_out away, so each Mapper serves a single Run, which is how MapArticulation uses it.
class Mapper {
  public:
    ZoneArticulation Run(const Articulation& blocks);

  private:
    void Block(Connection c);
    void Modulate(std::uint16_t source, unsigned sourceBits, std::uint16_t control,
                  unsigned controlBits, std::uint16_t generator, double amount,
                  const Connection& c);
    void Finish();

    // Sum of the scales (block unit) of every block that reached the row; several blocks to the
    // same row add up.
    double m_sum[std::size(kMappings)] = {};
    // m_set tells a row no block reached from one whose sum is 0; m_sentinel records a Sentinel
    // scale among the row's blocks.
    bool m_set[std::size(kMappings)] = {};
    bool m_sentinel[std::size(kMappings)] = {};
    ZoneArticulation m_out;
};

std::size_t RowIndex(const Mapping* row)
{
    // row must be a non-null pointer into kMappings.
    return static_cast<std::size_t>(row - kMappings);
}

// The source's transform bits of a level 2 transform field: invert,
// bipolar, curve; and the control's.
unsigned SourceBits(std::uint16_t t)
{
    // Bits 15 to 10 shifted down: invert lands at bit 5, bipolar at bit 4 and the curve in bits
    // 0-3. For example, 0x4000 gives 0x10, bipolar only.
    return t >> 10;
}
unsigned ControlBits(std::uint16_t t)
{
    // Gathers the control's invert (bit 9), bipolar (bit 8) and curve (bits 4-7) into the same
    // layout. For example, 0x0210 gives 0x21: invert with curve 1.
    return ((t >> 9) & 1) << 5 | ((t >> 8) & 1) << 4 | ((t >> 4) & 0xF);
}
// Bits as SourceBits gives them: curve 0-3, bipolar 4, invert 5.
std::optional<std::uint16_t> Descriptor(std::uint16_t source, unsigned bits)
{
    // A curve above 3 in bits 0-3 makes ModulatorSource refuse the source.
    return ModulatorSource(source, (bits >> 5) & 1, (bits >> 4) & 1, bits & 0xF);
}

void Mapper::Block(Connection c)
{
    // Skipped before any row is touched, so these blocks neither set m_set nor leave a note.
    if (Silent(c.destination) || IsImplied(c))
        return;
    const double scale = c.scale / kUnit;
    if (c.source == kSrcNone && c.control != kSrcNone) {
        // A control alone is a source.
        c.source = std::exchange(c.control, kSrcNone);
        // Moves the control's bits 9-4 up to the source's bits 15-10 and keeps bits 0-3. A
        // control-invert 0x0200 thus becomes a source-invert 0x8000.
        c.transform =
            static_cast<std::uint16_t>(((c.transform << 6) & 0xFC00) | (c.transform & 0xF));
    }
    if (c.control == kSrcNone) {
        // A block with a row of its own (plain settings, LFO or envelope depths, key scaling) adds
        // its scale to that row; the row's amount is worked out in Finish.
        if (const Mapping* row = FindMapping(c.source, kSrcNone, c.destination)) {
            const std::size_t i = RowIndex(row);
            m_sum[i] = (m_set[i] ? m_sum[i] : 0) + scale;
            m_set[i] = true;
            m_sentinel[i] = m_sentinel[i] || Sentinel(c.scale);
            return;
        }
    }
    // Here an oscillator block has a control, or no row of its own. With a depth row, the control
    // becomes a modulator of that depth generator; otherwise the block is dropped below.
    if (IsOscillator(c.source)) {
        // An LFO or the modulation envelope scaled by a controller: the
        // controller modulates the generator of its depth.
        if (const Mapping* row = FindMapping(c.source, kSrcNone, c.destination))
            return Modulate(c.control, ControlBits(c.transform), kSrcNone, 0, row->generator,
                            ModulatorAmount(row->unit, scale), c);
    } else if (const Mapping* row = FindMapping(kSrcNone, kSrcNone, c.destination);
               row && row->unit != Unit::TimePerKey && row->unit != Unit::PitchPerKey) {
        // Any other source modulates the destination's plain generator. A source or control with
        // no SoundFont descriptor, such as EG1, is dropped inside Modulate.
        return Modulate(c.source, SourceBits(c.transform), c.control, ControlBits(c.transform),
                        row->generator, ModulatorAmount(row->unit, scale), c);
    }
    m_out.notes.push_back("dropped: " + Describe(c) + " (no SoundFont counterpart)");
}

void Mapper::Modulate(std::uint16_t source, unsigned sourceBits, std::uint16_t control,
                      unsigned controlBits, std::uint16_t generator, double amount,
                      const Connection& c)
{
    // A missing control becomes amount source 0, which FromModulatorSource reads back as kSrcNone.
    const auto from = Descriptor(source, sourceBits);
    const auto by =
        control == kSrcNone ? std::optional<std::uint16_t>(0) : Descriptor(control, controlBits);
    if (!from || !by) {
        m_out.notes.push_back("dropped: " + Describe(c) + " (no SoundFont counterpart)");
        return;
    }
    // Rounded into the modulator's 16-bit field; only a clamp that moves the amount by more than 1
    // is noted. For example, 40000 becomes 32767.
    const double held = std::clamp(std::round(amount), -32768.0, 32767.0);
    if (std::abs(held - amount) > 1)
        m_out.notes.push_back("approximated: " + Describe(c) + " (beyond a modulator's amount)");
    sf2::Modulator m{*from, generator, static_cast<std::int16_t>(held), *by, 0};
    // Blocks giving the same source, destination, amount source and transform merge into one
    // modulator whose amount is the clamped sum.
    for (sf2::Modulator& have : m_out.modulators)
        if (have.source == m.source && have.destination == m.destination &&
            have.amountSource == m.amountSource && have.transform == m.transform) {
            have.amount =
                static_cast<std::int16_t>(std::clamp(have.amount + m.amount, -32768, 32767));
            return;
        }
    m_out.modulators.push_back(m);
}

void Mapper::Finish()
{
    // One amount per generator; the map keeps them in generator order.
    std::map<std::uint16_t, double> amounts;
    for (std::size_t i = 0; i < std::size(kMappings); ++i)
        if (m_set[i])
            amounts[kMappings[i].generator] = GeneratorAmount(kMappings[i].unit, m_sum[i]);
    // A time scaled by key keeps its length at key 60, as a SoundFont's does.
    for (std::size_t i = 0; i < std::size(kMappings); ++i) {
        if (!m_set[i] || kMappings[i].unit != Unit::TimePerKey)
            continue;
        // For a key-scaled decay of scale 1280, the per-key generator is -10 timecents and
        // TimeShift adds 600 to the plain decay. A plain -1000 becomes -400, which is what the DLS
        // block gives at key 60. When no plain time is set, the shift is not applied.
        const Mapping* plain = FindMapping(kSrcNone, kSrcNone, kMappings[i].destination);
        if (const auto at = amounts.find(plain->generator); at != amounts.end())
            at->second += TimeShift(m_sum[i]);
    }
    for (const auto& [gen, amount] : amounts) {
        const auto [lo, hi] = Bounds(gen);
        // Rounded, then clamped to Bounds. A move of more than 1 is noted unless a Sentinel scale
        // reached the row.
        const double held = std::clamp(std::round(amount), double(lo), double(hi));
        const Mapping* row = FindMapping(gen);
        if (std::abs(held - amount) > 1 && !m_sentinel[RowIndex(row)])
            m_out.notes.push_back("approximated: " + DestinationName(row->destination) +
                                  " held to the SoundFont's range");
        m_out.generators[gen] = static_cast<std::int32_t>(held);
    }
}

ZoneArticulation Mapper::Run(const Articulation& blocks)
{
    // Built in fixed point like blocks read from a file, so they take the same path through Block.
    const Connection defaults[] = {
        {kSrcNone, kSrcNone, kDstLfoFrequency, 0, std::int32_t(std::lround(kLfoRate * kUnit))},
        {kSrcNone, kSrcNone, kDstLfoDelay, 0, std::int32_t(std::lround(kLfoDelay * kUnit))},
        {kSrcNone, kSrcNone, kDstVibFrequency, 0, std::int32_t(std::lround(kLfoRate * kUnit))},
        {kSrcNone, kSrcNone, kDstVibDelay, 0, std::int32_t(std::lround(kLfoDelay * kUnit))},
    };
    for (const Connection& c : blocks)
        Block(c);
    // The defaults stand where no block set the same.
    for (const Connection& c : defaults) {
        // This loop runs after all blocks, so m_set shows which LFO rates and delays the file set
        // itself.
        const std::size_t i = RowIndex(FindMapping(kSrcNone, kSrcNone, c.destination));
        if (!m_set[i])
            Block(c);
    }
    Finish();
    return std::move(m_out);
}

} // namespace

std::int32_t Held(std::uint16_t gen, std::int32_t amount)
{
    // The same clamp Finish applies, for amounts already held as integers.
    const auto [lo, hi] = Bounds(gen);
    return std::clamp(amount, lo, hi);
}

const Mapping* FindMapping(std::uint16_t source, std::uint16_t control, std::uint16_t destination)
{
    // Linear search where the first matching row wins; nullptr means the formats share no row.
    for (const Mapping& m : kMappings)
        if (m.source == source && m.control == control && m.destination == destination)
            return &m;
    return nullptr;
}

const Mapping* FindMapping(std::uint16_t generator)
{
    // Each generator in kMappings has one row, so this lookup inverts the row's generator field.
    for (const Mapping& m : kMappings)
        if (m.generator == generator)
            return &m;
    return nullptr;
}

double GeneratorAmount(Unit unit, double scale)
{
    // Examples: VolumeSustain 500 gives 960 - 480 = 480. ModulationSustain 1000 gives 0.
    // TimePerKey 1280 gives -10 per key.
    switch (unit) {
    case Unit::Same:
        return scale;
    case Unit::Attenuation:
        return -scale * 0.1 / sfz::kAttenuationDb;
    case Unit::VolumeSustain:
        return 960 - scale * 0.96;
    case Unit::ModulationSustain:
        return 1000 - scale;
    case Unit::TimePerKey:
        return -scale / 128;
    case Unit::PitchPerKey:
        return scale / 128;
    }
    return scale;
}

double ScaleOf(Unit unit, double amount)
{
    // Each case inverts the matching GeneratorAmount case. For example, VolumeSustain 480 gives
    // (960 - 480) / 0.96 = 500.
    switch (unit) {
    case Unit::Same:
        return amount;
    case Unit::Attenuation:
        return -amount * sfz::kAttenuationDb / 0.1;
    case Unit::VolumeSustain:
        return (960 - amount) / 0.96;
    case Unit::ModulationSustain:
        return 1000 - amount;
    case Unit::TimePerKey:
        return -amount * 128;
    case Unit::PitchPerKey:
        return amount * 128;
    }
    return amount;
}

double ModulatorAmount(Unit unit, double scale)
{
    // With no base level, the sustain cases keep only their slope, and attenuation skips the
    // kAttenuationDb factor. A velocity-to-gain scale of -480 gives an amount of 480.
    switch (unit) {
    case Unit::Attenuation:
        return -scale;
    case Unit::VolumeSustain:
        return -scale * 0.96;
    case Unit::ModulationSustain:
        return -scale;
    default:
        return GeneratorAmount(unit, scale);
    }
}

double ModulatorScale(Unit unit, double amount)
{
    // Inverts ModulatorAmount case by case; the other units share ScaleOf.
    switch (unit) {
    case Unit::Attenuation:
    case Unit::ModulationSustain:
        return -amount;
    case Unit::VolumeSustain:
        return -amount / 0.96;
    default:
        return ScaleOf(unit, amount);
    }
}

double TimeShift(double scale)
{
    // Key 60's place in the 128-key span: a scale of 1280 gives 600 timecents.
    return 60 * scale / 128;
}

namespace {

struct GeneralSource {
    std::uint16_t dls;
    std::uint16_t index; // a SoundFont general controller
};
// Each DLS source paired with its SoundFont general controller index. CCs are handled apart, and
// kSrcNone pairs with 0, so a descriptor of 0 reads back as no source.
constexpr GeneralSource kGeneralSources[] = {
    {kSrcNone, 0},          {kSrcVelocity, 2},         {kSrcKey, 3},
    {kSrcPolyPressure, 10}, {kSrcChannelPressure, 13}, {kSrcPitchWheel, 14},
    {kSrcRpn0, 16},
};

// MIDI controllers a SoundFont modulator may name: not bank select, data
// entry, the low bytes, the parameter numbers or the channel mode messages.
bool LegalController(unsigned cc)
{
    return cc != 0 && cc != 6 && !(cc >= 32 && cc <= 63) && !(cc >= 98 && cc <= 101) && cc < 120;
}

} // namespace

std::optional<std::uint16_t> ModulatorSource(std::uint16_t source, bool invert, bool bipolar,
                                             unsigned curve)
{
    if (curve > 3)
        return std::nullopt;
    std::optional<std::uint16_t> index;
    // DLS numbers CCs as 0x80 + n. The descriptor keeps n in bits 0-6 and sets bit 7 as the CC
    // flag.
    if (source >= 0x80 && source < 0x100 && LegalController(source - 0x80u))
        index = static_cast<std::uint16_t>(source - 0x80u) | 0x80;
    for (const GeneralSource& g : kGeneralSources)
        if (g.dls == source)
            index = g.index;
    if (!index)
        return std::nullopt;
    // The flags go to bit 8 (invert), bit 9 (bipolar) and bits 10 and up (curve). For example, CC1
    // bipolar with curve 0 gives 0x281.
    return static_cast<std::uint16_t>(*index | invert << 8 | bipolar << 9 | curve << 10);
}

std::optional<DlsSource> FromModulatorSource(std::uint16_t descriptor)
{
    const unsigned index = descriptor & 0x7F;
    // The curve takes every bit above 9, so any of bits 12-15 set makes the descriptor unreadable.
    const unsigned curve = descriptor >> 10;
    if (curve > 3)
        return std::nullopt;
    DlsSource out{kSrcNone, (descriptor & 0x100) != 0, (descriptor & 0x200) != 0, curve};
    // With the CC flag set, only a legal CC number is read back.
    if (descriptor & 0x80) {
        if (!LegalController(index))
            return std::nullopt;
        out.source = static_cast<std::uint16_t>(0x80 + index);
        return out;
    }
    for (const GeneralSource& g : kGeneralSources)
        if (g.index == index) {
            out.source = g.dls;
            return out;
        }
    return std::nullopt;
}

ZoneArticulation MapArticulation(const Articulation& blocks)
{
    // A fresh Mapper per call, since Run moves its output away.
    return Mapper().Run(blocks);
}

namespace {

std::uint16_t SourceTransform(const DlsSource& s)
{
    // Mirror of SourceBits and ControlBits: source flags at bits 15, 14 and 10-13, control flags
    // at bits 9, 8 and 4-7.
    return static_cast<std::uint16_t>(s.invert << 15 | s.bipolar << 14 | s.curve << 10);
}
std::uint16_t ControlTransform(const DlsSource& s)
{
    return static_cast<std::uint16_t>(s.invert << 9 | s.bipolar << 8 | s.curve << 4);
}
std::int32_t Scale(double value)
{
    // Rounded to fixed point and clamped to the 32-bit field.
    return static_cast<std::int32_t>(
        std::clamp(std::round(value * kUnit), -2147483648.0, 2147483647.0));
}

// One modulator as a block; false when it has none.
bool ModulatorBlock(const sf2::Modulator& m, Articulation& out)
{
    const auto from = FromModulatorSource(m.source);
    const auto by = FromModulatorSource(m.amountSource);
    const Mapping* row = FindMapping(m.destination);
    // A modulator with a transform, with no source, or whose generator is outside the table has no
    // block.
    if (!from || !by || !row || m.transform != 0 || from->source == kSrcNone)
        return false;
    if (row->source == kSrcNone && row->control == kSrcNone && row->unit != Unit::TimePerKey &&
        row->unit != Unit::PitchPerKey) {
        // A modulator of a plain generator becomes a block with its source, its amount source as
        // control, and both sets of transform bits.
        out.push_back({from->source, by->source, row->destination,
                       static_cast<std::uint16_t>(SourceTransform(*from) | ControlTransform(*by)),
                       Scale(ModulatorScale(row->unit, m.amount))});
        return true;
    }
    // The inverse of Block's oscillator case. A depth modulator with no amount source becomes the
    // oscillator, with the modulator's source as control. LFOs get the bipolar source bit 0x4000;
    // EG2 does not.
    if (IsOscillator(row->source) && by->source == kSrcNone) {
        out.push_back({row->source, from->source, row->destination,
                       static_cast<std::uint16_t>(0x4000 * (row->source != kSrcEg2) |
                                                  ControlTransform(*from)),
                       Scale(ModulatorScale(row->unit, m.amount))});
        return true;
    }
    // Key-scaling generators and depth modulators with an amount source end here.
    return false;
}

} // namespace

Articulation Connections(const std::map<std::uint16_t, std::int32_t>& generators,
                         const std::vector<sf2::Modulator>& modulators,
                         std::vector<std::string>& notes)
{
    // Doubles, so that folded and shifted values are rounded only once, in Scale.
    std::map<std::uint16_t, double> amounts(generators.begin(), generators.end());
    // A SoundFont splits pitch into halftones and cents; a block has one.
    if (const auto coarse = amounts.find(sfz::kCoarseTune); coarse != amounts.end()) {
        // Coarse tune 2 with fine tune 5 becomes fine tune 205 cents, carried by one pitch block.
        amounts[sfz::kFineTune] += 100 * coarse->second;
        amounts.erase(coarse);
    }
    // Undoes Finish's shift. A key-to-decay of -10 gives scale 1280 and TimeShift 600, so a plain
    // -400 becomes -1000; with no plain time, the base is -12000. The loop reads `generators`
    // while writing `amounts`, and the key-scaling generator stays in `amounts` to become its own
    // block.
    for (const auto& [gen, amount] : generators) {
        const Mapping* row = FindMapping(gen);
        if (!row || row->unit != Unit::TimePerKey)
            continue;
        const Mapping* plain = FindMapping(kSrcNone, kSrcNone, row->destination);
        const double base = amounts.count(plain->generator) ? amounts[plain->generator] : -12000;
        amounts[plain->generator] = base - TimeShift(ScaleOf(row->unit, amount));
    }
    Articulation out;
    for (const auto& [gen, amount] : amounts) {
        const Mapping* row = FindMapping(gen);
        if (!row) {
            notes.push_back("generator " + std::to_string(gen) + " has no connection block");
            continue;
        }
        // LFO and vibrato depth blocks carry the bipolar source bit 0x4000; all other blocks carry
        // none.
        out.push_back({row->source, row->control, row->destination,
                       static_cast<std::uint16_t>(
                           row->source == kSrcLfo || row->source == kSrcVibrato ? 0x4000 : 0),
                       Scale(ScaleOf(row->unit, amount))});
    }
    // Modulator blocks follow all generator blocks in the output.
    for (const sf2::Modulator& m : modulators)
        if (!ModulatorBlock(m, out))
            notes.push_back("a modulator of source " + std::to_string(m.source) + " to generator " +
                            std::to_string(m.destination) + " has no connection block");
    return out;
}

std::string SourceName(std::uint16_t source)
{
    switch (source) {
    case kSrcNone:
        return "none";
    case kSrcLfo:
        return "LFO";
    case kSrcVelocity:
        return "velocity";
    case kSrcKey:
        return "key";
    case kSrcEg1:
        return "EG1";
    case kSrcEg2:
        return "EG2";
    case kSrcPitchWheel:
        return "pitch wheel";
    case kSrcPolyPressure:
        return "key pressure";
    case kSrcChannelPressure:
        return "channel pressure";
    case kSrcVibrato:
        return "vibrato LFO";
    case kSrcRpn0:
        return "RPN 0";
    case kSrcRpn1:
        return "RPN 1";
    case kSrcRpn2:
        return "RPN 2";
    default:
        // DLS numbers CCs as 0x80 plus the controller number, so 0x87 reads "CC7".
        if (source >= 0x80 && source < 0x100)
            return "CC" + std::to_string(source - 0x80);
        return "source " + std::to_string(source);
    }
}

std::string DestinationName(std::uint16_t destination)
{
    // Entries 0x10-0x15 have no enum constant; a destination not listed reads "destination n".
    static const std::pair<std::uint16_t, const char*> kNames[] = {
        {kDstGain, "gain"},
        {kDstPitch, "pitch"},
        {kDstPan, "pan"},
        {kDstKeyNumber, "key number"},
        {kDstChorus, "chorus send"},
        {kDstReverb, "reverb send"},
        {kDstLfoFrequency, "LFO frequency"},
        {kDstLfoDelay, "LFO delay"},
        {kDstVibFrequency, "vibrato frequency"},
        {kDstVibDelay, "vibrato delay"},
        {kDstEg1Attack, "EG1 attack"},
        {kDstEg1Decay, "EG1 decay"},
        {kDstEg1Release, "EG1 release"},
        {kDstEg1Sustain, "EG1 sustain"},
        {kDstEg1Delay, "EG1 delay"},
        {kDstEg1Hold, "EG1 hold"},
        {kDstEg1Shutdown, "EG1 shutdown"},
        {kDstEg2Attack, "EG2 attack"},
        {kDstEg2Decay, "EG2 decay"},
        {kDstEg2Release, "EG2 release"},
        {kDstEg2Sustain, "EG2 sustain"},
        {kDstEg2Delay, "EG2 delay"},
        {kDstEg2Hold, "EG2 hold"},
        {kDstFilterCutoff, "filter cutoff"},
        {kDstFilterQ, "filter Q"},
        {0x10, "left send"},
        {0x11, "right send"},
        {0x12, "centre send"},
        {0x13, "LFE send"},
        {0x14, "left rear send"},
        {0x15, "right rear send"},
    };
    for (const auto& [id, name] : kNames)
        if (id == destination)
            return name;
    return "destination " + std::to_string(destination);
}

} // namespace veldran::dls
