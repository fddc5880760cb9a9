#include "launch_tool.h"

#include <climits>
#include <string>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace veldran {

namespace {

LaunchResult failure(std::string message)
{
    return LaunchResult{false, std::move(message)};
}

std::string systemMessage(DWORD code)
{
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = "error " + std::to_string(code);
    if (length > 0 && text) {
        const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr,
                                               0, nullptr, nullptr);
        if (size > 0) {
            std::string utf8(static_cast<std::size_t>(size), '\0');
            ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), utf8.data(), size,
                                  nullptr, nullptr);
            while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r')) {
                utf8.pop_back();
            }
            message += ": " + utf8;
        }
    }
    if (text) {
        ::LocalFree(text);
    }
    return message;
}

} // namespace

LaunchResult LaunchTool(std::string_view commandLine)
{
    if (commandLine.empty()) {
        return failure("empty command line");
    }
    // CreateProcessW would silently cut the line at a NUL.
    if (commandLine.find('\0') != std::string_view::npos) {
        return failure("the command line contains a NUL character");
    }
    // Far beyond what CreateProcessW accepts (32767 UTF-16 units); checked
    // here only so that the size fits the conversion's int.
    if (commandLine.size() > static_cast<std::size_t>(INT_MAX)) {
        return failure("the command line is too long");
    }
    const int inputLength = static_cast<int>(commandLine.size());
    const int wideLength = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, commandLine.data(),
                                                 inputLength, nullptr, 0);
    if (wideLength <= 0) {
        return failure("the command line is not valid UTF-8");
    }
    // CreateProcessW may write into the command line, so it gets a private,
    // NUL-terminated copy.
    std::vector<wchar_t> line(static_cast<std::size_t>(wideLength) + 1, L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, commandLine.data(), inputLength,
                          line.data(), wideLength);

    STARTUPINFOW startup{};
    startup.cb = static_cast<DWORD>(sizeof startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWMINIMIZED;
    PROCESS_INFORMATION process{};

    // No application name: the system takes the program from the line and
    // finds it by its usual search, and the tool's C runtime splits the
    // rest. No directory: the tool works in the shell's current directory.
    // No handles are inherited.
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process)) {
        return failure("cannot start the program: " + systemMessage(::GetLastError()));
    }
    // The shell keeps nothing of the tool and never waits for it.
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return LaunchResult{true, {}};
}

} // namespace veldran
