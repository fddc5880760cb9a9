// veldran.exe driven from outside, as a user or the shell runs it: in a
// temporary folder, through its command line, judged by exit code, its
// output lines and the files it leaves.

#include "cli/audio.h"
#include "cli/loop_seam.h"
#include "cli/resample.h"
#include "converter_folder.h"
#include "file_identity.h"
#include "rejected_lines.h"
#include "sf2/codec.h"
#include "sf2/ogg.h"
#include "sf2/testkit.h"
#include "test_support.h"
#include "text/conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace veldran::cli {
namespace {

namespace fs = std::filesystem;
namespace kit = sf2::testkit;
using test::EncodeWaveform;
using test::InstrumentInfo;
using test::ListFiles;
using test::LoadAudio;
using test::ReadBytes;
using test::ReadInstrumentInfo;
using test::ReadText;
using test::RunConverter;
using test::RunResult;
using test::WriteBankFile;
using test::WriteFile;

std::size_t LineCount(const std::string& s)
{
    return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
}

class Converter : public test::ConverterFolder {
  protected:
    // A way to break a decompiled bank.txt, and the line its compile fails with.
    struct Breakage {
        const char* what;
        std::function<void()> apply;
        const char* message; // expected after "veldran.exe: bank.txt: "
    };

    // Applies each breakage to a copy of the folder in turn: `c -i -v bank.txt`
    // must fail with its one line and leave every file, `bank` holding
    // `bytes` among them, as it was.
    void ExpectEachRefused(const std::vector<Breakage>& breakages, const fs::path& bank,
                           const std::vector<std::uint8_t>& bytes)
    {
        for (const auto& b : breakages) {
            SCOPED_TRACE(b.what);
            test::TempFolder keep;
            // Into a folder that does not exist yet: Windows' standard library
            // copies no folder onto one that exists.
            test::ReplaceContents(keep.path(), m_folder.path());
            b.apply();
            const auto before = ListFiles(m_folder.path());
            const RunResult r = Run({"c", "-i", "-v", "bank.txt"});
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_TRUE(std::regex_match(
                r.err, std::regex(std::string("veldran.exe: bank.txt: ") + b.message + "\n")))
                << r.err;
            EXPECT_EQ(ListFiles(m_folder.path()), before);
            EXPECT_TRUE(ReadBytes(bank) == bytes);
            // Back to the intact folder for the next breakage.
            test::ReplaceContents(m_folder.path(), keep.path());
        }
    }
};

// ------------------------------------------------------------ command line

struct UsageCase {
    std::vector<std::string> args;
    int exitCode;
    const char* errPattern; // regular expression for the whole of stderr
};

void PrintTo(const UsageCase& c, std::ostream* os)
{
    for (const auto& a : c.args)
        *os << '[' << a << ']';
}

class CommandLine : public Converter, public testing::WithParamInterface<UsageCase> {};

TEST_P(CommandLine, ExitCodeAndMessage)
{
    WriteBankFile(*this / "a.sf2", kit::MakeExampleBank());
    const RunResult r = Run(GetParam().args);
    EXPECT_EQ(r.exitCode, GetParam().exitCode) << r.err;
    EXPECT_TRUE(std::regex_match(r.err, std::regex(GetParam().errPattern))) << r.err;
    if (GetParam().exitCode == 2) {
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(ListFiles(m_folder.path()), std::vector<std::string>{"a.sf2"});
    }
}

const char* const kUsage = "(veldran.exe: [^\n]*\n)?usage: veldran.exe d [^]*";

INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLine,
    testing::Values(
        UsageCase{{"d", "missing.sf2"}, 1, "veldran.exe: missing.sf2: no such file\n"},
        UsageCase{{"d", "*.bin"}, 1, "veldran.exe: \\*.bin: no file matches this pattern\n"},
        // The output would be the input itself.
        UsageCase{{"c", "a.sf2"},
                  1,
                  "veldran.exe: a.sf2: the output a.sf2 would replace the file itself; rename it "
                  "first\n"},
        UsageCase{{"D", "-Ulg", "-nw", "*.SF2"}, 0, ""}));

// Every line the parser refuses, at the process: the usage text on standard
// error, exit code 2, nothing on standard output and nothing written.
TEST_F(Converter, RejectedLinesPrintTheUsageAndWriteNothing)
{
    WriteBankFile(*this / "a.sf2", kit::MakeExampleBank());
    for (const auto& args : test::kRejectedLines) {
        std::string line;
        for (const auto& a : args)
            line += "[" + a + "]";
        SCOPED_TRACE(line);
        const RunResult r = Run(args);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_TRUE(std::regex_match(r.err, std::regex(kUsage))) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(ListFiles(m_folder.path()), std::vector<std::string>{"a.sf2"});
    }
}

