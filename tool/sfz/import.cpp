#include "sfz/import.h"

#include "sf2/generators.h"
#include "sf2/words.h"
#include "sfz/catalogue.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <set>
#include <stdexcept>

namespace veldran::sfz {

namespace {

// sfizz's controller number for the note's key.
constexpr int kSfzKeyController = 133;

// The opcodes of one region as the mapping reads them: a later opcode wins,
// numbered ones (volume_oncc7, eg1_time3) are kept by their number.
struct Values {
    std::array<double, kOpcodeCount> numbers{};
    std::bitset<kOpcodeCount> given;
    std::vector<std::pair<Op, std::string>> words;
    std::map<Op, std::map<int, double>> byNumber;
    std::set<std::string> unknown; // names that no SoundFont generator carries
    std::vector<Note> read;        // what reading the values approximated

    static std::size_t At(Op op) { return static_cast<std::size_t>(op); }
    // The value given, or sfizz's default.
    double get(Op op) const { return given[At(op)] ? numbers[At(op)] : Spec(op).byDefault; }
    bool has(Op op) const { return given[At(op)] || byNumber.count(op) != 0; }
    void set(Op op, double value)
    {
        numbers[At(op)] = value;
        given.set(At(op));
    }
    std::string word(Op op, std::string otherwise = {}) const
    {
        for (auto at = words.rbegin(); at != words.rend(); ++at)
            if (at->first == op)
                return at->second;
        return otherwise;
    }
    const std::map<int, double>& numbered(Op op) const
    {
        static const std::map<int, double> none;
        const auto at = byNumber.find(op);
        return at == byNumber.end() ? none : at->second;
    }
    // A controller's value when the instrument starts, 0 to 127: set_hdccN
    // (0 to 1, and set_realccN), else set_ccN, else 0, as sfizz starts them.
    double Start(int cc) const
    {
        if (const auto& hd = numbered(Op::kSetHdcc); hd.count(cc))
            return 127 * hd.at(cc);
        const auto& set = numbered(Op::kSetCc);
        return set.count(cc) ? set.at(cc) : 0;
    }
};

std::optional<double> ParseNumber(std::string_view s)
{
    double value = 0;
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end == s.data())
        return std::nullopt;
    return value;
}

// A name the catalogue does not know, as the report gives it: a numbered
// one as its family ("foo_oncc7" as "foo_onccN").
std::string UnknownName(std::string_view name)
{
    std::size_t digits = name.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1])))
        --digits;
    constexpr std::size_t kMostShown = 40; // a runaway name is reported, not quoted whole
    if (digits > kMostShown)
        return std::string(name.substr(0, kMostShown)) + "...";
    return std::string(name.substr(0, digits)) + (digits < name.size() ? "N" : "");
}

void Apply(Values& v, std::string_view rawName, std::string_view value)
{
    const std::optional<OpcodeName> name = FindOpcode(rawName);
    if (!name) {
        v.unknown.insert(UnknownName(rawName));
        return;
    }
    const OpcodeSpec& spec = Spec(name->op);
    if (spec.kind == OpKind::Ignored)
        return;
    if (spec.kind == OpKind::Word) {
        v.words.emplace_back(name->op, std::string(value));
        return;
    }
    std::optional<double> n;
    if (spec.kind == OpKind::Number)
        n = ParseNumber(value);
    else if (const auto key = NoteNumber(value))
        n = *key;
    if (!n) {
        v.unknown.insert(std::string(spec.name) + (spec.numbered ? "N" : "") +
                         " with a value that is not a number");
        return;
    }
    const double held = std::clamp(*n, spec.lo, spec.hi);
    if (name->op == Op::kKey) {
        for (const Op op : {Op::kLokey, Op::kHikey, Op::kPitchKeycenter})
            v.set(op, held);
    } else if (spec.numbered) {
        v.byNumber[name->op][name->number] = held;
    } else {
        v.set(name->op, held);
    }
}

// What a controller number stands for as a modulator source: a MIDI CC as
// itself, and sfizz's numbers past 127 for the note's velocity and key,
// channel and key pressure.
std::optional<std::uint16_t> Source(int controller)
{
    if (controller >= 0 && controller < 120 && controller != 0 && controller != 6 &&
        controller != 32 && controller != 38 && (controller < 98 || controller > 101))
        return static_cast<std::uint16_t>(0x80 | controller);
    for (const auto& [number, source] : kSfzSourceControllers)
        if (number == controller)
            return source;
    return std::nullopt;
}

// A controller's value as the file gives it: 64, 63.5.
std::string Shortest(double value)
{
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, ec == std::errc{} ? end : buffer);
}

// The value of sfizz's curve `index` (0 to 6, its built-in ones) at a
// controller's value 0 to 127; nothing for a curve of the file's own.
std::optional<double> CurveValue(int index, double value)
{
    const double x = std::clamp(value / 127, 0.0, 1.0);
    switch (index) {
    case 0:
        return x;
    case 1:
        return 2 * x - 1;
    case 2:
        return 1 - x;
    case 3:
        return 1 - 2 * x;
    case 4:
        return x * x;
    case 5:
        return std::sqrt(x);
    case 6:
        return std::sqrt(1 - x);
    default:
        return std::nullopt;
    }
}

// Where FluidSynth starts a controller: volume 100, pan, balance and the
// sound controllers 64, expression 127, the others 0.
double FluidSynthStart(int cc)
{
    if (cc == 7)
        return 100;
    if (cc == 11)
        return 127;
    if (cc == 8 || cc == 10 || (cc >= 70 && cc <= 79))
        return 64;
    return 0;
}

// A value a controller moves where the bank cannot: no generator for it, or
// the controller starts elsewhere in sfizz than in FluidSynth. The value is
// taken at the controller's starting value, which is what a note plays
// until the controller moves.
void TakeStartingValues(Values& v)
{
    // sfizz scales the amplitude by its controllers' sum, in percent.
    std::optional<double> amplitudeShare;
    for (const CcTarget& t : CcTargets()) {
        const auto at = v.byNumber.find(t.oncc);
        if (at == v.byNumber.end())
            continue;
        for (auto it = at->second.begin(); it != at->second.end();) {
            const auto [cc, amount] = *it;
            const bool keyTime = (t.oncc == Op::kAmpegHoldOncc || t.oncc == Op::kAmpegDecayOncc) &&
                                 cc == kSfzKeyController;
            const bool carried = t.destination != kNoGenerator && Source(cc) &&
                                 (cc > 127 || v.Start(cc) == FluidSynthStart(cc));
            if (keyTime || carried || cc > 127) {
                ++it;
                continue;
            }
            const double start = v.Start(cc);
            int curve = 0;
            if (t.oncc == Op::kAmplitudeOncc)
                amplitudeShare = amplitudeShare.value_or(0);
            if (t.curve != Op::kCount && v.numbered(t.curve).count(cc))
                curve = static_cast<int>(v.numbered(t.curve).at(cc));
            const auto share = CurveValue(curve, start);
            const double moved = amount * share.value_or(start / 127);
            const OpcodeSpec& base = Spec(t.base);
            if (t.oncc == Op::kAmplitudeOncc)
                *amplitudeShare += moved;
            else
                v.set(t.base, std::clamp(v.get(t.base) + moved, base.lo, base.hi));
            v.read.push_back(
                {Loss::Approximated, std::string(Name(t.oncc)) + "N: at its starting value (CC " +
                                         std::to_string(cc) + " = " + Shortest(start) + ")" +
                                         (share ? "" : ", its curve as a straight line")});
            it = at->second.erase(it);
        }
    }
    if (amplitudeShare)
        v.set(Op::kAmplitude,
              std::clamp(v.get(Op::kAmplitude) * *amplitudeShare / 100, 0.0, 100.0));
}

// note_offset and octave_offset move the keys a region answers to, as
// sfizz moves them (the notes played stay): the key range unless it is the
// whole keyboard, the root (its default too) and the key switches, each held
// within the keyboard. amp_keycenter and fil_keycenter stay: they pivot on
// the note played. sw_default moves with the switches it names.
void OffsetKeys(Values& v)
{
    const double by = v.get(Op::kNoteOffset) + 12 * v.get(Op::kOctaveOffset);
    if (by == 0)
        return;
    const auto move = [&](Op op) {
        v.set(op, std::clamp(v.get(op) + by, 0.0, 127.0));
    };
    if (v.get(Op::kLokey) != 0 || v.get(Op::kHikey) != 127) {
        move(Op::kLokey);
        move(Op::kHikey);
    }
    move(Op::kPitchKeycenter);
    for (const Op op : {Op::kSwLast, Op::kSwDefault, Op::kSwDown, Op::kSwUp, Op::kSwPrevious})
        if (v.has(op))
            move(op);
}

Values Read(const SfzRegion& region)
{
    Values v;
    for (const auto& [name, value] : region.opcodes)
        Apply(v, name, value);
    OffsetKeys(v);
    TakeStartingValues(v);
    return v;
}

