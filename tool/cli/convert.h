#pragma once

// The two conversions, one file each. Each returns the line to print for the
// file done and throws on failure (sf2::FormatError, text::TextError with the
// line, or a std::runtime_error whose message says what is wrong), having
// written nothing.

#include "cli/command_line.h"

#include <string>

namespace veldran::cli {

// bank.sf2 -> bank.txt and the waveforms the text names.
std::string DecompileFile(const std::string& path, const Arguments& arguments);

// bank.txt and the waveforms it names -> bank.sf2.
std::string CompileFile(const std::string& path, const Arguments& arguments);

} // namespace veldran::cli
