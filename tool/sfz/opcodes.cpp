#include "sfz/opcodes.h"

#include "sfz/catalogue.h"
#include "text/generators.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

namespace veldran::sfz {

namespace {

// `value` rounded to `decimals` places, without an exponent or trailing
// zeros, added to `out`.
void AppendFixed(std::string& out, double value, int decimals);

// An opcode name that ends in a number ("eg1_time3", "amp_velcurve_104"),
// made where it is used: as a string, most are too long to be kept without
// the heap, and a region holds dozens.
class Numbered {
  public:
    Numbered(std::string_view prefix, long long n)
    {
        const std::size_t size = std::min(prefix.size(), sizeof m_text - 24);
        std::copy_n(prefix.begin(), size, m_text);
        m_size = static_cast<std::size_t>(
            std::to_chars(m_text + size, m_text + sizeof m_text, n).ptr - m_text);
    }
    operator std::string_view() const { return {m_text, m_size}; }

  private:
    char m_text[64];
    std::size_t m_size;
};

struct Context {
    const Region& r;
    PackedOpcodes& out;
    std::vector<Note>& notes;
    Curves& curves;
    int key = 60;        // for key-tracked times: the region's one key, or its fixed keynum
    double volumeDb = 0; // written last, when every part has added its share
    // The region's modulators once those of its one key are worked out: what
    // the key alone decides is a constant in `fixed`, added to the generator.
    std::vector<Modulator> mods;
    std::array<std::int32_t, kOperators> fixed{};
    bool resonanceHeld = false; // velocity takes the resonance below 0, where FluidSynth holds it

