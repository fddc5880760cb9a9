#include "launch_tool.h"
#include "split_command_line.h"
#include "utf16.h"

#include <optional>
#include <string>
#include <vector>

#include <windows.h>

// The tool is started with CreateProcessW: the command line goes to it
// unchanged, and its own C runtime splits it. The program is found here
// rather than by CreateProcessW's search, which looks in the current
// directory before PATH (see findProgram).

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
        std::string utf8 = ToUtf8(std::wstring_view(text, length));
        while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r')) {
            utf8.pop_back();
        }
        if (!utf8.empty()) {
            message += ": " + utf8;
        }
    }
    if (text) {
        ::LocalFree(text);
    }
    return message;
}

std::wstring ownFolder()
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (size == 0) {
            return {};
        }
        if (size < buffer.size()) {
            buffer.resize(size);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    const auto separator = buffer.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring() : buffer.substr(0, separator);
}

std::wstring searchPath()
{
    const DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (size == 0) {
        return {};
    }
    std::wstring path(size, L'\0');
    const DWORD written = ::GetEnvironmentVariableW(L"PATH", path.data(), size);
    path.resize(written < size ? written : 0);
    return path;
}

bool isFile(const std::wstring& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Finds the program the line names. A name with a folder or drive in it is
// taken as it stands (relative to the current directory). A bare name is
// looked for beside the running executable, then along PATH, where an empty
// entry names nothing. CreateProcessW would look in the current directory
// second; here it is searched only where PATH names it, so that a converter
// dropped into the folder of the user's banks is never run by accident. As
// CreateProcessW does, ".exe" is added to a name without an extension.
LaunchResult findProgram(std::wstring program, std::wstring& file)
{
    const auto nameStart = program.find_last_of(L"\\/:");
    const std::size_t name = nameStart == std::wstring::npos ? 0 : nameStart + 1;
    if (program.find(L'.', name) == std::wstring::npos) {
        program += L".exe";
    }
    if (name > 0) {
        if (!isFile(program)) {
            return failure("program not found: " + ToUtf8(program));
        }
        file = std::move(program);
        return LaunchResult{true, {}};
    }

    std::vector<std::wstring> folders;
    if (std::wstring own = ownFolder(); !own.empty()) {
        folders.push_back(std::move(own));
    }
    // Entries are separated by ';'; one that holds a ';' is written in double
    // quotes, which are not part of the folder's name.
    std::wstring entry;
    bool quoted = false;
    for (const wchar_t c : searchPath() + L';') {
        if (c == L'"') {
            quoted = !quoted;
        } else if (c == L';' && !quoted) {
            if (!entry.empty()) {
                folders.push_back(std::move(entry));
            }
            entry.clear();
        } else {
            entry += c;
        }
    }

    for (const auto& folder : folders) {
        const bool separated = folder.back() == L'\\' || folder.back() == L'/';
        std::wstring candidate = folder + (separated ? L"" : L"\\") + program;
        if (isFile(candidate)) {
            file = std::move(candidate);
            return LaunchResult{true, {}};
        }
    }
    return failure("program not found: " + ToUtf8(program));
}

} // namespace

LaunchResult LaunchTool(std::string_view commandLine)
{
    // CreateProcessW would silently cut the line at a NUL.
    if (commandLine.find('\0') != std::string_view::npos) {
        return failure("the command line contains a NUL character");
    }
    const std::vector<std::string> args = SplitCommandLine(commandLine);
    if (args.empty() || args.front().empty()) {
        return failure("empty command line");
    }
    const std::optional<std::wstring> line = ToUtf16(commandLine, OnInvalid::Reject);
    std::optional<std::wstring> program = ToUtf16(args.front(), OnInvalid::Reject);
    if (!line || !program) {
        return failure("the command line is not valid UTF-8");
    }
    std::wstring file;
    if (LaunchResult found = findProgram(std::move(*program), file); !found) {
        return found;
    }

    // CreateProcessW may write into the command line, so it gets a private,
    // NUL-terminated copy.
    std::vector<wchar_t> writableLine(line->begin(), line->end());
    writableLine.push_back(L'\0');

    STARTUPINFOW startup{};
    startup.cb = static_cast<DWORD>(sizeof startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWMINIMIZED;
    PROCESS_INFORMATION process{};

    // The program found above, and the whole line as the tool's command line,
    // its first word included. No directory: the tool works in the shell's
    // current directory. No handles are inherited.
    if (!::CreateProcessW(file.c_str(), writableLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &process)) {
        return failure("cannot start " + ToUtf8(file) + ": " + systemMessage(::GetLastError()));
    }
    // The shell keeps nothing of the tool and never waits for it.
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return LaunchResult{true, {}};
}

} // namespace veldran
