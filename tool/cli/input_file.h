#pragma once

// Reading the converter's inputs: a text whole, a bank where it lies. Files
// are opened by their path's native form, so that any name the file system
// holds works (on Windows a narrow string would lose what the code page
// cannot say).

#include "sf2/bank.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace veldran::cli {

// A file operation that failed; the message names the file.
class FileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// fopen by the path's native form; null with errno set on failure.
std::FILE* OpenFile(const std::filesystem::path& path, const char* mode);
// Throws FileError: the file, what failed, and the system's reason.
[[noreturn]] void FailFile(const std::filesystem::path& path, const std::string& what, int error);
// Moves a stream to a 64-bit offset on every system.
bool SeekFile(std::FILE* file, std::uint64_t offset);

// The whole file, or FileError.
std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& path);

// A file's bytes for reading: mapped into memory where the system allows,
// which spares a copy of a 150 MB bank, else read whole.
class InputFile {
  public:
    explicit InputFile(const std::filesystem::path& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    std::span<const std::uint8_t> bytes() const { return m_bytes; }

  private:
    std::span<const std::uint8_t> m_bytes;
    void* m_mapping = nullptr;
    std::size_t m_mappedSize = 0;
    std::vector<std::uint8_t> m_read;
};

// A file read in pieces where it lies, for banks: nothing of it is held in
// memory, so a bank of gigabytes costs no more than a small one. Offsets are
// 64-bit on every system. Read may be called from several threads.
class FileSource : public sf2::ByteSource {
  public:
    explicit FileSource(const std::filesystem::path& path);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::uint64_t size() const override { return m_size; }
    // Throws FileError when the bytes cannot be read, or are no longer there.
    void Read(std::uint64_t offset, std::span<std::uint8_t> out) const override;

  private:
    std::filesystem::path m_path;
    std::uint64_t m_size = 0;
#ifdef _WIN32
    std::FILE* m_file = nullptr;
    mutable std::mutex m_mutex; // a seek and a read, from several threads
#else
    int m_fd = -1;
#endif
};

} // namespace veldran::cli
