#include "sfz/opcodes.h"

#include "text/generators.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

namespace veldran::sfz {

namespace {

struct Context {
    const Region& r;
    std::vector<Opcode>& out;
    std::vector<Note>& notes;
    int key = 60;        // for key-tracked times: the region's one key, or its fixed keynum
    double volumeDb = 0; // written last, when every part has added its share

    std::int32_t v(std::size_t g) const { return r.value[g]; }
    void add(std::string name, std::string value)
    {
        out.emplace_back(std::move(name), std::move(value));
    }
    void add(std::string name, double value) { add(std::move(name), Number(value)); }
    void approximated(std::string what) { notes.push_back({Loss::Approximated, std::move(what)}); }
    void dropped(std::string what) { notes.push_back({Loss::Dropped, std::move(what)}); }
    // The amount of the modulator with this identity, or 0 when there is none.
    std::int32_t amount(std::uint16_t source, std::uint16_t destination,
                        std::uint16_t amountSource = 0) const
    {
        for (const Modulator& m : r.modulators)
            if (m.source == source && m.destination == destination &&
                m.amountSource == amountSource && m.transform == 0)
                return m.amount;
        return 0;
    }
};

std::int32_t Clamp(std::int32_t x, std::int32_t lo, std::int32_t hi)
{
    return std::clamp(x, lo, hi);
}

// A time of the envelopes, clamped as FluidSynth clamps it.
double EnvelopeSeconds(std::int32_t timecents, std::int32_t most = 8000)
{
    return Seconds(Clamp(timecents, -12000, most));
}

void Ranges(Context& c)
{
    c.add("lokey", c.r.keyLo);
    c.add("hikey", c.r.keyHi);
    if (c.r.velLo != 0 || c.r.velHi != 127) {
        c.add("lovel", c.r.velLo);
        c.add("hivel", c.r.velHi);
    }
}

// Sample offsets from the generators, loop mode and loop.
void Playback(Context& c, const SampleFacts& s)
{
    const std::int64_t length = s.length;
    std::int64_t start = c.v(kStartOffset) + 32768LL * c.v(kStartCoarse);
    std::int64_t end = length + c.v(kEndOffset) + 32768LL * c.v(kEndCoarse);
    if (start < 0 || end > length || start >= end) {
        c.approximated("sample offsets past the sample's ends: held within it");
        start = std::clamp<std::int64_t>(start, 0, std::max<std::int64_t>(length - 1, 0));
        end = std::clamp<std::int64_t>(end, start + 1, std::max<std::int64_t>(length, start + 1));
    }
    if (start > 0)
        c.add("offset", static_cast<double>(start));
    if (end < length)
        c.add("end", static_cast<double>(end - 1));

    const std::int32_t mode = c.v(kSampleModes) & 3;
    if (mode != 1 && mode != 3) {
        c.add("loop_mode", "no_loop");
        return;
    }
    std::int64_t loopStart = s.loopStart + c.v(kLoopStartOffset) + 32768LL * c.v(kLoopStartCoarse);
    std::int64_t loopEnd = s.loopEnd + c.v(kLoopEndOffset) + 32768LL * c.v(kLoopEndCoarse);
    if (loopStart < 0 || loopEnd > length || loopStart >= loopEnd) {
        loopStart = std::clamp<std::int64_t>(loopStart, 0, length);
        loopEnd = std::clamp<std::int64_t>(loopEnd, 0, length);
        if (loopStart + 1 >= loopEnd) {
            c.dropped("a loop that lies outside its sample: played without it");
            c.add("loop_mode", "no_loop");
            return;
        }
        c.approximated("a loop that reaches past its sample: held within it");
    }
    c.add("loop_mode", mode == 1 ? "loop_continuous" : "loop_sustain");
    c.add("loop_start", static_cast<double>(loopStart));
    c.add("loop_end", static_cast<double>(loopEnd - 1)); // SFZ names the loop's last point
}

void Pitch(Context& c, const SampleFacts& s)
{
    const int root = c.v(kRootKey) >= 0 && c.v(kRootKey) <= 127 ? c.v(kRootKey)
                     : s.originalKey <= 127                     ? s.originalKey
                                                                : 60;
    std::int64_t cents = 100LL * c.v(kCoarseTune) + c.v(kFineTune) + s.correction;
    c.add("pitch_keycenter", root);
    if (c.v(kKeynum) >= 0 && c.v(kKeynum) <= 127) {
        // Every key plays as the fixed one.
        cents += static_cast<std::int64_t>(c.v(kScaleTuning)) * (c.v(kKeynum) - root);
        c.add("pitch_keytrack", 0);
    } else if (c.v(kScaleTuning) != 100) {
        c.add("pitch_keytrack", c.v(kScaleTuning));
    }
    // Whole semitones as transpose, the rest (under 100 cents) as tune.
    const std::int64_t semitones = cents / 100;
    if (semitones != 0)
        c.add("transpose", static_cast<double>(semitones));
    if (cents % 100 != 0)
        c.add("tune", static_cast<double>(cents % 100));
    const std::int32_t bend = c.amount(kPitchWheelSource, kFineTune, kSensitivitySource);
    if (bend != 12700) {
        // With the default sensitivity of 2 semitones, as sfizz's bend range.
        c.add("bend_up", 200.0 * bend / 12700);
        c.add("bend_down", -200.0 * bend / 12700);
    }
}

// The volume, velocity response and volume envelope.
void Amplitude(Context& c)
{
    // FluidSynth applies 0.4 of the generator (not of its modulators), as the
    // sound cards this format was made for did, and lets a preset's negative
    // offset below zero make the note louder.
    double volume = -kAttenuationDb * std::min(c.v(kAttenuation), 1440);
    const std::int32_t velocityAmount = c.amount(kVelocitySource, kAttenuation);
    if (c.v(kVelocity) >= 0 && c.v(kVelocity) <= 127) {
        // A fixed velocity: its attenuation, sfizz's own velocity response off.
        const double vel = std::max(c.v(kVelocity), 1);
        volume -= velocityAmount / 960.0 * 40.0 * std::log10(127.0 / vel);
        c.add("amp_veltrack", 0);
    } else if (velocityAmount == 0) {
        c.add("amp_veltrack", 0);
    } else if (velocityAmount != 960) {
        // sfizz's default response is the format's concave one at 960 cB,
        // (v/127)^2; at A cB it is (v/127)^(A/480), given as a curve that
        // sfizz joins with straight lines.
        constexpr int kVelocities[] = {1,  2,  4,  8,  16, 24,  32,  40,  48, 56,
                                       64, 72, 80, 88, 96, 104, 112, 120, 127};
        for (const int v : kVelocities)
            c.add("amp_velcurve_" + std::to_string(v),
                  std::pow(v / 127.0, std::max(velocityAmount, 0) / 480.0));
        c.approximated("velocity to attenuation at another depth than 96 dB: its curve at 19 "
                       "velocities, straight between them");
    }
    c.volumeDb += volume;
    if (c.v(kPan) != 0)
        c.add("pan", std::clamp(c.v(kPan), -500, 500) / 5.0);
    if (c.v(kReverb) > 0)
        c.add("effect1", std::min(c.v(kReverb), 1000) / 10.0);
    if (c.v(kChorus) > 0)
        c.add("effect2", std::min(c.v(kChorus), 1000) / 10.0);

    const int fromMiddle = 60 - c.key;
    if (c.v(kVolEnvDelay) > -12000)
        c.add("ampeg_delay", EnvelopeSeconds(c.v(kVolEnvDelay), 5000));
    c.add("ampeg_attack", c.v(kVolEnvAttack) > -12000 ? EnvelopeSeconds(c.v(kVolEnvAttack)) : 0.0);
    const std::int32_t hold = c.v(kVolEnvHold) + c.v(kKeyToVolEnvHold) * fromMiddle;
    if (hold > -12000)
        c.add("ampeg_hold", EnvelopeSeconds(hold, 5000));
    const std::int32_t decay = c.v(kVolEnvDecay) + c.v(kKeyToVolEnvDecay) * fromMiddle;
    c.add("ampeg_decay", kVolumeEnvelopeTimeScale * EnvelopeSeconds(decay));
    c.add("ampeg_sustain", SustainPercent(c.v(kVolEnvSustain)));
    // FluidSynth releases in no less than 16 ms (-7200 timecents), against clicks.
    c.add("ampeg_release",
          kVolumeEnvelopeTimeScale * EnvelopeSeconds(std::max(c.v(kVolEnvRelease), -7200)));
}

bool Driven(const Context& c, std::uint16_t destination);

bool IsFilterDestination(std::uint16_t d)
{
    return d == kFilterFc || d == kFilterQ || d == kModLfoToFc || d == kModEnvToFc;
}

// Whether the region needs a filter: FluidSynth's lowpass is open only at the
// top cutoff with no resonance and nothing that moves it.
bool HasFilter(const Context& c)
{
    if (c.v(kFilterFc) < 13500 || c.v(kFilterQ) > 0 || c.v(kModEnvToFc) != 0 ||
        c.v(kModLfoToFc) != 0)
        return true;
    return Driven(c, kFilterFc) || Driven(c, kFilterQ) || Driven(c, kModLfoToFc) ||
           Driven(c, kModEnvToFc);
}

void Filter(Context& c, bool on)
{
    if (!on)
        return;
    const std::int32_t cents = c.v(kFilterFc);
    c.add("fil_type", "lpf_2p");
    c.add("cutoff", Hertz(Clamp(cents, 1500, 13500)));
    // FluidSynth's resonance is the peak over a Butterworth response (3.01 dB
    // less than sfizz's, over DC), and it lowers the passband by half the
    // peak, as the format asks; sfizz does not, so the volume does.
    const double q = Clamp(c.v(kFilterQ), 0, 960) / 10.0;
    c.add("resonance", q - kButterworthPeakDb);
    if (q > 0)
        c.volumeDb -= q / 2;
}

// The modulation envelope as a flex envelope of straight segments, as the
// format's is: delay, attack to full, hold, decay towards the sustain level
// (the format's decay time is that of the whole way down), release to zero.
void ModulationEnvelope(Context& c, bool filter)
{
    const bool toPitch = c.v(kModEnvToPitch) != 0 || Driven(c, kModEnvToPitch);
    const bool toFilter = filter && (c.v(kModEnvToFc) != 0 || Driven(c, kModEnvToFc));
    if (!toPitch && !toFilter)
        return;
    const int fromMiddle = 60 - c.key;
    const double sustain = 1.0 - Clamp(c.v(kModEnvSustain), 0, 1000) / 1000.0;
    const double delay = c.v(kModEnvDelay) > -12000 ? EnvelopeSeconds(c.v(kModEnvDelay), 5000) : 0;
    const double attack = c.v(kModEnvAttack) > -12000 ? EnvelopeSeconds(c.v(kModEnvAttack)) : 0;
    const double hold =
        EnvelopeSeconds(c.v(kModEnvHold) + c.v(kKeyToModEnvHold) * fromMiddle, 5000);
    const double decay = EnvelopeSeconds(c.v(kModEnvDecay) + c.v(kKeyToModEnvDecay) * fromMiddle);
    // The release falls at the format's rate from wherever the note left the
    // envelope; a segment has one time, so it is timed from where the decay
    // is one second in, a typical note's length.
    const double released = std::max(sustain, 1.0 - std::min(1.0, 1.0 / decay));
    const double release = EnvelopeSeconds(c.v(kModEnvRelease));
    const double points[][2] = {{delay, 0.0},
                                {attack, 1.0},
                                {hold > 0.001 ? hold : 0.0, 1.0},
                                {(1.0 - sustain) * decay, sustain},
                                {released * release, 0.0}};
    for (std::size_t i = 0; i < std::size(points); ++i) {
        c.add("eg1_time" + std::to_string(i), points[i][0]);
        c.add("eg1_level" + std::to_string(i), points[i][1]);
    }
    c.add("eg1_sustain", 3);
    if (c.v(kModEnvToPitch) != 0)
        c.add("eg1_pitch", c.v(kModEnvToPitch));
    if (toFilter && c.v(kModEnvToFc) != 0)
        c.add("eg1_cutoff", c.v(kModEnvToFc));
    if (released > sustain && c.v(kModEnvRelease) > -12000)
        c.approximated("modulation envelope release: timed from where the decay is one second "
                       "in (SFZ gives a segment one time, the format a rate)");
}

void Lfos(Context& c, bool filter)
{
    // The modulation LFO: a v2 LFO, as it may move pitch, cutoff and volume at once.
    const bool modPitch = c.v(kModLfoToPitch) != 0;
    const bool modFc = filter && c.v(kModLfoToFc) != 0;
    const bool modVolume = c.v(kModLfoToVolume) != 0;
    if (modPitch || modFc || modVolume || Driven(c, kModLfoToPitch) ||
        (filter && Driven(c, kModLfoToFc)) || Driven(c, kModLfoToVolume)) {
        c.add("lfo1_freq", Hertz(Clamp(c.v(kModLfoFreq), -16000, 4500)));
        if (c.v(kModLfoDelay) > -12000)
            c.add("lfo1_delay", EnvelopeSeconds(c.v(kModLfoDelay), 5000));
        if (modPitch)
            c.add("lfo1_pitch", c.v(kModLfoToPitch));
        if (modFc)
            c.add("lfo1_cutoff", c.v(kModLfoToFc));
        if (modVolume)
            c.add("lfo1_volume", c.v(kModLfoToVolume) / 10.0);
    }
    // The vibrato LFO, with its default depth by mod wheel and channel pressure.
    const std::int32_t wheel = c.amount(kModWheelSource, kVibLfoToPitch);
    const std::int32_t pressure = c.amount(kPressureSource, kVibLfoToPitch);
    if (c.v(kVibLfoToPitch) == 0 && wheel == 0 && pressure == 0)
        return;
    c.add("pitchlfo_freq", Hertz(Clamp(c.v(kVibLfoFreq), -16000, 4500)));
    if (c.v(kVibLfoDelay) > -12000)
        c.add("pitchlfo_delay", EnvelopeSeconds(c.v(kVibLfoDelay), 5000));
    if (c.v(kVibLfoToPitch) != 0)
        c.add("pitchlfo_depth", c.v(kVibLfoToPitch));
    if (wheel != 0)
        c.add("pitchlfo_depthcc1", wheel);
    if (pressure != 0)
        c.add("pitchlfo_depthchanaft", pressure);
}

void Exclusive(Context& c)
{
    if (c.v(kExclusiveClass) == 0)
        return;
    // Within one preset, as the format scopes an exclusive class.
    c.add("group", c.v(kExclusiveClass));
    c.add("off_by", c.v(kExclusiveClass));
}

std::string Describe(const Modulator& m)
{
    return "modulator " + text::DescribeSource(m.source) + " -> " +
           text::DescribeDestination(m.destination);
}

// The destinations a MIDI controller may drive through an SFZ `_onccN`
// opcode, and the scale from the generator's unit to the opcode's.
struct CcTarget {
    std::uint16_t destination;
    const char* opcode; // the part before N
    const char* curve;  // the curve opcode's part before N, or nullptr when there is none
    double scale;
};
constexpr CcTarget kCcTargets[] = {
    {kAttenuation, "volume_oncc", "volume_curvecc", -0.1},
    {kPan, "pan_oncc", "pan_curvecc", 0.2},
    {kCoarseTune, "pitch_oncc", "pitch_curvecc", 100.0},
    {kFineTune, "pitch_oncc", "pitch_curvecc", 1.0},
    {kFilterFc, "cutoff_oncc", "cutoff_curvecc", 1.0},
    {kFilterQ, "resonance_oncc", "resonance_curvecc", 0.1},
    {kVibLfoToPitch, "pitchlfo_depthcc", nullptr, 1.0},
    {kModEnvToPitch, "eg1_pitch_oncc", "eg1_pitch_curvecc", 1.0},
    {kModEnvToFc, "eg1_cutoff_oncc", "eg1_cutoff_curvecc", 1.0},
    {kModLfoToPitch, "lfo1_pitch_oncc", "lfo1_pitch_curvecc", 1.0},
    {kModLfoToFc, "lfo1_cutoff_oncc", "lfo1_cutoff_curvecc", 1.0},
    {kModLfoToVolume, "lfo1_volume_oncc", "lfo1_volume_curvecc", 0.1},
};

// The SFZ controller of a modulator source: a MIDI CC as itself, and the
// note's velocity and key, channel and key pressure as the controllers sfizz
// numbers them past 127.
std::optional<int> Controller(std::uint16_t source)
{
    const int index = source & 0x7F;
    if (source & 0x80)
        return index;
    for (const auto& [controller, general] : kSfzSourceControllers)
        if (general == index)
            return controller;
    return std::nullopt;
}

const CcTarget* TargetOf(const Modulator& m)
{
    const auto target =
        std::find_if(std::begin(kCcTargets), std::end(kCcTargets),
                     [&](const CcTarget& t) { return t.destination == m.destination; });
    return target == std::end(kCcTargets) ? nullptr : target;
}

// Identities of default modulators whose amount another part maps.
bool MappedElsewhere(const Modulator& m)
{
    return (m.source == kVelocitySource && m.destination == kAttenuation) ||
           ((m.source == kModWheelSource || m.source == kPressureSource) &&
            m.destination == kVibLfoToPitch) ||
           (m.source == kPitchWheelSource && m.destination == kFineTune &&
            m.amountSource == kSensitivitySource);
}

bool SfizzHasItsOwn(const Modulator& m)
{
    const std::uint16_t s[] = {kVolumeSource, kPanSource, kExpressionSource, kReverbSource,
                               kChorusSource};
    return m.amountSource == 0 && m.transform == 0 &&
           std::find(std::begin(s), std::end(s), m.source) != std::end(s);
}

// Whether a modulator the mapping carries moves `destination`, so that what
// it moves must be there (a filter, the envelope, the LFO) even at depth 0.
bool Driven(const Context& c, std::uint16_t destination)
{
    return std::any_of(c.r.modulators.begin(), c.r.modulators.end(), [&](const Modulator& m) {
        return m.destination == destination && m.amount != 0 && !m.isDefault &&
               !MappedElsewhere(m) && !SfizzHasItsOwn(m) && m.amountSource == 0 &&
               m.transform == 0 && Controller(m.source) && TargetOf(m);
    });
}

void MapModulator(Context& c, const Modulator& m, bool filter)
{
    if (SfizzHasItsOwn(m)) {
        c.dropped(Describe(m) + " at another amount: sfizz keeps its own response to the "
                                "controller");
        return;
    }
    if (m.amountSource != 0) {
        c.dropped(Describe(m) + " scaled by " + text::DescribeSource(m.amountSource) +
                  ": SFZ has no controller scaled by another");
        return;
    }
    if (m.transform != 0) {
        c.dropped(Describe(m) + " with an absolute value: SFZ has no such transform");
        return;
    }
    const std::optional<int> controller = Controller(m.source);
    const CcTarget* target = TargetOf(m);
    if (!controller || !target || (IsFilterDestination(m.destination) && !filter)) {
        c.dropped(Describe(m) + ": no SFZ controller opcode carries it");
        return;
    }
    const unsigned type = m.source >> 10;
    const bool negative = (m.source & 0x100) != 0;
    const bool bipolar = (m.source & 0x200) != 0;
    // sfizz's built-in curves 1 to 3: bipolar, falling, falling bipolar.
    const int curve = bipolar ? (negative ? 3 : 1) : (negative ? 2 : 0);
    if (curve != 0 && !target->curve) {
        c.dropped(Describe(m) + ": sfizz has no curve for that opcode");
        return;
    }
    if (type != 0)
        c.approximated(Describe(m) + ": its curve as a straight line");
    const std::string n = std::to_string(*controller);
    c.add(target->opcode + n, target->scale * m.amount);
    if (curve != 0)
        c.add(target->curve + n, curve);
}

void MapModulators(Context& c, bool filter)
{
    for (const Modulator& m : c.r.modulators) {
        if (m.isDefault || MappedElsewhere(m) || m.amount == 0)
            continue;
        MapModulator(c, m, filter);
    }
}

} // namespace

std::string Number(double value)
{
    if (std::abs(value) < 5e-7)
        return "0";
    // to_chars, not printf: no locale, and a region holds dozens of numbers.
    char buffer[64];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    std::string_view s(buffer, ec == std::errc{} ? static_cast<std::size_t>(end - buffer) : 0);
    s = s.substr(0, s.find_last_not_of('0') + 1);
    if (s.back() == '.')
        s.remove_suffix(1);
    return std::string(s);
}

std::vector<Opcode> RegionOpcodes(const Region& region, const SampleFacts& sample,
                                  std::vector<Note>& notes)
{
    std::vector<Opcode> out;
    Context c{region, out, notes};
    c.key = region.value[kKeynum] >= 0 && region.value[kKeynum] <= 127 ? region.value[kKeynum]
                                                                       : region.keyLo;
    const bool filter = HasFilter(c);
    Ranges(c);
    Pitch(c, sample);
    Amplitude(c);
    Filter(c, filter);
    if (std::abs(c.volumeDb) >= 5e-7)
        c.add("volume", c.volumeDb);
    ModulationEnvelope(c, filter);
    Lfos(c, filter);
    Exclusive(c);
    Playback(c, sample);
    MapModulators(c, filter);
    out.emplace_back("sample", sample.path);
    return out;
}

std::vector<Region> SplitRegion(const Region& region)
{
    const bool fixedKey = region.value[kKeynum] >= 0 && region.value[kKeynum] <= 127;
    const bool tracked =
        region.value[kKeyToVolEnvHold] != 0 || region.value[kKeyToVolEnvDecay] != 0 ||
        region.value[kKeyToModEnvHold] != 0 || region.value[kKeyToModEnvDecay] != 0;
    if (!tracked || fixedKey || region.keyLo == region.keyHi)
        return {region};
    std::vector<Region> regions;
    for (int key = region.keyLo; key <= region.keyHi; ++key) {
        regions.push_back(region);
        regions.back().keyLo = regions.back().keyHi = static_cast<std::uint8_t>(key);
    }
    return regions;
}

std::string RegionLine(const std::vector<Opcode>& opcodes)
{
    std::size_t size = 10;
    for (const auto& [name, value] : opcodes)
        size += name.size() + value.size() + 2;
    std::string line;
    line.reserve(size);
    line += "<region>";
    for (const auto& [name, value] : opcodes) {
        line += ' ';
        line += name;
        line += '=';
        line += value;
    }
    line += '\n';
    return line;
}

} // namespace veldran::sfz
