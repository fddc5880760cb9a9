#include "cli/safe_write.h"

#include "cli/utf8_path.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#endif

namespace veldran::cli {

namespace fs = std::filesystem;

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string Quote(const fs::path& p)
{
    return Utf8(p);
}

[[noreturn]] void Fail(const fs::path& path, const std::string& what, const std::error_code& ec)
{
    throw FileError(Quote(path) + ": " + what + ": " + ec.message());
}

// Asked once: a decompile makes a temporary file for each of a thousand
// waveforms, and each question is a system call.
unsigned long ProcessId()
{
#ifdef _WIN32
    static const auto id = static_cast<unsigned long>(_getpid());
#else
    static const auto id = static_cast<unsigned long>(getpid());
#endif
    return id;
}

// A fresh file beside `target`, opened exclusively so that two runs never
// write into each other's temporary file. The leading dot keeps it out of
// wildcard expansion while it exists.
File CreateTemporaryBeside(const fs::path& target, fs::path& tempPath, const char* mode = "wbx")
{
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = target;
        tempPath.replace_filename(PathFromUtf8("." + Utf8(target.filename()) + "." +
                                               std::to_string(ProcessId()) + "-" +
                                               std::to_string(counter++) + ".tmp"));
        errno = 0;
        if (std::FILE* f = OpenFile(tempPath, mode))
            return File(f);
        if (errno != EEXIST)
            FailFile(target, "cannot create a temporary file beside it", errno);
    }
    FailFile(target, "cannot create a temporary file beside it", EEXIST);
}

// The file that stands for `target` until Commit: under its own name
// `inside` a staged folder, else a temporary file beside it.
File CreateStagedFile(const fs::path& target, const fs::path& inside, fs::path& temp)
{
    if (inside == target)
        return CreateTemporaryBeside(target, temp);
    temp = inside;
    errno = 0;
    File f(OpenFile(inside, "wbx"));
    if (!f)
        FailFile(target, "cannot create", errno);
    return f;
}

// A fresh folder beside `target` under a hidden name of the same kind.
fs::path CreateFolderBeside(const fs::path& target)
{
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path folder = target;
        folder.replace_filename(PathFromUtf8("." + Utf8(target.filename()) + "." +
                                             std::to_string(ProcessId()) + "-" +
                                             std::to_string(counter++) + ".tmp"));
        std::error_code ec;
        if (fs::create_directory(folder, ec))
            return folder;
        if (ec)
            Fail(target, "cannot create the folder", ec);
    }
    Fail(target, "cannot create the folder", std::make_error_code(std::errc::file_exists));
}

} // namespace

ScratchFile::ScratchFile(const fs::path& beside)
{
    m_file = CreateTemporaryBeside(beside, m_path, "w+bx").release();
}

ScratchFile::~ScratchFile()
{
    std::fclose(m_file);
    std::error_code ec;
    fs::remove(m_path, ec);
}

std::uint64_t ScratchFile::Append(std::span<const std::uint8_t> bytes)
{
    const std::lock_guard lock(m_mutex);
    const std::uint64_t at = m_size;
    const bool placed = SeekFile(m_file, at);
    errno = 0;
    if (!placed || std::fwrite(bytes.data(), 1, bytes.size(), m_file) != bytes.size())
        FailFile(m_path, "cannot write", errno);
    m_size += bytes.size();
    return at;
}

void ScratchFile::Read(std::uint64_t offset, std::span<std::uint8_t> out)
{
    const std::lock_guard lock(m_mutex);
    const bool placed = SeekFile(m_file, offset);
    errno = 0;
    if (!placed || std::fread(out.data(), 1, out.size(), m_file) != out.size())
        FailFile(m_path, "cannot read back", errno);
}

fs::path FreeBackupName(const fs::path& target)
{
    for (unsigned n = 1;; ++n) {
        fs::path candidate = target;
        candidate += n == 1 ? std::string(".bak") : ".bak" + std::to_string(n);
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(candidate, ec)))
            return candidate;
    }
}

OutputSet::~OutputSet()
{
    Discard();
}

