#pragma once

// The whole program behind main(): parses the command line, converts every
// file named and reports one line per file. Never throws.

#include <ostream>
#include <span>
#include <string>

namespace veldran::cli {

class Progress;

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitSomeFailed = 1;
inline constexpr int kExitUsage = 2;

// `args` excludes the program name. `progress`, when given, shows how far
// each file is, unless -q says not to.
int Run(std::span<const std::string> args, std::ostream& out, std::ostream& err,
        Progress* progress = nullptr);

} // namespace veldran::cli
