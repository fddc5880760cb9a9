#pragma once

// d -sfz: a bank -> NAME-sfz/ beside it, one .sfz file per preset, the
// waveforms in NAME-sfz/samples/ and the loss report. Returns the line to
// print; throws as the other conversions do, having written nothing.

#include "cli/command_line.h"

#include <string>

namespace veldran::cli {

std::string ExportSfzFile(const std::string& path, const Arguments& arguments);

} // namespace veldran::cli
