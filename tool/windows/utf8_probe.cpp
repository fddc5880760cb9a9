// Checks, on Windows, what the UTF-8 manifest promises a program started as
// the shell starts the converter (CreateProcessW with a UTF-16 command line):
// the process code page is UTF-8, the arguments arrive as UTF-8, and a file
// named by them through the narrow C++ file API is the file of that name.
// (std::filesystem::path built from a narrow string follows the code page
// with Microsoft's library; MinGW's libstdc++ converts it on its own.)
//   utf8_probe <folder>          starts itself as below, returns its status
//   utf8_probe <folder> <name>   exit status 0 when all holds for <name>
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

const wchar_t* const kWideName = L"Fl\u00fcgel \u03a9.sf2";
const char* const kUtf8Name = "Fl\xc3\xbcgel \xce\xa9.sf2";

int startItself(const char* folder)
{
    wchar_t self[32768];
    if (::GetModuleFileNameW(nullptr, self, 32768) == 0) {
        return 2;
    }
    std::wstring line =
        L"utf8_probe \"" + std::filesystem::path(folder).wstring() + L"\" \"" + kWideName + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process)) {
        std::fputs("cannot start the probe\n", stderr);
        return 2;
    }
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 2;
    ::GetExitCodeProcess(process.hProcess, &status);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return static_cast<int>(status);
}

int check(const char* folder, const std::string& name)
{
    if (::GetACP() != CP_UTF8) {
        std::fprintf(stderr, "the process code page is %u, not UTF-8\n", ::GetACP());
        return 1;
    }
    if (name != kUtf8Name) {
        std::fprintf(stderr, "the name arrived as %s\n", name.c_str());
        return 1;
    }
    const std::wstring wide = std::filesystem::absolute(folder).wstring() + L"\\" + kWideName;
    ::DeleteFileW(wide.c_str());
    std::ofstream(std::string(folder) + "\\" + name) << "x";
    if (::GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
        std::fputs("the file written under the narrow name is not the one of that name\n", stderr);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2) {
        return startItself(argv[1]);
    }
    if (argc == 3) {
        return check(argv[1], argv[2]);
    }
    std::fputs("usage: utf8_probe <folder> [<name>]\n", stderr);
    return 2;
}