// --------------------------------------------------------- which regions play

// The key switch that is down when the instrument starts: sw_default, or
// else the lowest one the regions name.
std::optional<int> DefaultSwitch(const std::vector<Values>& regions)
{
    std::optional<int> lowest;
    for (const Values& v : regions) {
        if (v.has(Op::kSwDefault))
            return static_cast<int>(v.get(Op::kSwDefault));
        if (v.has(Op::kSwLast)) {
            const int k = static_cast<int>(v.get(Op::kSwLast));
            lowest = lowest ? std::min(*lowest, k) : k;
        }
    }
    return lowest;
}

// Why a region is left out, by the stated rules; empty when it plays.
std::string LeftOut(const Values& v, std::optional<int> defaultSwitch)
{
    const std::string trigger = v.word(Op::kTrigger, "attack");
    if (trigger == "release" || trigger == "release_key")
        return "release-trigger region: left out (a SoundFont plays nothing at note-off)";
    if (trigger == "legato")
        return "trigger=legato: left out (it plays only under a held note; trigger=first and "
               "attack regions play every note)";
    if (v.get(Op::kSeqLength) > 1 && v.get(Op::kSeqPosition) != 1)
        return "round robin after the first: left out (the first of each round kept)";
    if (v.get(Op::kLorand) > 0)
        return "random layer after the first: left out (the one from 0 kept)";
    if (v.has(Op::kSwLast) && defaultSwitch && v.get(Op::kSwLast) != *defaultSwitch)
        return "key switch other than the default: left out (the default switch's regions kept)";
    const auto outside = [&](Op loOp, Op hiOp, double scale) {
        for (const Op op : {loOp, hiOp})
            for (const auto& [cc, bound] : v.numbered(op)) {
                const double start = v.Start(cc);
                const auto& hi = v.numbered(hiOp);
                const auto& lo = v.numbered(loOp);
                if ((lo.count(cc) && start < lo.at(cc) * scale) ||
                    (hi.count(cc) && start > hi.at(cc) * scale))
                    return true;
            }
        return false;
    };
    if (outside(Op::kLocc, Op::kHicc, 1) || outside(Op::kLohdcc, Op::kHihdcc, 127))
        return "region for a controller position other than the initial: left out";
    const std::string sample = v.word(Op::kSample);
    if (sample.empty())
        return "region without a sample: left out";
    if (sample.starts_with('*') && !IsGeneratedSample(sample))
        return "generated sample of a kind sfizz has not: left out";
    return {};
}

// ------------------------------------------------------------ the mapping

// One instrument zone as it is built: generators by operator (ranges and
// the sample apart), modulators in order.
struct Zone {
    std::map<std::uint16_t, std::int32_t> gens;
    std::vector<sf2::Modulator> mods;
    std::uint8_t keyLo = 0, keyHi = 127, velLo = 0, velHi = 127;
    std::size_t sample = 0;
    double volumeDb = 0;        // made attenuation once the preset's share is known
    bool velocityBands = false; // amp_velcurve in velocity bands (Layers)
};

// sfizz's gain at velocity `x` by amp_velcurve_N (its points joined by
// straight lines, from 0 at velocity 0 to 1 at 127 unless they say
// otherwise) and amp_veltrack; 1 when no curve is given.
double VelocityCurve(const Values& v, double x)
{
    const auto& points = v.numbered(Op::kAmpVelcurve);
    if (points.empty())
        return 1;
    std::map<int, double> curve{{0, 0.0}, {127, 1.0}};
    for (const auto& [velocity, gain] : points)
        curve[std::clamp(velocity, 0, 127)] = gain;
    const auto above = curve.lower_bound(static_cast<int>(std::ceil(x)));
    double gain = above->second;
    if (above != curve.begin() && above->first != x) {
        const auto below = std::prev(above);
        gain = below->second +
               (above->second - below->second) * (x - below->first) / (above->first - below->first);
    }
    const double track = v.get(Op::kAmpVeltrack) / 100;
    const double shortfall = std::abs(track) * (1 - gain);
    return track < 0 ? shortfall : 1 - shortfall;
}

// sfizz's velocity curve over a region's velocities as a power of the
// velocity and a constant, when it is one within 0.25 dB: a linear curve
// from 0 is, at any height (body percussion's soft layers: v / 63).
struct PowerLaw {
    double power = 0, db = 0, worstDb = 0;
};
std::optional<PowerLaw> FitPowerLaw(const Values& v, int lo, int hi)
{
    lo = std::max(lo, 1);
    std::vector<std::pair<double, double>> points; // log(v / 127), gain in dB
    for (int x = lo; x <= hi; ++x) {
        const double gain = VelocityCurve(v, x);
        if (gain <= 0)
            return std::nullopt;
        points.emplace_back(std::log10(x / 127.0), 20 * std::log10(gain));
    }
    // Least squares of dB = db + 20 power log(v / 127); one velocity is a constant.
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const auto& [x, y] : points) {
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double n = static_cast<double>(points.size());
    const double spread = n * sxx - sx * sx;
    PowerLaw law;
    const double slope = spread > 1e-12 ? (n * sxy - sx * sy) / spread : 0;
    law.power = std::max(slope / 20, 0.0);
    law.db = (sy - 20 * law.power * sx) / n;
    for (const auto& [x, y] : points)
        law.worstDb = std::max(law.worstDb, std::abs(law.db + 20 * law.power * x - y));
    if (law.worstDb > 0.25)
        return std::nullopt;
    return law;
}

// The opcodes of sfizz's pitch or filter envelope.
struct EgOpcodes {
    std::string_view name; // "pitcheg_"
    Op delay, attack, hold, decay, sustain, release;
    std::array<Op, 6> parts() const { return {delay, attack, hold, decay, sustain, release}; }
};
constexpr EgOpcodes kPitcheg{"pitcheg_",         Op::kPitchegDelay, Op::kPitchegAttack,
                             Op::kPitchegHold,   Op::kPitchegDecay, Op::kPitchegSustain,
                             Op::kPitchegRelease};
constexpr EgOpcodes kFileg{"fileg_",        Op::kFilegDelay,   Op::kFilegAttack, Op::kFilegHold,
                           Op::kFilegDecay, Op::kFilegSustain, Op::kFilegRelease};

class RegionMapper {
  public:
    RegionMapper(const Values& v, std::vector<Note>& notes) : v(v), notes(notes) {}

    Zone Map();

  private:
    void approximated(std::string what) { notes.push_back({Loss::Approximated, std::move(what)}); }
    void dropped(std::string what) { notes.push_back({Loss::Dropped, std::move(what)}); }
    void set(std::size_t gen, double value, const char* what);
    void mod(std::uint16_t source, std::size_t destination, double amount);
    void Ranges();
    void Pitch();
    void Amplitude();
    void KeyScaledTime(Op time, Op oncc, std::size_t gen, std::size_t perKey, double scale);
    void VolumeEnvelope();
    void Filter();
    bool FlexEnvelope();
    bool RisingLine(const EgOpcodes& eg, bool pitch, bool filter);
    void ModulationEnvelope();
    void Lfos();
    void Controllers();
    void Conditions();

    const Values& v;
    std::vector<Note>& notes;
    Zone z;
};

// A generator, held within the range the catalogue gives it; a value past it is
// noted, as players clamp it too.
void RegionMapper::set(std::size_t gen, double value, const char* what)
{
    const double held = sf2::Clamp(static_cast<sf2::Gen>(gen), std::round(value));
    if (held != std::round(value))
        approximated(std::string(what) + " past what a SoundFont holds: held at its limit");
    z.gens[static_cast<std::uint16_t>(gen)] = static_cast<std::int32_t>(held);
}

void RegionMapper::mod(std::uint16_t source, std::size_t destination, double amount)
{
    const double held = std::clamp(std::round(amount), -32768.0, 32767.0);
    if (held != std::round(amount))
        approximated("a controller's depth past what a modulator holds: held at its limit");
    z.mods.push_back(
        {source, static_cast<std::uint16_t>(destination), static_cast<std::int16_t>(held), 0, 0});
}

void RegionMapper::Ranges()
{
    const auto key = [&](Op op) {
        return static_cast<std::uint8_t>(std::clamp(static_cast<int>(v.get(op)), 0, 127));
    };
    z.keyLo = key(Op::kLokey);
    z.keyHi = key(Op::kHikey);
    z.velLo = key(Op::kLovel) <= 1 ? 0 : key(Op::kLovel);
    z.velHi = key(Op::kHivel);
}

