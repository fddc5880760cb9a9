#pragma once

// Generators and modulator descriptors as the text writes and reads them,
// over the generator catalogue (sf2/generators.h).

#include "sf2/generators.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veldran::text {

// A known operator by its name, without regard to case.
const sf2::GeneratorInfo* FindGenerator(std::string_view name);

// The name used in the text: the catalogue's name, or "generator<N>" for an
// operator the format does not define.
std::string GeneratorName(std::uint16_t oper);
// Accepts a format name or "generator<N>".
std::optional<std::uint16_t> ParseGeneratorName(std::string_view name);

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
std::string ValueNote(std::uint16_t oper, std::int32_t value, sf2::Level level);

} // namespace veldran::text
