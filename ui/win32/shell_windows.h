#pragma once

// The native Windows front end of Form1 and AboutForm. Both windows come from
// the shared tables (forms::Form1, forms::AboutForm) and Form1 runs the shared
// behaviour (forms::Form1Behaviour).

#include "window_kit.h"

namespace veldran::win32 {

// Registers the common controls the windows use; call once before the first
// window.
void InitialiseControls();

// Creates Form1, centres and shows it; null when Windows refuses.
HWND CreateForm1(int showCommand = SW_SHOWNORMAL);

} // namespace veldran::win32
