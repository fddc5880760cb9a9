// Starts its first argument with LaunchTool, so that a test can launch from an
// executable placed in a folder of its choosing (the search looks beside the
// running executable first). Exit status 0 when the tool was started.
#include "launch_tool.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: launch_probe <command line>\n", stderr);
        return 2;
    }
    const veldran::LaunchResult result = veldran::LaunchTool(argv[1]);
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error.c_str());
        return 1;
    }
    return 0;
}
