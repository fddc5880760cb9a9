#pragma once

// The generator catalogue: every operator the format numbers, with the name
// the text format writes for it, the kind of its amount, the zones it may
// stand in, its default in an instrument zone and the range players hold it
// to. Readers, writers and mappers ask here; a generator rule is changed in
// this table and nowhere else.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace veldran::sf2 {

// Generator operators by number.
enum Gen : std::uint16_t {
    kStartOffset = 0,
    kEndOffset = 1,
    kLoopStartOffset = 2,
    kLoopEndOffset = 3,
    kStartCoarse = 4,
    kModLfoToPitch = 5,
    kVibLfoToPitch = 6,
    kModEnvToPitch = 7,
    kFilterFc = 8,
    kFilterQ = 9,
    kModLfoToFc = 10,
    kModEnvToFc = 11,
    kEndCoarse = 12,
    kModLfoToVolume = 13,
    kUnused1 = 14,
    kChorus = 15,
    kReverb = 16,
    kPan = 17,
    kUnused2 = 18,
    kUnused3 = 19,
    kUnused4 = 20,
    kModLfoDelay = 21,
    kModLfoFreq = 22,
    kVibLfoDelay = 23,
    kVibLfoFreq = 24,
    kModEnvDelay = 25,
    kModEnvAttack = 26,
    kModEnvHold = 27,
    kModEnvDecay = 28,
    kModEnvSustain = 29,
    kModEnvRelease = 30,
    kKeyToModEnvHold = 31,
    kKeyToModEnvDecay = 32,
    kVolEnvDelay = 33,
    kVolEnvAttack = 34,
    kVolEnvHold = 35,
    kVolEnvDecay = 36,
    kVolEnvSustain = 37,
    kVolEnvRelease = 38,
    kKeyToVolEnvHold = 39,
    kKeyToVolEnvDecay = 40,
    kInstrument = 41, // a preset zone's instrument
    kReserved1 = 42,
    kKeyRange = 43,
    kVelRange = 44,
    kLoopStartCoarse = 45,
    kKeynum = 46,
    kVelocity = 47,
    kAttenuation = 48,
    kReserved2 = 49,
    kLoopEndCoarse = 50,
    kCoarseTune = 51,
    kFineTune = 52,
    kSampleId = 53, // an instrument zone's sample
    kSampleModes = 54,
    kReserved3 = 55,
    kScaleTuning = 56,
    kExclusiveClass = 57,
    kRootKey = 58,
    kUnused5 = 59,
    kEndOper = 60,
};

enum class AmountKind {
    Signed,     // a signed 16-bit value
    Unsigned,   // an unsigned 16-bit value (sampleModes)
    Range,      // low byte, high byte: keyRange, velRange
    Instrument, // an index into the instrument list
    Sample,     // an index into the sample list
    Unused,     // an operator the format reserves or leaves unused
};

// The two kinds of zone: an instrument's, and a preset's (a layer).
enum class Level { Instrument, Preset };

struct GeneratorInfo {
    Gen oper;
    std::string_view name; // as the text format writes it
    AmountKind kind;
    bool atInstrument; // may stand in an instrument zone
    bool atPreset;     // may stand in a preset zone, where it adds to the instrument's
    // What an instrument zone has when neither it nor its global zone sets
    // the operator. At preset level every default is 0.
    std::int32_t instrumentDefault;
    // What players hold the value to (each end of a range). The sample
    // offsets are bounded by the sample itself: their 16 bits, on the side
    // the format leaves open. An index is bounded by its list.
    std::int32_t lowest;
    std::int32_t highest;
};

