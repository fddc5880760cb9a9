#pragma once

// [Info] lines and modulator lines: the small value forms that both the
// writer and the reader need.

#include "sf2/bank.h"

#include <string>
#include <string_view>

namespace veldran::text {

// "Name = \"My Bank\"", "Version = 2.01", "Chunk \"abcd\" = bytes \"...\"".
std::string InfoLine(const sf2::InfoChunk& chunk);
// The reverse of InfoLine for one key and value (both trimmed). Throws
// std::invalid_argument with a message when either is not understood.
sf2::InfoChunk ParseInfo(std::string_view key, std::string_view value);

// "CC7 positive unipolar concave -> initialAttenuation, 960, none, linear"
std::string ModulatorText(const sf2::Modulator& modulator);
// Throws std::invalid_argument with a message.
sf2::Modulator ParseModulator(std::string_view text);

// Parses a whole decimal number within [min, max]; throws
// std::invalid_argument naming `what` otherwise.
std::int64_t ParseInteger(std::string_view text, std::int64_t min, std::int64_t max,
                          std::string_view what);

} // namespace veldran::text