    std::int32_t v(std::size_t g) const { return r.value[g] + fixed[g]; }
    void add(std::string_view name, std::string_view value)
    {
        out += name;
        out += '=';
        out += value;
        out += '\0';
    }
    void add(std::string_view name, double value)
    {
        out += name;
        out += '=';
        AppendFixed(out, value, 6);
        out += '\0';
    }
    // Opcodes by the catalogue's names; a numbered one with its number.
    void add(Op op, std::string_view value) { add(Name(op), value); }
    void add(Op op, double value) { add(Name(op), value); }
    void add(Op op, long long number, double value) { add(Numbered(Name(op), number), value); }
    void approximated(std::string what) { notes.push_back({Loss::Approximated, std::move(what)}); }
    void dropped(std::string what) { notes.push_back({Loss::Dropped, std::move(what)}); }
    // The amount of the modulator with this identity, or 0 when there is none.
    std::int32_t amount(std::uint16_t source, std::uint16_t destination,
                        std::uint16_t amountSource = 0) const
    {
        for (const Modulator& m : mods)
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

// The key and the velocity as modulator sources: fixed for the whole note.
bool IsKey(std::uint16_t source)
{
    return (source & 0xFF) == 3;
}
bool IsVelocity(std::uint16_t source)
{
    return (source & 0xFF) == 2;
}

// The format's concave curve (section 8.2.4) over 0..1, as FluidSynth's table has it.
double Concave(double x)
{
    return x >= 1 ? 1.0 : std::clamp(-(40.0 / 96.0) * std::log10(1 - x), 0.0, 1.0);
}

// A source's value for a MIDI value of 0..127 by its direction, polarity
// and curve (section 8.2), over FluidSynth's range of 127.
double SourceValue(std::uint16_t source, int midi)
{
    double x = std::clamp(midi, 0, 127) / 127.0;
    if (source & 0x100)
        x = 1 - x;
    const bool bipolar = (source & 0x200) != 0;
    const auto shape = [type = source >> 10](double u) {
        switch (type) {
        case 1:
            return Concave(u);
        case 2:
            return 1 - Concave(1 - u);
        default:
            return u;
        }
    };
    if (source >> 10 == 3)
        return x >= 0.5 ? 1.0 : (bipolar ? -1.0 : 0.0);
    if (!bipolar)
        return shape(x);
    return x >= 0.5 ? shape(2 * (x - 0.5)) : -shape(2 * (0.5 - x));
}

// A key played alone makes the key a constant: a modulator from it (or
// scaled by it) becomes a generator offset, or a modulator of its other
// source alone with the key's share in its amount, summed with one of the
// same identity as FluidSynth sums them.
void FoldKey(Context& c)
{
    const auto fromKey = [](const Modulator& m) {
        return !m.isDefault && (IsKey(m.source) || IsKey(m.amountSource));
    };
    for (const Modulator& m : c.r.modulators)
        if (!fromKey(m))
            c.mods.push_back(m);
    for (const Modulator& m : c.r.modulators) {
        if (!fromKey(m) || m.source == 0) // no primary source: FluidSynth gives it no value
            continue;
        Modulator rest = m;
        double share = m.amount;
        if (IsKey(m.source)) {
            share *= SourceValue(m.source, c.key);
            rest.source = m.amountSource;
            rest.amountSource = 0;
        }
        if (IsKey(rest.amountSource)) {
            share *= SourceValue(rest.amountSource, c.key);
            rest.amountSource = 0;
        }
        rest.isDefault = false;
        if (rest.source == 0) {
            if (m.destination < kOperators)
                c.fixed[m.destination] += static_cast<std::int32_t>(
                    std::lround(m.transform == 2 ? std::abs(share) : share));
            continue;
        }
        rest.amount = static_cast<std::int32_t>(std::lround(share));
        const auto same = std::find_if(c.mods.begin(), c.mods.end(),
                                       [&](const Modulator& o) { return o.SameIdentity(rest); });
        if (same == c.mods.end()) {
            c.mods.push_back(rest);
        } else {
            same->amount += rest.amount;
            same->isDefault = false;
        }
    }
}

// How far an envelope or LFO moves pitch, cutoff or volume: the generator
// with its modulators, clipped as FluidSynth clips the sum (12000 cents,
// 960 centibels).
std::int32_t Depth(const Context& c, std::size_t g)
{
    const std::int32_t most = g == kModLfoToVolume ? 960 : 12000;
    return Clamp(c.v(g), -most, most);
}

// A time of the envelopes, clamped as FluidSynth clamps it.
double EnvelopeSeconds(std::int32_t timecents, std::int32_t most = 8000)
{
    return Seconds(Clamp(timecents, -12000, most));
}

void Ranges(Context& c)
{
    c.add(Op::kLokey, c.r.keyLo);
    c.add(Op::kHikey, c.r.keyHi);
    if (c.r.velLo != 0 || c.r.velHi != 127) {
        c.add(Op::kLovel, c.r.velLo);
        c.add(Op::kHivel, c.r.velHi);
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
        c.add(Op::kOffset, static_cast<double>(start));
    if (end < length)
        c.add(Op::kEnd, static_cast<double>(end - 1));

    const std::int32_t mode = c.v(kSampleModes) & 3;
    if (mode != 1 && mode != 3) {
        c.add(Op::kLoopMode, "no_loop");
        return;
    }
    std::int64_t loopStart = s.loopStart + c.v(kLoopStartOffset) + 32768LL * c.v(kLoopStartCoarse);
    std::int64_t loopEnd = s.loopEnd + c.v(kLoopEndOffset) + 32768LL * c.v(kLoopEndCoarse);
    if (loopStart < 0 || loopEnd > length || loopStart >= loopEnd) {
        loopStart = std::clamp<std::int64_t>(loopStart, 0, length);
        loopEnd = std::clamp<std::int64_t>(loopEnd, 0, length);
        if (loopStart + 1 >= loopEnd) {
            c.dropped("a loop that lies outside its sample: played without it");
            c.add(Op::kLoopMode, "no_loop");
            return;
        }
        c.approximated("a loop that reaches past its sample: held within it");
    }
    c.add(Op::kLoopMode, mode == 1 ? "loop_continuous" : "loop_sustain");
    c.add(Op::kLoopStart, static_cast<double>(loopStart));
    c.add(Op::kLoopEnd, static_cast<double>(loopEnd - 1)); // SFZ names the loop's last point
}

void Pitch(Context& c, const SampleFacts& s)
{
    const int root = c.v(kRootKey) >= 0 && c.v(kRootKey) <= 127 ? c.v(kRootKey)
                     : s.originalKey <= 127                     ? s.originalKey
                                                                : 60;
    // FluidSynth moves the root by the sample's correction before it scales
    // the distance from it: the correction is scaled with the keys.
    double cents =
        100.0 * c.v(kCoarseTune) + c.v(kFineTune) + s.correction * c.v(kScaleTuning) / 100.0;
    c.add(Op::kPitchKeycenter, root);
    if (c.v(kKeynum) >= 0 && c.v(kKeynum) <= 127) {
        // Every key plays as the fixed one.
        cents += static_cast<double>(c.v(kScaleTuning)) * (c.v(kKeynum) - root);
        c.add(Op::kPitchKeytrack, 0);
    } else if (c.v(kScaleTuning) != 100) {
        c.add(Op::kPitchKeytrack, c.v(kScaleTuning));
    }
    // Whole semitones as transpose, the rest (under 100 cents) as tune.
    const double semitones = std::trunc(cents / 100);
    if (semitones != 0)
        c.add(Op::kTranspose, semitones);
    if (std::abs(cents - 100 * semitones) >= 5e-7)
        c.add(Op::kTune, cents - 100 * semitones);
    const std::int32_t bend = c.amount(kPitchWheelSource, kFineTune, kSensitivitySource);
    if (bend != 12700) {
        // With the default sensitivity of 2 semitones, as sfizz's bend range.
        c.add(Op::kBendUp, 200.0 * bend / 12700);
        c.add(Op::kBendDown, -200.0 * bend / 12700);
    }
}

// The velocity modulators' share in a destination at one velocity.
double VelocityShare(const Context& c, std::uint16_t destination, int velocity)
{
    double sum = 0;
    for (const Modulator& m : c.mods)
        if (IsVelocity(m.source) && m.amountSource == 0 && m.transform == 0 &&
            m.destination == destination)
            sum += m.amount * SourceValue(m.source, velocity);
    return sum;
}

bool IsVolumeTime(std::uint16_t destination)
{
    return destination >= kVolEnvDelay && destination <= kVolEnvRelease &&
           destination != kVolEnvSustain;
}

bool IsModulationTime(std::uint16_t destination)
{
    return destination >= kModEnvDelay && destination <= kModEnvRelease &&
           destination != kModEnvSustain;
}

bool VelocityTime(const Modulator& m)
{
    return IsVelocity(m.source) && m.amountSource == 0 && m.transform == 0 &&
           (IsVolumeTime(m.destination) || IsModulationTime(m.destination));
}

// The velocities the region plays: its range, or its fixed velocity.
std::pair<int, int> Velocities(const Context& c)
{
    if (c.v(kVelocity) >= 0 && c.v(kVelocity) <= 127)
        return {c.v(kVelocity), c.v(kVelocity)};
    const int lo = std::max<int>(c.r.velLo, 1);
    return {lo, std::max<int>(c.r.velHi, lo)};
}

// A time of the volume envelope in sfizz's seconds at one velocity, or
// nothing for a delay at the format's floor (FluidSynth rounds it down to
// none). A hold there lasts 1 ms: FluidSynth holds one 64-sample block, and
// the decay that starts a block later falls that much later all the way.
std::optional<double> VolumeTime(const Context& c, std::size_t g, int velocity)
{
    const int fromMiddle = 60 - c.key;
    double tc = c.v(g) + VelocityShare(c, static_cast<std::uint16_t>(g), velocity);
    if (g == kVolEnvHold)
        tc += c.v(kKeyToVolEnvHold) * fromMiddle;
    if (g == kVolEnvDecay)
        tc += c.v(kKeyToVolEnvDecay) * fromMiddle;
    // Clamped as FluidSynth clamps them; a velocity's share need not be whole.
    const auto seconds = [&tc](double most) {
        return std::exp2(std::min(tc, most) / 1200);
    };
    switch (g) {
    case kVolEnvDelay:
        return tc > -12000 ? std::optional(seconds(5000)) : std::nullopt;
    case kVolEnvHold:
        tc = std::max(tc, -12000.0);
        return seconds(5000);
    case kVolEnvAttack:
        return tc > -12000 ? seconds(8000) : 0.0;
    case kVolEnvDecay:
        tc = std::max(tc, -12000.0);
        return kVolumeEnvelopeTimeScale * seconds(8000);
    default:
        // FluidSynth releases in no less than 16 ms (-7200 timecents), against clicks.
        tc = std::max(tc, -7200.0);
        return kVolumeEnvelopeTimeScale * seconds(8000);
    }
}

// One time of the volume envelope. A velocity that moves it moves it in
// timecents, sfizz's ampeg_vel2* in seconds along a straight line: the
// line meets the format's curve at the ends of the region's velocities.
void VolumeTimeOpcode(Context& c, std::size_t g, Op time, Op vel2)
{
    const bool moved = std::any_of(c.mods.begin(), c.mods.end(), [&](const Modulator& m) {
        return VelocityTime(m) && m.destination == g && m.amount != 0;
    });
    const auto [lo, hi] = Velocities(c);
    if (!moved || lo == hi) {
        if (const auto t = VolumeTime(c, g, hi))
            c.add(time, *t);
        return;
    }
    const double low = VolumeTime(c, g, lo).value_or(0), high = VolumeTime(c, g, hi).value_or(0);
    double slope = (high - low) * 127.0 / (hi - lo);
    double base = low - slope * lo / 127.0;
    if (base < 0) { // sfizz holds its times at 0 and up: the line through 0 and the top
        base = 0;
        slope = high * 127.0 / hi;
    }
    c.add(time, base);
    c.add(vel2, slope);
    c.approximated("velocity to a volume envelope time: straight in seconds between the "
                   "region's lowest and highest velocity (ampeg_vel2*)");
}

void VolumeEnvelope(Context& c)
{
    VolumeTimeOpcode(c, kVolEnvDelay, Op::kAmpegDelay, Op::kAmpegVel2Delay);
    VolumeTimeOpcode(c, kVolEnvAttack, Op::kAmpegAttack, Op::kAmpegVel2Attack);
    VolumeTimeOpcode(c, kVolEnvHold, Op::kAmpegHold, Op::kAmpegVel2Hold);
    VolumeTimeOpcode(c, kVolEnvDecay, Op::kAmpegDecay, Op::kAmpegVel2Decay);
    c.add(Op::kAmpegSustain, SustainPercent(c.v(kVolEnvSustain)));
    VolumeTimeOpcode(c, kVolEnvRelease, Op::kAmpegRelease, Op::kAmpegVel2Release);
}

// How far FluidSynth's lowpass lowers its passband, in dB, at a velocity:
// half its resonance, velocity modulators included (section 8.1.3, initialFilterQ).
double PassbandDrop(const Context& c, int velocity)
{
    const double cb = c.v(kFilterQ) + VelocityShare(c, kFilterQ, velocity);
    return std::clamp(cb, 0.0, 960.0) / 20.0;
}

// The velocities sfizz's amp_velcurve_N is given at, joined by straight lines.
constexpr int kCurveVelocities[] = {1,  2,  4,  8,  16, 24,  32,  40,  48, 56,
                                    64, 72, 80, 88, 96, 104, 112, 120, 127};

// The velocity response, and the dB it leaves to the volume: velocity to
// attenuation, and the passband of a resonance that velocity moves (the
// loudest velocity's drop in the volume, the rest in the curve).
double VelocityResponse(Context& c, bool filter)
{
    const std::int32_t amount = c.amount(kVelocitySource, kAttenuation);
    // The drop at every velocity. Most regions have no velocity modulator to
    // the resonance: the drop is the same at every velocity, and the walk is
    // spared; the others walk only those modulators, in PassbandDrop's order.
    std::array<double, 128> drops{};
    if (filter)
        drops.fill(PassbandDrop(c, 1));
    std::vector<Modulator> toQ;
    for (const Modulator& m : c.mods)
        if (filter && IsVelocity(m.source) && m.amountSource == 0 && m.transform == 0 &&
            m.destination == kFilterQ && m.amount != 0)
            toQ.push_back(m);
    for (int v = 1; !toQ.empty() && v <= 127; ++v) {
        double share = 0;
        for (const Modulator& m : toQ)
            share += m.amount * SourceValue(m.source, v);
        drops[static_cast<std::size_t>(v)] = std::clamp(c.v(kFilterQ) + share, 0.0, 960.0) / 20.0;
    }
    const double leastDrop = *std::min_element(drops.begin() + 1, drops.end());
    const bool passbandMoves =
        std::any_of(drops.begin() + 1, drops.end(), [&](double d) { return d != drops[1]; });
    if (c.v(kVelocity) >= 0 && c.v(kVelocity) <= 127) {
        // A fixed velocity: its attenuation, sfizz's own velocity response off.
        const double vel = std::max(c.v(kVelocity), 1);
        c.add(Op::kAmpVeltrack, 0);
        return -amount / 960.0 * 40.0 * std::log10(127.0 / vel) -
               (filter ? PassbandDrop(c, c.v(kVelocity)) : 0);
    }
    if (amount == 0 && !passbandMoves) {
        c.add(Op::kAmpVeltrack, 0);
    } else if (amount != 960 || passbandMoves) {
        // sfizz's default response is the format's concave one at 960 cB,
        // (v/127)^2; at A cB it is (v/127)^(A/480), given as a curve that
        // sfizz joins with straight lines.
        Curves::Response response{static_cast<double>(amount)};
        for (std::size_t i = 0; i < std::size(kCurveVelocities); ++i)
            response[i + 1] =
                passbandMoves ? drops[std::size_t(kCurveVelocities[i])] - leastDrop : 0;
        if (!c.curves.recall(response, c.out)) {
            const std::size_t from = c.out.size();
            for (std::size_t i = 0; i < std::size(kCurveVelocities); ++i) {
                const int v = kCurveVelocities[i];
                c.add(Op::kAmpVelcurve, v,
                      std::pow(v / 127.0, std::max(amount, 0) / kVelocityCurveCentibels) *
                          std::pow(10.0, -response[i + 1] / 20));
            }
            c.curves.remember(response, std::string_view(c.out).substr(from));
        }
        c.approximated(passbandMoves ? "velocity to the resonance, and with it to the lowpass's "
                                       "passband: its level at 19 velocities, straight between "
                                       "them"
                                     : "velocity to attenuation at another depth than 96 dB: its "
                                       "curve at 19 velocities, straight between them");
    }
    return -leastDrop;
}

// The volume, velocity response and volume envelope.
void Amplitude(Context& c, bool filter)
{
    // FluidSynth applies 0.4 of the generator (not of its modulators), as the
    // sound cards this format was made for did, and lets a preset's negative
    // offset below zero make the note louder.
    c.volumeDb +=
        -kAttenuationDb * std::min(c.r.value[kAttenuation], 1440) - c.fixed[kAttenuation] / 10.0;
    c.volumeDb += VelocityResponse(c, filter);
    if (c.v(kPan) != 0)
        c.add(Op::kPan, std::clamp(c.v(kPan), -500, 500) / 5.0);
    if (c.v(kReverb) > 0)
        c.add(Op::kEffect1, std::min(c.v(kReverb), 1000) / 10.0);
    if (c.v(kChorus) > 0)
        c.add(Op::kEffect2, std::min(c.v(kChorus), 1000) / 10.0);
    VolumeEnvelope(c);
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
    c.add(Op::kFilType, "lpf_2p");
    // FluidSynth holds the cutoff within 1500 to 13500 cents once the
    // envelope, the LFO and the controllers have moved it, not before: a
    // cutoff under 1500 that they move starts where it is, and sfizz's sum
    // meets FluidSynth's wherever that lies within the range.
    const bool moved = c.v(kModEnvToFc) != 0 || c.v(kModLfoToFc) != 0 || Driven(c, kFilterFc) ||
                       Driven(c, kModEnvToFc) || Driven(c, kModLfoToFc);
    c.add(Op::kCutoff, Hertz(Clamp(cents, moved ? std::min(cents, 1500) : 1500, 13500)));
    // FluidSynth's resonance is the peak over a Butterworth response (3.01 dB
    // less than sfizz's, over DC), and it lowers the passband by half the
    // peak, as the format asks; sfizz does not, so the volume does (Amplitude).
    // A velocity that takes the resonance below 0 over all the region's
    // velocities (RegionsPerKey splits where it crosses) leaves FluidSynth's at 0.
    const int lo = std::max<int>(c.r.velLo, 1), hi = std::max<int>(c.r.velHi, lo);
    const auto below = [&](int v) {
        return c.v(kFilterQ) + VelocityShare(c, kFilterQ, v) <= 0;
    };
    c.resonanceHeld =
        VelocityShare(c, kFilterQ, lo) != VelocityShare(c, kFilterQ, hi) && below(lo) && below(hi);
    c.add(Op::kResonance, c.resonanceHeld
                              ? -kButterworthPeakDb
                              : Clamp(c.v(kFilterQ), 0, 960) / 10.0 - kButterworthPeakDb);
}

// The modulation envelope as a flex envelope of straight segments: delay,
// attack to full (convex, as FluidSynth has it since 2.1), hold, decay
// towards the sustain level (the format's decay time is that of the whole
// way down), release to zero. Long by its five stages, written in the order
// they play.
void ModulationEnvelope(Context& c, bool filter)
{
    const bool toPitch = c.v(kModEnvToPitch) != 0 || Driven(c, kModEnvToPitch);
    const bool toFilter = filter && (c.v(kModEnvToFc) != 0 || Driven(c, kModEnvToFc));
    if (!toPitch && !toFilter)
        return;
    const int fromMiddle = 60 - c.key;
    // A velocity that moves a time: its value at the middle of the region's
    // velocities (RegionsPerKey makes bands of at most 600 timecents).
    const auto [lo, hi] = Velocities(c);
    const auto cents = [&c, mid = (lo + hi) / 2](std::size_t g) {
        return c.v(g) + static_cast<std::int32_t>(
                            std::lround(VelocityShare(c, static_cast<std::uint16_t>(g), mid)));
    };
    const double sustain = 1.0 - Clamp(c.v(kModEnvSustain), 0, 1000) / 1000.0;
    // At the format's floor of -12000 timecents (1 ms) FluidSynth holds for
    // one 64-sample block (1.3 ms at 48 kHz) and is at full within its first
    // block of an attack: a hold of 1 ms and no attack. Taken as none, the
    // hold would start a pitch envelope's sweep 1 ms early, and two layers of
    // one sample, one swept, would meet at other points of it. A delay there
    // FluidSynth rounds down to none.
    const double delay =
        cents(kModEnvDelay) > -12000 ? EnvelopeSeconds(cents(kModEnvDelay), 5000) : 0;
    const double attack = cents(kModEnvAttack) > -12000 ? EnvelopeSeconds(cents(kModEnvAttack)) : 0;
    const double hold =
        EnvelopeSeconds(cents(kModEnvHold) + c.v(kKeyToModEnvHold) * fromMiddle, 5000);
    const double decay = EnvelopeSeconds(cents(kModEnvDecay) + c.v(kKeyToModEnvDecay) * fromMiddle);
    if (lo != hi && std::any_of(c.mods.begin(), c.mods.end(), [](const Modulator& m) {
            return VelocityTime(m) && IsModulationTime(m.destination) && m.amount != 0;
        }))
        c.approximated("velocity to a modulation envelope time: its value at the middle of "
                       "velocity bands of at most 600 timecents");
    // The release falls at the format's rate from wherever the note left the
    // envelope; a segment has one time, so it is timed from where the decay
    // is one second in, a typical note's length.
    const double released = std::max(sustain, 1.0 - std::min(1.0, 1.0 / decay));
    const double release = EnvelopeSeconds(cents(kModEnvRelease));
    // FluidSynth's attack is convex (ConvexAttackLevel): in straight pieces.
    std::vector<std::pair<double, double>> points{{delay, 0.0}};
    if (attack >= kShapedAttack) {
        double done = 0;
        for (double fraction = kFirstAttackFraction; fraction < 1; fraction *= 2) {
            points.emplace_back(attack * (fraction - done), ConvexAttackLevel(fraction));
            done = fraction;
        }
        points.emplace_back(attack * (1 - done), 1.0);
    } else {
        points.emplace_back(attack, 1.0);
    }
    points.emplace_back(hold, 1.0);
    points.emplace_back((1.0 - sustain) * decay, sustain);
    const std::size_t sustainPoint = points.size() - 1;
    points.emplace_back(released * release, 0.0);
    for (std::size_t i = 0; i < points.size(); ++i) {
        c.add(Op::kEg1Time, static_cast<long long>(i), points[i].first);
        c.add(Op::kEg1Level, static_cast<long long>(i), points[i].second);
    }
    c.add(Op::kEg1Sustain, static_cast<double>(sustainPoint));
    if (c.v(kModEnvToPitch) != 0)
        c.add(Op::kEg1Pitch, Depth(c, kModEnvToPitch));
    if (toFilter && c.v(kModEnvToFc) != 0)
        c.add(Op::kEg1Cutoff, Depth(c, kModEnvToFc));
    if (released > sustain && cents(kModEnvRelease) > -12000)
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
        c.add(Op::kLfo1Freq, Hertz(Clamp(c.v(kModLfoFreq), -16000, 4500)));
        if (c.v(kModLfoDelay) > -12000)
            c.add(Op::kLfo1Delay, EnvelopeSeconds(c.v(kModLfoDelay), 5000));
        if (modPitch)
            c.add(Op::kLfo1Pitch, Depth(c, kModLfoToPitch));
        if (modFc)
            c.add(Op::kLfo1Cutoff, Depth(c, kModLfoToFc));
        if (modVolume)
            c.add(Op::kLfo1Volume, Depth(c, kModLfoToVolume) / 10.0);
    }
    // The vibrato LFO, with its default depth by mod wheel and channel pressure.
    const std::int32_t wheel = c.amount(kModWheelSource, kVibLfoToPitch);
    const std::int32_t pressure = c.amount(kPressureSource, kVibLfoToPitch);
    if (c.v(kVibLfoToPitch) == 0 && wheel == 0 && pressure == 0)
        return;
    c.add(Op::kLfo2Freq, Hertz(Clamp(c.v(kVibLfoFreq), -16000, 4500)));
    if (c.v(kVibLfoDelay) > -12000)
        c.add(Op::kLfo2Delay, EnvelopeSeconds(c.v(kVibLfoDelay), 5000));
    if (c.v(kVibLfoToPitch) != 0)
        c.add(Op::kLfo2Pitch, Depth(c, kVibLfoToPitch));
    if (wheel != 0)
        c.add(Op::kLfo2PitchOncc, 1, wheel);
    if (pressure != 0)
        c.add(Op::kLfo2PitchOncc, 129, pressure);
}

void Exclusive(Context& c)
{
    if (c.v(kExclusiveClass) == 0)
        return;
    // Within one preset, as the format scopes an exclusive class.
    c.add(Op::kGroup, c.v(kExclusiveClass));
    c.add(Op::kOffBy, c.v(kExclusiveClass));
}

std::string Describe(const Modulator& m)
{
    return "modulator " + text::DescribeSource(m.source) + " -> " +
           text::DescribeDestination(m.destination);
}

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

// The controller opcode that carries a modulator to its destination (the
// catalogue's first for it), or nullptr.
const CcTarget* TargetOf(const Modulator& m)
{
    const auto targets = CcTargets();
    const auto target = std::find_if(targets.begin(), targets.end(), [&](const CcTarget& t) {
        return t.destination != kNoGenerator && t.destination == m.destination;
    });
    return target == targets.end() ? nullptr : &*target;
}

// Identities of default modulators whose amount another part maps.
bool MappedElsewhere(const Modulator& m)
{
    return (m.source == kVelocitySource && m.destination == kAttenuation) ||
           ((m.source == kModWheelSource || m.source == kPressureSource) &&
            m.destination == kVibLfoToPitch) ||
           (m.source == kPitchWheelSource && m.destination == kFineTune &&
            m.amountSource == kSensitivitySource) ||
           VelocityTime(m);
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
    return std::any_of(c.mods.begin(), c.mods.end(), [&](const Modulator& m) {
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
    // Straight ones by sfizz's built-in curves 1 to 3: bipolar, falling,
    // falling bipolar; concave, convex and switch ones by a curve of the
    // file's own, exact at every MIDI value.
    const bool shaped = type >= 1 && type <= 3;
    const int curve = shaped    ? c.curves.index(m.source)
                      : bipolar ? (negative ? 3 : 1)
                                : (negative ? 2 : 0);
    if (curve != 0 && target->curve == Op::kCount) {
        c.dropped(Describe(m) + ": sfizz has no curve for that opcode");
        return;
    }
    if (type > 3)
        c.approximated(Describe(m) + ": its curve of an unknown type as a straight line");
    c.add(Numbered(Name(target->oncc), *controller), m.amount / target->perUnit);
    if (*controller < 128)
        c.curves.follow(*controller);
    if (curve != 0)
        c.add(Numbered(Name(target->curve), *controller), curve);
}

void MapModulators(Context& c, bool filter)
{
    for (const Modulator& m : c.mods) {
        if (m.isDefault || MappedElsewhere(m) || m.amount == 0)
            continue;
        if (c.resonanceHeld && m.destination == kFilterQ && IsVelocity(m.source) &&
            m.amountSource == 0)
            continue;
        MapModulator(c, m, filter);
    }
}

} // namespace

namespace {

void AppendFixed(std::string& out, double value, int decimals)
{
    // to_chars, not printf: no locale, and a region holds dozens of numbers,
    // most of them whole (keys, cents, points), which go the short way.
    char buffer[64];
    if (std::abs(value) < 1e15 && value == std::trunc(value)) {
        const auto [end, ec] =
            std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(value));
        out.append(buffer, end);
        return;
    }
    // The value in units of its last place, rounded as to_chars rounds it,
    // at a tenth of its cost: where the product's rounding (2^-20 of a unit
    // at most, under 2^32 units) cannot move the result past a half.
    constexpr long long kScales[] = {1,      10,      100,      1000,      10000,
                                     100000, 1000000, 10000000, 100000000, 1000000000};
    if (decimals >= 0 && decimals <= 9) {
        const long long scale = kScales[decimals];
        const double units = std::abs(value) * static_cast<double>(scale);
        const double whole = std::floor(units), part = units - whole;
        if (units < 4e9 && std::abs(part - 0.5) > 2e-6) {
            const auto n = static_cast<long long>(whole) + (part > 0.5 ? 1 : 0);
            if (n == 0) {
                out += '0';
                return;
            }
            if (value < 0)
                out += '-';
            char* at = std::to_chars(buffer, buffer + sizeof buffer, n / scale).ptr;
            if (long long fraction = n % scale; fraction != 0) {
                int digits = decimals;
                for (; fraction % 10 == 0; fraction /= 10)
                    --digits;
                *at++ = '.';
                char* end = at + digits;
                for (char* d = end; d != at; fraction /= 10)
                    *--d = static_cast<char>('0' + fraction % 10);
                at = end;
            }
            out.append(buffer, at);
            return;
        }
    }
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    std::string_view s(buffer, ec == std::errc{} ? static_cast<std::size_t>(end - buffer) : 0);
    s = s.substr(0, s.find_last_not_of('0') + 1);
    if (!s.empty() && s.back() == '.')
        s.remove_suffix(1);
    out += s.empty() || s == "-0" ? "0" : s;
}

std::string Fixed(double value, int decimals)
{
    std::string out;
    AppendFixed(out, value, decimals);
    return out;
}

} // namespace

std::string Number(double value)
{
    return Fixed(value, 6);
}

int Curves::index(std::uint16_t source)
{
    const auto shape = static_cast<std::uint16_t>(source >> 8);
    auto at = std::find(m_shapes.begin(), m_shapes.end(), shape);
    if (at == m_shapes.end())
        at = m_shapes.insert(at, shape);
    return kFirstCurve + static_cast<int>(at - m_shapes.begin());
}

bool Curves::recall(const Response& response, std::string& out) const
{
    if (m_responseOpcodes.empty() || response != m_response)
        return false;
    out += m_responseOpcodes;
    return true;
}

void Curves::remember(const Response& response, std::string_view opcodes)
{
    m_response = response;
    m_responseOpcodes = opcodes;
}

std::string Curves::headers() const
{
    std::string out;
    for (std::size_t i = 0; i < m_shapes.size(); ++i) {
        out += "<curve> curve_index=" + std::to_string(kFirstCurve + i);
        for (int midi = 0; midi <= 127; ++midi) {
            char name[8];
            std::snprintf(name, sizeof name, " v%03d=", midi);
            // 9 places: within 5e-10, finer than sfizz's floats hold values near 1.
            out += name + Fixed(SourceValue(static_cast<std::uint16_t>(m_shapes[i] << 8), midi), 9);
        }
        out += '\n';
    }
    return out;
}

std::string Curves::control() const
{
    std::string out;
    for (int cc = 0; cc < 128; ++cc) {
        if (!m_followed[static_cast<std::size_t>(cc)] || SfizzStart(cc) == FluidSynthStart(cc))
            continue;
        out += out.empty() ? "<control> " : " ";
        out += Numbered(Name(Op::kSetCc), cc);
        out += '=' + std::to_string(FluidSynthStart(cc));
    }
    return out.empty() ? out : out + '\n';
}

void AppendRegionOpcodes(const Region& region, const SampleFacts& sample, std::vector<Note>& notes,
                         Curves& curves, PackedOpcodes& out)
{
    Context c{region, out, notes, curves, 60, 0, {}, {}, false};
    const bool fixedKey = region.value[kKeynum] >= 0 && region.value[kKeynum] <= 127;
    c.key = fixedKey ? region.value[kKeynum] : region.keyLo;
    if (fixedKey || region.keyLo == region.keyHi)
        FoldKey(c);
    else
        c.mods = region.modulators;
    const bool filter = HasFilter(c);
    Ranges(c);
    Pitch(c, sample);
    Amplitude(c, filter);
    Filter(c, filter);
    if (std::abs(c.volumeDb) >= 5e-7)
        c.add(Op::kVolume, c.volumeDb);
    ModulationEnvelope(c, filter);
    Lfos(c, filter);
    Exclusive(c);
    Playback(c, sample);
    MapModulators(c, filter);
    c.add(Op::kSample, sample.path);
}

std::vector<Opcode> RegionOpcodes(const Region& region, const SampleFacts& sample,
                                  std::vector<Note>& notes, Curves& curves)
{
    PackedOpcodes packed;
    AppendRegionOpcodes(region, sample, notes, curves, packed);
    std::vector<Opcode> out;
    ForEachOpcode(packed, [&out](OpcodeView o) { out.emplace_back(o.first, o.second); });
    return out;
}

namespace {

// The most timecents that velocity moves one volume envelope time by across
// the region's velocities, its key's share worked out.
double VelocitySpread(const Region& r, int key)
{
    std::array<double, kOperators> spread{};
    for (const Modulator& m : r.modulators) {
        if (m.isDefault || m.transform != 0 ||
            !(IsVolumeTime(m.destination) || IsModulationTime(m.destination)))
            continue;
        const bool fromVelocity = IsVelocity(m.source) || IsVelocity(m.amountSource);
        const std::uint16_t other = IsVelocity(m.source) ? m.amountSource : m.source;
        if (!fromVelocity || (other != 0 && !IsKey(other)))
            continue;
        spread[m.destination] += std::abs(m.amount * (other ? SourceValue(other, key) : 1.0));
    }
    return *std::max_element(spread.begin(), spread.end()) * (r.velHi - r.velLo) / 127.0;
}

// Velocity bands narrow enough that sfizz's straight ampeg_vel2* line stays
// within 1.5 % of the format's exponential time: 600 timecents each at most.
void Bands(const Region& r, int key, std::vector<Region>& out)
{
    constexpr double kBandCents = 600;
    const int bands = std::clamp(static_cast<int>(std::ceil(VelocitySpread(r, key) / kBandCents)),
                                 1, r.velHi - r.velLo + 1);
    for (int b = 0; b < bands; ++b) {
        out.push_back(r);
        const int span = r.velHi - r.velLo + 1;
        out.back().velLo = static_cast<std::uint8_t>(r.velLo + span * b / bands);
        out.back().velHi = static_cast<std::uint8_t>(r.velLo + span * (b + 1) / bands - 1);
    }
}

// The first velocity at which velocity modulators take the resonance across
// 0, where FluidSynth holds it and sfizz goes on, or 0 when they do not.
int ResonanceCrossing(const Region& r)
{
    const auto q = [&r](int v) {
        double cb = r.value[kFilterQ];
        for (const Modulator& m : r.modulators)
            if (!m.isDefault && m.destination == kFilterQ && IsVelocity(m.source) &&
                m.amountSource == 0 && m.transform == 0)
                cb += m.amount * SourceValue(m.source, v);
        return cb > 0;
    };
    const bool moved =
        std::any_of(r.modulators.begin(), r.modulators.end(), [](const Modulator& m) {
            return !m.isDefault && m.destination == kFilterQ && IsVelocity(m.source) &&
                   m.amount != 0;
        });
    for (int v = std::max<int>(r.velLo, 1) + 1; moved && v <= r.velHi; ++v)
        if (q(v) != q(v - 1))
            return v;
    return 0;
}

// Velocity bands: one more edge where the resonance crosses 0, and narrow
// ones where velocity moves an envelope time.
void SplitByVelocity(const Region& r, int key, std::vector<Region>& out)
{
    const int crossing = ResonanceCrossing(r);
    if (crossing == 0)
        return Bands(r, key, out);
    Region below = r, above = r;
    below.velHi = static_cast<std::uint8_t>(crossing - 1);
    above.velLo = static_cast<std::uint8_t>(crossing);
    Bands(below, key, out);
    Bands(above, key, out);
}

} // namespace

std::vector<Region> RegionsPerKey(const Region& region)
{
    const bool fixedKey = region.value[kKeynum] >= 0 && region.value[kKeynum] <= 127;
    // A modulator from the key that no controller opcode carries as it is
    // (to an envelope time, or scaled by another source) is a constant per key.
    const bool keyModulated =
        std::any_of(region.modulators.begin(), region.modulators.end(), [](const Modulator& m) {
            return !m.isDefault && m.amount != 0 && (IsKey(m.source) || IsKey(m.amountSource)) &&
                   !(m.amountSource == 0 && m.transform == 0 && TargetOf(m));
        });
    const bool tracked =
        region.value[kKeyToVolEnvHold] != 0 || region.value[kKeyToVolEnvDecay] != 0 ||
        region.value[kKeyToModEnvHold] != 0 || region.value[kKeyToModEnvDecay] != 0 || keyModulated;
    std::vector<Region> regions;
    if (!tracked || fixedKey || region.keyLo == region.keyHi) {
        SplitByVelocity(region, fixedKey ? region.value[kKeynum] : region.keyLo, regions);
        return regions;
    }
    for (int key = region.keyLo; key <= region.keyHi; ++key) {
        Region one = region;
        one.keyLo = one.keyHi = static_cast<std::uint8_t>(key);
        SplitByVelocity(one, key, regions);
    }
    return regions;
}

} // namespace veldran::sfz
