#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace veldran {

enum class Mode { Decompile, Compile };

// The controls of the main window whose enabled state follows the mode,
// under the names the window gives them: the frames, the switches' check boxes
// and the two file fields.
enum class ModeControl {
    Frame1,
    Frame2,
    Frame3,
    Check1,
    Check2,
    Check3,
    Check4,
    Check5,
    Check6,
    Check7,
    Check8,
    Check9,
    Check10,
    Check11,
    DecompileBox,
    CompileBox,
};
inline constexpr std::size_t kModeControls = 16;

// One switch of the tool as the main window offers it.
struct Switch {
    ModeControl checkBox; // the check box that stands for it
    std::string_view caption;
    std::string_view argument; // appended to the command line when ticked
    std::string_view tooltip;
    Mode mode;
    int rank; // 1-based position within the mode's part of the command line
};

// All eleven switches: the decompile ones, then the compile ones, each in
// rank order. The command line follows the rank, never the numbering of the
// check boxes.
inline constexpr std::array<Switch, 11> kSwitches{{
    {ModeControl::Check1, "-ulg", "-ulg ", "list Unused Layer-affecting Generators",
     Mode::Decompile, 1},
    {ModeControl::Check2, "-uzg", "-uzg ", "list Unused Zone-affecting Generators", Mode::Decompile,
     2},
    {ModeControl::Check3, "-ugzg", "-ugzg ", "list Unused Global-Zone-affecting Generators",
     Mode::Decompile, 3},
    {ModeControl::Check4, "-uglg", "-uglg ", "list Unused Global-Layer-affecting Generators",
     Mode::Decompile, 4},
    {ModeControl::Check5, "-agl", "-agl ", "Add Global Layer to every preset", Mode::Decompile, 5},
    {ModeControl::Check6, "-agz", "-agz ", "Add Global Zone to every instrument", Mode::Decompile,
     6},
    {ModeControl::Check7, "-nw", "-nw ", "doN't write Waveforms", Mode::Decompile, 7},
    {ModeControl::Check10, "-i", "-i ", R"(compile with [Info] part (except for "Version"))",
     Mode::Compile, 1},
    {ModeControl::Check11, "-v", "-v ", "force output version to [Info]-Version", Mode::Compile, 2},
    // The caption shows the placeholder in capitals; the tool is always given
    // the lower-case letters and never a number.
    {ModeControl::Check8, "-pXX", "-pxx ",
     "allow Pitch rising (Portamento) by XX halftones (3 is by default)", Mode::Compile, 3},
    {ModeControl::Check9, "-nb", "-nb ", "doN't make Backup copies", Mode::Compile, 4},
}};

struct ModeInfo {
    Mode mode;
    std::string_view prefix;          // "veldran.exe d "
    ModeControl fileField;            // the field that names the mode's input
    std::string_view initialFileText; // "*.sf2"
    std::span<const Switch> switches; // in rank order
};

inline constexpr std::size_t kDecompileSwitches = 7;

inline constexpr ModeInfo kDecompileInfo{Mode::Decompile, "veldran.exe d ",
                                         ModeControl::DecompileBox, "*.sf2",
                                         std::span(kSwitches).first(kDecompileSwitches)};
inline constexpr ModeInfo kCompileInfo{Mode::Compile, "veldran.exe c ", ModeControl::CompileBox,
                                       "*.txt", std::span(kSwitches).subspan(kDecompileSwitches)};

constexpr const ModeInfo& modeInfo(Mode mode)
{
    return mode == Mode::Decompile ? kDecompileInfo : kCompileInfo;
}

// Each mode's switches in rank order from 1, each on a check box of its own.
constexpr bool SwitchesAreWellFormed()
{
    for (const ModeInfo* info : {&kDecompileInfo, &kCompileInfo}) {
        for (std::size_t i = 0; i < info->switches.size(); ++i) {
            const Switch& s = info->switches[i];
            if (s.mode != info->mode || s.rank != static_cast<int>(i) + 1)
                return false;
        }
    }
    for (std::size_t i = 0; i < kSwitches.size(); ++i) {
        for (std::size_t j = i + 1; j < kSwitches.size(); ++j) {
            if (kSwitches[i].checkBox == kSwitches[j].checkBox)
                return false;
        }
    }
    return true;
}
static_assert(SwitchesAreWellFormed());

} // namespace veldran