void OutputSet::Discard() noexcept
{
    for (const auto& s : m_staged) {
        std::error_code ec;
        if (!s.inFolder)
            fs::remove(s.temp, ec);
    }
    m_staged.clear();
    for (const auto& f : m_stagedFolders) {
        std::error_code ec;
        fs::remove_all(f.temp, ec); // made by this set under a name of its own
    }
    m_stagedFolders.clear();
    for (auto it = m_createdFolders.rbegin(); it != m_createdFolders.rend(); ++it) {
        std::error_code ec;
        fs::remove(*it, ec); // only removes a folder that is empty
    }
    m_createdFolders.clear();
}

fs::path OutputSet::Staging(const fs::path& path) const
{
    for (const StagedFolder& folder : m_stagedFolders) {
        auto [end, at] =
            std::mismatch(folder.target.begin(), folder.target.end(), path.begin(), path.end());
        if (end != folder.target.end())
            continue;
        fs::path inside = folder.temp;
        for (; at != path.end(); ++at)
            inside /= *at;
        return inside;
    }
    return path;
}

void OutputSet::CreateFolder(const fs::path& folder)
{
    // A decompile asks for the same folder once per waveform; the empty
    // path is the current folder.
    if (folder.empty() || (!m_knownFolders.empty() && m_knownFolders.back() == folder))
        return;
    fs::path outermost;
    if (Staging(folder) == folder) {
        for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
            std::error_code ec;
            if (fs::exists(p, ec))
                break;
            outermost = p;
            if (p == p.parent_path())
                break;
        }
    }
    if (!outermost.empty())
        CreateMissingFolder(folder, outermost);
    std::error_code ec;
    const fs::path at = Staging(folder);
    if (at != folder)
        fs::create_directories(at, ec); // within a staged folder
    if (!fs::is_directory(at, ec))
        throw FileError(Quote(folder) + ": exists and is not a folder");
    m_knownFolders.push_back(folder);
}

void OutputSet::CreateMissingFolder(const fs::path& folder, const fs::path& outermost)
{
    // A root or drive that is missing cannot be made under another name.
    if (outermost.has_filename()) {
        m_stagedFolders.push_back({CreateFolderBeside(outermost), outermost});
        return;
    }
    std::error_code ec;
    if (!fs::create_directory(outermost, ec) && ec)
        Fail(outermost, "cannot create the folder", ec);
    m_createdFolders.push_back(outermost);
    if (folder != outermost)
        CreateFolder(folder);
}

OutputSet::Outcome OutputSet::Stage(const fs::path& target, std::string_view bytes, Backup backup)
{
    return Stage(target,
                 std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                 backup);
}

namespace {

// Whether anything is at `target`, a dangling link included; a folder there
// is an error, for no file can be written in its place.
bool TargetExists(const fs::path& target)
{
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(target, ec)))
        return false;
    if (fs::is_directory(fs::status(target, ec)))
        throw FileError(Quote(target) + ": is a folder; cannot write a file there");
    return true;
}

// Whether the next bytes of `file` are `piece`, read in slices of at most
// 1 MiB through `buffer`.
bool ReadsTheSame(std::FILE* file, std::span<const std::uint8_t> piece,
                  std::vector<std::uint8_t>& buffer)
{
    while (!piece.empty()) {
        const std::size_t n = std::min<std::size_t>(piece.size(), 1 << 20);
        buffer.resize(n);
        if (std::fread(buffer.data(), 1, n, file) != n ||
            std::memcmp(buffer.data(), piece.data(), n) != 0)
            return false;
        piece = piece.subspan(n);
    }
    return true;
}

// The file already at a target, compared with the new bytes as they are
// produced. A big one is read ahead on a thread of its own into a ring of a
// few buffers, so that copying it out of the system's cache (a fifth of
// compiling a bank again unchanged) goes on beside the making of the new
// bytes; memory stays at the ring, however big the file. A small one, such
// as a waveform, is read as it is compared: a thread would cost more.
class OldBytes {
  public:
    OldBytes(std::FILE* file, std::uint64_t size) : m_file(file)
    {
        if (!file || size < kRing * kBlock)
            return;
        try {
            for (Block& block : m_ring)
                block.bytes.resize(kBlock);
            m_reader = std::thread(&OldBytes::ReadAhead, this);
        } catch (const std::system_error&) {
            // Read as it is compared.
        }
    }
    ~OldBytes() { Stop(); }
    OldBytes(const OldBytes&) = delete;
    OldBytes& operator=(const OldBytes&) = delete;

