// d -sfz as a user runs it: the folder beside the bank, its files, the
// report, and the failures, each written wholly or not at all.

#include "cli/audio.h"
#include "cli/program.h"
#include "sf2/testkit.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace veldran::cli {
namespace {

namespace fs = std::filesystem;
namespace kit = sf2::testkit;
using kit::Zone;
using test::TempFolder;

// Counts newlines, so one message ending in '\n' counts 1 and text without a newline counts 0.
std::size_t Lines(const std::string& s)
{
    return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
}

// The bits per point of a WAV file, from its fmt chunk.
int WavBits(const fs::path& path)
{
    const auto bytes = test::ReadBytes(path);
    // Chunks start after the 12-byte RIFF header and form type; each has a 4-byte id and a
    // little-endian 4-byte size.
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        // The top byte is made unsigned before the shift, so a value of 128 or more does not
        // overflow the int it would otherwise be promoted to.
        const std::uint32_t size = bytes[at + 4] | bytes[at + 5] << 8 | bytes[at + 6] << 16 |
                                   static_cast<std::uint32_t>(bytes[at + 7]) << 24;
        if (std::equal(bytes.begin() + at, bytes.begin() + at + 4, "fmt ") &&
            at + 24 <= bytes.size())
            return bytes[at + 22] | bytes[at + 23] << 8;
        // A chunk of odd size is padded by one byte.
        at += 8 + size + (size & 1);
    }
    return 0;
}

// A 24-bit bank: a looped sample, an unlooped one, a compressed stream and a
// ROM sample, one preset each.
sf2::Bank MixedBank(const std::vector<std::uint8_t>& stream)
{
    kit::BankBuilder b;
    // The 24-bit samples are why Looped.wav is expected to carry 24 bits per point.
    b.use24bit();
    const auto looped =
        b.addSample("Looped", kit::Sine(2000, 100, 3000000), 44100, {{100, 1900}}, 60);
    const auto plain = b.addSample("Plain", kit::Saw(500, 50, 3000000), 22050, std::nullopt, 72);
    const auto rom = b.addSample("Rom", kit::Sine(100, 50), 44100, {{10, 90}}, 60, 0,
                                 sf2::kSampleMono | sf2::kSampleRom);
    const auto ogg = b.addCompressedSample("Stream", stream, 44100, {10, 900}, 60);
    b.setVersion(3, 1);
    const auto i1 = b.addInstrument("Loop", {Zone().gen(53, looped).gen(54, 1)});
    const auto i2 = b.addInstrument(
        "Both", {Zone().range(43, 0, 59).gen(53, plain), Zone().range(43, 60, 127).gen(53, rom)});
    const auto i3 = b.addInstrument("Ogg", {Zone().gen(53, ogg).gen(54, 1)});
    b.addPreset("Looped", 0, 0, {Zone().gen(41, i1)});
    b.addPreset("With ROM", 5, 0, {Zone().gen(41, i2)});
    b.addPreset("Ogg", 1, 8, {Zone().gen(41, i3)});
    return b.build();
}

