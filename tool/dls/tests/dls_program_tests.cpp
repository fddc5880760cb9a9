// c and l with .dls files as a user runs them: the bank and the report
// beside the file, the waves' points as the file holds them, the listing,
// and a damaged file refused in one line with nothing written.

#include "dls_builder.h"
#include "sf2/codec.h"
#include "sf2/testkit.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace veldran::cli {
namespace {

namespace fs = std::filesystem;
namespace kit = sf2::testkit;
using namespace dls::testing;
using test::TempFolder;

Bytes TwoWaves()
{
    // The second region plays pool wave 1 through its own wsmp with unity 72. The first region
    // uses Keys' default wave 0 and has no wsmp.
    TestRegion high = Keys(60, 127, 1);
    high.wsmp = Wsmp(72, 0, -60 * 65536);
    // Wave 0 is 16-bit at 22050 Hz with a loop starting at point 100, and wave 1 is 8-bit at 44100
    // Hz with no loop.
    return MakeDls({Ins("Pad", 0, 3, {Keys(0, 59), high})},
                   {Tone("Low", SineWave(1000, 50, 10000), 22050, 48, TestLoop{0, 100, 900}),
                    Tone("High", SineWave(600, 30, 9000), 44100, 72, std::nullopt, 8)});
}

TEST(DlsProgram, CompilesAFileIntoABankAndAReportBesideIt)
{
    TempFolder folder;
    test::WriteFile(folder / "pads.dls", TwoWaves());
    const test::RunResult o = test::RunProgram({"c", (folder / "pads.dls").string()});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_NE(o.out.find("pads.sf2: 2 samples, 1 instrument, 1 preset, 2 regions, "
                         "0 left out, 0 instruments not exact (see pads-import.txt)"),
              std::string::npos)
        << o.out;
    const sf2::Bank bank = kit::ReadBank(test::ReadBytes(folder / "pads.sf2"));
    ASSERT_EQ(bank.samples.size(), 3u);
    const auto low = SineWave(1000, 50, 10000), high = SineWave(600, 30, 9000);
    // 16-bit points carry through unchanged.
    EXPECT_EQ(kit::SamplePoints(bank, 0), std::vector<std::int32_t>(low.begin(), low.end()));
    const std::vector<std::int32_t> eight = kit::SamplePoints(bank, 1);
    ASSERT_EQ(eight.size(), 600u);
    // The builder keeps only each 8-bit point's top byte and the reader scales it by 256, so (high
    // >> 8) * 256 is the exact expected value.
    for (std::size_t i = 0; i < eight.size(); ++i)
        ASSERT_EQ(eight[i], (high[i] >> 8) * 256) << i;
    EXPECT_EQ(bank.samples[0].sampleRate, 22050u);
    // The loop start is relative to the sample's start and matches TestLoop's start of 100.
    EXPECT_EQ(bank.samples[0].loopStart - bank.samples[0].start, 100u);
    EXPECT_EQ(bank.presets[0].preset, 3);
    EXPECT_EQ(test::ReadText(folder / "pads-import.txt"),
              "DLS import of pads: 1 instrument, 2 regions (0 left out), 2 samples.\n"
              "Clean: every region is carried exactly, as FluidSynth plays SoundFonts.\n");

    // -z writes a .sf3 beside the file, and its sample 1 must be compressed.
    const test::RunResult z = test::RunProgram({"c", "-z", (folder / "pads.dls").string()});
    ASSERT_EQ(z.exitCode, 0) << z.err;
    EXPECT_TRUE(sf2::IsCompressed(kit::ReadBank(test::ReadBytes(folder / "pads.sf3")).samples[1]));
}

TEST(DlsProgram, ListsAFileAsABankIsListed)
{
    TempFolder folder;
    test::WriteFile(folder / "pads.dls", TwoWaves());
    const std::string path = (folder / "pads.dls").string();
    const test::RunResult table = test::RunProgram({"l", path});
    ASSERT_EQ(table.exitCode, 0) << table.err;
    // The listing reads as level 2 because the builder writes every region as an rgn2 list.
    EXPECT_NE(table.out.find(": DLS level 2, 1 instruments, 2 regions, 2 waves, 2600 bytes"),
              std::string::npos)
        << table.out;
    const test::RunResult json = test::RunProgram({"l", "-json", path});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_NE(json.out.find("\"format\":\"DLS\",\"level\":2"), std::string::npos) << json.out;
}

TEST(DlsProgram, RefusesADamagedFileInOneLineWritingNothing)
{
    TempFolder folder;
    Bytes bytes = TwoWaves();
    // Cutting 100 bytes leaves the RIFF chunk declaring more than the file holds. Read then throws
    // at the first top-level header, at byte 0.
    bytes.resize(bytes.size() - 100);
    test::WriteFile(folder / "cut.dls", bytes);
    for (const char* verb : {"c", "l"}) {
        const test::RunResult o = test::RunProgram({verb, (folder / "cut.dls").string()});
        EXPECT_NE(o.exitCode, 0);
        EXPECT_NE(o.err.find("truncated chunk 'RIFF' at byte 0"), std::string::npos) << o.err;
        // The error is a single line on stderr.
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    }
    // Neither verb leaves a bank, a report or any other file next to the input.
    EXPECT_EQ(test::ListFiles(folder.path()), std::vector<std::string>{"cut.dls"});
}

TEST(DlsProgram, ExportsABankAsADlsFileAndAReportBesideIt)
{
    TempFolder folder;
    test::WriteBankFile(folder / "bank.sf2", kit::MakeExampleBank());
    const test::RunResult o = test::RunProgram({"d", "-dls", (folder / "bank.sf2").string()});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    // The report is written beside the bank, named after it with -dls.txt.
    EXPECT_NE(o.out.find("bank.dls: "), std::string::npos) << o.out;
    EXPECT_NE(test::ReadText(folder / "bank-dls.txt").find("DLS export of bank.sf2: "),
              std::string::npos);
    // The file reads back as DLS level 2.
    const test::RunResult l = test::RunProgram({"l", (folder / "bank.dls").string()});
    ASSERT_EQ(l.exitCode, 0) << l.err;
    EXPECT_NE(l.out.find(": DLS level 2, "), std::string::npos) << l.out;
    // With another switch it means nothing.
    EXPECT_EQ(test::RunProgram({"d", "-dls", "-nw", (folder / "bank.sf2").string()}).exitCode, 2);
}

} // namespace
} // namespace veldran::cli