namespace detail {
using K = AmountKind;
constexpr std::int32_t kNoTime = -12000; // timecents of "instant": the default of every time
constexpr std::int32_t kNotSet = -1;     // keynum, velocity, root key: the note's own
constexpr std::int32_t kLow = -32768, kHigh = 32767;

// clang-format off
inline constexpr std::array<GeneratorInfo, kEndOper + 1> kGeneratorTable{{
    // operator        name                          kind           inst   preset default  lowest  highest
    {kStartOffset,      "startAddrsOffset",           K::Signed,     true,  false, 0,       0,      kHigh},
    {kEndOffset,        "endAddrsOffset",             K::Signed,     true,  false, 0,       kLow,   0},
    {kLoopStartOffset,  "startloopAddrsOffset",       K::Signed,     true,  false, 0,       kLow,   kHigh},
    {kLoopEndOffset,    "endloopAddrsOffset",         K::Signed,     true,  false, 0,       kLow,   kHigh},
    {kStartCoarse,      "startAddrsCoarseOffset",     K::Signed,     true,  false, 0,       0,      kHigh},
    {kModLfoToPitch,    "modLfoToPitch",              K::Signed,     true,  true,  0,       -12000, 12000},
    {kVibLfoToPitch,    "vibLfoToPitch",              K::Signed,     true,  true,  0,       -12000, 12000},
    {kModEnvToPitch,    "modEnvToPitch",              K::Signed,     true,  true,  0,       -12000, 12000},
    {kFilterFc,         "initialFilterFc",            K::Signed,     true,  true,  13500,   1500,   13500},
    {kFilterQ,          "initialFilterQ",             K::Signed,     true,  true,  0,       0,      960},
    {kModLfoToFc,       "modLfoToFilterFc",           K::Signed,     true,  true,  0,       -12000, 12000},
    {kModEnvToFc,       "modEnvToFilterFc",           K::Signed,     true,  true,  0,       -12000, 12000},
    {kEndCoarse,        "endAddrsCoarseOffset",       K::Signed,     true,  false, 0,       kLow,   0},
    {kModLfoToVolume,   "modLfoToVolume",             K::Signed,     true,  true,  0,       -960,   960},
    {kUnused1,          "unused1",                    K::Unused,     false, false, 0,       0,      0},
    {kChorus,           "chorusEffectsSend",          K::Signed,     true,  true,  0,       0,      1000},
    {kReverb,           "reverbEffectsSend",          K::Signed,     true,  true,  0,       0,      1000},
    {kPan,              "pan",                        K::Signed,     true,  true,  0,       -500,   500},
    {kUnused2,          "unused2",                    K::Unused,     false, false, 0,       0,      0},
    {kUnused3,          "unused3",                    K::Unused,     false, false, 0,       0,      0},
    {kUnused4,          "unused4",                    K::Unused,     false, false, 0,       0,      0},
    {kModLfoDelay,      "delayModLFO",                K::Signed,     true,  true,  kNoTime, -12000, 5000},
    {kModLfoFreq,       "freqModLFO",                 K::Signed,     true,  true,  0,       -16000, 4500},
    {kVibLfoDelay,      "delayVibLFO",                K::Signed,     true,  true,  kNoTime, -12000, 5000},
    {kVibLfoFreq,       "freqVibLFO",                 K::Signed,     true,  true,  0,       -16000, 4500},
    {kModEnvDelay,      "delayModEnv",                K::Signed,     true,  true,  kNoTime, -12000, 5000},
    {kModEnvAttack,     "attackModEnv",               K::Signed,     true,  true,  kNoTime, -12000, 8000},
    {kModEnvHold,       "holdModEnv",                 K::Signed,     true,  true,  kNoTime, -12000, 5000},
    {kModEnvDecay,      "decayModEnv",                K::Signed,     true,  true,  kNoTime, -12000, 8000},
    {kModEnvSustain,    "sustainModEnv",              K::Signed,     true,  true,  0,       0,      1000},
    {kModEnvRelease,    "releaseModEnv",              K::Signed,     true,  true,  kNoTime, -12000, 8000},
    {kKeyToModEnvHold,  "keynumToModEnvHold",         K::Signed,     true,  true,  0,       -1200,  1200},
    {kKeyToModEnvDecay, "keynumToModEnvDecay",        K::Signed,     true,  true,  0,       -1200,  1200},
    {kVolEnvDelay,      "delayVolEnv",                K::Signed,     true,  true,  kNoTime, -12000, 5000},
    {kVolEnvAttack,     "attackVolEnv",               K::Signed,     true,  true,  kNoTime, -12000, 8000},
    {kVolEnvHold,       "holdVolEnv",                 K::Signed,     true,  true,  kNoTime, -12000, 5000},
    {kVolEnvDecay,      "decayVolEnv",                K::Signed,     true,  true,  kNoTime, -12000, 8000},
    {kVolEnvSustain,    "sustainVolEnv",              K::Signed,     true,  true,  0,       0,      1440},
    {kVolEnvRelease,    "releaseVolEnv",              K::Signed,     true,  true,  kNoTime, -12000, 8000},
    {kKeyToVolEnvHold,  "keynumToVolEnvHold",         K::Signed,     true,  true,  0,       -1200,  1200},
    {kKeyToVolEnvDecay, "keynumToVolEnvDecay",        K::Signed,     true,  true,  0,       -1200,  1200},
    {kInstrument,       "instrument",                 K::Instrument, false, true,  0,       0,      65535},
    {kReserved1,        "reserved1",                  K::Unused,     false, false, 0,       0,      0},
    {kKeyRange,         "keyRange",                   K::Range,      true,  true,  0x7F00,  0,      127},
    {kVelRange,         "velRange",                   K::Range,      true,  true,  0x7F00,  0,      127},
    {kLoopStartCoarse,  "startloopAddrsCoarseOffset", K::Signed,     true,  false, 0,       kLow,   kHigh},
    {kKeynum,           "keynum",                     K::Signed,     true,  false, kNotSet, 0,      127},
    {kVelocity,         "velocity",                   K::Signed,     true,  false, kNotSet, 0,      127},
    {kAttenuation,      "initialAttenuation",         K::Signed,     true,  true,  0,       0,      1440},
    {kReserved2,        "reserved2",                  K::Unused,     false, false, 0,       0,      0},
    {kLoopEndCoarse,    "endloopAddrsCoarseOffset",   K::Signed,     true,  false, 0,       kLow,   kHigh},
    {kCoarseTune,       "coarseTune",                 K::Signed,     true,  true,  0,       -120,   120},
    {kFineTune,         "fineTune",                   K::Signed,     true,  true,  0,       -99,    99},
    {kSampleId,         "sampleID",                   K::Sample,     true,  false, 0,       0,      65535},
    {kSampleModes,      "sampleModes",                K::Unsigned,   true,  false, 0,       0,      3},
    {kReserved3,        "reserved3",                  K::Unused,     false, false, 0,       0,      0},
    {kScaleTuning,      "scaleTuning",                K::Signed,     true,  true,  100,     0,      1200},
    {kExclusiveClass,   "exclusiveClass",             K::Signed,     true,  false, 0,       0,      127},
    {kRootKey,          "overridingRootKey",          K::Signed,     true,  false, kNotSet, 0,      127},
    {kUnused5,          "unused5",                    K::Unused,     false, false, 0,       0,      0},
    {kEndOper,          "endOper",                    K::Unused,     false, false, 0,       0,      0},
}};
// clang-format on
} // namespace detail