void RegionMapper::Pitch()
{
    set(kRootKey, v.get(Op::kPitchKeycenter), "pitch_keycenter");
    const double cents = 100 * v.get(Op::kTranspose) + v.get(Op::kTune);
    const double whole = std::trunc(cents / 100);
    if (whole != 0)
        set(kCoarseTune, whole, "transpose");
    if (cents - 100 * whole != 0)
        set(kFineTune, cents - 100 * whole, "tune");
    if (v.get(Op::kPitchKeytrack) != 100)
        set(kScaleTuning, v.get(Op::kPitchKeytrack), "pitch_keytrack");
    const double up = v.get(Op::kBendUp), down = v.get(Op::kBendDown);
    if (up != 200 || down != -200) {
        if (up != -down)
            approximated("bend_down other than bend_up: bent by bend_up both ways");
        z.mods.push_back(
            {kPitchWheelSource, static_cast<std::uint16_t>(kFineTune),
             static_cast<std::int16_t>(std::clamp(std::lround(up * 12700 / 200), -32768L, 32767L)),
             kSensitivitySource, 0});
    }
}

// The level, pan, sends and velocity response.
void RegionMapper::Amplitude()
{
    const double amplitude = std::max(v.get(Op::kAmplitude), 0.0);
    z.volumeDb += v.get(Op::kVolume) + (amplitude > 0 ? 20 * std::log10(amplitude / 100) : -144.0);
    if (const double kt = v.get(Op::kAmpKeytrack); kt != 0) {
        // Linear in the key, as sfizz's dB per key: the modulator's amount
        // is not scaled as the generator is.
        mod(kLinearKeySource, kAttenuation, -1280 * kt);
        z.volumeDb -= kt * v.get(Op::kAmpKeycenter);
    }
    if (v.has(Op::kPan))
        set(kPan, 5 * v.get(Op::kPan), "pan");
    if (v.has(Op::kEffect1))
        set(kReverb, 10 * v.get(Op::kEffect1), "effect1");
    if (v.has(Op::kEffect2))
        set(kChorus, 10 * v.get(Op::kEffect2), "effect2");

    const double track = v.get(Op::kAmpVeltrack);
    const auto& curve = v.numbered(Op::kAmpVelcurve);
    if (track == 100 && curve.empty())
        return; // sfizz's default response is the format's default modulator
    double depth = 960 * std::max(track, 0.0) / 100;
    if (!curve.empty()) {
        const std::optional<PowerLaw> law = FitPowerLaw(v, z.velLo, z.velHi);
        z.velocityBands = !law;
        // The format's curve at A cB is (v/127)^(A/480); else the curve is
        // in the zone's velocity bands (Layers).
        depth = law ? kVelocityCurveCentibels * law->power : 0;
        if (law) {
            z.volumeDb += law->db;
            if (law->worstDb > 0.05)
                approximated("amp_velcurve: as the format's velocity curve, within 0.25 dB");
        }
    } else if (track != 0) {
        approximated("amp_veltrack other than 0 or 100: as the format's concave curve at that "
                     "depth");
    }
    mod(kVelocitySource, kAttenuation, depth);
}

// sfizz lengthens a hold or decay by its ampeg_holdcc133 or ampeg_decaycc133
// times the key over 127 (133 is its number for the key), in seconds; the
// format scales the time by timecents per key from key 60, by a ratio. The
// two agree at key 60 and in how fast the time grows there (TimGM6mb's Sweep
// Pad, exported by Polyphone: 7 % long two octaves up, 12 % two down).
// Other controllers have no generator.
void RegionMapper::KeyScaledTime(Op time, Op oncc, std::size_t gen, std::size_t perKey,
                                 double scale)
{
    const std::string name(Name(time));
    const std::string cc(Name(oncc));
    double perKeySeconds = 0;
    for (const auto& [controller, seconds] : v.numbered(oncc)) {
        if (controller == kSfzKeyController)
            perKeySeconds = seconds / 127;
        else
            dropped(cc + "N of a controller other than the key: no SoundFont generator carries it");
    }
    if (perKeySeconds == 0) {
        if (v.has(time))
            set(gen, Timecents(v.get(time) / scale), name.c_str());
        return;
    }
    const double atKey60 = std::max(v.get(time) + 60 * perKeySeconds, 0.001);
    set(gen, Timecents(atKey60 / scale), name.c_str());
    set(perKey, -1200 / std::log(2.0) * perKeySeconds / atKey60, cc.c_str());
    approximated(cc + "133: as the format's time per key, exact at key 60");
}

void RegionMapper::VolumeEnvelope()
{
    const auto time = [&](Op op, std::size_t gen, double scale) {
        if (v.has(op))
            set(gen, Timecents(v.get(op) / scale), Name(op).data());
    };
    time(Op::kAmpegDelay, kVolEnvDelay, 1);
    time(Op::kAmpegAttack, kVolEnvAttack, 1);
    KeyScaledTime(Op::kAmpegHold, Op::kAmpegHoldOncc, kVolEnvHold, kKeyToVolEnvHold, 1);
    KeyScaledTime(Op::kAmpegDecay, Op::kAmpegDecayOncc, kVolEnvDecay, kKeyToVolEnvDecay,
                  kVolumeEnvelopeTimeScale);
    // sfizz's release is 1 ms unless given; FluidSynth's never under 16 ms.
    time(Op::kAmpegRelease, kVolEnvRelease, kVolumeEnvelopeTimeScale);
    set(kVolEnvSustain, SustainCentibels(v.get(Op::kAmpegSustain)), "ampeg_sustain");
}

// A lowpass, two poles as the format's; other kinds have no generator.
void RegionMapper::Filter()
{
    const std::string type = v.word(Op::kFilType, "lpf_2p");
    if (!v.has(Op::kCutoff))
        return;
    if (type != "lpf_2p" && type != "lpf_1p") {
        dropped("fil_type=" + type + ": a SoundFont's filter is a lowpass");
        return;
    }
    if (type == "lpf_1p")
        approximated("fil_type=lpf_1p: as the format's two-pole lowpass");
    double cents = AbsoluteCents(v.get(Op::kCutoff));
    if (const double kt = v.get(Op::kFilKeytrack); kt != 0) {
        mod(kLinearKeySource, kFilterFc, 128 * kt);
        cents -= kt * v.get(Op::kFilKeycenter);
    }
    if (const double vt = v.get(Op::kFilVeltrack); vt != 0)
        mod(kLinearVelocitySource, kFilterFc, vt * 128 / 127);
    set(kFilterFc, cents, "cutoff");
    const double q = std::max(v.get(Op::kResonance) + kButterworthPeakDb, 0.0);
    set(kFilterQ, 10 * q, "resonance");
    z.volumeDb += q / 2; // FluidSynth lowers the passband by half the peak
}

// A flex envelope of the format's shape, as the export writes one: delay,
// attack to full (one straight segment, or the pieces of FluidSynth's convex
// curve), hold, decay to the sustain level, release to zero, held at the
// decay's end. Its times back to the format's: the decay segment is the
// sustain's share of the whole way down, the release timed from where the
// decay is one second in.
bool RegionMapper::FlexEnvelope()
{
    const auto& times = v.numbered(Op::kEg1Time);
    const auto& levels = v.numbered(Op::kEg1Level);
    if (times.empty() && levels.empty())
        return false;
    const auto level = [&](int i) {
        return levels.count(i) ? levels.at(i) : -1.0;
    };
    const auto time = [&](int i) {
        return times.count(i) ? times.at(i) : 0.0;
    };
    int top = 1; // the attack's last point, the first at full level
    while (top < 12 && level(top) >= 0 && level(top) < 1 && level(top) > level(top - 1))
        ++top;
    const int last = top + 3;
    const bool shaped = times.size() == std::size_t(last + 1) &&
                        levels.size() == std::size_t(last + 1) && times.rbegin()->first == last &&
                        levels.rbegin()->first == last && level(0) == 0 && level(top) == 1 &&
                        level(top + 1) == 1 && level(last) == 0 && level(top + 2) >= 0 &&
                        level(top + 2) <= 1 && v.get(Op::kEg1Sustain) == top + 2;
    if (!shaped) {
        dropped("eg1 of another shape than a SoundFont's modulation envelope");
        return false;
    }
    double attack = 0;
    for (int i = 1; i <= top; ++i)
        attack += time(i);
    bool convex = top > 1;
    double done = 0;
    for (int i = 1; i < top; ++i) {
        done += time(i);
        convex = convex && std::abs(level(i) - ConvexAttackLevel(done / attack)) < 0.02;
    }
    if (attack >= kShapedAttack && !convex)
        approximated("eg1's attack: the format's is FluidSynth's convex curve");
    const double sustain = level(top + 2);
    const double decay = sustain < 1 ? time(top + 2) / (1 - sustain) : 0.001;
    const double released = std::max(sustain, 1.0 - std::min(1.0, 1.0 / decay));
    set(kModEnvDelay, Timecents(time(0)), "eg1's delay");
    set(kModEnvAttack, Timecents(attack), "eg1's attack");
    set(kModEnvHold, Timecents(time(top + 1)), "eg1's hold");
    set(kModEnvDecay, Timecents(decay), "eg1's decay");
    set(kModEnvSustain, 1000 * (1 - sustain), "eg1's sustain");
    if (released > 0)
        set(kModEnvRelease, Timecents(time(last) / released), "eg1's release");
    if (v.has(Op::kEg1Pitch))
        set(kModEnvToPitch, v.get(Op::kEg1Pitch), "eg1_pitch");
    if (v.has(Op::kEg1Cutoff) && v.has(Op::kCutoff))
        set(kModEnvToFc, v.get(Op::kEg1Cutoff), "eg1_cutoff");
    return true;
}

