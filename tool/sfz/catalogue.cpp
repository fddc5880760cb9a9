/*
 * Holds one table of every SFZ opcode, indexed by its Op value, and turns names read from a file
 * back into an Op with an optional trailing number. A compile-time check makes sure kOpcodes lists
 * each enumerator in order, so Spec and Name can index it directly. FindOpcode first lowers the
 * name's case and tries the plain names and their aliases. Failing that, it treats hint_ and
 * _label names as labels, then splits off trailing digits and tries the numbered families, and
 * finally rewrites X_cc to X_oncc. The two lookup maps are built once, on first use, from kOpcodes
 * and the two alias tables, and are only read after that. CcTargets exposes a fixed table that
 * pairs each controller opcode with the value it shifts and the generator that carries it.
 */
#include "sfz/catalogue.h"

#include <algorithm>
#include <charconv>
#include <span>
#include <unordered_map>

namespace veldran::sfz {

// Defaults and bounds as sfizz has them (its opcode pages); a value past a
// bound is held at it, as sfizz holds it.
constexpr OpcodeSpec kOpcodes[kOpcodeCount] = {
    {Op::kSample, "sample", OpKind::Word},
    {Op::kKey, "key", OpKind::Note},
    {Op::kLokey, "lokey", OpKind::Note, false, 0, 0, 127},
    {Op::kHikey, "hikey", OpKind::Note, false, 127, 0, 127},
    {Op::kLovel, "lovel", OpKind::Number, false, 0, 0, 127},
    {Op::kHivel, "hivel", OpKind::Number, false, 127, 0, 127},
    {Op::kTrigger, "trigger", OpKind::Word},
    {Op::kSeqLength, "seq_length", OpKind::Number, false, 1, 1, 100},
    {Op::kSeqPosition, "seq_position", OpKind::Number, false, 1, 1, 100},
    {Op::kLorand, "lorand", OpKind::Number, false, 0, 0, 1},
    {Op::kHirand, "hirand", OpKind::Number, false, 1, 0, 1},
    {Op::kSwLast, "sw_last", OpKind::Note, false, 0, 0, 127},
    {Op::kSwDefault, "sw_default", OpKind::Note, false, 0, 0, 127},
    {Op::kSwLokey, "sw_lokey", OpKind::Note, false, 0, 0, 127},
    {Op::kSwHikey, "sw_hikey", OpKind::Note, false, 127, 0, 127},
    {Op::kSwDown, "sw_down", OpKind::Note, false, 0, 0, 127},
    {Op::kSwUp, "sw_up", OpKind::Note, false, 0, 0, 127},
    {Op::kSwPrevious, "sw_previous", OpKind::Note, false, 0, 0, 127},
    {Op::kLocc, "locc", OpKind::Number, true, 0, 0, 127},
    {Op::kHicc, "hicc", OpKind::Number, true, 127, 0, 127},
    {Op::kLohdcc, "lohdcc", OpKind::Number, true, 0, 0, 1},
    {Op::kHihdcc, "hihdcc", OpKind::Number, true, 1, 0, 1},
    {Op::kGroup, "group", OpKind::Number},
    {Op::kOffBy, "off_by", OpKind::Number},
    {Op::kRtDecay, "rt_decay", OpKind::Number, false, 0, 0, 200},
    {Op::kNoteOffset, "note_offset", OpKind::Number, false, 0, -127, 127},
    {Op::kOctaveOffset, "octave_offset", OpKind::Number, false, 0, -10, 10},
    {Op::kSetCc, "set_cc", OpKind::Number, true, 0, 0, 127},
    {Op::kSetHdcc, "set_hdcc", OpKind::Number, true, 0, 0, 1},
    {Op::kOffset, "offset", OpKind::Number, false, 0, 0, kUnbounded},
    {Op::kOffsetOncc, "offset_oncc", OpKind::Number, true},
    {Op::kEnd, "end", OpKind::Number},
    {Op::kLoopMode, "loop_mode", OpKind::Word},
    {Op::kLoopStart, "loop_start", OpKind::Number, false, 0, 0, kUnbounded},
    {Op::kLoopEnd, "loop_end", OpKind::Number, false, 0, 0, kUnbounded},
    {Op::kPitchKeycenter, "pitch_keycenter", OpKind::Note, false, 60, 0, 127},
    {Op::kTranspose, "transpose", OpKind::Number, false, 0, -127, 127},
    {Op::kTune, "tune", OpKind::Number},
    {Op::kPitchKeytrack, "pitch_keytrack", OpKind::Number, false, 100, -1200, 1200},
    {Op::kBendUp, "bend_up", OpKind::Number, false, 200},
    {Op::kBendDown, "bend_down", OpKind::Number, false, -200},
    {Op::kVolume, "volume", OpKind::Number, false, 0, -144, 48},
    {Op::kAmplitude, "amplitude", OpKind::Number, false, 100, 0, 100},
    {Op::kAmplitudeOncc, "amplitude_oncc", OpKind::Number, true},
    {Op::kPan, "pan", OpKind::Number, false, 0, -100, 100},
    {Op::kWidth, "width", OpKind::Number, false, 100, -100, 100},
    {Op::kWidthOncc, "width_oncc", OpKind::Number, true},
    {Op::kPosition, "position", OpKind::Number, false, 0, -100, 100},
    {Op::kPositionOncc, "position_oncc", OpKind::Number, true},
    {Op::kEffect1, "effect1", OpKind::Number, false, 0, 0, 100},
    {Op::kEffect2, "effect2", OpKind::Number, false, 0, 0, 100},
    {Op::kAmpVeltrack, "amp_veltrack", OpKind::Number, false, 100, -100, 100},
    {Op::kAmpVelcurve, "amp_velcurve_", OpKind::Number, true, 0, 0, 1},
    {Op::kAmpKeytrack, "amp_keytrack", OpKind::Number, false, 0, -96, 12},
    {Op::kAmpKeycenter, "amp_keycenter", OpKind::Note, false, 60, 0, 127},
    {Op::kXfinLovel, "xfin_lovel", OpKind::Number, false, 0, 0, 127},
    {Op::kXfinHivel, "xfin_hivel", OpKind::Number, false, 0, 0, 127},
    {Op::kXfoutLovel, "xfout_lovel", OpKind::Number, false, 127, 0, 127},
    {Op::kXfoutHivel, "xfout_hivel", OpKind::Number, false, 127, 0, 127},
    {Op::kXfinLokey, "xfin_lokey", OpKind::Note, false, 0, 0, 127},
    {Op::kXfinHikey, "xfin_hikey", OpKind::Note, false, 0, 0, 127},
    {Op::kXfoutLokey, "xfout_lokey", OpKind::Note, false, 127, 0, 127},
    {Op::kXfoutHikey, "xfout_hikey", OpKind::Note, false, 127, 0, 127},
    {Op::kXfinLocc, "xfin_locc", OpKind::Number, true, 0, 0, 127},
    {Op::kXfinHicc, "xfin_hicc", OpKind::Number, true, 0, 0, 127},
    {Op::kXfoutLocc, "xfout_locc", OpKind::Number, true, 127, 0, 127},
    {Op::kXfoutHicc, "xfout_hicc", OpKind::Number, true, 127, 0, 127},
    {Op::kXfVelcurve, "xf_velcurve", OpKind::Word},
    {Op::kXfKeycurve, "xf_keycurve", OpKind::Word},
    {Op::kXfCccurve, "xf_cccurve", OpKind::Word},
    {Op::kAmpegDelay, "ampeg_delay", OpKind::Number, false, 0, 0, 100},
    {Op::kAmpegAttack, "ampeg_attack", OpKind::Number, false, 0, 0, 100},
    {Op::kAmpegHold, "ampeg_hold", OpKind::Number, false, 0, 0, 100},
    {Op::kAmpegDecay, "ampeg_decay", OpKind::Number, false, 0, 0, 100},
    {Op::kAmpegSustain, "ampeg_sustain", OpKind::Number, false, 100, 0, 100},
    {Op::kAmpegRelease, "ampeg_release", OpKind::Number, false, 0, 0, 100},
    {Op::kAmpegDelayOncc, "ampeg_delay_oncc", OpKind::Number, true, 0, -100, 100},
    {Op::kAmpegAttackOncc, "ampeg_attack_oncc", OpKind::Number, true, 0, -100, 100},
    {Op::kAmpegHoldOncc, "ampeg_hold_oncc", OpKind::Number, true, 0, -100, 100},
    {Op::kAmpegDecayOncc, "ampeg_decay_oncc", OpKind::Number, true, 0, -100, 100},
    {Op::kAmpegSustainOncc, "ampeg_sustain_oncc", OpKind::Number, true, 0, -100, 100},
    {Op::kAmpegReleaseOncc, "ampeg_release_oncc", OpKind::Number, true, 0, -100, 100},
    {Op::kAmpegVel2Delay, "ampeg_vel2delay", OpKind::Number, false, 0, -100, 100},
    {Op::kAmpegVel2Attack, "ampeg_vel2attack", OpKind::Number, false, 0, -100, 100},
    {Op::kAmpegVel2Hold, "ampeg_vel2hold", OpKind::Number, false, 0, -100, 100},
    {Op::kAmpegVel2Decay, "ampeg_vel2decay", OpKind::Number, false, 0, -100, 100},
    {Op::kAmpegVel2Release, "ampeg_vel2release", OpKind::Number, false, 0, -100, 100},
    {Op::kFilType, "fil_type", OpKind::Word},
    {Op::kCutoff, "cutoff", OpKind::Number, false, 0, 0, kUnbounded},
    {Op::kResonance, "resonance", OpKind::Number},
    {Op::kFilKeytrack, "fil_keytrack", OpKind::Number, false, 0, 0, 1200},
    {Op::kFilKeycenter, "fil_keycenter", OpKind::Note, false, 60, 0, 127},
    {Op::kFilVeltrack, "fil_veltrack", OpKind::Number, false, 0, -9600, 9600},
    {Op::kPitchegDelay, "pitcheg_delay", OpKind::Number, false, 0, 0, 100},
    {Op::kPitchegAttack, "pitcheg_attack", OpKind::Number, false, 0, 0, 100},
    {Op::kPitchegHold, "pitcheg_hold", OpKind::Number, false, 0, 0, 100},
    {Op::kPitchegDecay, "pitcheg_decay", OpKind::Number, false, 0, 0, 100},
    {Op::kPitchegSustain, "pitcheg_sustain", OpKind::Number, false, 100, 0, 100},
    {Op::kPitchegRelease, "pitcheg_release", OpKind::Number, false, 0, 0, 100},
    {Op::kPitchegDepth, "pitcheg_depth", OpKind::Number, false, 0, -12000, 12000},
    {Op::kFilegDelay, "fileg_delay", OpKind::Number, false, 0, 0, 100},
    {Op::kFilegAttack, "fileg_attack", OpKind::Number, false, 0, 0, 100},
    {Op::kFilegHold, "fileg_hold", OpKind::Number, false, 0, 0, 100},
    {Op::kFilegDecay, "fileg_decay", OpKind::Number, false, 0, 0, 100},
    {Op::kFilegSustain, "fileg_sustain", OpKind::Number, false, 100, 0, 100},
    {Op::kFilegRelease, "fileg_release", OpKind::Number, false, 0, 0, 100},
    {Op::kFilegDepth, "fileg_depth", OpKind::Number, false, 0, -12000, 12000},
    {Op::kPitchlfoFreq, "pitchlfo_freq", OpKind::Number, false, 0, 0, 100},
    {Op::kPitchlfoDelay, "pitchlfo_delay", OpKind::Number, false, 0, 0, 100},
    {Op::kPitchlfoDepth, "pitchlfo_depth", OpKind::Number, false, 0, -1200, 1200},
    {Op::kPitchlfoDepthchanaft, "pitchlfo_depthchanaft", OpKind::Number, false, 0, -1200, 1200},
    {Op::kFillfoFreq, "fillfo_freq", OpKind::Number, false, 0, 0, 100},
    {Op::kFillfoDelay, "fillfo_delay", OpKind::Number, false, 0, 0, 100},
    {Op::kFillfoDepth, "fillfo_depth", OpKind::Number, false, 0, -1200, 1200},
    {Op::kAmplfoFreq, "amplfo_freq", OpKind::Number, false, 0, 0, 100},
    {Op::kAmplfoDelay, "amplfo_delay", OpKind::Number, false, 0, 0, 100},
    {Op::kAmplfoDepth, "amplfo_depth", OpKind::Number, false, 0, -10, 10},
    {Op::kEg1Time, "eg1_time", OpKind::Number, true, 0, 0, kUnbounded},
    {Op::kEg1Level, "eg1_level", OpKind::Number, true, 0, -1, 1},
    {Op::kEg1Sustain, "eg1_sustain", OpKind::Number},
    {Op::kEg1Pitch, "eg1_pitch", OpKind::Number},
    {Op::kEg1Cutoff, "eg1_cutoff", OpKind::Number},
    {Op::kLfo1Freq, "lfo1_freq", OpKind::Number},
    {Op::kLfo1Delay, "lfo1_delay", OpKind::Number, false, 0, 0, kUnbounded},
    {Op::kLfo1Pitch, "lfo1_pitch", OpKind::Number},
    {Op::kLfo1Cutoff, "lfo1_cutoff", OpKind::Number},
    {Op::kLfo1Volume, "lfo1_volume", OpKind::Number},
    {Op::kLfo2Freq, "lfo2_freq", OpKind::Number},
    {Op::kLfo2Delay, "lfo2_delay", OpKind::Number, false, 0, 0, kUnbounded},
    {Op::kLfo2Pitch, "lfo2_pitch", OpKind::Number},
    {Op::kVolumeOncc, "volume_oncc", OpKind::Number, true},
    {Op::kVolumeCurvecc, "volume_curvecc", OpKind::Number, true},
    {Op::kPanOncc, "pan_oncc", OpKind::Number, true},
    {Op::kPanCurvecc, "pan_curvecc", OpKind::Number, true},
    {Op::kPitchOncc, "pitch_oncc", OpKind::Number, true},
    {Op::kPitchCurvecc, "pitch_curvecc", OpKind::Number, true},
    {Op::kCutoffOncc, "cutoff_oncc", OpKind::Number, true},
    {Op::kCutoffCurvecc, "cutoff_curvecc", OpKind::Number, true},
    {Op::kResonanceOncc, "resonance_oncc", OpKind::Number, true},
    {Op::kResonanceCurvecc, "resonance_curvecc", OpKind::Number, true},
    {Op::kPitchlfoDepthOncc, "pitchlfo_depth_oncc", OpKind::Number, true},
    {Op::kEg1PitchOncc, "eg1_pitch_oncc", OpKind::Number, true},
    {Op::kEg1PitchCurvecc, "eg1_pitch_curvecc", OpKind::Number, true},
    {Op::kEg1CutoffOncc, "eg1_cutoff_oncc", OpKind::Number, true},
    {Op::kEg1CutoffCurvecc, "eg1_cutoff_curvecc", OpKind::Number, true},
    {Op::kLfo1PitchOncc, "lfo1_pitch_oncc", OpKind::Number, true},
    {Op::kLfo1PitchCurvecc, "lfo1_pitch_curvecc", OpKind::Number, true},
    {Op::kLfo1CutoffOncc, "lfo1_cutoff_oncc", OpKind::Number, true},
    {Op::kLfo1CutoffCurvecc, "lfo1_cutoff_curvecc", OpKind::Number, true},
    {Op::kLfo1VolumeOncc, "lfo1_volume_oncc", OpKind::Number, true},
    {Op::kLfo1VolumeCurvecc, "lfo1_volume_curvecc", OpKind::Number, true},
    {Op::kLfo2PitchOncc, "lfo2_pitch_oncc", OpKind::Number, true},
    {Op::kLfo2PitchCurvecc, "lfo2_pitch_curvecc", OpKind::Number, true},
    {Op::kDefaultPath, "default_path", OpKind::Ignored},
    {Op::kLabel, "label", OpKind::Ignored},
    {Op::kLabelCc, "label_cc", OpKind::Ignored, true},
};

namespace {

// Runs at compile time over all kOpcodeCount slots. It returns false if an entry is out of order,
// or if a slot was left out: the array value-initializes a missing slot to Op::kSample with an
// empty name, which fails for every index but 0 and fails the name test at index 0.
constexpr bool InEnumeratorOrder()
{
    for (std::size_t i = 0; i < kOpcodeCount; ++i)
        if (kOpcodes[i].op != static_cast<Op>(i) || kOpcodes[i].name.empty())
            return false;
    return true;
}
// Makes a misordered or missing entry a build error, so Spec(op) can index kOpcodes by the
// enumerator's value without searching.
static_assert(InEnumeratorOrder(), "kOpcodes must list every Op in the enumeration's order");

// sfizz's other spellings (its OpcodeCleanup): plain names, then the
// numbered families' part before N.
struct Alias {
    // Lower case, because FindOpcode compares only lowered text. For the family table this is the
    // part before the number.
    std::string_view alias;
    Op op;
};
// Whole names with no number. They join the plain map, so "LoopMode" lowered to "loopmode" finds
// Op::kLoopMode.
constexpr Alias kAliases[] = {
    {"pitch", Op::kTune},          {"gain", Op::kVolume},           {"loopmode", Op::kLoopMode},
    {"loopstart", Op::kLoopStart}, {"loopend", Op::kLoopEnd},       {"offby", Op::kOffBy},
    {"bendup", Op::kBendUp},       {"benddown", Op::kBendDown},     {"filtype", Op::kFilType},
    {"fil1_type", Op::kFilType},   {"polyphony_group", Op::kGroup},
};
// Family prefixes without their number. FindOpcode strips the trailing digits before looking here,
// so "gain_oncc7" splits into "gain_oncc" and 7 and lands on Op::kVolumeOncc with number 7.
constexpr Alias kFamilyAliases[] = {
    {"gain_oncc", Op::kVolumeOncc},
    {"tune_oncc", Op::kPitchOncc},
    {"tune_curvecc", Op::kPitchCurvecc},
    {"pitchlfo_depthcc", Op::kPitchlfoDepthOncc},
    {"ampeg_delaycc", Op::kAmpegDelayOncc},
    {"ampeg_attackcc", Op::kAmpegAttackOncc},
    {"ampeg_holdcc", Op::kAmpegHoldOncc},
    {"ampeg_decaycc", Op::kAmpegDecayOncc},
    {"ampeg_sustaincc", Op::kAmpegSustainOncc},
    {"ampeg_releasecc", Op::kAmpegReleaseOncc},
    {"set_realcc", Op::kSetHdcc},
    {"lorealcc", Op::kLohdcc},
    {"hirealcc", Op::kHihdcc},
};

using NameMap = std::unordered_map<std::string_view, Op>;

// Plain names, and the numbered families' names, each with their aliases.
const NameMap& Names(bool numbered)
{
    // Builds one map from the kOpcodes entries whose numbered flag matches, then adds the matching
    // alias table. emplace keeps the first entry for a key, so if an alias repeated an opcode's
    // own name, the opcode's entry would stand.
    static const auto build = [](bool wanted) {
        NameMap names;
        for (const OpcodeSpec& spec : kOpcodes)
            if (spec.numbered == wanted)
                names.emplace(spec.name, spec.op);
        // The plain map gets kAliases and the family map gets kFamilyAliases. The arrays differ in
        // length and so in type, which is why each is wrapped in a span before the conditional
        // chooses one.
        for (const Alias& a :
             wanted ? std::span<const Alias>(kFamilyAliases) : std::span<const Alias>(kAliases))
            names.emplace(a.alias, a.op);
        return names;
    };
    // Both maps are made together on the first call, whichever one is asked for. A function-local
    // static is initialized once even across threads, and afterwards each call returns a reference
    // to a map that is never changed.
    static const NameMap plain = build(false), families = build(true);
    return numbered ? families : plain;
}

// Gives callers an empty optional for an unknown name instead of an iterator to compare against
// end.
std::optional<Op> Find(const NameMap& names, std::string_view name)
{
    const auto at = names.find(name);
    return at == names.end() ? std::nullopt : std::optional(at->second);
}

} // namespace

// Appends the decimal number to the family's name with no separator: Op::kSetCc and 64 give
// "set_cc64". A negative number keeps its minus sign.
std::string Name(Op op, int number)
{
    return std::string(Name(op)) + std::to_string(number);
}

std::optional<OpcodeName> FindOpcode(std::string_view raw)
{
    // Holds the lowered copy. The empty name and any name longer than 64 bytes are refused before
    // copying, so the transform never writes past the buffer.
    char buffer[64];
    if (raw.empty() || raw.size() > sizeof buffer)
        return std::nullopt;
    // Lowers ASCII capitals only. Every other byte, including bytes outside ASCII, passes through
    // unchanged, to match the lower-case names in the tables.
    std::transform(raw.begin(), raw.end(), buffer, [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    std::string_view name(buffer, raw.size());
    // The whole name is tried first, so a plain opcode whose name ends in a digit, such as
    // "effect2", is found here and never split into "effect" and 2.
    if (const auto op = Find(Names(false), name))
        return OpcodeName{*op};
    // Any name with a hint_ prefix or _label suffix that was not matched above becomes Op::kLabel
    // with number -1. Such names are then read and let be rather than treated as unknown.
    if (name.starts_with("hint_") || name.ends_with("_label"))
        return OpcodeName{Op::kLabel};
    // Walks back over trailing ASCII digits; digits ends as the length of the part before them.
    // For "eg1_time3" it stops at 8, leaving the family "eg1_time" and the digit "3".
    std::size_t digits = name.size();
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9')
        --digits;
    // Refuses a name with no trailing digits, a name made only of digits, and a name whose number
    // has more than four digits. A number of four digits or fewer fits an int, so the parse below
    // cannot overflow.
    if (digits == name.size() || digits == 0 || name.size() - digits > 4)
        return std::nullopt;
    int number = 0;
    // The range holds only digits, at least one of them, so the parse succeeds and its result
    // struct is not needed. Leading zeros are accepted: a suffix "007" reads as 7.
    std::from_chars(name.data() + digits, name.data() + name.size(), number);
    // A view into buffer, which lives until the function returns, so it stays valid for both
    // lookups below.
    std::string_view family = name.substr(0, digits);
    // A known family gives the opcode with its number: "volume_oncc7" gives Op::kVolumeOncc and 7,
    // and "ampeg_holdcc133" gives Op::kAmpegHoldOncc and 133 through its alias.
    if (const auto op = Find(Names(true), family))
        return OpcodeName{*op, number};
    // sfizz reads X_ccN as X_onccN.
    if (!family.ends_with("_cc"))
        return std::nullopt;
    // Drops the trailing "cc" but keeps the underscore, then appends "oncc". For "tune_cc41", the
    // family "tune_cc" becomes "tune_" and then "tune_oncc", which the family aliases map to
    // Op::kPitchOncc with number 41. An owned string is needed because the result is no longer a
    // piece of the buffer.
    std::string oncc(family.substr(0, family.size() - 2));
    oncc += "oncc";
    // Only the numbered map is searched, since the number was already split off and the rewritten
    // name is always a family prefix.
    if (const auto op = Find(Names(true), oncc))
        return OpcodeName{*op, number};
    // A _cc name whose _oncc form is also unknown yields nothing, like any other unknown name.
    return std::nullopt;
}

// Volume in dB is attenuation in centibels the other way; pan in percent is
// 5 generator units; pitch and cutoff in cents are the generators' own.
constexpr CcTarget kCcTargetTable[] = {
    {Op::kVolumeOncc, Op::kVolumeCurvecc, Op::kVolume, kAttenuation, -10.0},
    {Op::kPanOncc, Op::kPanCurvecc, Op::kPan, kPan, 5.0},
    {Op::kPitchOncc, Op::kPitchCurvecc, Op::kTune, kFineTune, 1.0},
    {Op::kPitchOncc, Op::kPitchCurvecc, Op::kTune, kCoarseTune, 0.01},
    {Op::kCutoffOncc, Op::kCutoffCurvecc, Op::kCutoff, kFilterFc, 1.0},
    {Op::kResonanceOncc, Op::kResonanceCurvecc, Op::kResonance, kFilterQ, 10.0},
    {Op::kLfo2PitchOncc, Op::kLfo2PitchCurvecc, Op::kLfo2Pitch, kVibLfoToPitch, 1.0},
    {Op::kPitchlfoDepthOncc, Op::kCount, Op::kPitchlfoDepth, kVibLfoToPitch, 1.0},
    {Op::kEg1PitchOncc, Op::kEg1PitchCurvecc, Op::kEg1Pitch, kModEnvToPitch, 1.0},
    {Op::kEg1CutoffOncc, Op::kEg1CutoffCurvecc, Op::kEg1Cutoff, kModEnvToFc, 1.0},
    {Op::kLfo1PitchOncc, Op::kLfo1PitchCurvecc, Op::kLfo1Pitch, kModLfoToPitch, 1.0},
    {Op::kLfo1CutoffOncc, Op::kLfo1CutoffCurvecc, Op::kLfo1Cutoff, kModLfoToFc, 1.0},
    {Op::kLfo1VolumeOncc, Op::kLfo1VolumeCurvecc, Op::kLfo1Volume, kModLfoToVolume, 10.0},
    // No generator: taken at the controller's starting value.
    {Op::kAmplitudeOncc, Op::kCount, Op::kAmplitude, kNoGenerator, 1.0},
    {Op::kWidthOncc, Op::kCount, Op::kWidth, kNoGenerator, 1.0},
    {Op::kPositionOncc, Op::kCount, Op::kPosition, kNoGenerator, 1.0},
    {Op::kOffsetOncc, Op::kCount, Op::kOffset, kNoGenerator, 1.0},
    {Op::kAmpegDelayOncc, Op::kCount, Op::kAmpegDelay, kNoGenerator, 1.0},
    {Op::kAmpegAttackOncc, Op::kCount, Op::kAmpegAttack, kNoGenerator, 1.0},
    {Op::kAmpegHoldOncc, Op::kCount, Op::kAmpegHold, kNoGenerator, 1.0},
    {Op::kAmpegDecayOncc, Op::kCount, Op::kAmpegDecay, kNoGenerator, 1.0},
    {Op::kAmpegSustainOncc, Op::kCount, Op::kAmpegSustain, kNoGenerator, 1.0},
    {Op::kAmpegReleaseOncc, Op::kCount, Op::kAmpegRelease, kNoGenerator, 1.0},
};
// Row order matters, because each direction takes the first matching row. On import,
// Op::kPitchOncc resolves to kFineTune at 1.0 per unit, not the later kCoarseTune row at 0.01. On
// export, kVibLfoToPitch is written as lfo2_pitch_oncc rather than pitchlfo_depth_oncc. With
// perUnit -10.0, a volume_oncc of 6 gives -60 generator units, and pan_oncc 50 gives 250. Rows
// whose curve is Op::kCount have no X_curvecc opcode.
std::span<const CcTarget> CcTargets()
{
    // Returns a view of the static array, which lives for the whole program, so the span never
    // dangles.
    return kCcTargetTable;
}

} // namespace veldran::sfz
