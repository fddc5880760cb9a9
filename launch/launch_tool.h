#pragma once

#include <string>
#include <string_view>

namespace veldran {

// Why a launch failed; the shell ignores it, tests and benchmarks read it.
struct LaunchResult {
    bool started = false;
    std::string error; // empty when started
    explicit operator bool() const { return started; }
};

// Starts `commandLine` (a program named without a directory, then its
// arguments, as one string) as a new independent process, minimized and
// activated where the platform has window-state hints, in the current
// directory, and returns as soon as it has been started. Nothing of the new
// process is kept, and it is never waited for.
LaunchResult LaunchTool(std::string_view commandLine);

} // namespace veldran
