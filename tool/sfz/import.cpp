#include "sfz/import.h"

#include "sf2/generators.h"
#include "sf2/words.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>

namespace veldran::sfz {

namespace {

// sfizz's controller number for the note's key.
constexpr int kSfzKeyController = 133;

// The opcodes of one region as the mapping reads them: a later opcode of a
// name wins, aliases are read as the name sfizz prefers, opcodes numbered by
// a controller (volume_oncc7) are kept by controller.
struct Values {
    std::map<std::string, double, std::less<>> number;
    std::map<std::string, std::string, std::less<>> text;
    std::map<std::string, std::map<int, double>, std::less<>> byController;
    std::set<std::string> unknown; // names that no SoundFont generator carries

    double get(std::string_view name, double otherwise) const
    {
        const auto at = number.find(name);
        return at == number.end() ? otherwise : at->second;
    }
    bool has(std::string_view name) const { return number.count(name) != 0; }
    std::string word(std::string_view name, std::string otherwise = {}) const
    {
        const auto at = text.find(name);
        return at == text.end() ? otherwise : at->second;
    }
    const std::map<int, double>& controllers(std::string_view name) const
    {
        static const std::map<int, double> none;
        const auto at = byController.find(name);
        return at == byController.end() ? none : at->second;
    }
};

// Opcodes whose value is a number (or, for the key ones, a note name).
constexpr std::string_view kNumbers[] = {"lovel",
                                         "hivel",
                                         "transpose",
                                         "tune",
                                         "pitch_keytrack",
                                         "volume",
                                         "amplitude",
                                         "pan",
                                         "width",
                                         "position",
                                         "offset",
                                         "end",
                                         "loop_start",
                                         "loop_end",
                                         "ampeg_delay",
                                         "ampeg_attack",
                                         "ampeg_hold",
                                         "ampeg_decay",
                                         "ampeg_sustain",
                                         "ampeg_release",
                                         "group",
                                         "off_by",
                                         "effect1",
                                         "effect2",
                                         "cutoff",
                                         "resonance",
                                         "fil_keytrack",
                                         "fil_veltrack",
                                         "amp_veltrack",
                                         "amp_keytrack",
                                         "pitcheg_delay",
                                         "pitcheg_attack",
                                         "pitcheg_hold",
                                         "pitcheg_decay",
                                         "pitcheg_sustain",
                                         "pitcheg_release",
                                         "pitcheg_depth",
                                         "fileg_delay",
                                         "fileg_attack",
                                         "fileg_hold",
                                         "fileg_decay",
                                         "fileg_sustain",
                                         "fileg_release",
                                         "fileg_depth",
                                         "pitchlfo_freq",
                                         "pitchlfo_delay",
                                         "pitchlfo_depth",
                                         "fillfo_freq",
                                         "fillfo_delay",
                                         "fillfo_depth",
                                         "amplfo_freq",
                                         "amplfo_delay",
                                         "amplfo_depth",
                                         "bend_up",
                                         "bend_down",
                                         "seq_length",
                                         "seq_position",
                                         "lorand",
                                         "hirand",
                                         "rt_decay",
                                         "pitchlfo_depthchanaft",
                                         "eg1_sustain",
                                         "eg1_pitch",
                                         "eg1_cutoff",
                                         "lfo1_freq",
                                         "lfo1_delay",
                                         "lfo1_pitch",
                                         "lfo1_cutoff",
                                         "lfo1_volume",
                                         "lfo2_freq",
                                         "lfo2_delay",
                                         "lfo2_pitch",
                                         "note_offset",
                                         "octave_offset"};
constexpr std::string_view kKeys[] = {
    "lokey",    "hikey",         "pitch_keycenter", "sw_last", "sw_default", "sw_lokey",
    "sw_hikey", "fil_keycenter", "amp_keycenter",   "sw_down", "sw_up",      "sw_previous"};
constexpr std::string_view kWords[] = {"sample", "loop_mode", "fil_type", "trigger"};
// Opcodes ending in a controller number.
constexpr std::string_view kControllers[] = {"volume_oncc",
                                             "pan_oncc",
                                             "pitch_oncc",
                                             "cutoff_oncc",
                                             "resonance_oncc",
                                             "pitchlfo_depthcc",
                                             "volume_curvecc",
                                             "pan_curvecc",
                                             "pitch_curvecc",
                                             "cutoff_curvecc",
                                             "resonance_curvecc",
                                             "locc",
                                             "hicc",
                                             "set_cc",
                                             "amp_velcurve_",
                                             "eg1_time",
                                             "eg1_level",
                                             "eg1_pitch_oncc",
                                             "eg1_cutoff_oncc",
                                             "lfo1_pitch_oncc",
                                             "lfo1_cutoff_oncc",
                                             "lfo1_volume_oncc",
                                             "eg1_pitch_curvecc",
                                             "eg1_cutoff_curvecc",
                                             "lfo1_pitch_curvecc",
                                             "lfo1_cutoff_curvecc",
                                             "lfo1_volume_curvecc",
                                             "lfo2_pitch_oncc",
                                             "lfo2_pitch_curvecc",
                                             "ampeg_holdcc",
                                             "ampeg_decaycc"};
// Opcodes that change nothing a bank plays.
constexpr std::string_view kSilent[] = {"region_label", "group_label", "master_label",
                                        "global_label", "sw_label",    "default_path"};

std::string_view Alias(std::string_view name)
{
    static const std::map<std::string_view, std::string_view> aliases = {
        {"loopmode", "loop_mode"},
        {"loopstart", "loop_start"},
        {"loopend", "loop_end"},
        {"filtype", "fil_type"},
        {"pitch", "tune"},
        {"gain_cc", "volume_oncc"},
        {"gain_oncc", "volume_oncc"},
        {"tune_oncc", "pitch_oncc"},
        {"tune_curvecc", "pitch_curvecc"},
        {"ampeg_hold_oncc", "ampeg_holdcc"},
        {"ampeg_decay_oncc", "ampeg_decaycc"}};
    const auto at = aliases.find(name);
    return at == aliases.end() ? name : at->second;
}

template <std::size_t N> bool In(const std::string_view (&names)[N], std::string_view name)
{
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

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

// "label_cc7" and the like end in a controller: the name without it, and it.
std::optional<std::pair<std::string_view, int>> SplitController(std::string_view name)
{
    std::size_t digits = name.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1])))
        --digits;
    if (digits == name.size() || name.size() - digits > 3)
        return std::nullopt;
    int n = 0;
    std::from_chars(name.data() + digits, name.data() + name.size(), n);
    return std::pair{name.substr(0, digits), n};
}