    // Whether the next bytes of the file are `piece`.
    bool Holds(std::span<const std::uint8_t> piece, std::vector<std::uint8_t>& buffer)
    {
        if (!m_reader.joinable())
            return ReadsTheSame(m_file, piece, buffer);
        while (!piece.empty()) {
            const std::span<const std::uint8_t> next = Next();
            const std::size_t n = std::min(piece.size(), next.size());
            if (n == 0 || std::memcmp(next.data(), piece.data(), n) != 0)
                return false;
            m_at += n;
            piece = piece.subspan(n);
        }
        return true;
    }
    bool AtEnd() { return m_reader.joinable() ? Next().empty() : std::fgetc(m_file) == EOF; }
    // Ends the reading ahead, after which the file is the caller's again.
    void Stop()
    {
        if (!m_reader.joinable())
            return;
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_reader.join();
    }

  private:
    static constexpr std::size_t kBlock = 256 * 1024, kRing = 4;
    struct Block {
        std::vector<std::uint8_t> bytes; // kBlock of them once reading ahead
        std::size_t size = 0;
    };

    // The bytes of the block being compared not yet matched; empty at the
    // end of the file (or at a read error, which the copy that follows a
    // difference reports).
    std::span<const std::uint8_t> Next()
    {
        std::unique_lock lock(m_mutex);
        if (m_filled > 0 && m_at == m_ring[m_head].size) {
            m_head = (m_head + 1) % kRing;
            --m_filled;
            m_at = 0;
            m_changed.notify_all();
        }
        m_changed.wait(lock, [this] { return m_filled > 0 || m_ended; });
        if (m_filled == 0)
            return {};
        return std::span(m_ring[m_head].bytes).subspan(m_at, m_ring[m_head].size - m_at);
    }
    void ReadAhead()
    {
        for (std::size_t tail = 0;; tail = (tail + 1) % kRing) {
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return m_filled < kRing || m_stop; });
                if (m_stop)
                    return;
            }
            // Slot `tail` is not the one being compared while the ring has room.
            Block& block = m_ring[tail];
            block.size = std::fread(block.bytes.data(), 1, kBlock, m_file);
            const std::lock_guard lock(m_mutex);
            if (block.size == 0) {
                m_ended = true;
                m_changed.notify_all();
                return;
            }
            ++m_filled;
            m_changed.notify_all();
        }
    }

    std::FILE* m_file;
    std::array<Block, kRing> m_ring;
    std::size_t m_head = 0, m_filled = 0; // the block being compared, and how many are read
    std::size_t m_at = 0;                 // in the block being compared
    bool m_ended = false, m_stop = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_reader;
};

// `path` opened for reading if it is a regular file of exactly `size` bytes,
// the only kind that can hold what is about to be written.
File OpenIfSized(const fs::path& path, std::uint64_t size)
{
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) != size || ec)
        return nullptr;
    return File(OpenFile(path, "rb"));
}

// What changes when a file is written to: its size and modification time.
struct Stamp {
    std::int64_t size = -1;
    std::int64_t modified = 0; // in the finest unit the system gives
    bool operator==(const Stamp&) const = default;
};

