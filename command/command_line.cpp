/*
 * Composes the tool's command line from the mode's catalogue entry: its prefix, then the arguments
 * of the ticked switches by index.
 */
#include "command_line.h"

#include <stdexcept>

namespace veldran {

std::string BuildCommandLine(Mode mode, std::span<const bool> ticked, std::string_view fileText)
{
    const ModeInfo& info = modeInfo(mode);
    if (ticked.size() != info.switches.size())
        throw std::invalid_argument("BuildCommandLine: one flag per switch of the mode expected");

    std::string line(info.prefix);
    for (std::size_t i = 0; i < ticked.size(); ++i) {
        if (ticked[i])
            line += info.switches[i].argument;
    }
    // Each argument already ends in a space, so the file text is appended with nothing added.
    line += fileText;
    return line;
}

} // namespace veldran
