// Start-up of the native shell against a bare Windows-API window, each in its
// own process, under the same system (Windows, or Wine on an X display):
//   bench_win32_startup [runs]
// times each program from CreateProcessW to the moment its first top-level
// window is visible, closes that window, and prints the medians and their
// ratio. The two programs take turns, so that a slow phase of the machine
// falls on both.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Search {
    DWORD pid;
    HWND window;
};

HWND VisibleWindowOf(DWORD pid)
{
    Search search{pid, nullptr};
    ::EnumWindows(
        [](HWND window, LPARAM data) {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(window, &owner);
            if (owner == s->pid && ::IsWindowVisible(window)) {
                s->window = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.window;
}

// Milliseconds from the start of `program` to its first visible window, or
// a negative number when it shows none within ten seconds.
double TimeToWindow(const std::wstring& program)
{
    std::wstring line = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const auto start = std::chrono::steady_clock::now();
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &process))
        return -1;
    HWND window = nullptr;
    auto now = start;
    while (!(window = VisibleWindowOf(process.dwProcessId)) &&
           now - start < std::chrono::seconds(10)) {
        ::Sleep(0);
        now = std::chrono::steady_clock::now();
    }
    const double ms = std::chrono::duration<double, std::milli>(now - start).count();
    if (window)
        ::PostMessageW(window, WM_CLOSE, 0, 0);
    if (::WaitForSingleObject(process.hProcess, 10000) != WAIT_OBJECT_0)
        ::TerminateProcess(process.hProcess, 1);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return window ? ms : -1;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::wstring Beside(const wchar_t* name)
{
    wchar_t own[MAX_PATH];
    const DWORD size = ::GetModuleFileNameW(nullptr, own, MAX_PATH);
    std::wstring folder(own, size);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1) + name;
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const std::wstring shell = Beside(L"veldran-shell.exe");
    const std::wstring bare = Beside(L"bench_win32_bare_window.exe");
    // One start of each first, untimed: the first start of a program pays
    // for reading it from disk.
    TimeToWindow(shell);
    TimeToWindow(bare);
    std::vector<double> shellMs, bareMs;
    for (int i = 0; i < runs; ++i) {
        const double s = TimeToWindow(shell);
        const double b = TimeToWindow(bare);
        if (s < 0 || b < 0) {
            std::fprintf(stderr, "a program showed no window\n");
            return 1;
        }
        shellMs.push_back(s);
        bareMs.push_back(b);
    }
    const double s = Median(shellMs), b = Median(bareMs);
    std::printf("start to first shown window, median of %d runs:\n", runs);
    std::printf("  veldran-shell.exe   %8.1f ms\n", s);
    std::printf("  bare API window     %8.1f ms\n", b);
    std::printf("  ratio               %8.2f\n", s / b);
    return 0;
}
