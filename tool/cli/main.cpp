#include "cli/program.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    try {
        const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
        return veldran::cli::Run(args, std::cout, std::cerr);
    } catch (...) {
        // Only the argument copy above can get here (out of memory).
        std::fputs("veldran.exe: out of memory\n", stderr);
        return veldran::cli::kExitSomeFailed;
    }
}
