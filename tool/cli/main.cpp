#include "cli/console_progress.h"
#include "cli/program.h"
#include "cli/progress.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    try {
        const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
        // Only where someone can see it: a terminal, or a console of its own.
        const std::unique_ptr<veldran::cli::ProgressSink> sink = veldran::cli::ConsoleProgress();
        std::optional<veldran::cli::Progress> progress;
        if (sink)
            progress.emplace(*sink);
        return veldran::cli::Run(args, std::cout, std::cerr, progress ? &*progress : nullptr);
    } catch (...) {
        // Only the argument copy and the console's sink above can get here
        // (out of memory).
        std::fputs("veldran.exe: out of memory\n", stderr);
        return veldran::cli::kExitSomeFailed;
    }
}
