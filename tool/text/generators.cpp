#include "text/generators.h"
#include "text/lexing.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace veldran::text {

namespace {

constexpr std::int32_t kNoTime = -12000; // timecents of "instant": the default of every time

using K = AmountKind;
// clang-format off
constexpr std::array<GeneratorInfo, 61> kGenerators{{
    {0, "startAddrsOffset", K::Signed, true, false, 0},
    {1, "endAddrsOffset", K::Signed, true, false, 0},
    {2, "startloopAddrsOffset", K::Signed, true, false, 0},
    {3, "endloopAddrsOffset", K::Signed, true, false, 0},
    {4, "startAddrsCoarseOffset", K::Signed, true, false, 0},
    {5, "modLfoToPitch", K::Signed, true, true, 0},
    {6, "vibLfoToPitch", K::Signed, true, true, 0},
    {7, "modEnvToPitch", K::Signed, true, true, 0},
    {8, "initialFilterFc", K::Signed, true, true, 13500},
    {9, "initialFilterQ", K::Signed, true, true, 0},
    {10, "modLfoToFilterFc", K::Signed, true, true, 0},
    {11, "modEnvToFilterFc", K::Signed, true, true, 0},
    {12, "endAddrsCoarseOffset", K::Signed, true, false, 0},
    {13, "modLfoToVolume", K::Signed, true, true, 0},
    {14, "unused1", K::Unused, false, false, 0},
    {15, "chorusEffectsSend", K::Signed, true, true, 0},
    {16, "reverbEffectsSend", K::Signed, true, true, 0},
    {17, "pan", K::Signed, true, true, 0},
    {18, "unused2", K::Unused, false, false, 0},
    {19, "unused3", K::Unused, false, false, 0},
    {20, "unused4", K::Unused, false, false, 0},
    {21, "delayModLFO", K::Signed, true, true, kNoTime},
    {22, "freqModLFO", K::Signed, true, true, 0},
    {23, "delayVibLFO", K::Signed, true, true, kNoTime},
    {24, "freqVibLFO", K::Signed, true, true, 0},
    {25, "delayModEnv", K::Signed, true, true, kNoTime},
    {26, "attackModEnv", K::Signed, true, true, kNoTime},
    {27, "holdModEnv", K::Signed, true, true, kNoTime},
    {28, "decayModEnv", K::Signed, true, true, kNoTime},
    {29, "sustainModEnv", K::Signed, true, true, 0},
    {30, "releaseModEnv", K::Signed, true, true, kNoTime},
    {31, "keynumToModEnvHold", K::Signed, true, true, 0},
    {32, "keynumToModEnvDecay", K::Signed, true, true, 0},
    {33, "delayVolEnv", K::Signed, true, true, kNoTime},
    {34, "attackVolEnv", K::Signed, true, true, kNoTime},
    {35, "holdVolEnv", K::Signed, true, true, kNoTime},
    {36, "decayVolEnv", K::Signed, true, true, kNoTime},
    {37, "sustainVolEnv", K::Signed, true, true, 0},
    {38, "releaseVolEnv", K::Signed, true, true, kNoTime},
    {39, "keynumToVolEnvHold", K::Signed, true, true, 0},
    {40, "keynumToVolEnvDecay", K::Signed, true, true, 0},
    {41, "instrument", K::Instrument, false, true, 0},
    {42, "reserved1", K::Unused, false, false, 0},
    {43, "keyRange", K::Range, true, true, 0x7F00},
    {44, "velRange", K::Range, true, true, 0x7F00},
    {45, "startloopAddrsCoarseOffset", K::Signed, true, false, 0},
    {46, "keynum", K::Signed, true, false, -1},
    {47, "velocity", K::Signed, true, false, -1},
    {48, "initialAttenuation", K::Signed, true, true, 0},
    {49, "reserved2", K::Unused, false, false, 0},
    {50, "endloopAddrsCoarseOffset", K::Signed, true, false, 0},
    {51, "coarseTune", K::Signed, true, true, 0},
    {52, "fineTune", K::Signed, true, true, 0},
    {53, "sampleID", K::Sample, true, false, 0},
    {54, "sampleModes", K::Unsigned, true, false, 0},
    {55, "reserved3", K::Unused, false, false, 0},
    {56, "scaleTuning", K::Signed, true, true, 100},
    {57, "exclusiveClass", K::Signed, true, false, 0},
    {58, "overridingRootKey", K::Signed, true, false, -1},
    {59, "unused5", K::Unused, false, false, 0},
    {60, "endOper", K::Unused, false, false, 0},
}};
// clang-format on

// "<prefix><decimal>" with the number in [0, max].
std::optional<std::uint32_t> NumberAfter(std::string_view text, std::string_view prefix,
                                         std::uint32_t max)
{
    if (text.size() <= prefix.size() || !SameWord(text.substr(0, prefix.size()), prefix))
        return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text.substr(prefix.size())) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > max)
            return std::nullopt;
    }
    return value;
}

