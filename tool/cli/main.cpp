#include "cli/program.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#if defined(__linux__) && defined(__GLIBC__)
#include <unistd.h>
#endif

namespace {

#if defined(__linux__) && defined(__GLIBC__)
// A bank's sample data (150 MB) passes through large buffers, each touched
// once. With 4 KiB pages every first touch is a page fault, and those faults
// cost several times the copying itself (on virtual machines far more). glibc
// backs its memory with transparent huge pages when asked, but reads that wish
// only from the environment at start-up: so set it and start again, once. The
// waveforms of a compile (a few hundred KiB each) are kept on the heap, which
// then grows in large steps, rather than mapped one by one in small pages.
// Users who set GLIBC_TUNABLES themselves keep their own settings.
void StartAgainWithHugePages(char** argv)
{
    if (std::getenv("GLIBC_TUNABLES") != nullptr)
        return;
    const char* tunables = "glibc.malloc.hugetlb=1:"
                           "glibc.malloc.mmap_threshold=33554432:"
                           "glibc.malloc.top_pad=67108864";
    if (setenv("GLIBC_TUNABLES", tunables, 1) != 0)
        return;
    execv("/proc/self/exe", argv);
    unsetenv("GLIBC_TUNABLES"); // no /proc: go on with small pages
}
#endif

} // namespace

int main(int argc, char** argv)
{
#if defined(__linux__) && defined(__GLIBC__)
    if (argc > 1)
        StartAgainWithHugePages(argv);
#endif
    try {
        const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
        return veldran::cli::Run(args, std::cout, std::cerr);
    } catch (...) {
        // Only the argument copy above can get here (out of memory).
        std::fputs("veldran.exe: out of memory\n", stderr);
        return veldran::cli::kExitSomeFailed;
    }
}
