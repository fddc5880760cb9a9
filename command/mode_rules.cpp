/*
 * Lists, by window name, each mode-bound control and whether the given mode enables it.
 */
#include "mode_rules.h"

namespace veldran {

std::array<ControlState, kModeBoundControls> EnabledStates(Mode mode)
{
    const bool d = mode == Mode::Decompile;
    const bool c = !d;
    // Only the frames swap places between the modes; every other entry keeps its slot and follows
    // d or c.
    return {{
        {d ? "Frame1" : "Frame2", true},
        {d ? "Frame2" : "Frame1", false},
        {"Frame3", c},
        {"Check10", c},
        {"Check11", c},
        {"Check1", d},
        {"Check2", d},
        {"Check3", d},
        {"Check4", d},
        {"Check5", d},
        {"Check6", d},
        {"Check7", d},
        {"DecompileBox", d},
        {"CompileBox", c},
        {"Check8", c},
        {"Check9", c},
    }};
}

} // namespace veldran
