#include "cli/safe_write.h"

#include "file_identity.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace veldran::cli {
namespace {

namespace fs = std::filesystem;
using test::ListFiles;
using test::ReadText;
using test::TempFolder;
using test::WriteFile;

TEST(SafeWrite, ReplacedFilesAreKeptAsNumberedBackups)
{
    TempFolder folder;
    const fs::path target = folder / "bank.sf2";
    for (const char* content : {"one", "two", "three"}) {
        OutputSet outputs;
        outputs.Stage(target, std::string(content), OutputSet::Backup::Keep);
        outputs.Commit();
    }
    EXPECT_EQ(ReadText(target), "three");
    EXPECT_EQ(ReadText(folder / "bank.sf2.bak"), "one");
    EXPECT_EQ(ReadText(folder / "bank.sf2.bak2"), "two");
    EXPECT_EQ(ListFiles(folder.path()),
              (std::vector<std::string>{"bank.sf2", "bank.sf2.bak", "bank.sf2.bak2"}));
}

TEST(SafeWrite, IdenticalContentIsLeftUntouchedAndNotBackedUp)
{
    TempFolder folder;
    const fs::path target = folder / "a.wav";
    WriteFile(target, std::string("same"));
    const auto before = test::IdentityOf(target);
    OutputSet outputs;
    EXPECT_EQ(outputs.Stage(target, std::string("same"), OutputSet::Backup::Keep),
              OutputSet::Outcome::Unchanged);
    outputs.Commit();
    EXPECT_EQ(test::IdentityOf(target), before);
    EXPECT_EQ(ReadText(target), "same");
    EXPECT_EQ(ListFiles(folder.path()), std::vector<std::string>{"a.wav"});
}

TEST(SafeWrite, AStreamedFileIsProducedOnceAndComparedWhileWritten)
{
    // A bank compiled again streams all its audio: once, whatever is there.
    const std::string bytes(3 << 20, 'x'); // over several comparison slices
    struct Case {
        const char* name;
        std::optional<std::string> before;
        OutputSet::Outcome outcome;
    };
    // Nothing is written while the bytes match; from a difference on, the
    // bytes matched so far come back from the old file.
    const auto differingAt = [&bytes](std::size_t at) {
        std::string b = bytes;
        b[at] = 'y';
        return b;
    };
    for (const Case& c :
         {Case{"none", std::nullopt, OutputSet::Outcome::Written},
          Case{"same", bytes, OutputSet::Outcome::Unchanged},
          Case{"first_byte_differs", differingAt(0), OutputSet::Outcome::Replaced},
          Case{"differs_inside_a_piece", differingAt(1234567), OutputSet::Outcome::Replaced},
          Case{"last_byte_differs", differingAt(bytes.size() - 1), OutputSet::Outcome::Replaced},
          Case{"shorter", bytes.substr(1), OutputSet::Outcome::Replaced},
          Case{"longer", bytes + "z", OutputSet::Outcome::Replaced}}) {
        // Pieces smaller and larger than those the old file is read in.
        for (const std::size_t piece : {std::size_t{100000}, std::size_t{(1 << 20) + 3}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            TempFolder folder;
            const fs::path target = folder / "bank.sf2";
            if (c.before)
                WriteFile(target, *c.before);
            int runs = 0;
            OutputSet outputs;
            const auto outcome = outputs.Stage(
                target, bytes.size(),
                [&](const ByteSink& sink) {
                    ++runs;
                    for (std::size_t at = 0; at < bytes.size(); at += piece)
                        sink(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at,
                                       std::min(piece, bytes.size() - at)));
                },
                OutputSet::Backup::None);
            EXPECT_EQ(runs, 1);
            EXPECT_EQ(outcome, c.outcome);
            outputs.Commit();
            EXPECT_EQ(ReadText(target), bytes);
            EXPECT_EQ(ListFiles(folder.path()), std::vector<std::string>{"bank.sf2"});
        }
    }
}

TEST(SafeWrite, AFileChangedWhileComparedFailsTheWrite)
{
    // The bytes found equal are copied back from the old file only once a
    // difference shows; if it changed in between they are not what was made.
    const std::string bytes(2 << 20, 'x');
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::string different(1 << 20, 'y');
    for (const std::string& changedTo :
         {different + std::string(1 << 20, 'x'), std::string(1 << 19, 'x')}) {
        SCOPED_TRACE(changedTo.size());
        TempFolder folder;
        const fs::path target = folder / "bank.sf2";
        WriteFile(target, bytes);
        fs::last_write_time(target, fs::last_write_time(target) - std::chrono::hours(1));
        {
            OutputSet outputs;
            EXPECT_THROW(
                outputs.Stage(
                    target, bytes.size(),
                    [&](const ByteSink& sink) {
                        sink(std::span(data, 1 << 20));
                        WriteFile(target, changedTo);
                        sink(std::span(reinterpret_cast<const std::uint8_t*>(different.data()),
                                       different.size()));
                    },
                    OutputSet::Backup::None),
                FileError);
        }
        EXPECT_EQ(ListFiles(folder.path()), std::vector<std::string>{"bank.sf2"});
        EXPECT_EQ(ReadText(target), changedTo);
    }
}

TEST(SafeWrite, NoBackupWhenAskedForNone)
{
    TempFolder folder;
    WriteFile(folder / "bank.sf2", std::string("old"));
    OutputSet outputs;
    EXPECT_EQ(outputs.Stage(folder / "bank.sf2", std::string("new"), OutputSet::Backup::None),
              OutputSet::Outcome::Replaced);
    outputs.Commit();
    EXPECT_EQ(ListFiles(folder.path()), std::vector<std::string>{"bank.sf2"});
    EXPECT_EQ(ReadText(folder / "bank.sf2"), "new");
}

TEST(SafeWrite, AnUncommittedSetLeavesEverythingAsItWas)
{
    TempFolder folder;
    WriteFile(folder / "bank.txt", std::string("old text"));
    {
        OutputSet outputs;
        outputs.CreateFolder(folder / "bank" / "deeper");
        outputs.Stage(folder / "bank" / "deeper" / "a.wav", std::string("a"),
                      OutputSet::Backup::Keep);
        outputs.Stage(folder / "bank.txt", std::string("new text"), OutputSet::Backup::Keep);
        // A failure before Commit: the set goes out of scope.
    }
    EXPECT_EQ(ListFiles(folder.path()), std::vector<std::string>{"bank.txt"});
    EXPECT_FALSE(fs::exists(folder / "bank"));
    EXPECT_EQ(ReadText(folder / "bank.txt"), "old text");
}

// A new folder is made under a hidden name and appears whole at Commit,
// folders made inside it and later files into it included.
TEST(SafeWrite, ANewFolderAppearsWholeAtCommit)
{
    TempFolder folder;
    OutputSet outputs;
    outputs.CreateFolder(folder / "bank" / "deeper");
    outputs.Stage(folder / "bank" / "deeper" / "a.wav", std::string("a"), OutputSet::Backup::Keep);
    outputs.CreateFolder(folder / "bank" / "other");
    outputs.CreateFolder(folder / "bank");
    outputs.Stage(folder / "bank" / "b.wav", std::string("b"), OutputSet::Backup::Keep);
    outputs.Stage(folder / "bank.txt", std::string("text"), OutputSet::Backup::Keep);
    EXPECT_FALSE(fs::exists(folder / "bank"));
    outputs.Commit();
    EXPECT_EQ(ListFiles(folder.path()),
              (std::vector<std::string>{"bank.txt", "bank/b.wav", "bank/deeper/a.wav"}));
    EXPECT_TRUE(fs::is_directory(folder / "bank" / "other"));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 2);
    EXPECT_EQ(ReadText(folder / "bank" / "deeper" / "a.wav"), "a");
}

