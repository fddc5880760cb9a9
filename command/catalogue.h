#pragma once

#include <span>
#include <string_view>

namespace veldran {

enum class Mode { Decompile, Compile };

// One switch of the tool as the main window offers it. `checkBox` is the
// object name of the check box that stands for it.
struct Switch {
    std::string_view checkBox;
    std::string_view caption;
    std::string_view argument; // appended to the command line when ticked
    std::string_view tooltip;
    Mode mode;
    int rank; // 1-based position within the mode's part of the command line
};

struct ModeInfo {
    Mode mode;
    std::string_view prefix;          // "veldran.exe d "
    std::string_view fileField;       // object name of the mode's file field
    std::string_view initialFileText; // "*.sf2"
    std::span<const std::string_view> frames;
    std::span<const Switch> switches; // in rank order
};

const ModeInfo& modeInfo(Mode mode);

// The switches of one mode in rank order.
inline std::span<const Switch> switchesOf(Mode mode) { return modeInfo(mode).switches; }

// All eleven switches: the decompile ones, then the compile ones, each in rank order.
std::span<const Switch> allSwitches();

} // namespace veldran