// Asked for the usage or the version in any of the ways people ask: the
// answer on standard output, nothing on standard error, exit 0; a verb's
// usage holds that verb's part alone.
TEST_F(Converter, AnswersHelpAndVersion)
{
    const std::string all = "usage: veldran.exe d [^]*\n       veldran.exe m [^]*\n\nd  "
                            "decompiles[^]*\nm  merges[^]*\nExit code: 0 when every file is "
                            "done, 1 when a file failed, 2 when the command\nline is wrong[^]*";
    const std::string version = "veldran.exe [0-9]+\\.[0-9]+\nlibsndfile-[0-9.]+\nlibvorbis: "
                                "Xiph.Org libVorbis I [0-9]{8}[^\n]*\nlibsamplerate-[0-9.]+ "
                                "[^\n]*\n";
    const auto verb = [](const char* letter, const char* description) {
        return std::string("usage: veldran.exe ") + letter + " [^\n]*\n(       veldran.exe " +
               letter + " [^\n]*\n)*\n" + letter + "  " + description + "[^]*\nExit code: [^]*";
    };
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"--help"}, all},
        {{"-h"}, all},
        {{"-?"}, all},
        {{"/?"}, all},
        {{"--HELP", "more"}, all},
        {{"--version"}, version},
        {{"--Version"}, version},
        {{"d", "--help"}, verb("d", "decompiles")},
        {{"C", "-z", "/?"}, verb("c", "compiles")},
        {{"l", "-H"}, verb("l", "lists")},
        {{"x", "-each", "-?"}, verb("x", "extracts")},
        {{"m", "-r", "-l", "--help"}, verb("m", "merges")},
    };
    for (const auto& [args, pattern] : cases) {
        SCOPED_TRACE(args.front() + " " + args.back());
        const RunResult r = Run(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(std::regex_match(r.out, std::regex(pattern))) << r.out;
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(ListFiles(m_folder.path()), std::vector<std::string>{});
}

// Every verb answers with the same three exit codes, with -q or without: 0
// when every file is done, 1 when one failed, 2 when the line is wrong.
TEST_F(Converter, ExitCodesOfEveryVerb)
{
    WriteBankFile(*this / "a.sf2", kit::MakeExampleBank());
    ASSERT_EQ(Run({"d", "a.sf2"}).exitCode, 0);
    const std::vector<std::pair<std::vector<std::string>, int>> cases{
        {{"d", "-q", "-nw", "a.sf2"}, 0},
        {{"d", "-sfz", "-q", "missing.sf2"}, 1},
        {{"d", "-q", "-z", "a.sf2"}, 2},
        {{"c", "-q", "-nb", "a.txt"}, 0},
        {{"c", "missing.txt"}, 1},
        {{"c", "-q"}, 2},
        {{"l", "-q", "a.sf2"}, 0},
        {{"l", "missing.sf2"}, 1},
        {{"l", "-nb", "-q", "a.sf2"}, 2},
        {{"x", "-q", "-nb", "a.sf2"}, 0},
        {{"x", "missing.sf2"}, 1},
        {{"x", "-q", "-r", "a.sf2"}, 2},
        {{"m", "-q", "-nb", "out.sf2", "a.sf2"}, 0},
        {{"m", "out.sf2", "missing.sf2"}, 1},
        {{"m", "-q", "out.sf2"}, 2},
    };
    for (const auto& [args, code] : cases) {
        std::string line;
        for (const auto& a : args)
            line += "[" + a + "]";
        SCOPED_TRACE(line);
        const RunResult r = Run(args);
        EXPECT_EQ(r.exitCode, code) << r.err;
        EXPECT_EQ(r.err.empty(), code == 0) << r.err;
    }
}

// A file that fails, whatever the reason, is reported on its line; the files
// before and after it are converted all the same.
TEST_F(Converter, OneFailureDoesNotStopTheOthers)
{
    WriteBankFile(*this / "a.sf2", kit::MakeExampleBank());
    WriteBankFile(*this / "c.sf2", kit::MakeExampleBank24());
    WriteFile(*this / "b.sf2", std::string("RIFF"));
    const RunResult r = Run({"d", "-NW", "a.sf2", "missing.sf2", "B.SF2", "c.sf2"});
    EXPECT_EQ(r.exitCode, 1);
    // Windows' file system finds B.SF2 by the name as typed; elsewhere the
    // one file that matches it apart from case is named.
#ifdef _WIN32
    const char* const bName = "B.SF2";
#else
    const char* const bName = "b.sf2";
#endif
    EXPECT_TRUE(std::regex_match(r.err, std::regex(std::string("veldran.exe: missing.sf2: no "
                                                               "such file\nveldran.exe: ") +
                                                   bName + ": [^\n]+\n")))
        << r.err;
    EXPECT_EQ(LineCount(r.out), 2u) << r.out;
    EXPECT_EQ(ListFiles(m_folder.path()),
              (std::vector<std::string>{"a.sf2", "a.txt", "b.sf2", "c.sf2", "c.txt"}));
}

TEST_F(Converter, NamesWithSpacesAndPatterns)
{
    WriteBankFile(*this / "My Bank.sf2", kit::MakeExampleBank());
    WriteBankFile(*this / "other.SF2", kit::MakeExampleBank24());
    const RunResult r = Run({"d", "-nw", "My", "Bank.sf2"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "My Bank.sf2 -> My Bank.txt: 6 samples, 3 instruments, 3 presets, "
                     "no waveforms (-nw)\n");
    EXPECT_TRUE(fs::exists(*this / "My Bank.txt"));

    const RunResult all = Run({"d", "-nw", "*.sf2"});
    EXPECT_EQ(all.exitCode, 0) << all.err;
    EXPECT_EQ(LineCount(all.out), 2u) << all.out;
    EXPECT_TRUE(fs::exists(*this / "other.txt"));

    // The shell's Compile of "My Bank.txt": one file again.
    const RunResult c = Run({"c", "-i", "-v", "My", "Bank.txt"});
    EXPECT_EQ(c.exitCode, 1) << "the waveforms were not written";
    EXPECT_TRUE(
        std::regex_match(c.err, std::regex("veldran.exe: My Bank.txt: line [0-9]+: the audio "
                                           "file My Bank-samples/[^\n]* does not exist\n")))
        << c.err;
}

TEST_F(Converter, NamesOutsideAsciiSurviveBothWays)
{
    // UTF-8, as every platform's shell hands names over, and bytes that are
    // not UTF-8 (a Latin-1 name), which a POSIX file system may hold. Windows
    // names are UTF-16: no name there is other than UTF-8 to the converter.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Fl\xc3\xbcgel \xce\xa9", "Fl?gel ?.sf2"},
#ifndef _WIN32
        {"\xe9t\xe9", "?t?.sf2"},
#endif
    };
    for (const auto& [name, pattern] : cases) {
        SCOPED_TRACE(pattern);
        const std::vector<std::uint8_t> bytes = sf2::testkit::WriteBank(kit::MakeExampleBank());
        WriteFile(*this / (name + ".sf2"), bytes);
        const RunResult d = Run({"d", pattern});
        ASSERT_EQ(d.exitCode, 0) << d.err;
        EXPECT_EQ(d.out.rfind(name + ".sf2 -> " + name + ".txt: ", 0), 0u) << d.out;
        fs::remove(*this / (name + ".sf2"));

        const RunResult c = Run({"c", "-i", "-v", name + ".txt"});
        ASSERT_EQ(c.exitCode, 0) << c.err;
        EXPECT_TRUE(ReadBytes(*this / (name + ".sf2")) == bytes);
    }
}

#ifndef _WIN32
// A folder a user works in may hold anything: a library there by the name of
// one the converter needs is never loaded in its place.
TEST_F(Converter, LibrariesInTheCurrentFolderAreNotLoaded)
{
    WriteBankFile(*this / "bank.sf2", kit::MakeExampleBank());
    for (const char* name : {"libsndfile.so.1", "libstdc++.so.6", "libc.so.6"})
        WriteFile(*this / name, std::string("not a library"));
    const RunResult r = Run({"l", "bank.sf2"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
}
#endif

// -------------------------------------------------------------- decompile

TEST_F(Converter, DecompileWritesTheTextAndOneWaveformPerSample)
{
    const sf2::Bank bank = kit::MakeExampleBank();
    WriteBankFile(*this / "bank.sf2", bank);
    const RunResult r = Run({"d", "bank.sf2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "bank.sf2 -> bank.txt: 6 samples, 3 instruments, 3 presets, 6 waveforms written\n");

    // Every waveform the text names is there, with its loop in the
    // instrument chunk where editors look for it.
    const text::DecompileResult expected = text::Decompile(bank, {}, "bank");
    EXPECT_EQ(ReadText(*this / "bank.txt"), expected.text);
    std::vector<std::string> files{"bank.sf2", "bank.txt"};
    for (const auto& w : expected.waveforms) {
        files.push_back(w.path);
        const text::testing::Audio audio = LoadAudio(*this / w.path);
        EXPECT_EQ(audio.points.size(), w.endPoint - w.firstPoint) << w.path;
        EXPECT_EQ(audio.sampleRate, w.sampleRate) << w.path;
        const InstrumentInfo inst = ReadInstrumentInfo(*this / w.path);
        EXPECT_EQ(inst.hasLoop, w.loop.has_value()) << w.path;
        if (w.loop) {
            EXPECT_EQ(inst.loopStart, w.loop->first) << w.path;
            EXPECT_EQ(inst.loopEnd, w.loop->second) << w.path;
        }
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(ListFiles(m_folder.path()), files);
    // The looped sine's loop as the bank has it.
    const auto& sine = bank.samples[0];
    const InstrumentInfo sineInfo = ReadInstrumentInfo(*this / expected.waveforms[0].path);
    EXPECT_EQ(sineInfo.loopStart, sine.loopStart - sine.start);
    EXPECT_EQ(sineInfo.loopEnd, sine.loopEnd - sine.start);
}

TEST_F(Converter, NoWaveformsWritesTheTextOnly)
{
    WriteBankFile(*this / "bank.sf2", kit::MakeExampleBank());
    const RunResult r = Run({"d", "-nw", "-uzg", "bank.sf2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ListFiles(m_folder.path()), (std::vector<std::string>{"bank.sf2", "bank.txt"}));
    EXPECT_NE(r.out.find("unused generators: "), std::string::npos) << r.out;
}

// The counts the -u switches print, each under its own name, from a bank
// whose unused generators are worked out by hand (I: the instrument's global
// zone, Z1/Z2 its zones; G: the preset's global layer, L1/L2 its layers):
//   Z1 pan 100 = I's; Z2 attack -6000 = I's             -> 2 in instrument zones
//   I's pan, release and attack are all set again by Z1 and Z2 -> 3 in global zones
//   L1 attenuation 20 = G's; coarse, fine and pan 0 = the layer default
//                                                       -> 4 in preset layers
//   G's attenuation is set again by L1 and L2           -> 1 in global layers
TEST_F(Converter, PrintsTheUnusedGeneratorCountsOfTheSwitchesGiven)
{
    kit::BankBuilder b;
    const auto s = b.addSample("S", kit::Sine(100, 10), 44100, std::nullopt, 60);
    const auto inst = b.addInstrument(
        "I", {kit::Zone().signedGen(17, 100).signedGen(38, -2000).signedGen(34, -6000),
              kit::Zone()
                  .range(43, 0, 63)
                  .signedGen(17, 100)
                  .signedGen(38, -1000)
                  .signedGen(34, -5000)
                  .gen(53, s),
              kit::Zone()
                  .range(43, 64, 127)
                  .signedGen(17, -50)
                  .signedGen(38, -3000)
                  .signedGen(34, -6000)
                  .gen(53, s)});
    b.addPreset(
        "P", 0, 0,
        {kit::Zone().signedGen(48, 20),
         kit::Zone().signedGen(48, 20).signedGen(51, 0).signedGen(52, 0).signedGen(17, 0).gen(41,
                                                                                              inst),
         kit::Zone().signedGen(48, 10).gen(41, inst)});
    WriteBankFile(*this / "bank.sf2", b.build());

    struct Case {
        std::vector<std::string> switches;
        std::string note;
    };
    for (const Case& c :
         {Case{
              {"-ulg", "-uzg", "-ugzg", "-uglg"},
              ", unused generators: 4 in preset layers, 2 in instrument zones, 1 in global layers, "
              "3 in global zones"},
          Case{{"-UGLG", "-uzg"}, ", unused generators: 2 in instrument zones, 1 in global layers"},
          Case{{"-ugzg"}, ", unused generators: 3 in global zones"}, Case{{}, ""}}) {
        std::vector<std::string> args{"d", "-nw"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        args.push_back("bank.sf2");
        SCOPED_TRACE(args.size());
        fs::remove(*this / "bank.txt"); // no backup note
        const RunResult r = Run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out,
                  "bank.sf2 -> bank.txt: 1 sample, 1 instrument, 1 preset, no waveforms (-nw)" +
                      c.note + "\n");
    }
}

TEST_F(Converter, ReplacedFilesAreKeptAndIdenticalOnesLeftAlone)
{
    WriteBankFile(*this / "bank.sf2", kit::MakeExampleBank());
    ASSERT_EQ(Run({"d", "bank.sf2"}).exitCode, 0);
    const auto waveforms = text::Decompile(kit::MakeExampleBank(), {}, "bank").waveforms;
    const fs::path edited = *this / waveforms[1].path;
    const fs::path untouched = *this / waveforms[2].path;
    const auto editedBytes = ReadBytes(edited);
    WriteFile(edited, std::string("the user's own audio"));
    WriteFile(*this / "bank.txt", std::string("; my notes"));
    const auto untouchedIdentity = test::IdentityOf(untouched);
    const auto untouchedBytes = ReadBytes(untouched);

    const RunResult r = Run({"d", "bank.sf2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("1 waveform written, 5 unchanged, 2 old files kept as .bak"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(ReadText(*this / "bank.txt.bak"), "; my notes");
    EXPECT_EQ(ReadText(edited.string() + ".bak"), "the user's own audio");
    EXPECT_EQ(ReadBytes(edited), editedBytes);
    EXPECT_EQ(test::IdentityOf(untouched), untouchedIdentity);
    EXPECT_EQ(ReadBytes(untouched), untouchedBytes);

    // Compile: the bank is kept unless -nb; a bank equal to the old one
    // replaces nothing.
    WriteBankFile(*this / "bank.sf2", kit::MakeExampleBank24());
    const RunResult c = Run({"c", "-i", "-v", "bank.txt"});
    ASSERT_EQ(c.exitCode, 0) << c.err;
    EXPECT_EQ(ReadBytes(*this / "bank.sf2.bak"), sf2::testkit::WriteBank(kit::MakeExampleBank24()));
    EXPECT_EQ(ReadBytes(*this / "bank.sf2"), sf2::testkit::WriteBank(kit::MakeExampleBank()));
    WriteBankFile(*this / "bank.sf2", kit::MakeExampleBank24());
    ASSERT_EQ(Run({"c", "-nb", "-i", "-v", "bank.txt"}).exitCode, 0);
    EXPECT_FALSE(fs::exists(*this / "bank.sf2.bak2"));
    const RunResult same = Run({"c", "-i", "-v", "bank.txt"});
    EXPECT_NE(same.out.find("bank unchanged"), std::string::npos) << same.out;
    EXPECT_FALSE(fs::exists(*this / "bank.sf2.bak2"));
}

// ------------------------------------------------------ failing half way

TEST_F(Converter, ADecompileThatFailsHalfWayLeavesEveryFileAsItWas)
{
    WriteBankFile(*this / "bank.sf2", kit::MakeExampleBank());
    WriteFile(*this / "bank.txt", std::string("old text"));
    // A folder where the fourth waveform goes: writing it fails after three.
    const auto waveforms = text::Decompile(kit::MakeExampleBank(), {}, "bank").waveforms;
    fs::create_directories(*this / waveforms[3].path);
    const auto before = ListFiles(m_folder.path());

    const RunResult r = Run({"d", "bank.sf2"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(LineCount(r.err), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("veldran.exe: bank.sf2: ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ListFiles(m_folder.path()), before);
    EXPECT_EQ(ReadText(*this / "bank.txt"), "old text");
}

TEST_F(Converter, ACompileThatFailsLeavesTheOldBankAndNoTemporaryFile)
{
    const sf2::Bank bank = kit::MakeExampleBank();
    WriteBankFile(*this / "bank.sf2", bank);
    ASSERT_EQ(Run({"d", "bank.sf2"}).exitCode, 0);
    const auto waveforms = text::Decompile(bank, {}, "bank").waveforms;
    const std::string text = ReadText(*this / "bank.txt");

    const std::vector<Breakage> breakages{
        {"missing audio", [&] { fs::remove(*this / waveforms[4].path); },
         "line [0-9]+: the audio file bank-samples/Kick.wav does not exist"},
        // Shorter audio than the text's loop needs.
        {"short audio",
         [&] {
             sf2::Bank shorter = kit::MakeExampleBank();
             text::WaveformOut w = waveforms[0];
             w.endPoint = w.firstPoint + 100;
             WriteFile(*this / w.path, EncodeWaveform(shorter, w));
         },
         "line [0-9]+: the loop 400-3800 does not lie within the sample's 100 points"},
        // Its header promises more points than the file holds: taken as
        // what it holds, which its loop no longer fits.
        {"cut audio",
         [&] {
             const fs::path p = *this / waveforms[4].path;
             fs::resize_file(p, fs::file_size(p) - 10);
         },
         "line [0-9]+: the loop 0-2500 does not lie within the sample.s 2495 points"},
        {"bad text",
         [&] {
             WriteFile(*this / "bank.txt", text + "\n[Preset 0:9 \"X\"]\nZone\n    pan = 9999\n");
         },
         "line [0-9]+: [^\n]+"},
        // The files are probed while the text is read: still the text's
        // fault is the one reported, as when the files came after it.
        {"bad text and missing audio",
         [&] {
             fs::remove(*this / waveforms[4].path);
             WriteFile(*this / "bank.txt", text + "\n[Preset 0:9 \"X\"]\nZone\n    pan = 9999\n");
         },
         "line [0-9]+: a zone after the global zone [^\n]+"},
    };
    ExpectEachRefused(breakages, *this / "bank.sf2", sf2::testkit::WriteBank(bank));
}

// A text names its samples first, and their files are probed while the
// rest is read; a sample whose section stands after the presets (the
// sections may come in any order) is probed after them, to the same bank.
TEST_F(Converter, ASampleWrittenAfterThePresetsCompilesToTheSameBank)
{
    const sf2::Bank bank = kit::MakeExampleBank();
    WriteBankFile(*this / "bank.sf2", bank);
    ASSERT_EQ(Run({"d", "bank.sf2"}).exitCode, 0);
    std::string text = ReadText(*this / "bank.txt");
    const std::size_t from = text.rfind("\n[Sample \"");
    const std::size_t to = text.find("\n[", from + 1);
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    const std::string last = text.substr(from, to - from);
    text.erase(from, to - from);
    WriteFile(*this / "bank.txt", text + last + "\n");
    fs::remove(*this / "bank.sf2");

    const RunResult r = Run({"c", "-i", "-v", "bank.txt"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(ReadBytes(*this / "bank.sf2") == sf2::testkit::WriteBank(bank));
}

// A corpus of broken banks, all in one run: each fails on its own line, the
// run goes on to the next, and nothing is written.
TEST_F(Converter, MalformedBanksFailWithOneLineEachAndWriteNothing)
{
    const std::vector<std::uint8_t> good = sf2::testkit::WriteBank(kit::MakeExampleBank());
    std::vector<std::vector<std::uint8_t>> corpus;
    // Truncated at many places, the header and pdta densely.
    for (std::size_t n = 0; n < good.size(); n += (n < 64 || n > good.size() - 800) ? 3 : 997)
        corpus.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    // Sizes that lie: the RIFF size, then the first LIST's.
    for (const std::size_t at : {std::size_t{4}, std::size_t{16}}) {
        auto lie = good;
        lie[at + 3] = 0x7F;
        corpus.push_back(lie);
    }
    // An instrument generator that names a sample past the end, and a
    // missing terminal record (the last shdr record cut away, sizes kept).
    {
        auto bank = kit::MakeExampleBank();
        bank.instrumentGenerators.front() = {53, 999};
        for (auto& g : bank.instrumentGenerators)
            if (g.oper == 53)
                g.amount = 999;
        corpus.push_back(sf2::testkit::WriteBank(bank));
    }
    {
        auto bank = kit::MakeExampleBank();
        bank.samples.pop_back();
        corpus.push_back(sf2::testkit::WriteBank(bank));
    }
    corpus.push_back({'R', 'I', 'F', 'F'});
    corpus.push_back(std::vector<std::uint8_t>(1000, 0xFF));

    for (std::size_t i = 0; i < corpus.size(); ++i)
        WriteFile(*this / ("bad" + std::to_string(1000 + i) + ".sf2"), corpus[i]);
    const auto before = ListFiles(m_folder.path());
    const RunResult r = Run({"d", "bad*.sf2"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(LineCount(r.err), corpus.size()) << r.err;
    std::size_t start = 0;
    for (std::size_t i = 0; i < corpus.size(); ++i) {
        const std::size_t end = r.err.find('\n', start);
        const std::string line = r.err.substr(start, end - start);
        EXPECT_EQ(line.rfind("veldran.exe: bad" + std::to_string(1000 + i) + ".sf2: ", 0), 0u)
            << line;
        start = end + 1;
    }
    EXPECT_EQ(ListFiles(m_folder.path()), before);
}

// The error line names the byte where the bank goes wrong: here the
// instrument generator that names a sample past the end.
TEST_F(Converter, AnUnreadableBankIsReportedWithTheByteOfTheFault)
{
    sf2::Bank bank = kit::MakeExampleBank();
    std::size_t index = 0;
    while (bank.instrumentGenerators[index].oper != kit::gen::kSampleId)
        ++index;
    bank.instrumentGenerators[index].amount = 999;
    const std::vector<std::uint8_t> bytes = sf2::testkit::WriteBank(bank);
    WriteFile(*this / "bad.sf2", bytes);
    // The generator's amount: past the chunk's 8-byte header, 4 bytes a
    // record, 2 bytes into its record.
    const std::string igen = "igen";
    const auto chunk = std::search(bytes.begin(), bytes.end(), igen.begin(), igen.end());
    ASSERT_NE(chunk, bytes.end());
    const std::size_t at = static_cast<std::size_t>(chunk - bytes.begin()) + 8 + 4 * index + 2;

    const RunResult r = Run({"d", "bad.sf2"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "veldran.exe: bad.sf2: bad reference in chunk 'igen' at byte " +
                         std::to_string(at) + ": generator " + std::to_string(index) +
                         " names sample 999, but there are " +
                         std::to_string(bank.samples.size() - 1) + "\n");
}

// ------------------------------------------------------------- round trip

TEST_F(Converter, DecompileThenCompileGivesTheSameBytes)
{
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> banks{
        {"example", sf2::testkit::WriteBank(kit::MakeExampleBank())},
        {"example24", sf2::testkit::WriteBank(kit::MakeExampleBank24())},
    };
    {
        kit::BankBuilder b;
        b.setTrailingZeros(3).setInfo("ICMT", "odd");
        b.setInfoRaw("IENG", {'a', 'b', 'c'});
        const auto s = b.addSample("Very Long Name Nineteen", kit::Saw(500, 33), 8000,
                                   std::pair{10u, 400u}, 70);
        b.addPreset("P", 3, 2,
                    {kit::Zone().gen(41, b.addInstrument("I", {kit::Zone().gen(53, s)}))});
        banks.emplace_back("odd", sf2::testkit::WriteBank(b.build()));
    }
    {
        // A rate of 0 is not a rate libsndfile will write into a file.
        sf2::Bank bank = kit::MakeExampleBank24();
        bank.samples[0].sampleRate = 0;
        banks.emplace_back("rate0", sf2::testkit::WriteBank(bank));
    }
    if (fs::exists(TIMGM6MB_SF2))
        banks.emplace_back("TimGM6mb", ReadBytes(TIMGM6MB_SF2));
    else
        ADD_FAILURE() << TIMGM6MB_SF2 << " is missing (package timgm6mb-soundfont)";

    for (const auto& [name, bytes] : banks) {
        SCOPED_TRACE(name);
        WriteFile(*this / (name + ".sf2"), bytes);
        ASSERT_EQ(Run({"d", name + ".sf2"}).exitCode, 0);
        fs::remove(*this / (name + ".sf2"));
        const RunResult c = Run({"c", "-i", "-v", name + ".txt"});
        ASSERT_EQ(c.exitCode, 0) << c.err;
        EXPECT_TRUE(ReadBytes(*this / (name + ".sf2")) == bytes);
    }
}

// A text that Notepad saved as "Unicode" (UTF-16 with its byte order mark,
// CRLF line ends) compiles to the same bank; one that cannot be read fails
// with one line and writes nothing.
TEST_F(Converter, TextsSavedAsUtf16Compile)
{
    const std::vector<std::uint8_t> bytes = sf2::testkit::WriteBank(kit::MakeExampleBank());
    WriteFile(*this / "bank.sf2", bytes);
    ASSERT_EQ(Run({"d", "bank.sf2"}).exitCode, 0);
    fs::remove(*this / "bank.sf2");
    const std::string text = ReadText(*this / "bank.txt"); // ASCII: names are escaped
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        std::string utf16 = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (const char c : text) {
            if (c == '\n')
                utf16 += bigEndian ? std::string("\0\r", 2) : std::string("\r\0", 2);
            utf16 += bigEndian ? std::string(1, '\0') + c : std::string(1, c) + '\0';
        }
        WriteFile(*this / "bank.txt", utf16);
        const RunResult r = Run({"c", "-nb", "-i", "-v", "bank.txt"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(ReadBytes(*this / "bank.sf2") == bytes);
    }

    // UTF-16 without its mark.
    std::string unmarked;
    for (const char c : text)
        unmarked += std::string(1, c) + '\0';
    WriteFile(*this / "bank.txt", unmarked);
    const auto before = ListFiles(m_folder.path());
    const RunResult r = Run({"c", "-i", "-v", "bank.txt"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(std::regex_match(r.err, std::regex("veldran.exe: bank.txt: line 1: a zero byte, "
                                                   "[^\n]*UTF-16[^\n]*\n")))
        << r.err;
    EXPECT_EQ(ListFiles(m_folder.path()), before);
    EXPECT_TRUE(ReadBytes(*this / "bank.sf2") == bytes);
}

// ------------------------------------------------------------- resampling

// A ROM sample's points are in the player's memory, not in the bank: -pN
// has nothing to resample and leaves its header as it was, even where its
// rate would pass the ceiling.
TEST_F(Converter, PitchHeadroomLeavesRomSamplesAlone)
{
    namespace g = kit::gen;
    kit::BankBuilder b;
    const auto high = b.addSample("High", kit::Sine(10000, 96), 96000, std::pair{1000u, 9000u}, 60);
    const auto rom = b.addSample("Rom", kit::Sine(10000, 96), 96000, std::pair{1000u, 9000u}, 60);
    const auto inst =
        b.addInstrument("I", {kit::Zone().range(g::kKeyRange, 0, 84).gen(g::kSampleId, high),
                              kit::Zone().range(g::kKeyRange, 85, 127).gen(g::kSampleId, rom)});
    b.addPreset("P", 0, 0, {kit::Zone().gen(g::kInstrument, inst)});
    sf2::Bank bank = b.build();
    sf2::SampleHeader& romHeader = bank.samples[rom];
    romHeader.sampleType = 0x8001;
    romHeader.start = 2'000'000;
    romHeader.end = 2'010'000;
    romHeader.loopStart = 2'001'000;
    romHeader.loopEnd = 2'009'000;
    WriteBankFile(*this / "bank.sf2", bank);
    ASSERT_EQ(Run({"d", "bank.sf2"}).exitCode, 0);

    const RunResult r = Run({"c", "-nb", "-i", "-v", "-p3", "bank.txt"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(", 1 resampled"), std::string::npos) << r.out;
    const sf2::Bank compiled = sf2::testkit::ReadBank(ReadBytes(*this / "bank.sf2"));
    EXPECT_LT(compiled.samples[high].sampleRate, 96000u);
    EXPECT_EQ(compiled.samples[rom], bank.samples[rom]);
}

TEST_F(Converter, PitchHeadroomResamplesOnlyWhatPassesTheCeiling)
{
    namespace g = kit::gen;
    kit::BankBuilder b;
    const auto high = b.addSample("High", kit::Sine(10000, 96), 96000, std::pair{1000u, 9000u}, 60);
    const auto low = b.addSample("Low", kit::Sine(3000, 50), 22050, std::pair{100u, 2900u}, 60);
    const auto left = b.addSample("L", kit::Sine(4000, 40), 48000, std::pair{400u, 3600u}, 60);
    const auto right = b.addSample("R", kit::Sine(4000, 40), 48000, std::pair{400u, 3600u}, 60);
    b.linkStereo(left, right);
    const auto inst = b.addInstrument(
        "I",
        {kit::Zone().range(g::kKeyRange, 0, 84).gen(g::kSampleModes, 1).gen(g::kSampleId, high),
         kit::Zone().range(g::kKeyRange, 60, 72).gen(g::kSampleId, low),
         kit::Zone().range(g::kKeyRange, 0, 96).gen(g::kSampleId, left),
         kit::Zone().range(g::kKeyRange, 0, 60).gen(g::kSampleId, right)});
    b.addPreset("P", 0, 0, {kit::Zone().gen(g::kInstrument, inst)});
    const sf2::Bank original = b.build();
    const auto originalBytes = sf2::testkit::WriteBank(original);

    WriteFile(*this / "bank.sf2", originalBytes);
    ASSERT_EQ(Run({"d", "bank.sf2"}).exitCode, 0);
    // Without -p nothing is resampled.
    ASSERT_EQ(Run({"c", "-nb", "-i", "-v", "bank.txt"}).exitCode, 0);
    EXPECT_TRUE(ReadBytes(*this / "bank.sf2") == originalBytes);

    for (const char* pitch : {"-pXX", "-p3"}) {
        SCOPED_TRACE(pitch);
        const RunResult r = Run({"c", "-nb", "-i", "-v", pitch, "bank.txt"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find(", 3 resampled"), std::string::npos) << r.out;
        const sf2::Bank bank = sf2::testkit::ReadBank(ReadBytes(*this / "bank.sf2"));

        // Every sample plays 3 halftones above its highest key under the
        // ceiling: by the formula with the rates the bank now has.
        const auto shifts = HighestPitchShifts(bank, 3);
        for (std::size_t s = 0; s < 4; ++s) {
            SCOPED_TRACE(s);
            ASSERT_TRUE(shifts[s]);
            EXPECT_LE(bank.samples[s].sampleRate * std::exp2(*shifts[s] / 1200), kPitchCeilingHz);
        }
        // The high sample at the highest whole rate that does, its length and
        // loop scaled with it.
        const auto& h = bank.samples[high];
        const std::uint32_t rate = HighestRateUnderCeiling(100.0 * (84 + 3 - 60));
        EXPECT_EQ(h.sampleRate, rate);
        const double ratio = rate / 96000.0;
        EXPECT_NEAR(h.end - h.start, 10000 * ratio, 1.0);
        EXPECT_EQ(h.loopStart - h.start, static_cast<std::uint32_t>(std::lround(1000 * ratio)));
        EXPECT_EQ(h.loopEnd - h.start, static_cast<std::uint32_t>(std::lround(9000 * ratio)));
        // The low one untouched, the stereo pair at one rate.
        const auto& l = bank.samples[low];
        EXPECT_EQ(l.sampleRate, 22050u);
        EXPECT_EQ(l.end - l.start, 3000u);
        EXPECT_EQ(l.loopStart - l.start, 100u);
        EXPECT_EQ(bank.samples[left].sampleRate, HighestRateUnderCeiling(100.0 * (96 + 3 - 60)));
        EXPECT_EQ(bank.samples[right].sampleRate, bank.samples[left].sampleRate);
        EXPECT_EQ(bank.samples[right].end - bank.samples[right].start,
                  bank.samples[left].end - bank.samples[left].start);
    }
}

// ------------------------------------------------------- compressed banks

namespace sf3 {

// MuseScore's small SF3 bank, by the path its own package
// (musescore-general-soundfont-small) installs.
constexpr const char* kMuseScoreLite = "/usr/share/sounds/sf3/MuseScore_General_Lite.sf3";

// A bank of compressed samples beside plain ones, made by the kit.
std::vector<std::uint8_t> MixedBank()
{
    kit::BankBuilder b;
    b.leaveSampleDataUnpadded();
    const auto x = b.addCompressedSample("X", kit::OggShape(900, 22050, 101), 22050, {10, 800}, 60);
    const auto p = b.addSample("Plain", kit::Saw(200, 20), 11025, {{20, 180}}, 62);
    const auto y = b.addCompressedSample("Y", kit::OggShape(400, 44100, 41), 44100, {0, 0}, 64);
    const auto i = b.addInstrument(
        "I", {kit::Zone().gen(53, x), kit::Zone().gen(53, p), kit::Zone().gen(53, y)});
    b.addPreset("P", 0, 0, {kit::Zone().gen(41, i)});
    return sf2::testkit::WriteBank(b.build());
}

} // namespace sf3

// `d` writes each stream to an .ogg file exactly as the bank holds it, and
// `c -i -v` gives back the .sf3 byte for byte.
TEST_F(Converter, CompressedBanksDecompileToOggFilesAndCompileBackByteForByte)
{
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> banks{
        {"mixed", sf3::MixedBank()}};
    if (fs::exists(sf3::kMuseScoreLite))
        banks.emplace_back("MuseScore_General_Lite", ReadBytes(sf3::kMuseScoreLite));
    else
        ADD_FAILURE() << sf3::kMuseScoreLite
                      << " is missing (package musescore-general-soundfont-small)";
    for (const auto& [name, bytes] : banks) {
        SCOPED_TRACE(name);
        WriteFile(*this / (name + ".sf3"), bytes);
        const RunResult d = Run({"d", name + ".sf3"});
        ASSERT_EQ(d.exitCode, 0) << d.err;
        const sf2::Bank bank = sf2::testkit::ReadBank(bytes);
        const std::string text = ReadText(*this / (name + ".txt"));
        EXPECT_NE(text.find("BankExtension = sf3"), std::string::npos);
        std::size_t streams = 0;
        for (const auto& w : text::Decompile(bank, {}, name).waveforms) {
            if (!w.compressed)
                continue;
            ++streams;
            EXPECT_NE(text.find("File = \"" + w.path + "\" ; Ogg Vorbis"), std::string::npos);
            std::vector<std::uint8_t> stream(w.endPoint - w.firstPoint);
            sf2::ReadSmpl(bank, w.firstPoint, stream);
            EXPECT_TRUE(ReadBytes(*this / w.path) == stream) << w.path;
        }
        EXPECT_GT(streams, 1u);
        fs::rename(*this / (name + ".sf3"), *this / "original.sf3");
        const RunResult c = Run({"c", "-i", "-v", name + ".txt"});
        ASSERT_EQ(c.exitCode, 0) << c.err;
        EXPECT_TRUE(ReadBytes(*this / (name + ".sf3")) == bytes);
        EXPECT_FALSE(fs::exists(*this / (name + ".sf2")));
        fs::remove(*this / "original.sf3");
    }
}

// -z: every plain sample becomes one mono Vorbis stream of its points, a
// looped one's loop repeated past its end and the loop, as long as it was,
// moved into the repetition; the bank is bank.sf3 beside the untouched text,
// the same input gives the same bytes, and the .sf3 goes round trip.
TEST_F(Converter, CompressEncodesEverySampleAndKeepsItsLoop)
{
    for (const auto& [name, original] : {std::pair{"bank16", kit::MakeExampleBank()},
                                         std::pair{"bank24", kit::MakeExampleBank24()}}) {
        SCOPED_TRACE(name);
        WriteBankFile(*this / (std::string(name) + ".sf2"), original);
        ASSERT_EQ(Run({"d", std::string(name) + ".sf2"}).exitCode, 0);
        const RunResult z = Run({"c", "-z", std::string(name) + ".txt"});
        ASSERT_EQ(z.exitCode, 0) << z.err;
        EXPECT_NE(z.out.find(std::to_string(original.samples.size() - 1) +
                             " compressed, 4 loops checked\n"),
                  std::string::npos)
            << z.out;
        const std::vector<std::uint8_t> modes = cli::LoopModes(original);
        const auto bytes = ReadBytes(*this / (std::string(name) + ".sf3"));
        for (const std::string& file : ListFiles(m_folder.path()))
            EXPECT_FALSE(file.ends_with(".tmp")) << "left behind: " << file;
        const sf2::Bank bank = sf2::testkit::ReadBank(bytes);
        EXPECT_EQ(sf2::FileVersion(bank), (std::pair<std::uint16_t, std::uint16_t>{3, 1}));
        EXPECT_FALSE(bank.hasSm24);
        for (std::size_t i = 0; i + 1 < bank.samples.size(); ++i) {
            const sf2::SampleHeader& s = bank.samples[i];
            const sf2::SampleHeader& o = original.samples[i];
            ASSERT_TRUE(sf2::IsCompressed(s)) << i;
            std::vector<std::uint8_t> stream(s.end - s.start);
            sf2::ReadSmpl(bank, s.start, stream);
            const sf2::VorbisStream shape = sf2::InspectVorbis(stream);
            EXPECT_EQ(shape.channels, 1u);
            if (modes[i] & (1 << 1)) {
                // 256 points and a fade of 64 past a long loop.
                EXPECT_EQ(shape.points, o.end - o.start + 320) << i;
                EXPECT_EQ(s.loopEnd - s.loopStart, o.loopEnd - o.loopStart) << i;
                EXPECT_GE(s.loopStart, o.loopStart - o.start) << i;
                EXPECT_LE(s.loopEnd, o.loopEnd - o.start + 256) << i;
            } else {
                EXPECT_EQ(shape.points, o.end - o.start) << i;
                EXPECT_EQ(s.loopStart, o.loopStart - o.start) << i;
                EXPECT_EQ(s.loopEnd, o.loopEnd - o.start) << i;
            }
            EXPECT_EQ(s.sampleRate, o.sampleRate);
            EXPECT_EQ(s.sampleType, o.sampleType | sf2::kSampleCompressed);
            const std::string_view chars(reinterpret_cast<const char*>(stream.data()),
                                         stream.size());
            EXPECT_EQ(chars.find("ENCODER="), std::string_view::npos) << "a comment is left";
        }
        // Streams follow each other with no zeros between them.
        EXPECT_EQ(bank.samples[bank.samples.size() - 2].end, sf2::SmplSize(bank));

        fs::rename(*this / (std::string(name) + ".sf3"), *this / "first.sf3");
        ASSERT_EQ(Run({"c", "-z", std::string(name) + ".txt"}).exitCode, 0);
        EXPECT_TRUE(ReadBytes(*this / (std::string(name) + ".sf3")) == bytes)
            << "the same input gave other bytes";

        // A folder of its own for each bank: under Wine a folder in which
        // the converter ran refuses to be removed.
        const fs::path again = *this / ("again-" + std::string(name));
        fs::create_directory(again);
        WriteFile(again / "z.sf3", bytes);
        ASSERT_EQ(RunConverter({"d", "z.sf3"}, again).exitCode, 0);
        fs::remove(again / "z.sf3");
        const RunResult c = RunConverter({"c", "-i", "-v", "z.txt"}, again);
        ASSERT_EQ(c.exitCode, 0) << c.err;
        EXPECT_TRUE(ReadBytes(again / "z.sf3") == bytes);
        fs::remove(*this / "first.sf3");
    }
}

// -z on short loops, where a click is heard most: each plays as long a loop
// in its stream, decodes without a click by the seam rule, and the report
// counts them; the loop a decompile shows is where the stream has it, and
// the bank goes round trip.
TEST_F(Converter, CompressKeepsShortLoopsSeamless)
{
    kit::BankBuilder b;
    const std::vector<std::pair<std::vector<std::int32_t>, std::pair<std::uint32_t, std::uint32_t>>>
        loops{{kit::Sine(6000, 100), {2000, 2100}},
              {kit::Saw(6000, 32), {1600, 1632}},
              {kit::Saw(6000, 32), {0, 32}}};
    std::vector<kit::Zone> zones;
    for (std::size_t i = 0; i < loops.size(); ++i) {
        const auto s =
            b.addSample("L" + std::to_string(i), loops[i].first, 44100, loops[i].second, 60);
        zones.push_back(kit::Zone().gen(kit::gen::kSampleModes, 1).gen(kit::gen::kSampleId, s));
    }
    b.addPreset("P", 0, 0, {kit::Zone().gen(kit::gen::kInstrument, b.addInstrument("I", zones))});
    WriteBankFile(*this / "loops.sf2", b.build());
    ASSERT_EQ(Run({"d", "loops.sf2"}).exitCode, 0);
    const RunResult z = Run({"c", "-z", "loops.txt"});
    ASSERT_EQ(z.exitCode, 0) << z.err;
    EXPECT_NE(z.out.find(", 3 compressed, 3 loops checked\n"), std::string::npos) << z.out;
    const auto bytes = ReadBytes(*this / "loops.sf3");
    const sf2::Bank bank = kit::ReadBank(bytes);
    for (std::size_t i = 0; i < loops.size(); ++i) {
        SCOPED_TRACE(i);
        const sf2::SampleHeader& h = bank.samples[i];
        const auto& [points, loop] = loops[i];
        ASSERT_TRUE(sf2::IsCompressed(h));
        ASSERT_EQ(h.loopEnd - h.loopStart, loop.second - loop.first);
        ASSERT_GE(h.loopStart, loop.first);
        std::vector<std::uint8_t> stream(h.end - h.start);
        sf2::ReadSmpl(bank, h.start, stream);
        std::vector<std::int16_t> decoded;
        DecodeVorbis(
            stream.size(),
            [&](std::uint64_t at, std::span<std::uint8_t> out) -> std::size_t {
                const std::size_t n = std::min<std::size_t>(out.size(), stream.size() - at);
                std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(at), n, out.begin());
                return n;
            },
            [&](std::span<const std::int16_t> p) {
                decoded.insert(decoded.end(), p.begin(), p.end());
            });
        ASSERT_LE(h.loopEnd, decoded.size());
        std::vector<double> original, played;
        for (std::uint32_t at = h.loopStart; at < h.loopEnd; ++at) {
            original.push_back(points[loop.first + (at - loop.first) % (loop.second - loop.first)]);
            played.push_back(decoded[at] / kVorbisGain);
        }
        EXPECT_FALSE(MeasureSeam(original, played).Clicks());
    }
    const fs::path again = *this / "again";
    fs::create_directory(again);
    WriteFile(again / "z.sf3", bytes);
    ASSERT_EQ(RunConverter({"d", "z.sf3"}, again).exitCode, 0);
    const std::string text = ReadText(again / "z.txt");
    EXPECT_NE(text.find("LoopStart = " + std::to_string(bank.samples[1].loopStart)),
              std::string::npos);
    fs::remove(again / "z.sf3");
    ASSERT_EQ(RunConverter({"c", "-i", "-v", "z.txt"}, again).exitCode, 0);
    EXPECT_TRUE(ReadBytes(again / "z.sf3") == bytes);
}

// What a compressed compile refuses, each with one line, leaving the bank
// there as it was: an .ogg that is not one Vorbis stream, a loop past the
// decoded end, a text cut off before its presets or instruments.
TEST_F(Converter, CompressedCompileErrorsAreOneLineAndLeaveTheBank)
{
    WriteBankFile(*this / "src.sf2", kit::MakeExampleBank());
    ASSERT_EQ(Run({"d", "src.sf2"}).exitCode, 0);
    ASSERT_EQ(Run({"c", "-z", "src.txt"}).exitCode, 0);
    fs::rename(*this / "src.sf3", *this / "bank.sf3");
    ASSERT_EQ(Run({"d", "bank.sf3"}).exitCode, 0);
    const std::string text = ReadText(*this / "bank.txt");
    const auto bank = ReadBytes(*this / "bank.sf3");
    const fs::path ogg = *this / "bank-samples" / "Kick.ogg";
    const auto stream = ReadBytes(ogg);

    const auto cut = [&](const std::string& before) {
        return text.substr(0, text.find(before));
    };
    const auto replace = [&](const std::string& from, const std::string& to) {
        std::string edited = text;
        const auto at = edited.find(from);
        return at == std::string::npos ? std::string() : edited.replace(at, from.size(), to);
    };
    const std::vector<Breakage> breakages{
        {"a WAV named .ogg",
         [&] {
             // Removed first: this standard library's copy_file for Windows
             // fails on an existing file even when told to overwrite it.
             fs::remove(ogg);
             fs::copy_file(*this / "src-samples" / "Kick.wav", ogg);
         },
         "line [0-9]+: .*Kick.ogg is not one Ogg Vorbis stream: not an Ogg file.*"},
        {"two streams in one file",
         [&] {
             auto twice = stream;
             twice.insert(twice.end(), stream.begin(), stream.end());
             WriteFile(ogg, twice);
         },
         "line [0-9]+: .*Kick.ogg is not one Ogg Vorbis stream: more than one stream.*"},
        {"a loop past the decoded end",
         [&] {
             // Sine C4's loop, moved into the 320 points coded past it.
             WriteFile(*this / "bank.txt",
                       std::regex_replace(text, std::regex("LoopEnd = [0-9]+"), "LoopEnd = 99999",
                                          std::regex_constants::format_first_only));
         },
         "line [0-9]+: the loop [0-9]+-99999 does not lie within the sample's 4320 decoded "
         "points"},
        {"cut after the samples", [&] { WriteFile(*this / "bank.txt", cut("[Instrument")); },
         "the text has no \\[Instrument\\] and no \\[Preset\\] section, and a bank needs at least "
         "one of each: is the text cut off\\?"},
        {"cut after the instruments", [&] { WriteFile(*this / "bank.txt", cut("[Preset")); },
         "the text has no \\[Preset\\] section, .*cut off\\?"},
    };
    ExpectEachRefused(breakages, *this / "bank.sf3", bank);
}

// A sample whose points reach past the data of the sample it shares them
// with cannot keep them once -z or -p moves that data: the compile refuses
// it with one line and writes nothing, where a plain compile keeps it.
TEST_F(Converter, SharedPointsThatCannotMoveAreRefused)
{
    kit::BankBuilder b;
    const auto a = b.addSample("A", kit::Sine(1000, 50), 44100, std::nullopt, 60);
    const auto across = b.addSample("B", std::vector<std::int32_t>(8, 0), 44100, std::nullopt, 60);
    const auto inst = b.addInstrument("I", {kit::Zone().gen(kit::gen::kSampleId, a),
                                            kit::Zone().gen(kit::gen::kSampleId, across)});
    b.addPreset("P", 0, 0, {kit::Zone().gen(kit::gen::kInstrument, inst)});
    sf2::Bank bank = b.build();
    // B: A's last 100 points and 10 of the zeros after them.
    bank.samples[across].start = bank.samples[a].end - 100;
    bank.samples[across].end = bank.samples[a].end + 10;
    WriteBankFile(*this / "bank.sf2", bank);
    ASSERT_EQ(Run({"d", "bank.sf2"}).exitCode, 0);
    fs::remove(*this / "bank.sf2");
    for (const char* moves : {"-z", "-p0"}) {
        SCOPED_TRACE(moves);
        const RunResult r = Run({"c", moves, "bank.txt"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(std::regex_match(
            r.err, std::regex("veldran.exe: bank.txt: line [0-9]+: the sample's Start and End lie "
                              "within no other sample's data, which this compile moves: give it "
                              "a File of its own\n")))
            << r.err;
        EXPECT_FALSE(fs::exists(*this / "bank.sf3") || fs::exists(*this / "bank.sf2"));
    }
    ASSERT_EQ(Run({"c", "-i", "-v", "bank.txt"}).exitCode, 0);
}

} // namespace
} // namespace veldran::cli