Stamp StampOf(std::FILE* file)
{
#ifdef _WIN32
    struct _stat64 st {};
    if (_fstat64(_fileno(file), &st) != 0)
        return {};
    return {st.st_size, st.st_mtime};
#else
    struct stat st {};
    if (fstat(fileno(file), &st) != 0)
        return {};
    return {st.st_size, std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
#endif
}

// Copies the first `count` bytes of `from` to the empty `to`, within the
// kernel where it can (no pass through this process, as the bytes of a bank
// edited near its end would otherwise make twice), else through `buffer`.
// False when `from` ends before.
bool CopyPrefix(std::FILE* from, std::FILE* to, std::uint64_t count,
                std::vector<std::uint8_t>& buffer, const fs::path& target)
{
    std::uint64_t done = 0;
#ifdef __linux__
    for (off_t at = 0; done < count;) {
        const ssize_t n = copy_file_range(fileno(from), &at, fileno(to), nullptr,
                                          static_cast<std::size_t>(count - done), 0);
        if (n <= 0)
            break; // not supported here, or an error the plain copy reports
        done += static_cast<std::uint64_t>(n);
    }
#endif
    const auto placeAt = [done](std::FILE* f) {
#ifdef _WIN32
        return _fseeki64(f, static_cast<long long>(done), SEEK_SET) == 0;
#else
        return fseeko(f, static_cast<off_t>(done), SEEK_SET) == 0;
#endif
    };
    errno = 0;
    if (!placeAt(from) || !placeAt(to))
        FailFile(target, "cannot copy the unchanged start", errno);
    while (done < count) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, 1 << 20));
        buffer.resize(n);
        errno = 0;
        if (std::fread(buffer.data(), 1, n, from) != n) {
            if (std::ferror(from))
                FailFile(target, "cannot read", errno);
            return false;
        }
        if (std::fwrite(buffer.data(), 1, n, to) != n)
            FailFile(target, "cannot write", errno);
        done += n;
    }
    return true;
}

} // namespace

bool OutputSet::MayExist(const fs::path& target) const
{
    // Nothing can be in a folder this set has just made: an export of a
    // thousand waveforms into a new folder spares a look-up for each.
    const fs::path parent = target.parent_path();
    return std::find(m_createdFolders.rbegin(), m_createdFolders.rend(), parent) ==
               m_createdFolders.rend() &&
           Staging(parent) == parent;
}

OutputSet::Outcome OutputSet::Stage(const fs::path& target, std::span<const std::uint8_t> bytes,
                                    Backup backup)
{
    // In memory, the bytes are compared first: no temporary file is made for
    // a file that holds them already.
    const bool exists = MayExist(target) && TargetExists(target);
    if (exists) {
        std::vector<std::uint8_t> buffer;
        if (File old = OpenIfSized(target, bytes.size());
            old && ReadsTheSame(old.get(), bytes, buffer) && std::fgetc(old.get()) == EOF)
            return Outcome::Unchanged;
    }
    return Write(
        target, bytes.size(), [bytes](const ByteSink& sink) { sink(bytes); }, backup, exists,
        nullptr);
}

OutputSet::Outcome OutputSet::Stage(const fs::path& target, std::uint64_t size,
                                    const ByteProducer& produce, Backup backup)
{
    const bool exists = MayExist(target) && TargetExists(target);
    // A file already there is compared while the new bytes are written, so
    // that `produce` runs once.
    const File old = exists ? OpenIfSized(target, size) : nullptr;
    return Write(target, size, produce, backup, exists, old.get());
}

