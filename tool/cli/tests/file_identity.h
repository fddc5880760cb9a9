#pragma once

// Which file a path names: device and inode (volume and file index on
// Windows). A file rewritten through a temporary file and a rename gets a new
// identity even when its content and its time stamp come out the same, so
// "left untouched" is judged by identity and content, never by the
// modification time, which coarse file-system clocks can leave unchanged.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace veldran::cli::test {

using FileIdentity = std::pair<std::uint64_t, std::uint64_t>;

inline FileIdentity IdentityOf(const std::filesystem::path& path)
{
#ifdef _WIN32
    HANDLE file =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot open " + path.string());
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    if (!ok)
        throw std::runtime_error("cannot read the identity of " + path.string());
    return {info.dwVolumeSerialNumber,
            (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
#else
    struct stat status {};
    if (stat(path.c_str(), &status) != 0)
        throw std::runtime_error("cannot stat " + path.string());
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
#endif
}

} // namespace veldran::cli::test
