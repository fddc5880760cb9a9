#pragma once

// The verbs over whole banks: l (list), x (extract presets), m (merge banks).
// Each returns what to print for work done and throws on failure (as the
// conversions do, see convert.h), having written nothing.

#include "cli/command_line.h"
#include "cli/file_names.h"

#include <string>
#include <vector>

namespace veldran::cli {

// The listing of one bank: tables, or one line of JSON with -json. Reads the
// records only.
std::string ListFile(const std::string& path, const Arguments& arguments);

// x: the banks named by the shortest run of leading arguments that names
// files (a bank name typed unquoted arrives split at its spaces), and the
// preset arguments after it. When no run names a file, the one target is
// the first argument with the reason.
struct ExtractArguments {
    std::vector<FileTarget> banks;
    std::vector<std::string> presets;
};
ExtractArguments ParseExtractArguments(const std::vector<std::string>& files);

// bank.sf2 -> bank-x.sf2, or with -each bank-presets/BBB-PPP Name.sf2 ...
std::string ExtractFile(const std::string& path, const std::vector<std::string>& presets,
                        const Arguments& arguments);

// The banks `banks` (resolved, in order) -> `out`.
std::string MergeFiles(const std::string& out, const std::vector<std::string>& banks,
                       const Arguments& arguments);

} // namespace veldran::cli
