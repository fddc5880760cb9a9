#pragma once

// The SFZ opcodes both directions speak, each named once: an enumeration
// and one table of name, kind, default and bounds as sfizz documents them,
// the numbered families (volume_oncc7, eg1_time3, set_cc64) among them;
// the other spellings sfizz accepts; and the controller opcodes with the
// generator a modulator of theirs moves, read one way by the export and
// the other by the import. To add an opcode, add it to `Op` and to
// kOpcodes, in the same place.

#include "sfz/units.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace veldran::sfz {

enum class Op : std::uint8_t {
    // Which notes a region answers, and when.
    kSample,
    kKey,
    kLokey,
    kHikey,
    kLovel,
    kHivel,
    kTrigger,
    kSeqLength,
    kSeqPosition,
    kLorand,
    kHirand,
    kSwLast,
    kSwDefault,
    kSwLokey,
    kSwHikey,
    kSwDown,
    kSwUp,
    kSwPrevious,
    kLocc,
    kHicc,
    kLohdcc,
    kHihdcc,
    kGroup,
    kOffBy,
    kRtDecay,
    kNoteOffset,
    kOctaveOffset,
    kSetCc,
    kSetHdcc,
    // The sample's points.
    kOffset,
    kOffsetOncc,
    kEnd,
    kLoopMode,
    kLoopStart,
    kLoopEnd,
    // Pitch.
    kPitchKeycenter,
    kTranspose,
    kTune,
    kPitchKeytrack,
    kBendUp,
    kBendDown,
    // Level, pan and sends.
    kVolume,
    kAmplitude,
    kAmplitudeOncc,
    kPan,
    kWidth,
    kWidthOncc,
    kPosition,
    kPositionOncc,
    kEffect1,
    kEffect2,
    kAmpVeltrack,
    kAmpVelcurve,
    kAmpKeytrack,
    kAmpKeycenter,
    // Crossfades.
    kXfinLovel,
    kXfinHivel,
    kXfoutLovel,
    kXfoutHivel,
    kXfinLokey,
    kXfinHikey,
    kXfoutLokey,
    kXfoutHikey,
    kXfinLocc,
    kXfinHicc,
    kXfoutLocc,
    kXfoutHicc,
    kXfVelcurve,
    kXfKeycurve,
    kXfCccurve,
    // The volume envelope.
    kAmpegDelay,
    kAmpegAttack,
    kAmpegHold,
    kAmpegDecay,
    kAmpegSustain,
    kAmpegRelease,
    kAmpegDelayOncc,
    kAmpegAttackOncc,
    kAmpegHoldOncc,
    kAmpegDecayOncc,
    kAmpegSustainOncc,
    kAmpegReleaseOncc,
    kAmpegVel2Delay,
    kAmpegVel2Attack,
    kAmpegVel2Hold,
    kAmpegVel2Decay,
    kAmpegVel2Release,
    // The filter.
    kFilType,
    kCutoff,
    kResonance,
    kFilKeytrack,
    kFilKeycenter,
    kFilVeltrack,
    // The pitch and filter envelopes, sfizz's first kind.
    kPitchegDelay,
    kPitchegAttack,
    kPitchegHold,
    kPitchegDecay,
    kPitchegSustain,
    kPitchegRelease,
    kPitchegDepth,
    kFilegDelay,
    kFilegAttack,
    kFilegHold,
    kFilegDecay,
    kFilegSustain,
    kFilegRelease,
    kFilegDepth,
    // The LFOs, sfizz's first kind.
    kPitchlfoFreq,
    kPitchlfoDelay,
    kPitchlfoDepth,
    kPitchlfoDepthchanaft,
    kFillfoFreq,
    kFillfoDelay,
    kFillfoDepth,
    kAmplfoFreq,
    kAmplfoDelay,
    kAmplfoDepth,
    // The flex envelope and LFOs the export writes.
    kEg1Time,
    kEg1Level,
    kEg1Sustain,
    kEg1Pitch,
    kEg1Cutoff,
    kLfo1Freq,
    kLfo1Delay,
    kLfo1Pitch,
    kLfo1Cutoff,
    kLfo1Volume,
    kLfo2Freq,
    kLfo2Delay,
    kLfo2Pitch,
    // Controllers moving the values above.
    kVolumeOncc,
    kVolumeCurvecc,
    kPanOncc,
    kPanCurvecc,
    kPitchOncc,
    kPitchCurvecc,
    kCutoffOncc,
    kCutoffCurvecc,
    kResonanceOncc,
    kResonanceCurvecc,
    kPitchlfoDepthOncc,
    kEg1PitchOncc,
    kEg1PitchCurvecc,
    kEg1CutoffOncc,
    kEg1CutoffCurvecc,
    kLfo1PitchOncc,
    kLfo1PitchCurvecc,
    kLfo1CutoffOncc,
    kLfo1CutoffCurvecc,
    kLfo1VolumeOncc,
    kLfo1VolumeCurvecc,
    kLfo2PitchOncc,
    kLfo2PitchCurvecc,
    // Names that change nothing a bank plays.
    kDefaultPath,
    kLabel,
    kLabelCc,
    kCount
};

inline constexpr std::size_t kOpcodeCount = static_cast<std::size_t>(Op::kCount);

enum class OpKind : std::uint8_t {
    Number,
    Note,    // a number 0 to 127 or a note name
    Word,    // text: a path, a mode
    Ignored, // read and let be: labels, hints
};

inline constexpr double kUnbounded = std::numeric_limits<double>::infinity();

struct OpcodeSpec {
    Op op;
    std::string_view name; // lower case; for a numbered family, the part before N
    OpKind kind;
    bool numbered = false; // the name goes on with a number: a controller, a point
    double byDefault = 0;
    double lo = -kUnbounded, hi = kUnbounded; // sfizz holds a value within these
};

// Every opcode by its enumerator's order (checked where it is defined).
extern const OpcodeSpec kOpcodes[kOpcodeCount];

inline const OpcodeSpec& Spec(Op op)
{
    return kOpcodes[static_cast<std::size_t>(op)];
}
inline std::string_view Name(Op op)
{
    return Spec(op).name;
}
// A numbered family's name with its number: "volume_oncc" and 7.
std::string Name(Op op, int number);

// An opcode as the file names it: which one, and its number if numbered.
struct OpcodeName {
    Op op = Op::kCount;
    int number = -1;
};

// Finds an opcode by name without regard to case, by the other spellings
// sfizz reads too (loopmode, gain_oncc7, tune_cc41, ampeg_holdcc133,
// set_realcc7, "X_ccN" for "X_onccN"); nothing for a name it does not know.
std::optional<OpcodeName> FindOpcode(std::string_view name);

// A controller opcode, the value it moves, and the generator a modulator of
// it moves. The export writes the first entry for a destination; the
// import reads the first entry for an opcode.
struct CcTarget {
    Op oncc;                   // X_onccN
    Op curve;                  // X_curveccN, or Op::kCount when sfizz has none
    Op base;                   // X, which the controller's share is added to
    std::uint16_t destination; // kNoGenerator when no modulator carries it
    double perUnit;            // generator units per unit of the opcode
};
inline constexpr std::uint16_t kNoGenerator = 0xFFFF;
std::span<const CcTarget> CcTargets();

} // namespace veldran::sfz
