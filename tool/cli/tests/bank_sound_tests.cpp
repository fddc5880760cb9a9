// Presets taken out of real banks, and merged with others, sound as they
// did: FluidSynth renders a tour of the presets with the whole bank and with
// the new one, and the audio must be the same to the bit.

#include "converter_folder.h"
#include "sf2/codec.h"
#include "sf2/testkit.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace veldran::cli {
namespace {

namespace fs = std::filesystem;
using test::RunResult;

class BankSound : public test::ConverterFolder {
  protected:
    // FluidSynth up to 2.4.1 loads the plain samples of an SF3 on several
    // threads that read from one shared file position without a lock: it
    // then fails now and then, or silently loads the wrong points. One
    // thread loads them right.
    void SetUp() override { setenv("OMP_NUM_THREADS", "1", 1); }

    sf2::Bank Read(const fs::path& path)
    {
        m_files.push_back(std::make_shared<std::vector<std::uint8_t>>(test::ReadBytes(path)));
        return sf2::ReadBank(std::make_shared<sf2::testkit::MemorySource>(*m_files.back()));
    }

    // The tour of `tourOf`'s presets rendered with `bank`. `onDemand` loads
    // samples one by one as presets are chosen, which spares decoding every
    // stream of a whole SF3 bank. FluidSynth loads every sample of an SF3 so
    // in any case, and a plain sample loaded so comes with the 46 points
    // after it, which it plays as part of the sample: where a whole load
    // stops at the last point, the end of a sample played through sounds
    // otherwise (a little even where those points are zeros).
    std::vector<float> Render(const fs::path& bank, const sf2::Bank& tourOf, bool onDemand)
    {
        const std::string tag = std::to_string(m_renders++);
        const fs::path midi = *this / (tag + ".mid"), wav = *this / (tag + ".wav");
        test::WriteFile(midi, test::PresetTourMidi(tourOf));
        const RunResult r = test::RunProgram(
            "/usr/bin/fluidsynth",
            {"-ni",         "-q",
             "-g",          "1",
             "-R",          "0",
             "-C",          "0",
             "-r",          "44100",
             "-O",          "float",
             "-o",          "synth.cpu-cores=1",
             "-o",          std::string("synth.dynamic-sample-loading=") + (onDemand ? "1" : "0"),
             "-F",          wav.string(),
             bank.string(), midi.string()},
            m_folder.path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // A bank of one preset leaves the other channels without one.
        const std::regex noPreset("fluidsynth: warning: No preset found on channel [^\n]*\n");
        EXPECT_EQ(std::regex_replace(test::FluidSynthComplaints(r), noPreset, ""), "") << bank;
        return test::ReadRendering(wav);
    }

    // The new bank plays `tourOf`'s presets as `whole` does, and not silence.
    void ExpectSameSound(const fs::path& whole, const fs::path& made, const sf2::Bank& tourOf,
                         bool wholeOnDemand = false)
    {
        SCOPED_TRACE(made.filename().string());
        const std::vector<float> expected = Render(whole, tourOf, wholeOnDemand);
        float peak = 0;
        for (float v : expected)
            peak = std::max(peak, std::fabs(v));
        EXPECT_GT(peak, 0.01f);
        EXPECT_TRUE(Render(made, tourOf, false) == expected);
    }

    std::vector<std::shared_ptr<std::vector<std::uint8_t>>> m_files;
    int m_renders = 0;
};

TEST_F(BankSound, PresetsExtractedAndMergedSoundAsInTheirBanks)
{
    for (const char* bank : {TIMGM6MB_SF2, MUSESCORE_LITE_SF3})
        ASSERT_TRUE(fs::exists(bank)) << bank << " is missing (see scripts/test)";
    // The extracts go beside the bank: links to the installed ones.
    fs::create_symlink(TIMGM6MB_SF2, *this / "tim.sf2");
    fs::create_symlink(MUSESCORE_LITE_SF3, *this / "lite.sf3");

    // A piano, strings, a pad and a drum kit, each in a bank of its own.
    RunResult r = Run({"x", "-each", "tim.sf2", "0:0", "0:48", "0:89", "128:0"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const auto& file : test::ListFiles(*this / "tim-presets")) {
        const fs::path part = *this / "tim-presets" / file;
        ExpectSameSound(*this / "tim.sf2", part, Read(part));
    }

    // Compressed samples: copied as their streams, never decoded.
    r = Run({"x", "lite.sf3", "0:73", "0:40"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const sf2::Bank lite = Read(*this / "lite-x.sf3");
    ExpectSameSound(*this / "lite.sf3", *this / "lite-x.sf3", lite, true);

    // Plain beside compressed: every preset of both sounds as it did. The
    // new bank is an SF3, whose samples FluidSynth loads one by one: each
    // plain source is heard so too. The drums play their samples to the end,
    // where a whole load of their bank sounds otherwise.
    const std::string pad = "tim-presets/000-089 Warm Pad.sf2",
                      drums = "tim-presets/128-000 Standard.sf2";
    r = Run({"m", "-l", "mixed.sf3", pad, drums, "lite-x.sf3"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const std::string& plain : {pad, drums})
        ExpectSameSound(*this / plain, *this / "mixed.sf3", Read(*this / plain), true);
    ExpectSameSound(*this / "lite-x.sf3", *this / "mixed.sf3", lite);
}

} // namespace
} // namespace veldran::cli