// The catalogue, indexed by operator.
inline constexpr const std::array<GeneratorInfo, kEndOper + 1>& kGenerators =
    detail::kGeneratorTable;

namespace detail {
constexpr bool InOperatorOrder()
{
    for (std::size_t i = 0; i < kGenerators.size(); ++i) {
        if (kGenerators[i].oper != i)
            return false;
    }
    return true;
}
// Every bound fits the amount's 16 bits and every default lies within the
// bounds, but for the "not set" of keynum, velocity and overridingRootKey
// and a range's default, which is its two ends packed (0-127).
constexpr bool BoundsFit()
{
    for (const GeneratorInfo& g : kGenerators) {
        const bool unsignedAmount = g.kind != K::Signed;
        const std::int32_t floor = unsignedAmount ? 0 : kLow;
        const std::int32_t ceiling = unsignedAmount ? 65535 : kHigh;
        if (g.lowest > g.highest || g.lowest < floor || g.highest > ceiling)
            return false;
        const std::int32_t d = g.instrumentDefault;
        const bool defaultFits = g.kind == K::Range
                                     ? (d & 0xFF) == g.lowest && (d >> 8) == g.highest
                                     : (d >= g.lowest && d <= g.highest) || d == kNotSet;
        if (!defaultFits)
            return false;
        if (g.kind == K::Unused && (g.atInstrument || g.atPreset))
            return false;
    }
    return true;
}
} // namespace detail
static_assert(kGenerators.size() == kEndOper + 1, "one entry for every operator up to endOper");
static_assert(detail::InOperatorOrder(), "the catalogue is indexed by operator");
static_assert(detail::BoundsFit(), "bounds and defaults fit their amounts");

// The catalogue's entry of a known operator; nullptr above endOper.
constexpr const GeneratorInfo* FindGenerator(std::uint16_t oper)
{
    return oper < kGenerators.size() ? &kGenerators[oper] : nullptr;
}

constexpr bool AllowedAt(const GeneratorInfo& info, Level level)
{
    return level == Level::Instrument ? info.atInstrument : info.atPreset;
}

// The value a zone has when neither it nor its global zone sets the operator.
constexpr std::int32_t DefaultValue(const GeneratorInfo& info, Level level)
{
    return level == Level::Instrument ? info.instrumentDefault : 0;
}

// The raw 16-bit amount read as the operator's kind reads it (ranges,
// indices and unknown operators as unsigned).
constexpr std::int32_t AmountValue(const GeneratorInfo* info, std::uint16_t amount)
{
    if (info && info->kind == AmountKind::Signed)
        return static_cast<std::int16_t>(amount);
    return amount;
}

// `value` held within what players hold the operator to (an end of a
// range, for keyRange and velRange). Signed arithmetic types only, so that
// a negative bound cannot wrap.
template <typename Number>
requires std::is_floating_point_v<Number> ||
    (std::is_signed_v<Number> && sizeof(Number) >= sizeof(std::int32_t)) constexpr Number
    Clamp(Gen oper, Number value)
{
    const GeneratorInfo& info = kGenerators[oper];
    return std::clamp(value, static_cast<Number>(info.lowest), static_cast<Number>(info.highest));
}

// The generator that links a zone to what it plays: a preset zone's
// instrument, an instrument zone's sample.
constexpr Gen TargetOperator(Level level)
{
    return level == Level::Instrument ? kSampleId : kInstrument;
}

} // namespace veldran::sf2
