// A stand-in for the converter: it records how it was started (current
// directory and arguments) so that tests can check what a launch really
// delivered, then optionally stays alive for a while. On Windows it also
// records the command line exactly as it arrived, its own executable and the
// window state that its starter asked for.
//
// VELDRAN_STANDIN_RECORD   directory for the record file <pid>.txt
// VELDRAN_STANDIN_SLEEP_MS milliseconds to stay alive after recording
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
std::string utf8(const wchar_t* text)
{
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) {
        return {};
    }
    std::string result(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    result.pop_back(); // the terminating NUL
    return result;
}
#endif

struct Start {
    std::string pid;
    std::vector<std::string> args;  // argv[1..], UTF-8
    std::vector<std::string> extra; // "key=value" lines only this platform can tell
};

bool writeRecord(const fs::path& dir, const Start& start)
{
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    // Written under a name a reader ignores, then renamed: a reader polling the
    // directory must never see a half-written record.
    const fs::path temporary = dir / ("." + start.pid + ".tmp");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            return false;
        }
        out << "cwd=" << (ec ? std::string() : cwd.string()) << '\n';
        for (const auto& line : start.extra) {
            out << line << '\n';
        }
        for (const auto& arg : start.args) {
            out << "arg=" << arg << '\n';
        }
        out.flush();
        if (!out) {
            return false;
        }
    }
    fs::rename(temporary, dir / (start.pid + ".txt"), ec);
    return !ec;
}

int run(const Start& start)
{
    if (const char* dir = std::getenv("VELDRAN_STANDIN_RECORD"); dir && *dir) {
        if (!writeRecord(dir, start)) {
            return 2;
        }
    }
    if (const char* sleep = std::getenv("VELDRAN_STANDIN_SLEEP_MS"); sleep && *sleep) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(sleep)));
    }
    return 0;
}

} // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv)
{
    Start start;
    start.pid = std::to_string(::GetCurrentProcessId());
    for (int i = 1; i < argc; ++i) {
        start.args.push_back(utf8(argv[i]));
    }
    start.extra.push_back("line=" + utf8(::GetCommandLineW()));
    wchar_t exe[32768];
    const DWORD exeLength = ::GetModuleFileNameW(nullptr, exe, 32768);
    start.extra.push_back("exe=" +
                          (exeLength > 0 && exeLength < 32768 ? utf8(exe) : std::string()));
    STARTUPINFOW info{};
    info.cb = sizeof info;
    ::GetStartupInfoW(&info);
    const bool showGiven = (info.dwFlags & STARTF_USESHOWWINDOW) != 0;
    start.extra.push_back("show=" +
                          (showGiven ? std::to_string(info.wShowWindow) : std::string("none")));
    return run(start);
}
#else
int main(int argc, char** argv)
{
    Start start;
    start.pid = std::to_string(::getpid());
    start.args.assign(argv + 1, argv + argc);
    return run(start);
}
#endif