OutputSet::Outcome OutputSet::Write(const fs::path& target, std::uint64_t size,
                                    const ByteProducer& produce, Backup backup, bool exists,
                                    std::FILE* old)
{
    // Long, as one piece: the switch from comparing to writing is one state
    // (same, produced, the staged file) that a split would pass to and fro.
    // While the bytes produced are those of the file already there, nothing
    // is written: a bank compiled again unchanged costs reading the old one,
    // not also writing a copy that is then thrown away. At the first
    // difference the temporary file is made and given the bytes matched so
    // far, copied back from the old file, which must not have changed since.
    bool same = old != nullptr;
    const Stamp stamp = same ? StampOf(old) : Stamp{};
    OldBytes oldBytes(old, size);
    std::uint64_t produced = 0;
    std::vector<std::uint8_t> buffer;
    File f;
    fs::path temp;
    const auto startWriting = [&] {
        Staged staged;
        staged.target = target;
        staged.replaces = exists;
        staged.backup = backup;
        const fs::path inside = Staging(target);
        staged.inFolder = inside != target;
        f = CreateStagedFile(target, inside, staged.temp);
        temp = staged.temp;
        // Pieces come large, or few: a buffer would only split the first
        // large one in three writes (and cost a stat and an allocation).
        std::setvbuf(f.get(), nullptr, _IONBF, 0);
        {
            const std::lock_guard lock(m_stagedMutex);
            m_staged.push_back(staged); // from here on the temporary file is ours to remove
        }
        if (same) {
            oldBytes.Stop();
            if (!CopyPrefix(old, f.get(), produced, buffer, target) || StampOf(old) != stamp)
                throw FileError(Quote(target) + ": changed while the new file was being written");
            same = false;
        }
    };
    if (!same)
        startWriting();
    produce([&](std::span<const std::uint8_t> piece) {
        if (same && !oldBytes.Holds(piece, buffer))
            startWriting();
        errno = 0;
        if (!same && !piece.empty() &&
            std::fwrite(piece.data(), 1, piece.size(), f.get()) != piece.size())
            FailFile(target, "cannot write", errno);
        produced += piece.size();
    });
    if (produced != size)
        throw FileError(Quote(target) + ": " + std::to_string(produced) + " bytes made where " +
                        std::to_string(size) + " were expected");
    if (same && oldBytes.AtEnd())
        return Outcome::Unchanged;
    if (same)
        startWriting(); // the old file is longer
    errno = 0;
    if (std::fclose(f.release()) != 0)
        FailFile(target, "cannot write", errno);
    if (exists) {
        // A replaced file keeps its permissions.
        std::error_code ec;
        fs::permissions(temp, fs::status(target, ec).permissions(), ec);
    }
    return exists ? Outcome::Replaced : Outcome::Written;
}

void OutputSet::Commit()
{
    // Backups first, all of them, so that a failure here still leaves every
    // target as it was.
    std::vector<fs::path> made;
    try {
        for (const auto& s : m_staged) {
            if (!s.replaces || s.backup == Backup::None)
                continue;
            const fs::path backup = FreeBackupName(s.target);
            std::error_code ec;
            // A hard link costs nothing, however big the bank; where the
            // file system has none, a copy does the same job.
            fs::create_hard_link(s.target, backup, ec);
            if (ec) {
                ec.clear();
                fs::copy_file(s.target, backup, ec);
                if (ec)
                    Fail(s.target, "cannot keep a backup as " + Utf8(backup.filename()), ec);
            }
            made.push_back(backup);
        }
    } catch (...) {
        for (const auto& b : made) {
            std::error_code ec;
            fs::remove(b, ec);
        }
        throw;
    }
    m_backups.insert(m_backups.end(), made.begin(), made.end());

    // The new folders first, with what they hold, then the files beside.
    while (!m_stagedFolders.empty()) {
        const StagedFolder& folder = m_stagedFolders.front();
        std::error_code ec;
        fs::rename(folder.temp, folder.target, ec);
        if (ec)
            Fail(folder.target, "cannot put the new folder in place", ec);
        m_stagedFolders.erase(m_stagedFolders.begin());
    }
    std::erase_if(m_staged, [](const Staged& s) { return s.inFolder; });
    for (std::size_t i = 0; i < m_staged.size(); ++i) {
        std::error_code ec;
        fs::rename(m_staged[i].temp, m_staged[i].target, ec);
        if (ec) {
            const fs::path target = m_staged[i].target;
            m_staged.erase(m_staged.begin(), m_staged.begin() + static_cast<std::ptrdiff_t>(i));
            Fail(target, "cannot put the new file in place", ec);
        }
    }
    m_staged.clear();
    m_createdFolders.clear(); // they hold the new files now
}

std::string BackupNote(const OutputSet& outputs)
{
    const auto& backups = outputs.backups();
    if (backups.empty())
        return {};
    if (backups.size() == 1)
        return ", old file kept as " + Utf8(backups.front().filename());
    return ", " + std::to_string(backups.size()) + " old files kept as .bak";
}

} // namespace veldran::cli
