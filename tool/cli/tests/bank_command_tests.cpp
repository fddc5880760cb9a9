// l, x and m driven from outside, as a user runs them: in a temporary
// folder, judged by exit code, output lines and the files left behind.

#include "converter_folder.h"
#include "file_identity.h"
#include "sf2/codec.h"
#include "sf2/testkit.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace veldran::cli {
namespace {

namespace fs = std::filesystem;
namespace kit = sf2::testkit;
using kit::Zone;
using test::ListFiles;
using test::ReadBytes;
using test::RunConverter;
using test::RunResult;
using test::WriteBankFile;
using test::WriteFile;

// Each call adds its buffer to the static list, and nothing ever removes one, so every bank read
// during the run keeps its bytes until the process ends.
sf2::Bank ReadBankFile(const fs::path& path)
{
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(ReadBytes(path));
    sf2::Bank bank = sf2::ReadBank(std::make_shared<sf2::testkit::MemorySource>(*bytes));
    // The bytes must outlive the bank's reads of its sample data.
    static std::vector<std::shared_ptr<std::vector<std::uint8_t>>> keep;
    keep.push_back(bytes);
    return bank;
}

// Gives each preset as "bank:preset" in the order the bank stores them, leaving out the last
// record, which the loop treats as the terminal one. With no preset records at all, p + 1 < size()
// is false at once and the list is empty.
std::vector<std::string> PresetNumbers(const sf2::Bank& bank)
{
    std::vector<std::string> numbers;
    for (std::size_t p = 0; p + 1 < bank.presets.size(); ++p)
        numbers.push_back(std::to_string(bank.presets[p].bank) + ":" +
                          std::to_string(bank.presets[p].preset));
    return numbers;
}

// A small SF3 bank: one preset "Ogg Flute" at 0:73 playing a compressed
// sample.
sf2::Bank CompressedBank()
{
    kit::BankBuilder b;
    const auto ogg =
        b.addCompressedSample("Ogg", kit::OggShape(1000, 44100, 301), 44100, {100, 900}, 60);
    b.addPreset("Ogg Flute", 73, 0,
                {Zone().gen(kit::gen::kInstrument,
                            b.addInstrument("Flute", {Zone().gen(kit::gen::kSampleId, ogg)}))});
    return b.build();
}

// Each test gets a fresh folder of its own; Run starts veldran.exe in it, and operator/ names a
// file there.
class BankCommands : public test::ConverterFolder {};

TEST_F(BankCommands, ExtractWritesOneBankBesideTheSourceOrOnePerPreset)
{
    const sf2::Bank example = kit::MakeExampleBank();
    WriteBankFile(*this / "My Bank.sf2", example);

    // The name arrives split at its space; the presets follow it.
    RunResult r = Run({"x", "My", "Bank.sf2", "128:0", "0:1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "My Bank.sf2 -> My Bank-x.sf2: 2 presets, 3 instruments, 6 samples\n");
    // The presets were asked for as 128:0 then 0:1 but are stored as 0:1 then 128:0, so the order
    // on the command line does not set their order in the bank.
    EXPECT_EQ(PresetNumbers(ReadBankFile(*this / "My Bank-x.sf2")),
              (std::vector<std::string>{"0:1", "128:0"}));

    // Again, numbered from 0:0: the old bank is kept, unless -nb.
    r = Run({"X", "-0", "My Bank.sf2", "128:0", "0:1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(", old file kept as My Bank-x.sf2.bak\n"), std::string::npos) << r.out;
    // With -0 the two presets keep their order, 0:1 then 128:0, and are numbered 0:0 and 0:1 in
    // turn; the upper-case verb X is taken as x.
    EXPECT_EQ(PresetNumbers(ReadBankFile(*this / "My Bank-x.sf2")),
              (std::vector<std::string>{"0:0", "0:1"}));
    // A .bak is already there from the run before; replacing the output once more with -NB must
    // leave no .bak2 beside it.
    r = Run({"x", "-NB", "My Bank.sf2", "0:*"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(fs::exists(*this / "My Bank-x.sf2.bak2"));

    r = Run({"x", "-each", "-0", "My Bank.sf2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "My Bank.sf2 -> My Bank-presets: 3 banks\n");
    std::vector<std::string> files;
    for (const auto& file : ListFiles(m_folder / "My Bank-presets")) {
        files.push_back(file);
        EXPECT_EQ(PresetNumbers(ReadBankFile(m_folder / "My Bank-presets" / file)),
                  std::vector<std::string>{"0:0"});
    }
    EXPECT_EQ(files.size(), 3u);
    // Each name starts with the preset's own bank and number, zero-padded to three digits, so even
    // after -0 the kit from 128:0 keeps 128-000 in its name and sorts last.
    EXPECT_EQ(files.back(), "128-000 Standard Kit.sf2");
}

// Banks of a split are written two at a time; a failure is still that of
// the first bank in the bank's order that fails, and leaves nothing written.
TEST_F(BankCommands, SplitFailureNamesTheFirstBankThatFailsAndWritesNothing)
{
    WriteBankFile(*this / "a.sf2", kit::MakeExampleBank());
    ASSERT_EQ(Run({"x", "-each", "a.sf2"}).exitCode, 0);
    const fs::path folder = *this / "a-presets";
    const std::vector<std::string> names = ListFiles(folder);
    ASSERT_EQ(names.size(), 3u);
    for (const std::string& name : names)
        fs::remove(folder / name);
    // Folders where the second and third banks go.
    fs::create_directory(folder / names[1]);
    fs::create_directory(folder / names[2]);

    // The first bank can be written, the second and third cannot. With two written at once the
    // third may fail as early as the second, yet the message must name the second, and the first
    // bank's file must not stay behind.
    const RunResult r = Run({"x", "-each", "a.sf2"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "veldran.exe: a.sf2: " + (fs::path("a-presets") / names[1]).string() +
                         ": is a folder; cannot write a file there\n");
    EXPECT_TRUE(ListFiles(folder).empty()); // the folders alone
}

TEST_F(BankCommands, MergeRefusesRenumbersOrReplacesCollisions)
{
    WriteBankFile(*this / "a.sf2", kit::MakeExampleBank());
    WriteBankFile(*this / "b.sf2", kit::MakeExampleBank());
    WriteBankFile(*this / "flute.sf3", CompressedBank());

    RunResult r = Run({"m", "-r", "both.sf2", "a.sf2", "b.sf2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Two copies of one bank merge to 3 instruments and 6 samples, not 6 and 12. With -r the
    // copy's presets take the next free numbers of their own bank: 0:0 becomes 0:2, 0:1 becomes
    // 0:3, 128:0 becomes 128:1.
    EXPECT_EQ(r.out, "a.sf2 + b.sf2 -> both.sf2: 6 presets, 3 instruments, 6 samples, "
                     "3 renumbered\n");
    const sf2::Bank both = ReadBankFile(*this / "both.sf2");
    EXPECT_EQ(PresetNumbers(both),
              (std::vector<std::string>{"0:0", "0:1", "128:0", "0:2", "0:3", "128:1"}));

    r = Run({"m", "-L", "*.sf?", "a.sf2", "flute.sf3"});
    EXPECT_EQ(r.exitCode, 1); // "*.sf?" is the output: no pattern there
    // ?.sf2 matches a.sf2 and b.sf2. With -L, b's three presets replace a's, leaving 3 of them
    // plus the flute; the Flute instrument and the Ogg sample bring the counts to 4 and 7.
    r = Run({"m", "-L", "all.sf3", "?.sf2", "flute.sf3"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "a.sf2 + b.sf2 + flute.sf3 -> all.sf3: 4 presets, 4 instruments, "
                     "7 samples, 3 replaced\n");
    const sf2::Bank all = ReadBankFile(*this / "all.sf3");
    EXPECT_EQ(sf2::FileVersion(all), (std::pair<std::uint16_t, std::uint16_t>{3, 1}));
    // Counts the samples that are not compressed, skipping the last record: the six of the example
    // bank, the flute's stream being the one compressed sample.
    std::size_t plain = 0;
    for (std::size_t s = 0; s + 1 < all.samples.size(); ++s)
        plain += !sf2::IsCompressed(all.samples[s]);
    EXPECT_EQ(plain, 6u);
}

TEST_F(BankCommands, FailuresAreOneLineAndWriteNothing)
{
    WriteBankFile(*this / "a.sf2", kit::MakeExampleBank());
    WriteBankFile(*this / "flute.sf3", CompressedBank());
    std::vector<std::uint8_t> broken = sf2::testkit::WriteBank(kit::MakeExampleBank());
    broken.resize(broken.size() - 30);
    WriteFile(*this / "broken.sf2", broken);
    struct Case {
        std::vector<std::string> args;
        const char* err; // a regular expression
        int exitCode;
    };
    // Each err is matched whole, so an extra line or trailing text fails its case, and [^]* lets
    // the usage text run over any number of lines. l goes on to a.txt after broken.sf2 fails,
    // which gives two lines.
    const Case cases[] = {
        {{"x", "a.sf2", "0:0", "Nothing*"},
         "veldran.exe: a.sf2: no preset matches 'Nothing\\*'\n",
         1},
        {{"x", "gone.sf2"}, "veldran.exe: gone.sf2: .*\n", 1},
        {{"x", "broken.sf2"}, "veldran.exe: broken.sf2: .*at byte .*\n", 1},
        {{"l", "broken.sf2", "a.txt"}, "veldran.exe: broken.sf2: .*\nveldran.exe: a.txt: .*\n", 1},
        {{"m", "out.txt", "a.sf2"},
         "veldran.exe: out.txt: the merged bank must be named .sf2, or .sf3 when it holds "
         "compressed samples\n",
         1},
        {{"m", "out.sf2", "a.sf2", "flute.sf3"},
         "veldran.exe: out.sf2: the merged bank holds compressed samples: name it .sf3\n",
         1},
        {{"m", "out.sf3", "a.sf2"},
         "veldran.exe: out.sf3: the merged bank holds no compressed samples: name it .sf2\n",
         1},
        {{"m", "out.sf2", "a.sf2", "a.sf2"},
         "veldran.exe: out.sf2: preset 0:0 \"Lead\" of a.sf2 has the numbers of .*\n",
         1},
        {{"m", "out.sf2", "a.sf2", "broken.sf2"},
         "veldran.exe: out.sf2: broken.sf2: .*at byte .*\n",
         1},
        {{"m", "out.sf2", "a.sf2", "gone.sf2"}, "veldran.exe: gone.sf2: .*\n", 1},
        {{"m", "a.sf2", "a.sf2"}, "veldran.exe: a.sf2: the output would replace the bank .*\n", 1},
        {{"m", "-r", "-l", "out.sf2", "a.sf2"},
         "veldran.exe: -r and -l exclude each other\nusage:[^]*",
         2},
        {{"m", "out.sf2"}, "veldran.exe: m needs the output and at least one bank\nusage:[^]*", 2},
        {{"x", "-json", "a.sf2"}, "veldran.exe: unknown switch '-json'\nusage:[^]*", 2},
        {{"l", "-each", "a.sf2"}, "veldran.exe: unknown switch '-each'\nusage:[^]*", 2},
    };
    const auto before = ListFiles(m_folder.path());
    for (const Case& c : cases) {
        const RunResult r = Run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[1];
        EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err))) << r.err;
        // Every case, whether it fails early or late, must leave the folder's file list as it was
        // before the first case.
        EXPECT_EQ(ListFiles(m_folder.path()), before);
    }
}

TEST_F(BankCommands, ListsForPeopleAndForScripts)
{
    WriteBankFile(*this / "a.sf2", kit::MakeExampleBank());
    WriteBankFile(*this / "flute.sf3", CompressedBank());

    RunResult r = Run({"L", "-JSON", "*.sf?"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::regex line("\\{\"file\":\"[^\"]+\",\"format\":\"SF[23]\",.*\\]\\}\n");
    // Splits after the first newline: each part must match one JSON object ending its line, so the
    // output is two lines, one per bank that *.sf? matched, in an order the checks below do not
    // rely on.
    const std::size_t split = r.out.find('\n') + 1;
    EXPECT_TRUE(std::regex_match(r.out.substr(0, split), line)) << r.out;
    EXPECT_TRUE(std::regex_match(r.out.substr(split), line)) << r.out;
    EXPECT_NE(r.out.find("\"file\":\"flute.sf3\",\"format\":\"SF3\""), std::string::npos);
    EXPECT_NE(r.out.find("{\"bank\":0,\"program\":73,\"name\":\"Ogg Flute\",\"zones\":1,"
                         "\"instruments\":[0]}"),
              std::string::npos);

    // Without -JSON the first line sums up the bank, and the row of sample 0 carries the 44100,
    // 100-900 and 60 that CompressedBank gave it.
    r = Run({"l", "flute.sf3"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
              "flute.sf3: SF3, 1 presets, 1 instruments, 1 samples, 432 bytes of sample data");
    EXPECT_NE(r.out.find("\n  0 Ogg  44100      - 100-900  60 mono ogg    432\n"),
              std::string::npos)
        << r.out;
}

} // namespace
} // namespace veldran::cli
