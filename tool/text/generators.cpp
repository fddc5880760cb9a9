/*
 * Converts between the binary values of generators and modulator fields and the words used for
 * them in the text, in both directions. Each Describe or Name function writes a form that its
 * Parse function reads back. Each parser returns nullopt and fills `error` rather than throwing,
 * so the caller decides how to report a failure. FindGenerator builds a lookup by name length on
 * its first call. ValueNote adds a human reading of a value, such as seconds, hertz or decibels,
 * for the writer's comments.
 */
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

// "<prefix><decimal>" with the number in [0, max].
std::optional<std::uint32_t> NumberAfter(std::string_view text, std::string_view prefix,
                                         std::uint32_t max)
{
    // The prefix is compared with SameWord. Text no longer than the prefix fails, so a bare "CC"
    // without digits is not read as 0. Signs, spaces and any other non-digit fail too.
    if (text.size() <= prefix.size() || !SameWord(text.substr(0, prefix.size()), prefix))
        return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text.substr(prefix.size())) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // The limit is checked after each digit, so with max 127, "CC128" fails once the value
        // reaches 128. Because `max` is at most 0xFFFF in every call here, value * 10 + 9 always
        // fits in 32 bits.
        if (value > max)
            return std::nullopt;
    }
    return value;
}

// Pairs a source index with its name, so one table serves DescribeSource and ParseSource.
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
// Indexed by the curve type from bits 10 to 15 of a source descriptor. Types 4 to 63 have no name
// here and are written as "curve<N>".
constexpr std::array<std::string_view, 4> kCurves{"linear", "concave", "convex", "switch"};

std::string Format(const char* format, double value)
{
    char buffer[64];
    // snprintf cuts off any output longer than 63 characters and always ends the buffer with a
    // zero.
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// `value` with `decimals` decimals (as printf's "%.Nf"; to_chars gives the
// same digits without printf's parsing and locale, which cost more than the
// rest of a decompiled line), then `unit`.
std::string Fixed(double value, int decimals, std::string_view unit)
{
    char buffer[64];
    // For example, Fixed(0.5, 3, " s") gives "0.500 s".
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals)
            .ptr;
    std::string text(buffer, end);
    text += unit;
    return text;
}

} // namespace

const sf2::GeneratorInfo* FindGenerator(std::string_view name)
{
    // Asked for each of a text's tens of thousands of generator lines: only
    // the few names of the same length are compared.
    constexpr std::size_t kLongest = 31;
    // Every catalogue name must fit a slot of `byLength`; a longer name would index past the array
    // when the lists are built.
    static_assert(
        std::all_of(sf2::kGenerators.begin(), sf2::kGenerators.end(),
                    [](const sf2::GeneratorInfo& g) { return g.name.size() <= kLongest; }));
    // Built once, on the first call. Slot n holds the catalogue entries whose names are n
    // characters long.
    static const auto byLength = [] {
        std::array<std::vector<const sf2::GeneratorInfo*>, kLongest + 1> lists;
        for (const sf2::GeneratorInfo& info : sf2::kGenerators)
            lists[info.name.size()].push_back(&info);
        return lists;
    }();
    // A name longer than any catalogue name cannot match anything.
    if (name.size() >= byLength.size())
        return nullptr;
    const auto& candidates = byLength[name.size()];
    // Written as a decompile writes them, names match exactly.
    for (const sf2::GeneratorInfo* info : candidates) {
        if (info->name == name)
            return info;
    }
    // This pass runs only after no exact match was found, so an exact name wins over a different
    // entry that SameWord would also accept.
    for (const sf2::GeneratorInfo* info : candidates) {
        if (SameWord(info->name, name))
            return info;
    }
    return nullptr;
}

std::string GeneratorName(std::uint16_t oper)
{
    // This is the catalogue lookup by operator number, not the lookup by name in this file.
    if (const sf2::GeneratorInfo* info = sf2::FindGenerator(oper))
        return std::string(info->name);
    return "generator" + std::to_string(oper);
}

std::optional<std::uint16_t> ParseGeneratorName(std::string_view name)
{
    if (const sf2::GeneratorInfo* info = FindGenerator(name))
        return info->oper;
    // Accepts any 16-bit number, so "generator<N>" names that GeneratorName writes for unknown
    // operators read back as the same operator.
    if (auto number = NumberAfter(name, "generator", 0xFFFF))
        return static_cast<std::uint16_t>(*number);
    return std::nullopt;
}

