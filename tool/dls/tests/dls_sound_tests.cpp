// A DLS file made here, compiled by c and played by FluidSynth: the pitch
// its wave and unity note give, and the level its gain gives.

#include "dls_builder.h"
#include "sf2/testkit.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace veldran::cli {
namespace {

namespace fs = std::filesystem;
using namespace dls::testing;
using test::TempFolder;

// Key 69 at full velocity for a second on program 0, then on program 1.
std::vector<std::uint8_t> TwoNotes()
{
    std::vector<std::uint8_t> track = {
        0x00, 0xC0, 0x00, 0x00, 0x90, 69, 127, 0x87, 0x40, 0x80, 69, 64, // program 0
        0x00, 0xC0, 0x01, 0x00, 0x90, 69, 127, 0x87, 0x40, 0x80, 69, 64, // program 1
        0x83, 0x60, 0xFF, 0x2F, 0x00};
    std::vector<std::uint8_t> file = {'M', 'T',  'h',  'd', 0,   0,   0,   6, 0, 0, 0,
                                      1,   0x01, 0xE0, 'M', 'T', 'r', 'k', 0, 0, 0};
    file.push_back(static_cast<std::uint8_t>(track.size()));
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

struct Measured {
    double hertz = 0, rms = 0;
};

// The left channel from `from` to `to` seconds of an interleaved stereo render.
Measured Measure(const std::vector<float>& frames, double from, double to)
{
    const auto first = static_cast<std::size_t>(from * 44100),
               end = static_cast<std::size_t>(to * 44100);
    Measured m;
    std::size_t rises = 0;
    for (std::size_t i = first; i < end && 2 * i + 2 < frames.size(); ++i) {
        m.rms += double(frames[2 * i]) * frames[2 * i];
        rises += frames[2 * i] <= 0 && frames[2 * i + 2] > 0;
    }
    m.rms = std::sqrt(m.rms / double(end - first));
    m.hertz = double(rises) / (to - from);
    return m;
}

TEST(DlsSound, TheBankPlaysTheWaveAtItsPitchAndGain)
{
    TempFolder folder;
    // A 441 Hz sine, unity note 60, looped over whole periods; program 1
    // plays it 6 dB down by its region's gain.
    const TestWave sine =
        Tone("Sine", SineWave(4410, 100, 16000), 44100, 60, TestLoop{0, 100, 4300});
    TestRegion quiet = Keys(0, 127);
    quiet.wsmp = Wsmp(60, 0, -60 * 65536, TestLoop{0, 100, 4300});
    test::WriteFile(
        folder / "sine.dls",
        MakeDls({Ins("Full", 0, 0, {Keys(0, 127)}), Ins("Quiet", 0, 1, {quiet})}, {sine}));
    const test::RunResult c = test::RunProgram({"c", (folder / "sine.dls").string()});
    ASSERT_EQ(c.exitCode, 0) << c.err;
    test::WriteFile(folder / "notes.mid", TwoNotes());
    const test::RunResult r =
        test::RenderWithFluidSynth(folder / "sine.sf2", folder / "notes.mid", folder / "out.wav");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<float> render = test::ReadRendering(folder / "out.wav");
    const Measured full = Measure(render, 0.3, 0.9), quietNote = Measure(render, 1.3, 1.9);
    // Key 69 is nine halftones over the unity note.
    EXPECT_NEAR(full.hertz, 441 * std::exp2(9 / 12.0), 4);
    EXPECT_NEAR(quietNote.hertz, full.hertz, 2);
    ASSERT_GT(full.rms, 0.01);
    EXPECT_NEAR(20 * std::log10(quietNote.rms / full.rms), -6, 0.2);
}

// A bank through d -dls and c: FluidSynth plays what it played.
TEST(DlsSound, ABankExportedAndImportedSoundsAsItDid)
{
    namespace kit = sf2::testkit;
    TempFolder folder;
    const sf2::Bank original = kit::MakeLeadBank();
    test::WriteBankFile(folder / "bank.sf2", original);
    ASSERT_EQ(test::RunProgram({"d", "-dls", (folder / "bank.sf2").string()}).exitCode, 0);
    fs::create_directory(folder / "back");
    fs::copy_file(folder / "bank.dls", folder / "back" / "bank.dls");
    const test::RunResult c = test::RunProgram({"c", (folder / "back" / "bank.dls").string()});
    ASSERT_EQ(c.exitCode, 0) << c.err;

    test::WriteFile(folder / "tour.mid", test::PresetTourMidi(original));
    std::vector<float> renders[2];
    const fs::path banks[] = {folder / "bank.sf2", folder / "back" / "bank.sf2"};
    for (int k = 0; k < 2; ++k) {
        const fs::path wav = folder / ("render" + std::to_string(k) + ".wav");
        ASSERT_EQ(test::RenderWithFluidSynth(banks[k], folder / "tour.mid", wav).exitCode, 0);
        renders[k] = test::ReadRendering(wav);
    }
    ASSERT_FALSE(renders[0].empty());
    EXPECT_GT(test::SnrDb(renders[0], renders[1]), 60.0);
}

} // namespace
} // namespace veldran::cli
