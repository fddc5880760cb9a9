// The native Windows shell's entry: shows Form1 and runs the message loop
// until the last window, Form1 or an About window that outlived it, has
// closed.
#include "shell_windows.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int showCommand)
{
    veldran::win32::InitialiseControls();
    if (!veldran::win32::CreateForm1(showCommand))
        return 1;
    return veldran::win32::RunMessageLoop();
}