void Apply(Values& v, std::string_view rawName, std::string_view value)
{
    if (rawName == "key") {
        if (const auto k = NoteNumber(value))
            v.number["lokey"] = v.number["hikey"] = v.number["pitch_keycenter"] = *k;
        else
            v.unknown.insert("key with a value that is not a number");
        return;
    }
    const std::string_view name = Alias(rawName);
    if (In(kWords, name)) {
        v.text[std::string(name)] = std::string(value);
        return;
    }
    if (In(kKeys, name) || In(kNumbers, name)) {
        std::optional<double> n;
        if (!In(kKeys, name))
            n = ParseNumber(value);
        else if (const auto key = NoteNumber(value))
            n = *key;
        if (n)
            v.number[std::string(name)] = *n;
        else
            v.unknown.insert(std::string(name) + " with a value that is not a number");
        return;
    }
    if (const auto split = SplitController(name)) {
        const std::string_view base = Alias(split->first);
        if (In(kControllers, base)) {
            if (const auto n = ParseNumber(value))
                v.byController[std::string(base)][split->second] = *n;
            return;
        }
        if (base.find("label") != std::string_view::npos)
            return;
        v.unknown.insert(std::string(base) + "N");
        return;
    }
    if (!In(kSilent, name) && name.substr(0, 5) != "hint_")
        v.unknown.insert(std::string(name));
}

// note_offset and octave_offset move the keys a region answers to, as
// sfizz moves them (the notes played stay): the key range unless it is the
// whole keyboard, the root (its default too) and the key switches, each held
// within the keyboard. amp_keycenter and fil_keycenter stay: they pivot on
// the note played. sw_default moves with the switches it names.
void OffsetKeys(Values& v)
{
    const double by = v.get("note_offset", 0) + 12 * v.get("octave_offset", 0);
    if (by == 0)
        return;
    const auto move = [&](const char* name, double otherwise) {
        v.number[name] = std::clamp(v.get(name, otherwise) + by, 0.0, 127.0);
    };
    if (v.get("lokey", 0) != 0 || v.get("hikey", 127) != 127) {
        move("lokey", 0);
        move("hikey", 127);
    }
    move("pitch_keycenter", 60);
    for (const char* name : {"sw_last", "sw_default", "sw_down", "sw_up", "sw_previous"})
        if (v.has(name))
            move(name, 0);
}

Values Read(const SfzRegion& region)
{
    Values v;
    for (const auto& [name, value] : region.opcodes)
        Apply(v, name, value);
    OffsetKeys(v);
    return v;
}

// --------------------------------------------------------- which regions play

// The key switch that is down when the instrument starts: sw_default, or
// else the lowest one the regions name.
std::optional<int> DefaultSwitch(const std::vector<Values>& regions)
{
    std::optional<int> lowest;
    for (const Values& v : regions) {
        if (v.has("sw_default"))
            return static_cast<int>(v.get("sw_default", 0));
        if (v.has("sw_last")) {
            const int k = static_cast<int>(v.get("sw_last", 0));
            lowest = lowest ? std::min(*lowest, k) : k;
        }
    }
    return lowest;
}