// sfizz's pitcheg and fileg rise in a straight line over their attack;
// FluidSynth's modulation envelope rises in the format's convex curve, far
// above the line early on (0.44 of full at 4 % of the attack), which no
// scale of its time mends for a long attack. Its decay falls in a straight
// line: held at full depth after the attack, sfizz's envelope is that decay
// turned over, the generators at the envelope's top and its depth negative,
// an instant attack, a hold for sfizz's delay and the decay for its attack.
// Its release would then go the wrong way, up: the envelope is held through
// the release instead (the format's longest), where sfizz's falls back. The
// attack, which sounds for all of a note, weighs more than the release:
// TimGM6mb's Goblin (a 9 s attack released over 3.5 s) -1.8 dB by the convex
// attack, 0.0 dB by the straight one. False when the top is past what the
// generators hold.
bool RegionMapper::RisingLine(const EgOpcodes& eg, bool pitch, bool filter)
{
    const double attack = v.get(eg.attack);
    if (attack < kShapedAttack)
        return false;
    const double fcDepth = filter ? v.get(Op::kFilegDepth) : 0;
    const double pitchDepth = pitch ? v.get(Op::kPitchegDepth) : 0;
    const auto gen = [&](std::size_t g) {
        const auto at = z.gens.find(static_cast<std::uint16_t>(g));
        return at == z.gens.end() ? 0 : at->second;
    };
    const double fc = gen(kFilterFc) + fcDepth;
    const double cents = 100.0 * gen(kCoarseTune) + gen(kFineTune) + pitchDepth;
    if ((filter && sf2::Clamp(kFilterFc, fc) != fc) || std::abs(cents) > 12000)
        return false;
    if (filter)
        set(kFilterFc, fc, "cutoff");
    if (pitch) {
        const double whole = std::trunc(cents / 100);
        set(kCoarseTune, whole, "transpose");
        set(kFineTune, cents - 100 * whole, "tune");
    }
    set(kModEnvHold, Timecents(v.get(eg.delay)), "delay");
    set(kModEnvDecay, Timecents(attack), "attack");
    set(kModEnvSustain, 1000, "sustain");
    set(kModEnvRelease, 8000, "release");
    if (pitch)
        set(kModEnvToPitch, -pitchDepth, "pitcheg_depth");
    if (filter)
        set(kModEnvToFc, -fcDepth, "fileg_depth");
    approximated(std::string(eg.name) +
                 "release: held at full depth (the attack is the format's straight decay "
                 "turned over, whose release would go up)");
    return true;
}

// The format's one modulation envelope carries eg1 as the export writes it,
// or else pitcheg and fileg: when both are given, fileg's shape serves both
// depths.
void RegionMapper::ModulationEnvelope()
{
    const bool flex = FlexEnvelope();
    if (flex && (v.has(Op::kPitchegDepth) || v.has(Op::kFilegDepth)))
        dropped("pitcheg or fileg beside eg1: a SoundFont has one modulation envelope, eg1's");
    if (flex)
        return;
    const bool pitch = v.get(Op::kPitchegDepth) != 0;
    const bool filter = v.get(Op::kFilegDepth) != 0 && v.has(Op::kCutoff);
    if (!pitch && !filter)
        return;
    const EgOpcodes& eg = filter ? kFileg : kPitcheg;
    if (pitch && filter) {
        const auto p = kPitcheg.parts(), f = kFileg.parts();
        for (std::size_t i = 0; i < p.size(); ++i)
            if (v.get(p[i]) != v.get(f[i])) {
                approximated("pitcheg and fileg of other shapes: both follow fileg's (a "
                             "SoundFont has one modulation envelope)");
                break;
            }
    }
    const auto time = [&](Op op, const char* part, std::size_t gen, double scale) {
        if (v.has(op))
            set(gen, Timecents(v.get(op) * scale), part);
    };
    // sfizz holds pitcheg and fileg at full depth unless a sustain is given.
    const double sustain = v.get(eg.sustain);
    if (sustain >= 100 && RisingLine(eg, pitch, filter))
        return;
    const double attack = v.get(eg.attack);
    if (v.has(eg.delay) || attack > 0)
        set(kModEnvDelay, Timecents(v.get(eg.delay) + kModulationAttackDelay * attack), "delay");
    if (v.has(eg.attack))
        set(kModEnvAttack, Timecents((1 - kModulationAttackDelay) * attack), "attack");
    time(eg.hold, "hold", kModEnvHold, 1);
    time(eg.decay, "decay", kModEnvDecay, kModulationEnvelopeTimeScale);
    time(eg.release, "release", kModEnvRelease, kModulationEnvelopeTimeScale);
    if (attack >= kShapedAttack || v.get(eg.release) > 0 || (v.get(eg.decay) > 0 && sustain < 100))
        approximated(std::string(eg.name) +
                     "attack, decay and release: the format's attack is convex and its fall "
                     "straight, sfizz's attack straight and its fall exponential; their "
                     "times scaled to the same mean depth");
    set(kModEnvSustain, 10 * (100 - sustain), "sustain");
    if (pitch)
        set(kModEnvToPitch, v.get(Op::kPitchegDepth), "pitcheg_depth");
    if (filter)
        set(kModEnvToFc, v.get(Op::kFilegDepth), "fileg_depth");
}

// The vibrato LFO carries pitchlfo, or the export's lfo2 (a triangle, as the
// format's vibrato is, where sfizz plays pitchlfo as a sine); the modulation
// LFO amplfo and fillfo, at amplfo's rate when both are given.
void RegionMapper::Lfos()
{
    const auto lfo = [&](Op rate, Op after, std::size_t freq, std::size_t delay) {
        if (v.has(rate))
            set(freq, AbsoluteCents(v.get(rate)), "an LFO's rate");
        if (v.has(after))
            set(delay, Timecents(v.get(after)), "an LFO's delay");
    };
    const bool pitchlfo =
        v.get(Op::kPitchlfoDepth) != 0 || !v.numbered(Op::kPitchlfoDepthOncc).empty();
    const bool lfo2 = v.get(Op::kLfo2Pitch) != 0 || !v.numbered(Op::kLfo2PitchOncc).empty();
    if (pitchlfo) {
        lfo(Op::kPitchlfoFreq, Op::kPitchlfoDelay, kVibLfoFreq, kVibLfoDelay);
        set(kVibLfoToPitch, v.get(Op::kPitchlfoDepth), "pitchlfo_depth");
        if (lfo2)
            dropped("lfo2 beside pitchlfo: a SoundFont has one vibrato LFO, pitchlfo's");
    } else if (lfo2) {
        lfo(Op::kLfo2Freq, Op::kLfo2Delay, kVibLfoFreq, kVibLfoDelay);
        set(kVibLfoToPitch, v.get(Op::kLfo2Pitch), "lfo2_pitch");
    }
    const bool amp = v.get(Op::kAmplfoDepth) != 0;
    const bool fil = v.get(Op::kFillfoDepth) != 0 && v.has(Op::kCutoff);
    if (amp && fil &&
        (v.get(Op::kAmplfoFreq) != v.get(Op::kFillfoFreq) ||
         v.get(Op::kAmplfoDelay) != v.get(Op::kFillfoDelay)))
        approximated("amplfo and fillfo at other rates: both at amplfo's (a SoundFont has one "
                     "modulation LFO)");
    if (!amp && !fil &&
        (v.has(Op::kLfo1Pitch) || v.has(Op::kLfo1Cutoff) || v.has(Op::kLfo1Volume))) {
        // The export's form of the modulation LFO.
        lfo(Op::kLfo1Freq, Op::kLfo1Delay, kModLfoFreq, kModLfoDelay);
        set(kModLfoToPitch, v.get(Op::kLfo1Pitch), "lfo1_pitch");
        if (v.has(Op::kCutoff))
            set(kModLfoToFc, v.get(Op::kLfo1Cutoff), "lfo1_cutoff");
        set(kModLfoToVolume, 10 * v.get(Op::kLfo1Volume), "lfo1_volume");
        return;
    }
    if (v.has(Op::kLfo1Freq))
        dropped("lfo1 beside amplfo or fillfo: a SoundFont has one modulation LFO, theirs");
    if (amp || fil)
        lfo(amp ? Op::kAmplfoFreq : Op::kFillfoFreq, amp ? Op::kAmplfoDelay : Op::kFillfoDelay,
            kModLfoFreq, kModLfoDelay);
    if (amp)
        set(kModLfoToVolume, 10 * v.get(Op::kAmplfoDepth), "amplfo_depth");
    if (fil)
        set(kModLfoToFc, v.get(Op::kFillfoDepth), "fillfo_depth");
}

