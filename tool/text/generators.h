#pragma once

// What the text format knows about generators and modulator descriptors: names,
// the kind of amount each operator holds, where it may stand, and its default.

#include "sf2/bank.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veldran::text {

enum class AmountKind {
    Signed,     // a signed 16-bit value
    Unsigned,   // an unsigned 16-bit value (sampleModes)
    Range,      // low byte, high byte: keyRange, velRange
    Instrument, // an index into the instrument list
    Sample,     // an index into the sample list
    Unused,     // an operator the format reserves or leaves unused
};

enum class Level { Instrument, Preset };

struct GeneratorInfo {
    std::uint16_t oper = 0;
    std::string_view name;
    AmountKind kind = AmountKind::Unused;
    bool atInstrument = false;
    bool atPreset = false;
    std::int32_t instrumentDefault = 0; // the default at preset level is always 0
};

constexpr std::uint16_t kInstrumentOper = sf2::kGenInstrument;
constexpr std::uint16_t kKeyRangeOper = 43;
constexpr std::uint16_t kVelRangeOper = 44;
constexpr std::uint16_t kSampleIdOper = sf2::kGenSampleId;
constexpr std::uint16_t kEndOper = 60;

// Known operators 0..60; nullptr above.
const GeneratorInfo* FindGenerator(std::uint16_t oper);
// By name, without regard to case.
const GeneratorInfo* FindGenerator(std::string_view name);

// The name used in the text: the format's name, or "generator<N>" for an
// operator the format does not define.
std::string GeneratorName(std::uint16_t oper);
// Accepts a format name or "generator<N>".
std::optional<std::uint16_t> ParseGeneratorName(std::string_view name);

bool AllowedAt(const GeneratorInfo& info, Level level);
// The value a zone has when neither it nor its global zone sets the operator.
std::int32_t DefaultValue(const GeneratorInfo& info, Level level);
// The raw 16-bit amount read as the operator's kind reads it (ranges and
// indices as unsigned).
std::int32_t AmountValue(const GeneratorInfo* info, std::uint16_t amount);

// Modulator source descriptors, e.g. "CC7 positive unipolar concave",
// "noteOnVelocity negative unipolar concave" or "none" for 0.
std::string DescribeSource(std::uint16_t descriptor);
// Modulator destinations: a generator name, or "modulator<N>" for bit 15.
std::string DescribeDestination(std::uint16_t destination);
std::string DescribeTransform(std::uint16_t transform);

// Parsers for the forms above; nullopt with `error` filled when the text is
// not one of them.
std::optional<std::uint16_t> ParseSource(std::string_view text, std::string& error);
std::optional<std::uint16_t> ParseDestination(std::string_view text, std::string& error);
std::optional<std::uint16_t> ParseTransform(std::string_view text, std::string& error);

// A human reading of a value, for a comment beside it ("0.010 s"); empty when
// there is nothing useful to add.
std::string ValueNote(std::uint16_t oper, std::int32_t value, Level level);

} // namespace veldran::text