// Why a region is left out, by the stated rules; empty when it plays.
std::string LeftOut(const Values& v, std::optional<int> defaultSwitch)
{
    const std::string trigger = v.word("trigger", "attack");
    if (trigger == "release" || trigger == "release_key")
        return "release-trigger region: left out (a SoundFont plays nothing at note-off)";
    if (v.get("seq_length", 1) > 1 && v.get("seq_position", 1) != 1)
        return "round robin after the first: left out (the first of each round kept)";
    if (v.get("lorand", 0) > 0)
        return "random layer after the first: left out (the one from 0 kept)";
    if (v.has("sw_last") && defaultSwitch && v.get("sw_last", 0) != *defaultSwitch)
        return "key switch other than the default: left out (the default switch's regions kept)";
    for (const auto& [cc, lo] : v.controllers("locc")) {
        const double initial =
            v.controllers("set_cc").count(cc) ? v.controllers("set_cc").at(cc) : 0;
        const auto& hi = v.controllers("hicc");
        if (initial < lo || (hi.count(cc) && initial > hi.at(cc)))
            return "region for a controller position other than the initial: left out";
    }
    for (const auto& [cc, hi] : v.controllers("hicc")) {
        const double initial =
            v.controllers("set_cc").count(cc) ? v.controllers("set_cc").at(cc) : 0;
        if (initial > hi)
            return "region for a controller position other than the initial: left out";
    }
    const std::string sample = v.word("sample");
    if (sample.empty())
        return "region without a sample: left out";
    if (sample.find('*') != std::string::npos)
        return "generated sample (" + sample + "): left out (a bank holds recorded samples)";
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
    double volumeDb = 0; // made attenuation once the preset's share is known
};

class RegionMapper {
  public:
    RegionMapper(const Values& v, std::vector<Note>& notes) : v(v), notes(notes) {}

    Zone Map();

  private:
    void approximated(std::string what) { notes.push_back({Loss::Approximated, std::move(what)}); }
    void dropped(std::string what) { notes.push_back({Loss::Dropped, std::move(what)}); }
    void set(std::size_t gen, double value, double lo, double hi, const char* what);
    void mod(std::uint16_t source, std::size_t destination, double amount);
    void Ranges();
    void Pitch();
    void Amplitude();
    void KeyScaledTime(const char* name, std::size_t gen, std::size_t perKey, double scale);
    void VolumeEnvelope();
    void Filter();
    bool FlexEnvelope();
    bool RisingLine(const std::string& eg, bool pitch, bool filter);
    void ModulationEnvelope();
    void Lfos();
    void Controllers();
    void Conditions();

    const Values& v;
    std::vector<Note>& notes;
    Zone z;
};

// A generator, held within the range the format gives it; a value past it is
// noted, as players clamp it too.
void RegionMapper::set(std::size_t gen, double value, double lo, double hi, const char* what)
{
    const double held = std::clamp(std::round(value), lo, hi);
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
    const auto key = [&](const char* name, int otherwise) {
        return static_cast<std::uint8_t>(
            std::clamp(static_cast<int>(v.get(name, otherwise)), 0, 127));
    };
    z.keyLo = key("lokey", 0);
    z.keyHi = key("hikey", 127);
    z.velLo = key("lovel", 1) <= 1 ? 0 : key("lovel", 1);
    z.velHi = key("hivel", 127);
}