// A controller opcode a modulator carries: those of the catalogue's
// targets with a generator, each opcode by its first (FluidSynth's start
// value is the controller's in sfizz too, or TakeStartingValues took it).
void RegionMapper::Controllers()
{
    std::bitset<kOpcodeCount> seen;
    for (const CcTarget& t : CcTargets()) {
        if (t.destination == kNoGenerator || seen[static_cast<std::size_t>(t.oncc)])
            continue;
        seen.set(static_cast<std::size_t>(t.oncc));
        const std::string name(Name(t.oncc));
        for (const auto& [cc, amount] : v.numbered(t.oncc)) {
            const auto source = Source(cc);
            if (!source) {
                dropped(name + "N of a controller no modulator names");
                continue;
            }
            const bool toFilter = t.destination == kFilterFc || t.destination == kFilterQ ||
                                  t.destination == kModEnvToFc || t.destination == kModLfoToFc;
            if (toFilter && !v.has(Op::kCutoff)) {
                dropped(name + "N without a filter");
                continue;
            }
            int curve = 0;
            if (t.curve != Op::kCount && v.numbered(t.curve).count(cc))
                curve = static_cast<int>(v.numbered(t.curve).at(cc));
            // sfizz's built-in curves 1 to 3: bipolar, falling, falling bipolar.
            if (curve < 0 || curve > 3) {
                approximated(std::string(Name(t.curve)) + "N of another curve: as a straight line");
                curve = 0;
            }
            const std::uint16_t shape = static_cast<std::uint16_t>(
                (curve == 1 || curve == 3 ? 0x200 : 0) | (curve >= 2 ? 0x100 : 0));
            mod(static_cast<std::uint16_t>(*source | shape), t.destination, t.perUnit * amount);
        }
    }
    if (v.has(Op::kPitchlfoDepthchanaft))
        mod(kPressureSource, kVibLfoToPitch, v.get(Op::kPitchlfoDepthchanaft));
}

// Conditions a SoundFont cannot test, for regions that play.
void RegionMapper::Conditions()
{
    const std::string trigger = v.word(Op::kTrigger, "attack");
    if (trigger == "first")
        approximated("trigger=first: plays every note, under a held one too");
    if (v.get(Op::kSeqLength) > 1)
        approximated("round robin: its first region plays every time");
    if (v.get(Op::kHirand) < 1)
        approximated("random layer: the one from 0 plays every time");
    if (v.has(Op::kSwDown) || v.has(Op::kSwUp) || v.has(Op::kSwPrevious))
        approximated("sw_down, sw_up or sw_previous: plays whatever switch is down");
    if (v.has(Op::kRtDecay))
        dropped("rt_decay: belongs to release-trigger regions");
    for (const Op op : {Op::kAmpegVel2Delay, Op::kAmpegVel2Attack, Op::kAmpegVel2Hold,
                        Op::kAmpegVel2Decay, Op::kAmpegVel2Release})
        if (v.has(op))
            dropped(std::string(Name(op)) + ": no SoundFont generator carries it");
    // What TakeStartingValues left of the values no modulator carries: sfizz's
    // controllers past 127 (the velocity, the key...), which have no starting value.
    for (const CcTarget& t : CcTargets())
        if (t.destination == kNoGenerator && t.oncc != Op::kAmpegHoldOncc &&
            t.oncc != Op::kAmpegDecayOncc && !v.numbered(t.oncc).empty())
            dropped(std::string(Name(t.oncc)) + "N of a controller past 127: no SoundFont "
                                                "generator carries it");
    for (const std::string& name : v.unknown)
        dropped(name + ": no SoundFont generator carries it");
}

Zone RegionMapper::Map()
{
    notes.insert(notes.end(), v.read.begin(), v.read.end());
    Ranges();
    Pitch();
    Amplitude();
    VolumeEnvelope();
    Filter();
    ModulationEnvelope();
    Lfos();
    Controllers();
    Conditions();
    return std::move(z);
}

// ------------------------------------------------------------ the samples

// A sample of the bank: points [first, end) of one channel of a file.
struct SampleKey {
    std::string path;
    std::uint16_t channel = 0;
    std::uint32_t first = 0, end = 0;
    auto operator<=>(const SampleKey&) const = default;
};

// How a region plays its file: where it starts and ends, and its loop.
struct Playback {
    std::uint32_t offset = 0, last = 0; // [offset, last)
    int mode = 0;                       // sampleModes
    std::uint32_t loopStart = 0, loopEnd = 0;
    std::uint32_t first = 0, end = 0; // the points the sample holds
};

sf2::Name SampleName(const std::string& path, std::string_view suffix)
{
    std::string stem = path.substr(path.find_last_of('/') + 1);
    stem = stem.substr(0, stem.find_last_of('.'));
    stem = stem.substr(0, 19 - suffix.size()) + std::string(suffix);
    sf2::Name name{};
    std::copy(stem.begin(), stem.end(), name.begin());
    return name;
}

// The region's points and loop within its file of `frames` points, or
// nothing (with the reason noted) when it plays none.
std::optional<Playback> PlayBack(const Values& v, const ProbedSample& file,
                                 std::vector<Note>& notes)
{
    const double frames = file.audio.points;
    Playback p;
    p.offset = static_cast<std::uint32_t>(std::clamp(v.get(Op::kOffset), 0.0, frames));
    // end names the last point played: at the offset or before it, none is.
    p.last = static_cast<std::uint32_t>(v.has(Op::kEnd) ? std::clamp(v.get(Op::kEnd), 0.0, frames)
                                                        : frames);
    if (p.last <= p.offset) {
        notes.push_back({Loss::Dropped, "region whose end is at or before its offset: left out "
                                        "(it has nothing to play)"});
        return std::nullopt;
    }
    if (v.has(Op::kEnd))
        p.last = static_cast<std::uint32_t>(std::min(v.get(Op::kEnd) + 1, frames));
    const bool fileLoops = file.loop.has_value();
    const std::string mode =
        v.word(Op::kLoopMode, fileLoops || v.has(Op::kLoopEnd) ? "loop_continuous" : "no_loop");
    p.first = p.offset;
    p.end = p.last;
    if (mode == "one_shot")
        notes.push_back({Loss::Approximated, "loop_mode=one_shot: played as no_loop, so a note "
                                             "ends at its release"});
    if (mode != "loop_continuous" && mode != "loop_sustain")
        return p;
    const double start = v.has(Op::kLoopStart) ? v.get(Op::kLoopStart)
                         : fileLoops           ? file.loop->first
                                               : 0;
    const double end = v.has(Op::kLoopEnd) ? v.get(Op::kLoopEnd) + 1
                       : fileLoops         ? file.loop->second
                                           : frames;
    if (start < 0 || end > frames || start + 1 >= end) {
        notes.push_back({Loss::Dropped, "a loop that lies outside its sample: played without it"});
        return p;
    }
    p.mode = mode == "loop_continuous" ? 1 : 3;
    p.loopStart = static_cast<std::uint32_t>(start);
    p.loopEnd = static_cast<std::uint32_t>(end);
    p.first = std::min(p.first, p.loopStart);
    p.end = std::max(p.end, p.loopEnd);
    return p;
}

// A generator pair that counts points: fine, and coarse in 32768s.
void SetOffset(Zone& z, std::size_t fine, std::size_t coarse, std::int64_t points)
{
    const std::int64_t c = points / 32768;
    if (points - 32768 * c != 0)
        z.gens[static_cast<std::uint16_t>(fine)] = static_cast<std::int32_t>(points - 32768 * c);
    if (c != 0)
        z.gens[static_cast<std::uint16_t>(coarse)] = static_cast<std::int32_t>(c);
}

using sf2::Plural;

// A generated sample's shape and loop (GeneratedPoints).
constexpr std::uint32_t kCyclePoints = 128, kCycles = 16;
constexpr std::uint32_t kCycleRate = 33488; // 128 points of C4, 261.625 Hz
ProbedSample Generated(std::string_view path)
{
    ProbedSample file;
    file.path = std::string(path);
    file.audio.channels = 1;
    if (path == "*noise") {
        file.audio.points = 44100;
        file.audio.sampleRate = 44100;
        file.loop = {{8, 44092}};
    } else {
        file.audio.points = kCyclePoints * kCycles;
        file.audio.sampleRate = kCycleRate;
        file.loop = {{kCyclePoints, kCyclePoints * (kCycles - 1)}};
    }
    return file;
}

