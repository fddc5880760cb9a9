// An SFZ import as FluidSynth plays it: a bank through d -sfz and c sounds
// as it did. FluidSynth is a program of the Linux machine: the Windows build
// judges the import by its points alone (sfz_import_program_tests.cpp).

#include "sf2/testkit.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <numbers>
#include <regex>

namespace veldran::cli {
namespace {

namespace fs = std::filesystem;
namespace kit = sf2::testkit;
using kit::Zone;
using test::TempFolder;

// A bank through d -sfz and c: FluidSynth plays what it played.
TEST(SfzImportProgram, ABankExportedAndImportedSoundsAsItDid)
{
    TempFolder folder;
    kit::BankBuilder b;
    const auto looped = b.addSample("Tone", kit::Sine(2000, 100, 20000), 44100, {{100, 1900}}, 60);
    const auto i = b.addInstrument("Lead", {Zone()
                                                .range(kit::gen::kKeyRange, 0, 127)
                                                .gen(kit::gen::kSampleModes, 1)
                                                .gen(kit::gen::kAttenuation, 60)
                                                .signedGen(kit::gen::kPan, -200)
                                                .signedGen(34, -2400) // attack 0.25 s
                                                .signedGen(36, 0)     // decay 1 s
                                                .gen(37, 200)         // sustain 19.2 dB down
                                                .signedGen(38, -1200) // release 0.5 s
                                                .signedGen(8, 7000)   // cutoff
                                                .gen(9, 60)           // resonance
                                                .gen(kit::gen::kSampleId, looped)});
    b.addPreset("Lead", 0, 0, {Zone().gen(kit::gen::kInstrument, i)});
    const sf2::Bank original = b.build();
    test::WriteBankFile(folder / "bank.sf2", original);
    ASSERT_EQ(test::RunProgram({"d", "-sfz", (folder / "bank.sf2").string()}).exitCode, 0);
    const fs::path sfz = folder / "bank-sfz" / "000-000 Lead.sfz";
    const test::RunResult o = test::RunProgram({"c", sfz.string()});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_NE(o.out.find("0 not exact"), std::string::npos) << o.out;

    const fs::path midi = folder / "tour.mid";
    test::WriteFile(midi, test::PresetTourMidi(original));
    std::vector<float> renders[2];
    const fs::path banks[] = {folder / "bank.sf2", folder / "bank-sfz" / "000-000 Lead.sf2"};
    for (int k = 0; k < 2; ++k) {
        const fs::path wav = folder / ("render" + std::to_string(k) + ".wav");
        const test::RunResult r = test::RenderWithFluidSynth(banks[k], midi, wav);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The tour's drum channel finds no kit in either bank.
        const std::regex noKit("fluidsynth: warning: No preset found on channel 9[^\n]*\n");
        EXPECT_EQ(std::regex_replace(test::FluidSynthComplaints(r), noKit, ""), "");
        renders[k] = test::ReadRendering(wav);
    }
    ASSERT_FALSE(renders[0].empty());
    // The same generators from the same points: the same sound, but for
    // rounding of times and levels.
    EXPECT_GT(test::SnrDb(renders[0], renders[1]), 60.0);
}

// A looped sine of 441 Hz, 100 cycles, as a 16-bit WAV file of 1 or 2
// channels, the same points in each.
void WriteSine(const fs::path& path, int channels)
{
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.string().c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    std::vector<short> frames;
    for (int i = 0; i < 10000; ++i)
        for (int c = 0; c < channels; ++c)
            frames.push_back(
                static_cast<short>(std::lround(12000 * std::sin(i * 2 * std::numbers::pi / 100))));
    sf_writef_short(file, frames.data(), 10000);
    sf_close(file);
}

// A stereo file whose channels are the same sound plays in FluidSynth as
// loud as that sound in mono, as in sfizz.
TEST(SfzImportProgram, AStereoFilePlaysAsLoudAsItsSoundInMono)
{
    TempFolder folder;
    WriteSine(folder / "mono.wav", 1);
    WriteSine(folder / "stereo.wav", 2);
    double energy[2] = {};
    const char* names[] = {"mono", "stereo"};
    for (int k = 0; k < 2; ++k) {
        const fs::path sfz = folder / (std::string(names[k]) + ".sfz");
        test::WriteFile(sfz, "<region> sample=" + std::string(names[k]) +
                                 ".wav loop_mode=loop_continuous loop_start=0 loop_end=9999\n");
        const test::RunResult o = test::RunProgram({"c", sfz.string()});
        ASSERT_EQ(o.exitCode, 0) << o.err;
        const fs::path bank = folder / (std::string(names[k]) + ".sf2");
        const fs::path midi = folder / "tour.mid";
        test::WriteFile(midi, test::PresetTourMidi(kit::ReadBank(test::ReadBytes(bank))));
        const fs::path wav = folder / (std::string(names[k]) + "-render.wav");
        const test::RunResult r = test::RenderWithFluidSynth(bank, midi, wav);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        for (const float x : test::ReadRendering(wav))
            energy[k] += double{x} * x;
    }
    ASSERT_GT(energy[0], 0);
    EXPECT_NEAR(10 * std::log10(energy[1] / energy[0]), 0.0, 0.1);
}

} // namespace
} // namespace veldran::cli