void RegionMapper::Pitch()
{
    set(kRootKey, v.get("pitch_keycenter", 60), 0, 127, "pitch_keycenter");
    const double cents = 100 * v.get("transpose", 0) + v.get("tune", 0);
    const double whole = std::trunc(cents / 100);
    if (whole != 0)
        set(kCoarseTune, whole, -120, 120, "transpose");
    if (cents - 100 * whole != 0)
        set(kFineTune, cents - 100 * whole, -99, 99, "tune");
    if (v.get("pitch_keytrack", 100) != 100)
        set(kScaleTuning, v.get("pitch_keytrack", 100), 0, 1200, "pitch_keytrack");
    const double up = v.get("bend_up", 200), down = v.get("bend_down", -200);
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
    const double amplitude = std::max(v.get("amplitude", 100), 0.0);
    z.volumeDb += v.get("volume", 0) + (amplitude > 0 ? 20 * std::log10(amplitude / 100) : -144.0);
    if (const double kt = v.get("amp_keytrack", 0); kt != 0) {
        // Linear in the key, as sfizz's dB per key: the modulator's amount
        // is not scaled as the generator is.
        mod(kLinearKeySource, kAttenuation, -1280 * kt);
        z.volumeDb -= kt * v.get("amp_keycenter", 60);
    }
    if (v.has("pan"))
        set(kPan, 5 * v.get("pan", 0), -500, 500, "pan");
    if (v.has("effect1"))
        set(kReverb, 10 * v.get("effect1", 0), 0, 1000, "effect1");
    if (v.has("effect2"))
        set(kChorus, 10 * v.get("effect2", 0), 0, 1000, "effect2");
    if (v.has("width") || v.has("position"))
        approximated("width and position: a stereo sample's channels stay to their sides");

    const double track = v.get("amp_veltrack", 100);
    const auto& curve = v.controllers("amp_velcurve_");
    if (track == 100 && curve.empty())
        return; // sfizz's default response is the format's default modulator
    double depth = 960 * std::max(track, 0.0) / 100;
    if (!curve.empty()) {
        // The curve through its point nearest the middle, as (v/127)^(A/480).
        auto at = curve.lower_bound(64);
        if (at == curve.end())
            --at;
        if (at->first > 0 && at->first < 127 && at->second > 0)
            depth = kVelocityCurveCentibels * std::log(at->second) / std::log(at->first / 127.0);
        approximated("amp_velcurve: as the format's concave curve through its point nearest "
                     "velocity 64");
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
void RegionMapper::KeyScaledTime(const char* name, std::size_t gen, std::size_t perKey,
                                 double scale)
{
    const double longest = gen == kVolEnvHold ? 5000 : 8000;
    const std::string cc = std::string(name) + "cc";
    double perKeySeconds = 0;
    for (const auto& [controller, seconds] : v.controllers(cc)) {
        if (controller == kSfzKeyController)
            perKeySeconds = seconds / 127;
        else
            dropped(cc + "N of a controller other than the key: no SoundFont generator carries it");
    }
    if (perKeySeconds == 0) {
        if (v.has(name))
            set(gen, Timecents(v.get(name, 0) / scale), -12000, longest, name);
        return;
    }
    const double atKey60 = std::max(v.get(name, 0) + 60 * perKeySeconds, 0.001);
    set(gen, Timecents(atKey60 / scale), -12000, longest, name);
    set(perKey, -1200 / std::log(2.0) * perKeySeconds / atKey60, -1200, 1200, cc.c_str());
    approximated(cc + "133: as the format's time per key, exact at key 60");
}

void RegionMapper::VolumeEnvelope()
{
    const auto time = [&](const char* name, std::size_t gen, double scale) {
        if (v.has(name))
            set(gen, Timecents(v.get(name, 0) / scale), -12000, 8000, name);
    };
    time("ampeg_delay", kVolEnvDelay, 1);
    time("ampeg_attack", kVolEnvAttack, 1);
    KeyScaledTime("ampeg_hold", kVolEnvHold, kKeyToVolEnvHold, 1);
    KeyScaledTime("ampeg_decay", kVolEnvDecay, kKeyToVolEnvDecay, kVolumeEnvelopeTimeScale);
    // sfizz's release is 1 ms unless given; FluidSynth's never under 16 ms.
    time("ampeg_release", kVolEnvRelease, kVolumeEnvelopeTimeScale);
    set(kVolEnvSustain, SustainCentibels(v.get("ampeg_sustain", 100)), 0, 1440, "ampeg_sustain");
}

// A lowpass, two poles as the format's; other kinds have no generator.
void RegionMapper::Filter()
{
    const std::string type = v.word("fil_type", "lpf_2p");
    if (!v.has("cutoff"))
        return;
    if (type != "lpf_2p" && type != "lpf_1p") {
        dropped("fil_type=" + type + ": a SoundFont's filter is a lowpass");
        return;
    }
    if (type == "lpf_1p")
        approximated("fil_type=lpf_1p: as the format's two-pole lowpass");
    double cents = AbsoluteCents(v.get("cutoff", 0));
    if (const double kt = v.get("fil_keytrack", 0); kt != 0) {
        mod(kLinearKeySource, kFilterFc, 128 * kt);
        cents -= kt * v.get("fil_keycenter", 60);
    }
    if (const double vt = v.get("fil_veltrack", 0); vt != 0)
        mod(kLinearVelocitySource, kFilterFc, vt * 128 / 127);
    set(kFilterFc, cents, 1500, 13500, "cutoff");
    const double q = std::max(v.get("resonance", 0) + kButterworthPeakDb, 0.0);
    set(kFilterQ, 10 * q, 0, 960, "resonance");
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
    const auto& times = v.controllers("eg1_time");
    const auto& levels = v.controllers("eg1_level");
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
                        level(top + 2) <= 1 && v.get("eg1_sustain", 0) == top + 2;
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
    set(kModEnvDelay, Timecents(time(0)), -12000, 5000, "eg1's delay");
    set(kModEnvAttack, Timecents(attack), -12000, 8000, "eg1's attack");
    set(kModEnvHold, Timecents(time(top + 1)), -12000, 5000, "eg1's hold");
    set(kModEnvDecay, Timecents(decay), -12000, 8000, "eg1's decay");
    set(kModEnvSustain, 1000 * (1 - sustain), 0, 1000, "eg1's sustain");
    if (released > 0)
        set(kModEnvRelease, Timecents(time(last) / released), -12000, 8000, "eg1's release");
    if (v.has("eg1_pitch"))
        set(kModEnvToPitch, v.get("eg1_pitch", 0), -12000, 12000, "eg1_pitch");
    if (v.has("eg1_cutoff") && v.has("cutoff"))
        set(kModEnvToFc, v.get("eg1_cutoff", 0), -12000, 12000, "eg1_cutoff");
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
bool RegionMapper::RisingLine(const std::string& eg, bool pitch, bool filter)
{
    const double attack = v.get(eg + "attack", 0);
    if (attack < kShapedAttack)
        return false;
    const double fcDepth = filter ? v.get("fileg_depth", 0) : 0;
    const double pitchDepth = pitch ? v.get("pitcheg_depth", 0) : 0;
    const auto gen = [&](std::size_t g) {
        const auto at = z.gens.find(static_cast<std::uint16_t>(g));
        return at == z.gens.end() ? 0 : at->second;
    };
    const double fc = gen(kFilterFc) + fcDepth;
    const double cents = 100.0 * gen(kCoarseTune) + gen(kFineTune) + pitchDepth;
    if ((filter && (fc < 1500 || fc > 13500)) || std::abs(cents) > 12000)
        return false;
    if (filter)
        set(kFilterFc, fc, 1500, 13500, "cutoff");
    if (pitch) {
        const double whole = std::trunc(cents / 100);
        set(kCoarseTune, whole, -120, 120, "transpose");
        set(kFineTune, cents - 100 * whole, -99, 99, "tune");
    }
    set(kModEnvHold, Timecents(v.get(eg + "delay", 0)), -12000, 5000, "delay");
    set(kModEnvDecay, Timecents(attack), -12000, 8000, "attack");
    set(kModEnvSustain, 1000, 0, 1000, "sustain");
    set(kModEnvRelease, 8000, -12000, 8000, "release");
    if (pitch)
        set(kModEnvToPitch, -pitchDepth, -12000, 12000, "pitcheg_depth");
    if (filter)
        set(kModEnvToFc, -fcDepth, -12000, 12000, "fileg_depth");
    approximated(eg + "release: held at full depth (the attack is the format's straight decay "
                      "turned over, whose release would go up)");
    return true;
}

// The format's one modulation envelope carries eg1 as the export writes it,
// or else pitcheg and fileg: when both are given, fileg's shape serves both
// depths.
void RegionMapper::ModulationEnvelope()
{
    const bool flex = FlexEnvelope();
    if (flex && (v.has("pitcheg_depth") || v.has("fileg_depth")))
        dropped("pitcheg or fileg beside eg1: a SoundFont has one modulation envelope, eg1's");
    if (flex)
        return;
    const bool pitch = v.get("pitcheg_depth", 0) != 0;
    const bool filter = v.get("fileg_depth", 0) != 0 && v.has("cutoff");
    if (!pitch && !filter)
        return;
    const std::string eg = filter ? "fileg_" : "pitcheg_";
    if (pitch && filter) {
        for (const std::string part : {"delay", "attack", "hold", "decay", "sustain", "release"})
            if (const double unset = part == "sustain" ? 100 : 0;
                v.get("pitcheg_" + part, unset) != v.get("fileg_" + part, unset))
                approximated("pitcheg and fileg of other shapes: both follow fileg's (a "
                             "SoundFont has one modulation envelope)");
    }
    const auto time = [&](const char* part, std::size_t gen, double scale) {
        if (v.has(eg + part))
            set(gen, Timecents(v.get(eg + part, 0) * scale), -12000, 8000, part);
    };
    // sfizz holds pitcheg and fileg at full depth unless a sustain is given.
    const double sustain = v.get(eg + "sustain", 100);
    if (sustain >= 100 && RisingLine(eg, pitch, filter))
        return;
    const double attack = v.get(eg + "attack", 0);
    if (v.has(eg + "delay") || attack > 0)
        set(kModEnvDelay, Timecents(v.get(eg + "delay", 0) + kModulationAttackDelay * attack),
            -12000, 5000, "delay");
    if (v.has(eg + "attack"))
        set(kModEnvAttack, Timecents((1 - kModulationAttackDelay) * attack), -12000, 8000,
            "attack");
    time("hold", kModEnvHold, 1);
    time("decay", kModEnvDecay, kModulationEnvelopeTimeScale);
    time("release", kModEnvRelease, kModulationEnvelopeTimeScale);
    if (attack >= kShapedAttack || v.get(eg + "release", 0) > 0 ||
        (v.get(eg + "decay", 0) > 0 && sustain < 100))
        approximated(eg + "attack, decay and release: the format's attack is convex and its fall "
                          "straight, sfizz's attack straight and its fall exponential; their "
                          "times scaled to the same mean depth");
    set(kModEnvSustain, 10 * (100 - sustain), 0, 1000, "sustain");
    if (pitch)
        set(kModEnvToPitch, v.get("pitcheg_depth", 0), -12000, 12000, "pitcheg_depth");
    if (filter)
        set(kModEnvToFc, v.get("fileg_depth", 0), -12000, 12000, "fileg_depth");
}

// The vibrato LFO carries pitchlfo, or the export's lfo2 (a triangle, as the
// format's vibrato is, where sfizz plays pitchlfo as a sine); the modulation
// LFO amplfo and fillfo, at amplfo's rate when both are given.
void RegionMapper::Lfos()
{
    const auto lfo = [&](const std::string& name, std::size_t freq, std::size_t delay) {
        if (v.has(name + "_freq"))
            set(freq, AbsoluteCents(v.get(name + "_freq", 0)), -16000, 4500, "an LFO's rate");
        if (v.has(name + "_delay"))
            set(delay, Timecents(v.get(name + "_delay", 0)), -12000, 5000, "an LFO's delay");
    };
    const bool pitchlfo =
        v.get("pitchlfo_depth", 0) != 0 || !v.controllers("pitchlfo_depthcc").empty();
    const bool lfo2 = v.get("lfo2_pitch", 0) != 0 || !v.controllers("lfo2_pitch_oncc").empty();
    if (pitchlfo) {
        lfo("pitchlfo", kVibLfoFreq, kVibLfoDelay);
        set(kVibLfoToPitch, v.get("pitchlfo_depth", 0), -12000, 12000, "pitchlfo_depth");
        if (lfo2)
            dropped("lfo2 beside pitchlfo: a SoundFont has one vibrato LFO, pitchlfo's");
    } else if (lfo2) {
        lfo("lfo2", kVibLfoFreq, kVibLfoDelay);
        set(kVibLfoToPitch, v.get("lfo2_pitch", 0), -12000, 12000, "lfo2_pitch");
    }
    const bool amp = v.get("amplfo_depth", 0) != 0;
    const bool fil = v.get("fillfo_depth", 0) != 0 && v.has("cutoff");
    if (amp && fil &&
        (v.get("amplfo_freq", 0) != v.get("fillfo_freq", 0) ||
         v.get("amplfo_delay", 0) != v.get("fillfo_delay", 0)))
        approximated("amplfo and fillfo at other rates: both at amplfo's (a SoundFont has one "
                     "modulation LFO)");
    if (!amp && !fil && (v.has("lfo1_pitch") || v.has("lfo1_cutoff") || v.has("lfo1_volume"))) {
        // The export's form of the modulation LFO.
        lfo("lfo1", kModLfoFreq, kModLfoDelay);
        set(kModLfoToPitch, v.get("lfo1_pitch", 0), -12000, 12000, "lfo1_pitch");
        if (v.has("cutoff"))
            set(kModLfoToFc, v.get("lfo1_cutoff", 0), -12000, 12000, "lfo1_cutoff");
        set(kModLfoToVolume, 10 * v.get("lfo1_volume", 0), -960, 960, "lfo1_volume");
        return;
    }
    if (v.has("lfo1_freq"))
        dropped("lfo1 beside amplfo or fillfo: a SoundFont has one modulation LFO, theirs");
    if (amp || fil)
        lfo(amp ? "amplfo" : "fillfo", kModLfoFreq, kModLfoDelay);
    if (amp)
        set(kModLfoToVolume, 10 * v.get("amplfo_depth", 0), -960, 960, "amplfo_depth");
    if (fil)
        set(kModLfoToFc, v.get("fillfo_depth", 0), -12000, 12000, "fillfo_depth");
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

// The controller opcodes a modulator carries, and the scale from the
// opcode's unit to the generator's: the export's table read backwards.
struct CcOpcode {
    const char* opcode;
    const char* curve;
    std::size_t destination;
    double scale;
};
constexpr CcOpcode kCcOpcodes[] = {
    {"volume_oncc", "volume_curvecc", kAttenuation, -10.0},
    {"pan_oncc", "pan_curvecc", kPan, 5.0},
    {"pitch_oncc", "pitch_curvecc", kFineTune, 1.0},
    {"cutoff_oncc", "cutoff_curvecc", kFilterFc, 1.0},
    {"resonance_oncc", "resonance_curvecc", kFilterQ, 10.0},
    {"pitchlfo_depthcc", nullptr, kVibLfoToPitch, 1.0},
    {"eg1_pitch_oncc", "eg1_pitch_curvecc", kModEnvToPitch, 1.0},
    {"eg1_cutoff_oncc", "eg1_cutoff_curvecc", kModEnvToFc, 1.0},
    {"lfo1_pitch_oncc", "lfo1_pitch_curvecc", kModLfoToPitch, 1.0},
    {"lfo1_cutoff_oncc", "lfo1_cutoff_curvecc", kModLfoToFc, 1.0},
    {"lfo1_volume_oncc", "lfo1_volume_curvecc", kModLfoToVolume, 10.0},
    {"lfo2_pitch_oncc", "lfo2_pitch_curvecc", kVibLfoToPitch, 1.0},
};

void RegionMapper::Controllers()
{
    for (const CcOpcode& op : kCcOpcodes) {
        for (const auto& [cc, amount] : v.controllers(op.opcode)) {
            const auto source = Source(cc);
            if (!source) {
                dropped(std::string(op.opcode) + "N of a controller no modulator names");
                continue;
            }
            const bool toFilter = op.destination == kFilterFc || op.destination == kFilterQ ||
                                  op.destination == kModEnvToFc || op.destination == kModLfoToFc;
            if (toFilter && !v.has("cutoff")) {
                dropped(std::string(op.opcode) + "N without a filter");
                continue;
            }
            int curve = 0;
            if (op.curve && v.controllers(op.curve).count(cc))
                curve = static_cast<int>(v.controllers(op.curve).at(cc));
            // sfizz's built-in curves 1 to 3: bipolar, falling, falling bipolar.
            if (curve < 0 || curve > 3) {
                approximated(std::string(op.curve) + "N of a user curve: as a straight line");
                curve = 0;
            }
            const std::uint16_t shape = static_cast<std::uint16_t>(
                (curve == 1 || curve == 3 ? 0x200 : 0) | (curve >= 2 ? 0x100 : 0));
            mod(static_cast<std::uint16_t>(*source | shape), op.destination, op.scale * amount);
        }
    }
    if (v.has("pitchlfo_depthchanaft"))
        mod(kPressureSource, kVibLfoToPitch, v.get("pitchlfo_depthchanaft", 0));
}

// Conditions a SoundFont cannot test, for regions that play.
void RegionMapper::Conditions()
{
    const std::string trigger = v.word("trigger", "attack");
    if (trigger == "first" || trigger == "legato")
        approximated("trigger=" + trigger + ": plays on every note");
    if (v.get("seq_length", 1) > 1)
        approximated("round robin: its first region plays every time");
    if (v.get("hirand", 1) < 1)
        approximated("random layer: the one from 0 plays every time");
    if (v.has("sw_down") || v.has("sw_up") || v.has("sw_previous"))
        approximated("sw_down, sw_up or sw_previous: plays whatever switch is down");
    if (v.has("rt_decay"))
        dropped("rt_decay: belongs to release-trigger regions");
    for (const std::string& name : v.unknown) {
        if (name.rfind("xf", 0) == 0)
            approximated(name + ": crossfade left out, the region plays at full level over its "
                                "whole range");
        else
            dropped(name + ": no SoundFont generator carries it");
    }
}

Zone RegionMapper::Map()
{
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
std::optional<Playback> PlayBack(const Values& v, const SampleFile& file, std::vector<Note>& notes)
{
    const double frames = file.audio.points;
    Playback p;
    p.offset = static_cast<std::uint32_t>(std::clamp(v.get("offset", 0), 0.0, frames));
    p.last = static_cast<std::uint32_t>(v.has("end") ? std::clamp(v.get("end", 0) + 1, 0.0, frames)
                                                     : frames);
    if (p.last <= p.offset) {
        notes.push_back({Loss::Dropped, "region whose end comes before its offset: left out"});
        return std::nullopt;
    }
    const bool fileLoops = file.loop.has_value();
    const std::string mode =
        v.word("loop_mode", fileLoops || v.has("loop_end") ? "loop_continuous" : "no_loop");
    p.first = p.offset;
    p.end = p.last;
    if (mode == "one_shot")
        notes.push_back({Loss::Approximated, "loop_mode=one_shot: played as no_loop, so a note "
                                             "ends at its release"});
    if (mode != "loop_continuous" && mode != "loop_sustain")
        return p;
    const double start = v.has("loop_start") ? v.get("loop_start", 0)
                         : fileLoops         ? file.loop->first
                                             : 0;
    const double end = v.has("loop_end") ? v.get("loop_end", 0) + 1
                       : fileLoops       ? file.loop->second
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

// The bank, region by region.
class Planner {
  public:
    Planner(const SfzFile& file, std::string_view name, const ReadSampleFile& read, bool compress)
        : m_file(file), m_name(name), m_read(read), m_compress(compress)
    {
    }
    ImportPlan Run();

  private:
    const SampleFile& File(const SfzRegion& region, const std::string& path);
    std::size_t Sample(const SfzRegion& region, const SampleKey& key, const Playback& p,
                       const SampleFile& file, int root);
    void AddRegion(const SfzRegion& region, const Values& v, std::vector<Note>& notes);
    void ExclusiveClasses();
    void Build();
    void BuildInstrument(double loudest);
    void DecodeStreamsBeside24Bits();
    std::string Report() const;

    const SfzFile& m_file;
    std::string m_name;
    const ReadSampleFile& m_read;
    bool m_compress = false;
    bool m_decodedStreams = false;
    ImportPlan m_plan;
    std::map<std::string, SampleFile> m_files;
    std::map<SampleKey, std::size_t> m_samples;
    std::vector<sf2::SampleHeader> m_headers;
    std::vector<Zone> m_zones;
    std::vector<std::pair<double, double>> m_groups; // per zone: group, off_by (-1: none)
    std::vector<std::pair<std::string, std::map<Note, std::size_t>>> m_notes; // per place
};

const SampleFile& Planner::File(const SfzRegion& region, const std::string& path)
{
    auto at = m_files.find(path);
    if (at == m_files.end())
        at = m_files.emplace(path, m_read(path, region.place)).first;
    return at->second;
}

std::size_t Planner::Sample(const SfzRegion& region, const SampleKey& key, const Playback& p,
                            const SampleFile& file, int root)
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
    const std::string path = v.word("sample");
    const SampleFile& file = File(region, path);
    const auto p = PlayBack(v, file, notes);
    if (!p)
        return;
    Zone z = RegionMapper(v, notes).Map();
    SetOffset(z, kStartOffset, kStartCoarse, std::int64_t{p->offset} - p->first);
    SetOffset(z, kEndOffset, kEndCoarse, std::int64_t{p->last} - p->end);
    if (p->mode)
        z.gens[kSampleModes] = p->mode;
    const std::uint16_t channels = file.audio.channels;
    for (std::uint16_t c = 0; c < channels; ++c) {
        Zone zone = z;
        const SampleKey key{path, c, p->first, p->end};
        zone.sample = Sample(region, key, *p, file, z.gens[kRootKey]);
        const sf2::SampleHeader& h = m_headers[zone.sample];
        if (p->mode) {
            SetOffset(zone, kLoopStartOffset, kLoopStartCoarse,
                      std::int64_t{p->loopStart} - key.first - h.loopStart);
            SetOffset(zone, kLoopEndOffset, kLoopEndCoarse,
                      std::int64_t{p->loopEnd} - key.first - h.loopEnd);
        }
        if (channels == 2) {
            const double pan = v.get("pan", 0);
            zone.gens[kPan] = static_cast<std::int32_t>(
                std::clamp(5 * pan + (c == 0 ? -500 : 500), -500.0, 500.0));
            if (pan != 0 && c == 0)
                notes.push_back({Loss::Approximated, "pan of a stereo sample: both channels "
                                                     "moved by it, the far one held at its side"});
        }
        if (c == 1) {
            const std::size_t left = m_zones.back().sample;
            m_headers[left].sampleLink = static_cast<std::uint16_t>(zone.sample);
            m_headers[zone.sample].sampleLink = static_cast<std::uint16_t>(left);
        }
        m_zones.push_back(std::move(zone));
        m_groups.emplace_back(v.get("group", 0), v.get("off_by", -1));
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
            m_plan.read[w] = m_files.at(m_plan.parsed.waveforms[w].path).audio;
            m_plan.read[w].channel = channel;
        }
    m_plan.keepsStreams = false;
    m_decodedStreams = true;
}

std::string Planner::Report() const
{
    std::string out = "SFZ import of " + m_name + ": " +
                      Plural(m_plan.regions, "region", "regions") + ", " +
                      Plural(m_plan.regions - m_plan.leftOut, "played", "played") + ", " +
                      Plural(m_plan.parsed.waveforms.size(), "sample", "samples") + ".\n";
    if (m_notes.empty())
        out += "Clean: every region is carried exactly, as FluidSynth plays SoundFonts.\n";
    if (m_decodedStreams)
        out += "Its Ogg Vorbis samples are decoded: a bank cannot hold compressed samples beside "
               "24-bit ones (c -z compresses them all).\n";
    else
        out += Plural(m_notes.size(), "region", "regions") + " not carried exactly (" +
               std::to_string(m_plan.leftOut) +
               " left out); each is listed below by its place with the reason. Regions not "
               "listed are carried exactly.\n";
    for (const auto& [place, notes] : m_notes) {
        out += "\n" + place + "\n";
        for (const auto& [note, count] : notes)
            out += std::string(note.loss == Loss::Dropped ? "  dropped: " : "  approximated: ") +
                   note.what + (count > 1 ? " (" + std::to_string(count) + " times)" : "") + "\n";
    }
    return out;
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
        std::map<Note, std::size_t> counted;
        for (const Note& n : notes)
            ++counted[n];
        m_notes.emplace_back(region.place.file + ":" + std::to_string(region.place.line),
                             std::move(counted));
    }
    if (m_zones.empty())
        throw std::runtime_error(m_file.regions.empty() ? "the file has no regions"
                                                        : "no region of the file can be played "
                                                          "(see the report for why)");
    if (m_headers.size() > 0xFFFF || m_zones.size() > 0xFFFE)
        throw std::runtime_error("more regions than a bank can hold");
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

std::string ImportReportName(std::string_view name)
{
    return std::string(name) + "-import.txt";
}

} // namespace veldran::sfz