// A bank holds at most this many instrument zones (bags are counted in 16
// bits, the global zone and the terminal among them).
constexpr std::size_t kMostZones = 0xFFFD;

// One zone's share of a region: its keys and velocities and its level.
struct Layer {
    std::uint8_t keyLo = 0, keyHi = 127, velLo = 0, velHi = 127;
    double db = 0;
};

// sfizz's crossfade gains: in from lo to hi, out from lo to hi, by its
// power curve (the square root) or its gain curve (straight).
double FadeIn(double x, double lo, double hi, bool power)
{
    if (x < lo)
        return 0;
    if (x >= hi)
        return 1;
    const double f = (x - lo) / (hi - lo);
    return power ? std::sqrt(f) : f;
}
double FadeOut(double x, double lo, double hi, bool power)
{
    if (x > hi)
        return 0;
    if (x <= lo)
        return 1;
    const double f = (hi - x) / (hi - lo);
    return power ? std::sqrt(f) : f;
}

// A fade in bands: the keys or velocities [lo, hi] where `gain` is not 0,
// whole where it is 1, and where it fades in bands of at most kFadeStep,
// each at the fade's level at the band's middle.
constexpr int kFadeStep = 6;
std::vector<Layer> Bands(int lo, int hi, const std::function<double(double)>& gain)
{
    std::vector<Layer> out;
    for (int a = lo; a <= hi;) {
        const double g = gain(a);
        if (g <= 0) {
            ++a;
            continue;
        }
        int b = a;
        while (b < hi && gain(b + 1) > 0 && (g >= 1) == (gain(b + 1) >= 1) &&
               (g >= 1 || b + 1 - a < kFadeStep))
            ++b;
        Layer band;
        band.velLo = static_cast<std::uint8_t>(a);
        band.velHi = static_cast<std::uint8_t>(b);
        band.db = g >= 1 ? 0 : 20 * std::log10(gain((a + b) / 2.0));
        out.push_back(band);
        a = b + 1;
    }
    return out;
}

// The gain of the region's controller crossfades at the controllers'
// starting values.
double ControllerFade(const Values& v)
{
    double gain = 1;
    const bool power = v.word(Op::kXfCccurve, "power") != "gain";
    for (const auto& [cc, lo] : v.numbered(Op::kXfinLocc)) {
        const auto& his = v.numbered(Op::kXfinHicc);
        gain *= FadeIn(v.Start(cc), lo, his.count(cc) ? his.at(cc) : lo, power);
    }
    for (const auto& [cc, lo] : v.numbered(Op::kXfoutLocc)) {
        const auto& his = v.numbered(Op::kXfoutHicc);
        gain *= FadeOut(v.Start(cc), lo, his.count(cc) ? his.at(cc) : 127, power);
    }
    return gain;
}

// The zones a region becomes: one, or with velocity and key crossfades one
// per band of each (sfizz's xf_velcurve and xf_keycurve, power unless
// "gain"). Controller crossfades are at the controllers' starting values.
std::vector<Layer> Layers(const Values& v, const Zone& z, std::vector<Note>& notes)
{
    const auto given = [&](std::initializer_list<Op> ops) {
        return std::any_of(ops.begin(), ops.end(), [&](Op op) { return v.has(op); });
    };
    const double ccGain = ControllerFade(v);
    if (given({Op::kXfinLocc, Op::kXfoutLocc}))
        notes.push_back({Loss::Approximated, "controller crossfade: at the controllers' starting "
                                             "values"});
    if (ccGain <= 0) {
        notes.push_back({Loss::Dropped, "region silent at the controllers' starting values (a "
                                        "crossfade): left out"});
        return {};
    }
    const bool velFades = given({Op::kXfinLovel, Op::kXfinHivel, Op::kXfoutLovel, Op::kXfoutHivel});
    const bool velCurve = z.velocityBands;
    const bool keyFades = given({Op::kXfinLokey, Op::kXfinHikey, Op::kXfoutLokey, Op::kXfoutHikey});
    const bool velPower = v.word(Op::kXfVelcurve, "power") != "gain";
    const bool keyPower = v.word(Op::kXfKeycurve, "power") != "gain";
    std::vector<Layer> vels{{0, 127, z.velLo, z.velHi, 0}};
    if (velFades || velCurve)
        vels = Bands(std::max<int>(z.velLo, 1), z.velHi, [&](double x) {
            return FadeIn(x, v.get(Op::kXfinLovel), v.get(Op::kXfinHivel), velPower) *
                   FadeOut(x, v.get(Op::kXfoutLovel), v.get(Op::kXfoutHivel), velPower) *
                   VelocityCurve(v, x);
        });
    std::vector<Layer> keys{{0, 127, z.keyLo, z.keyHi, 0}};
    if (keyFades)
        keys = Bands(z.keyLo, z.keyHi, [&](double x) {
            return FadeIn(x, v.get(Op::kXfinLokey), v.get(Op::kXfinHikey), keyPower) *
                   FadeOut(x, v.get(Op::kXfoutLokey), v.get(Op::kXfoutHikey), keyPower);
        });
    if (velCurve)
        notes.push_back({Loss::Approximated, "amp_velcurve: in velocity bands of at most " +
                                                 std::to_string(kFadeStep) +
                                                 ", each at the curve's level at its middle"});
    if (velFades || keyFades)
        notes.push_back({Loss::Approximated,
                         "velocity or key crossfade: in bands of at most " +
                             std::to_string(kFadeStep) +
                             ", each at the fade's level at its middle, none where it is silent"});
    std::vector<Layer> out;
    for (const Layer& k : keys)
        for (const Layer& vel : vels) {
            // Bands hold their range in the velocity fields.
            Layer l{k.velLo, k.velHi, vel.velLo, vel.velHi,
                    k.db + vel.db + 20 * std::log10(ccGain)};
            if ((velFades || velCurve) && l.velLo <= 1)
                l.velLo = 0;
            out.push_back(l);
        }
    if (out.empty())
        notes.push_back({Loss::Dropped, "region silent over its whole range (a crossfade): left "
                                        "out"});
    return out;
}

// A stereo file as sfizz plays it: each channel as far to its side as the
// width puts it (sfizz's mid-side mix is FluidSynth's pan law on the two
// channels), the pair 3.01 dB down for the pan law sfizz applies to stereo
// as to mono, where FluidSynth's is in the channels' pans alone. Returns
// the pan of the right channel, and of the left with its sign turned.
std::int32_t StereoPair(const Values& v, Zone& z, std::vector<Note>& notes)
{
    constexpr double kPanLawDb = 3.0103;
    z.volumeDb -= kPanLawDb;
    if (v.get(Op::kPan) != 0 || v.get(Op::kPosition) != 0)
        notes.push_back({Loss::Approximated, "pan or position of a stereo sample: both channels "
                                             "moved by it, the far one held at its side"});
    z.gens[kPan] =
        static_cast<std::int32_t>(std::lround(5 * (v.get(Op::kPan) + v.get(Op::kPosition))));
    return static_cast<std::int32_t>(std::lround(5 * v.get(Op::kWidth)));
}

// The bank, region by region.
class Planner {
  public:
    Planner(const SfzFile& file, std::string_view name, const ReadSampleFile& read, bool compress)
        : m_file(file), m_name(name), m_read(read), m_compress(compress)
    {
    }
    ImportPlan Run();

  private:
    const ProbedSample& File(const SfzRegion& region, const std::string& path);
    std::size_t Sample(const SfzRegion& region, const SampleKey& key, const Playback& p,
                       const ProbedSample& file, int root);
    void AddRegion(const SfzRegion& region, const Values& v, std::vector<Note>& notes);
    void ExclusiveClasses();
    void Build();
    void BuildInstrument(double loudest);
    void DecodeStreamsBeside24Bits();
    std::string Report() const;
    void Remember(std::size_t region, const std::vector<Note>& notes);

    const SfzFile& m_file;
    std::string m_name;
    const ReadSampleFile& m_read;
    bool m_compress = false;
    bool m_decodedStreams = false;
    ImportPlan m_plan;
    std::map<std::string, ProbedSample> m_files;
    std::map<SampleKey, std::size_t> m_samples;
    std::vector<sf2::SampleHeader> m_headers;
    std::vector<Zone> m_zones;
    std::vector<std::pair<double, double>> m_groups; // per zone: group, off_by (-1: none)
    // Per reason, the regions it met.
    struct Stretch {
        std::string file;
        std::size_t first = 0, last = 0; // lines
    };
    struct Places {
        std::size_t regions = 0;
        std::size_t lastRegion = 0;
        std::vector<Stretch> runs;
    };
    std::map<Note, Places> m_reasons;
    std::vector<std::pair<std::string, std::string>> m_foundByCase; // as named, as found
};