struct Named {
    std::uint16_t value;
    std::string_view name;
};

// The general controllers the format defines (descriptor index with the CC flag clear).
constexpr std::array<Named, 8> kGeneralSources{{{0, "noController"},
                                                {2, "noteOnVelocity"},
                                                {3, "noteOnKeyNumber"},
                                                {10, "polyPressure"},
                                                {13, "channelPressure"},
                                                {14, "pitchWheel"},
                                                {16, "pitchWheelSensitivity"},
                                                {127, "link"}}};
constexpr std::array<std::string_view, 4> kCurves{"linear", "concave", "convex", "switch"};

std::string Format(const char* format, double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// `value` with `decimals` decimals (as printf's "%.Nf"; to_chars gives the
// same digits without printf's parsing and locale, which cost more than the
// rest of a decompiled line), then `unit`.
std::string Fixed(double value, int decimals, std::string_view unit)
{
    char buffer[64];
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals)
            .ptr;
    std::string text(buffer, end);
    text += unit;
    return text;
}

} // namespace

const GeneratorInfo* FindGenerator(std::uint16_t oper)
{
    return oper < kGenerators.size() ? &kGenerators[oper] : nullptr;
}

const GeneratorInfo* FindGenerator(std::string_view name)
{
    // Asked for each of a text's tens of thousands of generator lines: only
    // the few names of the same length are compared.
    constexpr std::size_t kLongest = 31;
    static_assert(std::all_of(kGenerators.begin(), kGenerators.end(),
                              [](const GeneratorInfo& g) { return g.name.size() <= kLongest; }));
    static const auto byLength = [] {
        std::array<std::vector<const GeneratorInfo*>, kLongest + 1> lists;
        for (const GeneratorInfo& info : kGenerators)
            lists[info.name.size()].push_back(&info);
        return lists;
    }();
    if (name.size() >= byLength.size())
        return nullptr;
    const auto& candidates = byLength[name.size()];
    // Written as a decompile writes them, names match exactly.
    for (const GeneratorInfo* info : candidates) {
        if (info->name == name)
            return info;
    }
    for (const GeneratorInfo* info : candidates) {
        if (SameWord(info->name, name))
            return info;
    }
    return nullptr;
}

std::string GeneratorName(std::uint16_t oper)
{
    if (const GeneratorInfo* info = FindGenerator(oper))
        return std::string(info->name);
    return "generator" + std::to_string(oper);
}

std::optional<std::uint16_t> ParseGeneratorName(std::string_view name)
{
    if (const GeneratorInfo* info = FindGenerator(name))
        return info->oper;
    if (auto number = NumberAfter(name, "generator", 0xFFFF))
        return static_cast<std::uint16_t>(*number);
    return std::nullopt;
}

bool AllowedAt(const GeneratorInfo& info, Level level)
{
    return level == Level::Instrument ? info.atInstrument : info.atPreset;
}

std::int32_t DefaultValue(const GeneratorInfo& info, Level level)
{
    return level == Level::Instrument ? info.instrumentDefault : 0;
}

std::int32_t AmountValue(const GeneratorInfo* info, std::uint16_t amount)
{
    if (info && info->kind == AmountKind::Signed)
        return static_cast<std::int16_t>(amount);
    return amount;
}

std::string DescribeSource(std::uint16_t descriptor)
{
    if (descriptor == 0)
        return "none";
    const unsigned index = descriptor & 0x7F;
    const bool cc = descriptor & 0x80;
    const bool negative = descriptor & 0x100;
    const bool bipolar = descriptor & 0x200;
    const unsigned curve = descriptor >> 10;
    std::string text;
    if (cc) {
        text = "CC" + std::to_string(index);
    } else {
        text = "general" + std::to_string(index);
        for (const Named& named : kGeneralSources) {
            if (named.value == index)
                text = named.name;
        }
    }
    text += negative ? " negative" : " positive";
    text += bipolar ? " bipolar" : " unipolar";
    text += ' ';
    text += curve < kCurves.size() ? std::string(kCurves[curve]) : "curve" + std::to_string(curve);
    return text;
}

