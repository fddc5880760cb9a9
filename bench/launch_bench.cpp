// Cost of one LaunchTool call against a bare posix_spawnp of the same program.
// LaunchTool pays for splitting the line, searching for the program, a second
// fork that detaches the tool and the wait for the status pipe; this shows
// what that adds to the time the shell's GUI thread is blocked per Run.
#include "launch_tool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Spawns without waiting for the program inside the timed part; the caller
// reaps it afterwards so that no zombie piles up.
double timeSpawn(const char* program, pid_t& child)
{
    char name[64];
    std::snprintf(name, sizeof name, "%s", program);
    char* argv[] = {name, nullptr};
    const auto start = Clock::now();
    const int error = ::posix_spawnp(&child, program, nullptr, nullptr, argv, environ);
    const auto end = Clock::now();
    if (error != 0) {
        std::fprintf(stderr, "posix_spawnp %s failed: %d\n", program, error);
        std::exit(1);
    }
    return std::chrono::duration<double, std::micro>(end - start).count();
}

double timeLaunch(const char* line)
{
    const auto start = Clock::now();
    const auto result = veldran::LaunchTool(line);
    const auto end = Clock::now();
    if (!result) {
        std::fprintf(stderr, "LaunchTool %s failed: %s\n", line, result.error.c_str());
        std::exit(1);
    }
    return std::chrono::duration<double, std::micro>(end - start).count();
}

void compare(const char* program, int runs)
{
    std::vector<double> launch;
    std::vector<double> spawn;
    for (int i = 0; i < runs + 10; ++i) {
        // Interleaved, so that both see the same load on a shared machine.
        pid_t child = 0;
        const double s = timeSpawn(program, child);
        const double l = timeLaunch(program);
        ::waitpid(child, nullptr, 0);
        if (i >= 10) {
            spawn.push_back(s);
            launch.push_back(l);
        }
    }
    const double ml = median(launch);
    const double ms = median(spawn);
    std::printf("%-10s runs %d  LaunchTool median %8.1f us  posix_spawnp median %8.1f us  "
                "ratio %.2f\n",
                program, runs, ml, ms, ml / ms);
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    compare("/bin/true", runs); // used as given
    compare("true", runs);      // found by searching
    return 0;
}