const ProbedSample& Planner::File(const SfzRegion& region, const std::string& path)
{
    auto at = m_files.find(path);
    if (at == m_files.end()) {
        at = m_files
                 .emplace(path,
                          IsGeneratedSample(path) ? Generated(path) : m_read(path, region.place))
                 .first;
        if (at->second.path.empty())
            at->second.path = path;
        else if (at->second.path != path)
            m_foundByCase.emplace_back(path, at->second.path);
    }
    return at->second;
}

std::size_t Planner::Sample(const SfzRegion& region, const SampleKey& key, const Playback& p,
                            const ProbedSample& file, int root)
{
    const auto [at, added] = m_samples.try_emplace(key, m_headers.size());
    if (!added)
        return at->second;
    const bool whole = key.first == 0 && key.end == file.audio.points;
    const bool stream = file.stream && whole;
    sf2::SampleHeader h;
    h.name = SampleName(key.path, file.audio.channels == 1 ? "" : key.channel == 0 ? "L" : "R");
    h.sampleRate = file.audio.sampleRate;
    h.originalKey = static_cast<std::uint8_t>(root);
    h.sampleType = file.audio.channels == 1 ? sf2::kSampleMono
                   : key.channel == 0       ? sf2::kSampleLeft
                                            : sf2::kSampleRight;
    // Relative to the first point until the layout places the sample.
    h.loopStart = p.mode ? p.loopStart - key.first : 0;
    h.loopEnd = p.mode ? p.loopEnd - key.first : key.end - key.first;
    m_headers.push_back(h);

    text::WaveformIn w;
    w.path = key.path;
    w.line = m_plan.places.size() + 1;
    m_plan.places.push_back(region.place);
    w.sample = at->second;
    if (!whole)
        w.range = std::pair{key.first, key.end};
    m_plan.parsed.waveforms.push_back(w);
    text::WaveformShape shape = stream ? *file.stream : file.audio;
    shape.channel = key.channel;
    m_plan.read.push_back(shape);
    m_plan.keepsStreams = m_plan.keepsStreams || stream;
    return at->second;
}

void Planner::AddRegion(const SfzRegion& region, const Values& v, std::vector<Note>& notes)
{
    const std::string path = v.word(Op::kSample);
    const ProbedSample& file = File(region, path);
    const auto p = PlayBack(v, file, notes);
    if (!p)
        return;
    Zone z = RegionMapper(v, notes).Map();
    const std::vector<Layer> layers = Layers(v, z, notes);
    if (layers.empty())
        return;
    SetOffset(z, kStartOffset, kStartCoarse, std::int64_t{p->offset} - p->first);
    SetOffset(z, kEndOffset, kEndCoarse, std::int64_t{p->last} - p->end);
    if (p->mode)
        z.gens[kSampleModes] = p->mode;
    const std::uint16_t channels = file.audio.channels;
    const std::int32_t width = channels == 2 ? StereoPair(v, z, notes) : 0;
    if (path == "*noise")
        z.gens[kScaleTuning] = 0; // sfizz's noise has no pitch
    for (const Layer& layer : layers) {
        for (std::uint16_t c = 0; c < channels; ++c) {
            Zone zone = z;
            zone.keyLo = layer.keyLo;
            zone.keyHi = layer.keyHi;
            zone.velLo = layer.velLo;
            zone.velHi = layer.velHi;
            zone.volumeDb += layer.db;
            const SampleKey key{file.path, c, p->first, p->end};
            zone.sample = Sample(region, key, *p, file, z.gens[kRootKey]);
            const sf2::SampleHeader& h = m_headers[zone.sample];
            if (p->mode) {
                SetOffset(zone, kLoopStartOffset, kLoopStartCoarse,
                          std::int64_t{p->loopStart} - key.first - h.loopStart);
                SetOffset(zone, kLoopEndOffset, kLoopEndCoarse,
                          std::int64_t{p->loopEnd} - key.first - h.loopEnd);
            }
            if (channels == 2)
                zone.gens[kPan] = std::clamp(z.gens[kPan] + (c == 0 ? -width : width), -500, 500);
            if (c == 1) {
                const std::size_t left = m_zones.back().sample;
                m_headers[left].sampleLink = static_cast<std::uint16_t>(zone.sample);
                m_headers[zone.sample].sampleLink = static_cast<std::uint16_t>(left);
            }
            m_zones.push_back(std::move(zone));
            m_groups.emplace_back(v.get(Op::kGroup), v.get(Op::kOffBy));
        }
        if (m_zones.size() > kMostZones)
            throw SfzError(region.place, "more regions than a bank can hold (at most " +
                                             std::to_string(kMostZones) + " zones)");
    }
}

// sfizz silences a group's notes when a region whose group its off_by names
// starts; a SoundFont's exclusive class silences its own class only. A
// group that silences itself is exact; one silenced by another joins that
// one's class, which then silences itself too.
void Planner::ExclusiveClasses()
{
    std::set<double> silencers;
    for (const auto& [group, offBy] : m_groups)
        if (offBy >= 0 && offBy != 0)
            silencers.insert(offBy);
    std::map<double, std::int32_t> classes;
    for (std::size_t i = 0; i < m_zones.size(); ++i) {
        const auto [group, offBy] = m_groups[i];
        const double joined = offBy > 0 ? offBy : silencers.count(group) ? group : 0;
        if (joined == 0)
            continue;
        const auto [at, added] =
            classes.try_emplace(joined, static_cast<std::int32_t>(classes.size() + 1));
        if (at->second <= 127)
            m_zones[i].gens[kExclusiveClass] = at->second;
    }
}

std::uint16_t Amount(std::int32_t value)
{
    return static_cast<std::uint16_t>(static_cast<std::int16_t>(value));
}

std::uint16_t Range(std::uint8_t lo, std::uint8_t hi)
{
    return static_cast<std::uint16_t>(lo | hi << 8);
}

// The records: one preset at 0:0 with one zone over the instrument.
void Planner::Build()
{
    sf2::Bank& bank = m_plan.parsed.bank;
    // FluidSynth lets the preset's attenuation take the sum below zero, so
    // that a region louder than the sample is: its level goes there.
    double loudest = 0;
    for (const Zone& z : m_zones)
        loudest = std::max(loudest, z.volumeDb);
    const auto presetShare = static_cast<std::int32_t>(std::lround(-loudest / kAttenuationDb));
    sf2::PresetHeader preset;
    const std::string name = m_name.substr(0, 19);
    std::copy(name.begin(), name.end(), preset.name.begin());
    bank.presets = {preset, {}};
    bank.presets[1].name = sf2::kEndOfPresets;
    bank.presets[1].bagIndex = 1;
    if (presetShare != 0)
        bank.presetGenerators.push_back(
            {static_cast<std::uint16_t>(kAttenuation), Amount(std::max(presetShare, -1440))});
    bank.presetGenerators.push_back({sf2::kInstrument, 0});
    bank.presetGenerators.push_back({});
    bank.presetBags = {{0, 0}, {static_cast<std::uint16_t>(bank.presetGenerators.size() - 1), 0}};
    bank.presetModulators = {{}};
    BuildInstrument(loudest);
}

// One zone per region after a global zone; the format's order within each:
// ranges first, the sample last.
void Planner::BuildInstrument(double loudest)
{
    sf2::Bank& bank = m_plan.parsed.bank;
    const std::string name = m_name.substr(0, 19);
    sf2::InstrumentHeader instrument;
    std::copy(name.begin(), name.end(), instrument.name.begin());
    bank.instruments = {instrument, {}};
    bank.instruments[1].name = sf2::kEndOfInstruments;
    // The global zone: sfizz's vibrato has no depth by mod wheel or channel
    // pressure unless a region gives one, the format's default modulators
    // do; a zone's own modulator of the same identity replaces these.
    bank.instrumentBags.push_back({0, 0});
    bank.instrumentModulators.push_back({kModWheelSource, kVibLfoToPitch, 0, 0, 0});
    bank.instrumentModulators.push_back({kPressureSource, kVibLfoToPitch, 0, 0, 0});
    for (const Zone& z : m_zones) {
        bank.instrumentBags.push_back(
            {static_cast<std::uint16_t>(bank.instrumentGenerators.size()),
             static_cast<std::uint16_t>(bank.instrumentModulators.size())});
        auto& gens = bank.instrumentGenerators;
        gens.push_back({static_cast<std::uint16_t>(kKeyRange), Range(z.keyLo, z.keyHi)});
        if (z.velLo != 0 || z.velHi != 127)
            gens.push_back({static_cast<std::uint16_t>(kVelRange), Range(z.velLo, z.velHi)});
        std::map<std::uint16_t, std::int32_t> values = z.gens;
        const double attenuation = (loudest - z.volumeDb) / kAttenuationDb;
        values[kAttenuation] =
            static_cast<std::int32_t>(std::clamp(std::round(attenuation), 0.0, 1440.0));
        for (const auto& [oper, value] : values) {
            const sf2::GeneratorInfo* info = sf2::FindGenerator(oper);
            if (!info || value != sf2::DefaultValue(*info, sf2::Level::Instrument))
                gens.push_back({oper, Amount(value)});
        }
        gens.push_back({sf2::kSampleId, static_cast<std::uint16_t>(z.sample)});
        bank.instrumentModulators.insert(bank.instrumentModulators.end(), z.mods.begin(),
                                         z.mods.end());
    }
    bank.instrumentBags.push_back({static_cast<std::uint16_t>(bank.instrumentGenerators.size()),
                                   static_cast<std::uint16_t>(bank.instrumentModulators.size())});
    bank.instrumentGenerators.push_back({});
    bank.instrumentModulators.push_back({});
    bank.instruments[1].bagIndex = static_cast<std::uint16_t>(m_zones.size() + 1);
    // Bags index generators and modulators in 16 bits.
    if (bank.instrumentGenerators.size() > 0xFFFF || bank.instrumentModulators.size() > 0xFFFF)
        throw std::runtime_error("more regions than a bank can hold");
    bank.samples = m_headers;
    bank.samples.push_back({});
    bank.samples.back().name = sf2::kEndOfSamples;
}

