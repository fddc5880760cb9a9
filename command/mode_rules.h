#pragma once

#include "catalogue.h"

#include <array>
#include <string_view>

namespace veldran {

struct ControlState {
    std::string_view control; // object name of the control
    bool enabled;
};

// The 16 mode-bound controls of the main window.
inline constexpr std::size_t kModeBoundControls = 16;

// The enabled state of every mode-bound control in `mode`, in the order in
// which the window writes them: the frame of the mode enabled, the frame of the
// other mode disabled, then Frame3, Check10, Check11, Check1..Check7,
// DecompileBox, CompileBox, Check8, Check9.
std::array<ControlState, kModeBoundControls> EnabledStates(Mode mode);

// The mode the radio buttons ask for; only Option1 is read.
constexpr Mode SelectedMode(bool option1Selected)
{
    return option1Selected ? Mode::Decompile : Mode::Compile;
}

// The mode in force at Run: the one the timer last applied, read back from
// whether the decompile file field is enabled.
constexpr Mode ModeInForce(bool decompileBoxEnabled)
{
    return decompileBoxEnabled ? Mode::Decompile : Mode::Compile;
}

} // namespace veldran
