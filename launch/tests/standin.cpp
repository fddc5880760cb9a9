// A stand-in for the converter: it records how it was started (current
// directory and arguments) so that tests can check what a launch really
// delivered, then optionally stays alive for a while.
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

#ifdef _WIN32
#include <process.h>
#define VELDRAN_GETPID _getpid
#else
#include <unistd.h>
#define VELDRAN_GETPID getpid
#endif

namespace fs = std::filesystem;

namespace {

bool writeRecord(const fs::path& dir, int argc, char** argv)
{
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    const std::string pid = std::to_string(VELDRAN_GETPID());
    // Written under a name a reader ignores, then renamed: a reader polling the
    // directory must never see a half-written record.
    const fs::path temporary = dir / ("." + pid + ".tmp");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            return false;
        }
        out << "cwd=" << (ec ? std::string() : cwd.string()) << '\n';
        for (int i = 1; i < argc; ++i) {
            out << "arg=" << argv[i] << '\n';
        }
        out.flush();
        if (!out) {
            return false;
        }
    }
    fs::rename(temporary, dir / (pid + ".txt"), ec);
    return !ec;
}

} // namespace

int main(int argc, char** argv)
{
    if (const char* dir = std::getenv("VELDRAN_STANDIN_RECORD"); dir && *dir) {
        if (!writeRecord(dir, argc, argv)) {
            return 2;
        }
    }
    if (const char* sleep = std::getenv("VELDRAN_STANDIN_SLEEP_MS"); sleep && *sleep) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(sleep)));
    }
    return 0;
}