// A bank cannot hold 24-bit samples beside compressed ones (sm24 would
// have to cover the streams' bytes). Without -z, which compresses the 24-bit
// ones too, the streams are decoded: that keeps every bit the SFZ plays,
// where making the 24-bit samples 16-bit would not.
void Planner::DecodeStreamsBeside24Bits()
{
    const auto& read = m_plan.read;
    if (m_compress || !m_plan.keepsStreams ||
        std::none_of(read.begin(), read.end(), [](const auto& s) { return s.bits24; }))
        return;
    for (std::size_t w = 0; w < read.size(); ++w)
        if (read[w].compressed) {
            const std::uint16_t channel = read[w].channel;
            const auto file = std::find_if(m_files.begin(), m_files.end(), [&](const auto& named) {
                return named.second.path == m_plan.parsed.waveforms[w].path;
            });
            m_plan.read[w] = file->second.audio;
            m_plan.read[w].channel = channel;
        }
    m_plan.keepsStreams = false;
    m_decodedStreams = true;
}

// Each reason once, with how many regions it met and where: runs of
// regions one after another in one file as a range of lines.
std::string Planner::Report() const
{
    const std::size_t exact = m_plan.regions - m_plan.leftOut - m_plan.approximated;
    std::string out = "SFZ import of " + m_name + ": " +
                      Plural(m_plan.regions, "region", "regions") + ", " + std::to_string(exact) +
                      " carried exactly, " + std::to_string(m_plan.approximated) +
                      " approximated, " + std::to_string(m_plan.leftOut) + " left out; " +
                      Plural(m_plan.parsed.waveforms.size(), "sample", "samples") + ".\n";
    if (m_reasons.empty())
        out += "Clean: every region is carried exactly, as FluidSynth plays SoundFonts.\n";
    else
        out += "Below, each reason with the regions it met (file:line of their headers).\n";
    if (m_decodedStreams)
        out += "Its Ogg Vorbis samples are decoded: a bank cannot hold compressed samples beside "
               "24-bit ones (c -z compresses them all).\n";
    for (const auto& [note, where] : m_reasons) {
        out += std::string(note.loss == Loss::Dropped ? "\ndropped: " : "\napproximated: ") +
               note.what + "\n  " + Plural(where.regions, "region", "regions") + ": ";
        constexpr std::size_t kMostRuns = 12;
        for (std::size_t r = 0; r < where.runs.size() && r < kMostRuns; ++r) {
            const Stretch& run = where.runs[r];
            out += (r ? ", " : "") + run.file + ":" + std::to_string(run.first) +
                   (run.last != run.first ? "-" + std::to_string(run.last) : "");
        }
        if (where.runs.size() > kMostRuns)
            out += " and " + Plural(where.runs.size() - kMostRuns, "more place", "more places");
        out += "\n";
    }
    if (!m_foundByCase.empty()) {
        out += "\nSamples found by a name that differs in case, as sfizz finds them:\n";
        for (const auto& [named, found] : m_foundByCase)
            out += "  " + named + " as " + found + "\n";
    }
    if (!m_file.skipped.empty()) {
        out += "\nPassed over by the reader, as players pass over them:\n";
        for (const std::string& line : m_file.skipped)
            out += "  " + line + "\n";
    }
    return out;
}

// Notes a region's reasons where the report will find them.
void Planner::Remember(std::size_t region, const std::vector<Note>& notes)
{
    const SourcePlace& place = m_file.regions[region].place;
    const std::set<Note> once(notes.begin(), notes.end());
    for (const Note& note : once) {
        Places& where = m_reasons[note];
        ++where.regions;
        if (!where.runs.empty() && where.lastRegion + 1 == region &&
            where.runs.back().file == place.file && where.runs.back().last <= place.line)
            where.runs.back().last = place.line;
        else
            where.runs.push_back({place.file, place.line, place.line});
        where.lastRegion = region;
    }
}

ImportPlan Planner::Run()
{
    std::vector<Values> values;
    for (const SfzRegion& region : m_file.regions)
        values.push_back(Read(region));
    const std::optional<int> defaultSwitch = DefaultSwitch(values);
    m_plan.regions = m_file.regions.size();
    for (std::size_t i = 0; i < values.size(); ++i) {
        const SfzRegion& region = m_file.regions[i];
        std::vector<Note> notes;
        const std::size_t zones = m_zones.size();
        if (const std::string why = LeftOut(values[i], defaultSwitch); !why.empty())
            notes.push_back({Loss::Dropped, why});
        else
            AddRegion(region, values[i], notes);
        if (m_zones.size() == zones)
            ++m_plan.leftOut;
        if (notes.empty())
            continue;
        if (m_zones.size() != zones)
            ++m_plan.approximated;
        Remember(i, notes);
    }
    if (m_file.regions.empty())
        throw std::runtime_error("the file has no regions");
    if (m_zones.empty())
        throw NothingToPlay(Report());
    if (m_headers.size() > 0xFFFF)
        throw std::runtime_error("more samples than a bank can hold (at most 65535)");
    ExclusiveClasses();
    Build();
    DecodeStreamsBeside24Bits();
    text::LayOutAsBuilt(m_plan.parsed, m_plan.keepsStreams);
    m_plan.report = Report();
    return std::move(m_plan);
}

} // namespace

ImportPlan PlanImport(const SfzFile& file, std::string_view name, const ReadSampleFile& read,
                      bool compress)
{
    return Planner(file, name, read, compress).Run();
}

bool IsGeneratedSample(std::string_view path)
{
    for (const std::string_view kind :
         {"*sine", "*saw", "*square", "*triangle", "*noise", "*silence"})
        if (path == kind)
            return true;
    return false;
}

std::vector<std::int32_t> GeneratedPoints(std::string_view path)
{
    if (!IsGeneratedSample(path))
        return {};
    if (path == "*noise") {
        // White noise, the same every time: a linear congruential sequence.
        std::vector<std::int32_t> points(44100);
        std::uint32_t state = 22222;
        for (std::int32_t& p : points) {
            state = state * 1664525u + 1013904223u;
            p = static_cast<std::int32_t>(state >> 16) - 32768;
        }
        return points;
    }
    // One cycle, band-limited as sfizz's wavetables are: the harmonics a
    // cycle of 128 points holds, each at its wave's share.
    std::vector<double> cycle(kCyclePoints);
    for (std::uint32_t i = 0; i < kCyclePoints && path != "*silence"; ++i) {
        const double phase = 2 * std::numbers::pi * i / kCyclePoints;
        if (path == "*sine") {
            cycle[i] = std::sin(phase);
            continue;
        }
        for (int h = 1; h < static_cast<int>(kCyclePoints / 2); ++h) {
            if (path == "*saw")
                cycle[i] += (h % 2 ? 2 : -2) / (std::numbers::pi * h) * std::sin(h * phase);
            else if (path == "*square" && h % 2)
                cycle[i] += 4 / (std::numbers::pi * h) * std::sin(h * phase);
            else if (path == "*triangle" && h % 2)
                cycle[i] += ((h / 2) % 2 ? -8 : 8) / (std::numbers::pi * std::numbers::pi * h * h) *
                            std::sin(h * phase);
        }
    }
    double peak = 0;
    for (const double x : cycle)
        peak = std::max(peak, std::abs(x));
    std::vector<std::int32_t> points(kCyclePoints * kCycles);
    for (std::size_t i = 0; i < points.size(); ++i)
        points[i] = peak > 0 ? static_cast<std::int32_t>(std::lround(
                                   32767 * cycle[i % kCyclePoints] / std::max(peak, 1.0)))
                             : 0;
    return points;
}

std::string ImportReportName(std::string_view name)
{
    return std::string(name) + "-import.txt";
}

} // namespace veldran::sfz
