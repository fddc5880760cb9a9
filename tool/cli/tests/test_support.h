#pragma once

// Helpers for the converter's tests: a temporary folder per test, small file
// utilities, and running the real veldran.exe in a folder.

#include "sf2/bank.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace veldran::cli::test {

// A fresh folder, removed with everything in it when the object goes.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

void WriteFile(const std::filesystem::path& path, const std::string& content);
void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& content);
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path);
std::string ReadText(const std::filesystem::path& path);
void WriteBankFile(const std::filesystem::path& path, const sf2::Bank& bank);

// Every file below `folder` (relative, '/'-separated, sorted).
std::vector<std::string> ListFiles(const std::filesystem::path& folder);

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs `program` with `args` in `folder` and waits for it.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::filesystem::path& folder);

// Runs the veldran.exe that the build made.
RunResult RunConverter(const std::vector<std::string>& args, const std::filesystem::path& folder);

} // namespace veldran::cli::test