std::optional<std::uint16_t> ParseSource(std::string_view text, std::string& error)
{
    const std::vector<std::string_view> words = Words(text);
    if (words.size() == 1 && SameWord(words[0], "none"))
        return 0;
    if (words.size() != 4) {
        error = "a modulator source is 'none' or a controller with direction, polarity and "
                "curve, e.g. 'CC7 positive unipolar linear'";
        return std::nullopt;
    }
    std::uint16_t value = 0;
    if (auto cc = NumberAfter(words[0], "CC", 127)) {
        value = static_cast<std::uint16_t>(0x80 | *cc);
    } else if (auto general = NumberAfter(words[0], "general", 127)) {
        value = static_cast<std::uint16_t>(*general);
    } else {
        bool found = false;
        for (const Named& named : kGeneralSources) {
            if (SameWord(named.name, words[0])) {
                value = named.value;
                found = true;
            }
        }
        if (!found) {
            error = "unknown modulator source '" + std::string(words[0]) + "'";
            return std::nullopt;
        }
    }
    if (SameWord(words[1], "negative")) {
        value |= 0x100;
    } else if (!SameWord(words[1], "positive")) {
        error = "modulator direction must be 'positive' or 'negative', not '" +
                std::string(words[1]) + "'";
        return std::nullopt;
    }
    if (SameWord(words[2], "bipolar")) {
        value |= 0x200;
    } else if (!SameWord(words[2], "unipolar")) {
        error = "modulator polarity must be 'unipolar' or 'bipolar', not '" +
                std::string(words[2]) + "'";
        return std::nullopt;
    }
    std::optional<std::uint32_t> curve;
    for (std::size_t i = 0; i < kCurves.size(); ++i) {
        if (SameWord(words[3], kCurves[i]))
            curve = static_cast<std::uint32_t>(i);
    }
    if (!curve)
        curve = NumberAfter(words[3], "curve", 63);
    if (!curve) {
        error = "modulator curve must be linear, concave, convex or switch, not '" +
                std::string(words[3]) + "'";
        return std::nullopt;
    }
    value |= static_cast<std::uint16_t>(*curve << 10);
    return value;
}

std::string DescribeDestination(std::uint16_t destination)
{
    if (destination & 0x8000)
        return "modulator" + std::to_string(destination & 0x7FFF);
    return GeneratorName(destination);
}

std::optional<std::uint16_t> ParseDestination(std::string_view text, std::string& error)
{
    const std::vector<std::string_view> words = Words(text);
    if (words.size() == 1) {
        if (auto link = NumberAfter(words[0], "modulator", 0x7FFF))
            return static_cast<std::uint16_t>(0x8000 | *link);
        if (auto oper = ParseGeneratorName(words[0]); oper && *oper < 0x8000)
            return *oper;
    }
    error = "unknown modulator destination '" + std::string(text) + "'";
    return std::nullopt;
}

std::string DescribeTransform(std::uint16_t transform)
{
    if (transform == 0)
        return "linear";
    if (transform == 2)
        return "absolute";
    return "transform" + std::to_string(transform);
}

std::optional<std::uint16_t> ParseTransform(std::string_view text, std::string& error)
{
    const std::vector<std::string_view> words = Words(text);
    if (words.size() == 1) {
        if (SameWord(words[0], "linear"))
            return 0;
        if (SameWord(words[0], "absolute"))
            return 2;
        if (auto number = NumberAfter(words[0], "transform", 0xFFFF))
            return static_cast<std::uint16_t>(*number);
    }
    error = "modulator transform must be 'linear' or 'absolute', not '" + std::string(text) + "'";
    return std::nullopt;
}

// One case per kind of generator unit: a table as a switch, long by the
// number of units the format has.
std::string ValueNote(std::uint16_t oper, std::int32_t value, Level level)
{
    const bool preset = level == Level::Preset;
    switch (oper) {
    case 21:
    case 23:
    case 25:
    case 26:
    case 27:
    case 28:
    case 30:
    case 33:
    case 34:
    case 35:
    case 36:
    case 38:
        // Timecents: absolute times in instruments, multipliers in presets.
        if (preset)
            return Format("x%.3g", std::pow(2.0, value / 1200.0));
        if (value <= -32768)
            return "0 s";
        return Fixed(std::pow(2.0, value / 1200.0), 3, " s");
    case 8:
    case 22:
    case 24:
        // Absolute cents above 8.176 Hz in instruments.
        if (preset)
            return (value >= 0 ? "+" : "") + std::to_string(value) + " cents";
        return Fixed(8.176 * std::pow(2.0, value / 1200.0), oper == 8 ? 0 : 3, " Hz");
    case 9:
        return Fixed(value / 10.0, 1, " dB");
    case 37:
    case 48:
        return Fixed(value / 10.0, 1, " dB down");
    case 29:
        return Fixed(value / 10.0, 1, " %");
    case 15:
    case 16:
        return Fixed(value / 10.0, 1, " %");
    case 17:
        if (value == 0)
            return "centre";
        return Fixed(std::abs(value) / 5.0, 1, value < 0 ? " % left" : " % right");
    case 5:
    case 6:
    case 7:
    case 10:
    case 11:
    case 52:
        return value == 0 ? "" : "cents";
    case 51:
        return value == 0 ? "" : "semitones";
    case 56:
        return "cents per key";
    case 54:
        switch (value) {
        case 0:
            return "no loop";
        case 1:
            return "loops";
        case 3:
            return "loops, then plays to the end on release";
        default:
            return "";
        }
    default:
        return "";
    }
}

} // namespace veldran::text
