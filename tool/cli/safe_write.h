#pragma once

// Writing without losing anything. Every output of one conversion is first
// written to a temporary file beside its target; only when all of them are
// complete are they renamed into place, each replaced file being kept as a
// backup first. A conversion that fails leaves every existing file as it was
// and no temporary file behind.

#include "cli/input_file.h"
#include "sf2/codec.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace veldran::cli {

using sf2::ByteSink;
// Produces a file's bytes into the sink it is given.
using ByteProducer = std::function<void(const ByteSink&)>;

// The name a backup of `target` gets: "bank.sf2.bak", or, when that is taken,
// "bank.sf2.bak2", "bank.sf2.bak3" and so on. An older backup is never
// overwritten: it may be the only copy of the user's original bank. The
// suffix goes after the extension so that a pattern such as *.sf2 never
// picks a backup up.
std::filesystem::path FreeBackupName(const std::filesystem::path& target);

// A hidden temporary file beside `beside` for data too large to hold in
// memory while a file is made (a compile's resampled points, compressed
// streams and 24-bit low bytes), removed when the object goes. Append, Read
// and size may be called from several threads.
class ScratchFile {
  public:
    explicit ScratchFile(const std::filesystem::path& beside);
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // Returns where the bytes went.
    std::uint64_t Append(std::span<const std::uint8_t> bytes);
    void Read(std::uint64_t offset, std::span<std::uint8_t> out);
    std::uint64_t size() const
    {
        const std::lock_guard lock(m_mutex);
        return m_size;
    }

  private:
    std::filesystem::path m_path;
    std::FILE* m_file = nullptr;
    std::uint64_t m_size = 0;
    mutable std::mutex m_mutex;
};

class OutputSet {
  public:
    enum class Backup { Keep, None };
    enum class Outcome { Written, Replaced, Unchanged };

    OutputSet() = default;
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;
    // Removes whatever was staged and not committed, and folders this set
    // created that are still empty.
    ~OutputSet();

    // Creates `folder` (and its parents) if missing, remembering what it
    // created so that a failure can take it away again. A folder made here
    // is made under a hidden name and put in place whole by Commit: the
    // files staged into it are written under their own names, with no
    // temporary file and rename each, and no one sees it half full.
    void CreateFolder(const std::filesystem::path& folder);

    // Writes `bytes` to a temporary file beside `target`. A target that
    // already holds exactly these bytes is left alone (and not backed up).
    // Stage may be called from several threads at once, for distinct
    // targets in folders already made by CreateFolder.
    Outcome Stage(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                  Backup backup);
    Outcome Stage(const std::filesystem::path& target, std::string_view bytes, Backup backup);
    // The same for a file of `size` bytes that `produce` streams, so that a
    // big file need not be held in memory. `produce` runs once: a file
    // already there is compared with the bytes as they are written.
    Outcome Stage(const std::filesystem::path& target, std::uint64_t size,
                  const ByteProducer& produce, Backup backup);

    // Backs up the files to be replaced, then renames every staged file into
    // place.
    void Commit();

    // Backups made by Commit, in order.
    const std::vector<std::filesystem::path>& backups() const { return m_backups; }

  private:
    struct Staged {
        std::filesystem::path temp;
        std::filesystem::path target;
        bool replaces = false;
        Backup backup = Backup::Keep;
        bool inFolder = false; // written as it is into a staged folder
    };
    struct StagedFolder {
        std::filesystem::path temp; // the hidden name it has until Commit
        std::filesystem::path target;
    };
    void Discard() noexcept;
    // Where `path` lies until Commit: inside the hidden folder of a staged
    // folder that holds it, else where it is.
    std::filesystem::path Staging(const std::filesystem::path& path) const;
    // Creates the missing `folder`, the outermost one missing being `outermost`.
    void CreateMissingFolder(const std::filesystem::path& folder,
                             const std::filesystem::path& outermost);
    // False for a target in a folder this set created, where nothing can be yet.
    bool MayExist(const std::filesystem::path& target) const;
    // Writes the temporary file for `target`; with `old` (the file there,
    // open for reading) the result is Unchanged, and nothing is staged, when
    // `old` holds exactly the bytes produced.
    Outcome Write(const std::filesystem::path& target, std::uint64_t size,
                  const ByteProducer& produce, Backup backup, bool exists, std::FILE* old);

    std::vector<Staged> m_staged;
    std::mutex m_stagedMutex; // for Stage on several threads
    std::vector<StagedFolder> m_stagedFolders;
    std::vector<std::filesystem::path> m_createdFolders; // outermost first
    std::vector<std::filesystem::path> m_knownFolders;   // found or made, latest last
    std::vector<std::filesystem::path> m_backups;
};

// What the line of a file done says of the backups its outputs made: nothing,
// ", old file kept as NAME" or ", N old files kept as .bak".
std::string BackupNote(const OutputSet& outputs);

} // namespace veldran::cli
