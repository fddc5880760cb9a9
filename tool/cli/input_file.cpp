/*
 * Opens and reads files by their native path form, and reports every failure as a FileError that
 * FailFile builds from the path, the failed step and errno. ReadWholeFile reads a whole file into
 * a vector. InputFile maps a regular, non-empty file read-only on POSIX systems; otherwise it
 * falls back to ReadWholeFile, and it exposes either result through one span. FileSource keeps a
 * file open for its lifetime and serves bounded reads at 64-bit offsets: on POSIX through pread on
 * a descriptor, on Windows through an unbuffered stream whose seek and read are paired under a
 * mutex.
 */
#include "cli/input_file.h"

#include "cli/utf8_path.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#endif

namespace veldran::cli {

namespace fs = std::filesystem;

std::FILE* OpenFile(const fs::path& path, const char* mode)
{
#ifdef _WIN32
    std::string narrow(mode);
    // For exclusive creation, 'x' is removed from the mode and _O_CREAT | _O_EXCL is set on the
    // descriptor instead; a '+' in the mode asks for read-write access, otherwise write-only.
    if (const auto x = narrow.find('x'); x != std::string::npos) {
        // Exclusive creation through the descriptor: Windows' own msvcrt.dll,
        // which mingw-w64 programs use, may not know fopen's "x".
        narrow.erase(x, 1);
        const int access = narrow.find('+') != std::string::npos ? _O_RDWR : _O_WRONLY;
        const int fd =
            _wopen(path.c_str(), access | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd < 0)
            return nullptr;
        std::FILE* f = _fdopen(fd, narrow.c_str());
        // If no stream can be made, nothing owns the descriptor, so it is closed here.
        if (!f)
            _close(fd);
        return f;
    }
    // The mode is ASCII, so widening each char one by one gives the same mode as a wide string.
    return _wfopen(path.c_str(), std::wstring(narrow.begin(), narrow.end()).c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

[[noreturn]] void FailFile(const fs::path& path, const std::string& what, int error)
{
    throw FileError(Utf8(path) + ": " + what + ": " + std::strerror(error));
}

bool SeekFile(std::FILE* file, std::uint64_t offset)
{
#ifdef _WIN32
    return _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0;
#else
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

} // namespace

std::vector<std::uint8_t> ReadWholeFile(const fs::path& path)
{
    // Cleared so that FailFile reports 0 rather than a stale code if the open fails without
    // setting errno.
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> f(OpenFile(path, "rb"));
    if (!f)
        FailFile(path, "cannot open", errno);
    std::error_code ec;
    // If the size cannot be asked, the vector stays empty and the loop below reads the whole file.
    const auto size = fs::file_size(path, ec);
    std::vector<std::uint8_t> bytes;
    if (!ec)
        bytes.resize(static_cast<std::size_t>(size));
    std::size_t got = std::fread(bytes.data(), 1, bytes.size(), f.get());
    if (got != bytes.size() && std::ferror(f.get()))
        FailFile(path, "cannot read", errno);
    bytes.resize(got);
    // The size may have grown since it was asked (or could not be asked).
    std::array<std::uint8_t, 65536> more{};
    // For example, if the size was given as 100 bytes but the file now holds 150, the first fread
    // got 100, and this loop appends the last 50 and stops at the end of the file.
    while (std::size_t n = std::fread(more.data(), 1, more.size(), f.get()))
        bytes.insert(bytes.end(), more.begin(), more.begin() + static_cast<std::ptrdiff_t>(n));
    if (std::ferror(f.get()))
        FailFile(path, "cannot read", errno);
    return bytes;
}

InputFile::InputFile(const fs::path& path)
{
#ifndef _WIN32
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        FailFile(path, "cannot open", errno);
    struct stat st {};
    // Files that are empty, not regular or cannot be stat'ed skip the mapping and are read whole
    // below, as are files whose mapping fails.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        // Populated at once: one call instead of a page fault every 4 KiB.
        void* p = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ,
                       MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (p != MAP_FAILED) {
            m_mapping = p;
            m_mappedSize = static_cast<std::size_t>(st.st_size);
            m_bytes = {static_cast<const std::uint8_t*>(p), m_mappedSize};
        }
    }
    // The mapping outlives the descriptor, so the descriptor is closed either way.
    close(fd);
    if (m_mapping)
        return;
#endif
    m_read = ReadWholeFile(path);
    // m_bytes points into m_read, which the object owns for its lifetime.
    m_bytes = m_read;
}

InputFile::~InputFile()
{
#ifndef _WIN32
    if (m_mapping)
        munmap(m_mapping, m_mappedSize);
#endif
}

FileSource::FileSource(const fs::path& path) : m_path(path)
{
#ifdef _WIN32
    errno = 0;
    m_file = OpenFile(path, "rb");
    if (!m_file)
        FailFile(path, "cannot open", errno);
    // Buffered by the callers, whose reads are large or few.
    std::setvbuf(m_file, nullptr, _IONBF, 0);
    // Every failure closes the stream before throwing, because a constructor that throws never
    // reaches the destructor.
    if (_fseeki64(m_file, 0, SEEK_END) != 0) {
        const int error = errno;
        std::fclose(m_file);
        FailFile(path, "cannot read", error);
    }
    const __int64 size = _ftelli64(m_file);
    if (size < 0) {
        const int error = errno;
        std::fclose(m_file);
        FailFile(path, "cannot read", error);
    }
    m_size = static_cast<std::uint64_t>(size);
#else
    m_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        FailFile(path, "cannot open", errno);
    struct stat st {};
    if (fstat(m_fd, &st) != 0) {
        const int error = errno;
        close(m_fd);
        FailFile(path, "cannot read", error);
    }
    // Opening a folder read-only succeeds on POSIX systems, so it is refused here with EISDIR.
    if (S_ISDIR(st.st_mode)) {
        close(m_fd);
        FailFile(path, "cannot read", EISDIR);
    }
    m_size = static_cast<std::uint64_t>(st.st_size);
#ifdef POSIX_FADV_SEQUENTIAL
    // Mostly read front to back: a larger read-ahead.
    posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
#endif
}

FileSource::~FileSource()
{
#ifdef _WIN32
    if (m_file)
        std::fclose(m_file);
#else
    if (m_fd >= 0)
        close(m_fd);
#endif
}

void FileSource::Read(std::uint64_t offset, std::span<std::uint8_t> out) const
{
    // offset is checked first so that m_size - offset cannot wrap around. For example, with size
    // 100, offset 90 and 20 bytes asked, 20 > 10 holds and the message reads "byte 110 of 100".
    if (offset > m_size || out.size() > m_size - offset)
        throw FileError(Utf8(m_path) + ": cannot read past its end (byte " +
                        std::to_string(offset + out.size()) + " of " + std::to_string(m_size) +
                        ")");
#ifdef _WIN32
    const std::lock_guard lock(m_mutex);
    errno = 0;
    if (_fseeki64(m_file, static_cast<__int64>(offset), SEEK_SET) != 0)
        FailFile(m_path, "cannot read", errno);
    const std::size_t got = std::fread(out.data(), 1, out.size(), m_file);
    // A short read with no stream error means the end of the file came early.
    if (got != out.size()) {
        if (std::ferror(m_file))
            FailFile(m_path, "cannot read", errno);
        throw FileError(Utf8(m_path) + ": the file became shorter while it was read");
    }
#else
    std::size_t done = 0;
    while (done < out.size()) {
        // pread takes its own offset and moves no shared position, so concurrent reads need no
        // lock; it may return fewer bytes than asked, hence the loop.
        const ssize_t n =
            pread(m_fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        // Interrupted by a signal before anything was read, so the same piece is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            FailFile(m_path, "cannot read", errno);
        if (n == 0)
            throw FileError(Utf8(m_path) + ": the file became shorter while it was read");
        done += static_cast<std::size_t>(n);
    }
#endif
}

} // namespace veldran::cli