// Descriptor bits: 0 to 6 are the index, 7 marks a CC, 8 is negative, 9 is bipolar, and 10 to 15
// are the curve. For example, 0x0502 has index 2, bit 8 set and curve 1, which gives
// "noteOnVelocity negative unipolar concave". Only 0 itself is written "none".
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
        // An index with no entry in the table keeps the "general<N>" form.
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
    // "none" must stand alone, because 0 also stands for direction, polarity and curve.
    if (words.size() == 1 && SameWord(words[0], "none"))
        return 0;
    if (words.size() != 4) {
        error = "a modulator source is 'none' or a controller with direction, polarity and "
                "curve, e.g. 'CC7 positive unipolar linear'";
        return std::nullopt;
    }
    std::uint16_t value = 0;
    // Forms are tried in this order: "CC<N>", then "general<N>", then a name from kGeneralSources.
    // An index above 127 is rejected because it would spill into the CC bit.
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
    // With bit 15 set, the low 15 bits are the index of another modulator whose output is the
    // destination.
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
        // Operators with bit 15 set are refused, because their value would read as a modulator
        // link.
        if (auto oper = ParseGeneratorName(words[0]); oper && *oper < 0x8000)
            return *oper;
    }
    error = "unknown modulator destination '" + std::string(text) + "'";
    return std::nullopt;
}

// 0 and 2 have names; any other value is kept as a number, and ParseTransform reads that back.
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
std::string ValueNote(std::uint16_t oper, std::int32_t value, sf2::Level level)
{
    // Preset values are added to an instrument's values, so they are shown as relative amounts
    // rather than absolute ones.
    const bool preset = level == sf2::Level::Preset;
    switch (oper) {
    case sf2::kModLfoDelay:
    case sf2::kVibLfoDelay:
    case sf2::kModEnvDelay:
    case sf2::kModEnvAttack:
    case sf2::kModEnvHold:
    case sf2::kModEnvDecay:
    case sf2::kModEnvRelease:
    case sf2::kVolEnvDelay:
    case sf2::kVolEnvAttack:
    case sf2::kVolEnvHold:
    case sf2::kVolEnvDecay:
    case sf2::kVolEnvRelease:
        // Timecents: absolute times in instruments, multipliers in presets.
        if (preset)
            return Format("x%.3g", std::pow(2.0, value / 1200.0));
        // The lowest value is shown as 0 s rather than as the tiny power of two it would give.
        if (value <= -32768)
            return "0 s";
        // For example, -1200 gives 2^-1 = "0.500 s".
        return Fixed(std::pow(2.0, value / 1200.0), 3, " s");
    case sf2::kFilterFc:
    case sf2::kModLfoFreq:
    case sf2::kVibLfoFreq:
        // Absolute cents above 8.176 Hz in instruments.
        if (preset)
            return (value >= 0 ? "+" : "") + std::to_string(value) + " cents";
        // For example, an LFO value of 0 gives "8.176 Hz". The filter cutoff is rounded to whole
        // hertz.
        return Fixed(8.176 * std::pow(2.0, value / 1200.0), oper == sf2::kFilterFc ? 0 : 3, " Hz");
    case sf2::kFilterQ:
        // Stored in tenths of a decibel, so 15 becomes "1.5 dB".
        return Fixed(value / 10.0, 1, " dB");
    case sf2::kVolEnvSustain:
    case sf2::kAttenuation:
        // Also in tenths, so 960 becomes "96.0 dB down".
        return Fixed(value / 10.0, 1, " dB down");
    case sf2::kModEnvSustain:
        return Fixed(value / 10.0, 1, " %");
    case sf2::kChorus:
    case sf2::kReverb:
        // Stored in tenths of a percent, so 250 becomes "25.0 %".
        return Fixed(value / 10.0, 1, " %");
    case sf2::kPan:
        if (value == 0)
            return "centre";
        // Full pan is ±500, so -500 becomes "100.0 % left".
        return Fixed(std::abs(value) / 5.0, 1, value < 0 ? " % left" : " % right");
    case sf2::kModLfoToPitch:
    case sf2::kVibLfoToPitch:
    case sf2::kModEnvToPitch:
    case sf2::kModLfoToFc:
    case sf2::kModEnvToFc:
    case sf2::kFineTune:
        // Gives only the unit word, because the value already reads in these units. Zero gets no
        // note.
        return value == 0 ? "" : "cents";
    case sf2::kCoarseTune:
        return value == 0 ? "" : "semitones";
    case sf2::kScaleTuning:
        return "cents per key";
    case sf2::kSampleModes:
        // Values 0, 1 and 3 have readings. Any other value gets no note.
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