TEST(SafeWrite, AFolderInTheWayFailsWithoutLeavingATemporaryFile)
{
    TempFolder folder;
    fs::create_directory(folder / "bank.txt");
    OutputSet outputs;
    EXPECT_THROW(outputs.Stage(folder / "bank.txt", std::string("x"), OutputSet::Backup::Keep),
                 FileError);
    EXPECT_TRUE(ListFiles(folder.path()).empty());
}

TEST(SafeWrite, AMissingFolderFailsWithAMessageNamingTheFile)
{
    TempFolder folder;
    OutputSet outputs;
    try {
        outputs.Stage(folder / "nowhere" / "x.sf2", std::string("x"), OutputSet::Backup::Keep);
        FAIL() << "no error";
    } catch (const FileError& e) {
        EXPECT_NE(std::string(e.what()).find("x.sf2"), std::string::npos) << e.what();
    }
}

// A name outside ASCII goes through every step: the temporary file beside
// it, the comparison with the file there, the backup and the replacement.
// (On Windows, where names are UTF-16, each step converts it.)
TEST(SafeWrite, NamesOutsideAsciiAreReplacedAndBackedUp)
{
    TempFolder folder;
    const std::string name = "Fl\xc3\xbcgel \xce\xa9 \xe5\xa4\xaa\xe9\xbc\x93.sf2";
    const fs::path target = folder / name;
    for (const char* content : {"one", "two", "two"}) {
        OutputSet outputs;
        outputs.Stage(target, std::string(content), OutputSet::Backup::Keep);
        outputs.Commit();
    }
    EXPECT_EQ(ReadText(target), "two");
    EXPECT_EQ(ReadText(folder / (name + ".bak")), "one");
    EXPECT_EQ(ListFiles(folder.path()), (std::vector<std::string>{name, name + ".bak"}));
    EXPECT_EQ(ReadWholeFile(target), (std::vector<std::uint8_t>{'t', 'w', 'o'}));
}

TEST(SafeWrite, BackupNamesSkipTakenOnes)
{
    TempFolder folder;
    WriteFile(folder / "b.txt.bak", std::string());
    WriteFile(folder / "b.txt.bak2", std::string());
    EXPECT_EQ(FreeBackupName(folder / "b.txt").filename(), "b.txt.bak3");
    EXPECT_EQ(FreeBackupName(folder / "c.txt").filename(), "c.txt.bak");
}

} // namespace
} // namespace veldran::cli