TEST(SfzExport, WritesPresetsWaveformsAndReportBesideTheBank)
{
    TempFolder folder;
    const auto stream = kit::OggShape(1000, 44100, 300);
    test::WriteBankFile(folder / "bank.sf2", MixedBank(stream));
    const test::RunResult o = test::RunProgram({"d", "-SFZ", (folder / "bank.sf2").string()});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(Lines(o.out), 1u);
    // The whole summary is one line on standard output; the switch is given as -SFZ in capitals
    // here and still runs.
    EXPECT_NE(o.out.find("3 presets"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("with losses"), std::string::npos) << o.out; // the ROM sample
    // Files are named bank then preset, three digits each: addPreset("With ROM", 5, 0, ...) gives
    // 000-005 and addPreset("Ogg", 1, 8, ...) gives 008-001; the ROM sample gets no file, and the
    // compressed stream keeps .ogg.
    const std::vector<std::string> expected = {
        "000-000 Looped.sfz", "000-005 With ROM.sfz", "008-001 Ogg.sfz",   "report.txt",
        "samples/Looped.wav", "samples/Plain.wav",    "samples/Stream.ogg"};
    EXPECT_EQ(test::ListFiles(folder / "bank-sfz"), expected);

    const fs::path samples = folder / "bank-sfz" / "samples";
    EXPECT_EQ(WavBits(samples / "Looped.wav"), 24);
    const test::InstrumentInfo looped = test::ReadInstrumentInfo(samples / "Looped.wav");
    EXPECT_TRUE(looped.hasLoop);
    EXPECT_EQ(looped.rootKey, 60);
    EXPECT_EQ(test::ReadInstrumentInfo(samples / "Plain.wav").rootKey, 72);
    EXPECT_EQ(test::ReadBytes(samples / "Stream.ogg"), stream); // as the bank holds it

    const std::string looping = test::ReadText(folder / "bank-sfz" / "000-000 Looped.sfz");
    // The loop end is written one below the bank's: 1900 becomes 1899 here and 900 becomes 899
    // below.
    EXPECT_NE(looping.find("loop_mode=loop_continuous loop_start=100 loop_end=1899 "
                           "sample=samples/Looped.wav\n"),
              std::string::npos)
        << looping;
    const std::string ogg = test::ReadText(folder / "bank-sfz" / "008-001 Ogg.sfz");
    EXPECT_NE(ogg.find("loop_start=10 loop_end=899 sample=samples/Stream.ogg"), std::string::npos)
        << ogg;
    const std::string report = test::ReadText(folder / "bank-sfz" / "report.txt");
    EXPECT_NE(report.find("000-005 With ROM.sfz\n  dropped: a zone that plays sample \"Rom\""),
              std::string::npos)
        << report;
    // Only presets that lost something appear in the report.
    EXPECT_EQ(report.find("000-000 Looped.sfz"), std::string::npos) << report; // exact
}

TEST(SfzExport, RefusesTextSwitchesInOneLine)
{
    TempFolder folder;
    test::WriteBankFile(folder / "bank.sf2", kit::MakeExampleBank());
    // Each of these switches next to -sfz is a usage error, reported in one line that names it,
    // and no folder is made.
    for (const char* other : {"-nw", "-ULG", "-agz"}) {
        const test::RunResult o =
            test::RunProgram({"d", "-sfz", other, (folder / "bank.sf2").string()});
        EXPECT_EQ(o.exitCode, kExitUsage) << other;
        EXPECT_EQ(Lines(o.err), 1u) << o.err;
        EXPECT_NE(o.err.find(other), std::string::npos) << o.err;
    }
    EXPECT_FALSE(fs::exists(folder / "bank-sfz"));
}

TEST(SfzExport, FailsInOneLineAndWritesNothingWhenTheFolderCannotBeMade)
{
    TempFolder folder;
    test::WriteBankFile(folder / "bank.sf2", kit::MakeExampleBank());
    // A plain file where the output folder would go, so the folder cannot be created.
    test::WriteFile(folder / "bank-sfz", std::string("in the way"));
    const test::RunResult o = test::RunProgram({"d", "-sfz", (folder / "bank.sf2").string()});
    EXPECT_EQ(o.exitCode, kExitSomeFailed);
    EXPECT_EQ(Lines(o.err), 1u) << o.err;
    // The file in the way stays as it was, and nothing else is written beside the bank.
    EXPECT_EQ(test::ReadText(folder / "bank-sfz"), "in the way");
    EXPECT_EQ(test::ListFiles(folder.path()), (std::vector<std::string>{"bank-sfz", "bank.sf2"}));

    // A bank that is no bank: one line too, nothing written.
    test::WriteFile(folder / "broken.sf2", std::string("RIFF\x04\0\0\0sfbk", 12));
    const test::RunResult broken =
        test::RunProgram({"d", "-sfz", (folder / "broken.sf2").string()});
    EXPECT_EQ(broken.exitCode, kExitSomeFailed);
    EXPECT_EQ(Lines(broken.err), 1u) << broken.err;
    EXPECT_FALSE(fs::exists(folder / "broken-sfz"));
}

TEST(SfzExport, KeepsAChangedFileAsABackup)
{
    TempFolder folder;
    test::WriteBankFile(folder / "bank.sf2", kit::MakeExampleBank());
    ASSERT_EQ(test::RunProgram({"d", "-sfz", (folder / "bank.sf2").string()}).exitCode, 0);
    const fs::path report = folder / "bank-sfz" / "report.txt";
    const std::string original = test::ReadText(report);
    // Writing over report.txt makes it differ from what the tool wrote.
    test::WriteFile(report, std::string("my notes"));
    const test::RunResult o = test::RunProgram({"d", "-sfz", (folder / "bank.sf2").string()});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    // The rerun writes the report afresh and moves the edited one aside as report.txt.bak.
    EXPECT_EQ(test::ReadText(report), original);
    EXPECT_EQ(test::ReadText(folder / "bank-sfz" / "report.txt.bak"), "my notes");
    EXPECT_NE(o.out.find("kept as .bak"), std::string::npos) << o.out;
}

// The Debian banks, where installed: every preset a file, every region's
// waveform there, the compressed ones as .ogg.
TEST(SfzExport, RealBanks)
{
    for (const char* bank : {"/usr/share/sounds/sf2/TimGM6mb.sf2",
                             "/usr/share/sounds/sf3/MuseScore_General_Lite.sf3"}) {
        // A bank that is not installed is skipped, so the test passes on machines without it.
        if (!fs::exists(bank))
            continue;
        TempFolder folder;
        const fs::path copy = folder / fs::path(bank).filename().string();
        fs::copy_file(bank, copy);
        const test::RunResult o = test::RunProgram({"d", "-sfz", copy.string()});
        ASSERT_EQ(o.exitCode, 0) << o.err;
        const fs::path out = folder / (copy.stem().string() + "-sfz");
        std::size_t presets = 0;
        for (const std::string& file : test::ListFiles(out)) {
            if (file.ends_with(".sfz")) {
                ++presets;
                const std::string text = test::ReadText(out / file);
                for (std::size_t at = text.find("sample="); at != std::string::npos;
                     at = text.find("sample=", at + 1)) {
                    // The path runs from after "sample=" to the end of its line and must exist
                    // under the output folder.
                    const std::string name = text.substr(at + 7, text.find('\n', at) - at - 7);
                    ASSERT_TRUE(fs::exists(out / name)) << file << ": " << name;
                }
            }
        }
        // The summary's preset count matches the number of .sfz files written.
        EXPECT_NE(o.out.find(std::to_string(presets) + " presets"), std::string::npos) << o.out;
    }
    if (fs::exists("/usr/share/sounds/sf2/TimGM6mb.sf2"))
        SUCCEED();
}

} // namespace
} // namespace veldran::cli
