#pragma once

#include "catalogue.h"

#include <array>

namespace veldran {

struct ControlState {
    ModeControl control;
    bool enabled;
};

// The enabled state of every mode-bound control in `mode`, in the order in
// which the window writes them: the frame of the mode enabled, the frame of the
// other mode disabled, then Frame3, Check10, Check11, Check1..Check7,
// DecompileBox, CompileBox, Check8, Check9. The frames come first so that a
// control inside a frame being enabled is enabled after its frame.
constexpr std::array<ControlState, kModeControls> EnabledStates(Mode mode)
{
    using enum ModeControl;
    const bool d = mode == Mode::Decompile;
    const bool c = !d;
    return {{
        {d ? Frame1 : Frame2, true},
        {d ? Frame2 : Frame1, false},
        {Frame3, c},
        {Check10, c},
        {Check11, c},
        {Check1, d},
        {Check2, d},
        {Check3, d},
        {Check4, d},
        {Check5, d},
        {Check6, d},
        {Check7, d},
        {DecompileBox, d},
        {CompileBox, c},
        {Check8, c},
        {Check9, c},
    }};
}

// Every mode-bound control is written exactly once in each mode.
constexpr bool EnabledStatesCoverEveryControl()
{
    for (const Mode mode : {Mode::Decompile, Mode::Compile}) {
        std::array<int, kModeControls> written{};
        for (const ControlState& state : EnabledStates(mode))
            ++written[static_cast<std::size_t>(state.control)];
        for (const int count : written) {
            if (count != 1)
                return false;
        }
    }
    return true;
}
static_assert(EnabledStatesCoverEveryControl());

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
