// "Sounds the same", judged by FluidSynth: a MIDI file that tours every
// preset is rendered with two banks and the renderings compared byte for
// byte. FluidSynth renders the same bank to the same bytes (checked first), so
// any difference is a difference in the banks' sound.

#include "converter_folder.h"
#include "sf2/codec.h"
#include "sf2/testkit.h"
#include "test_support.h"

#include <sndfile.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace veldran::cli {
namespace {

namespace fs = std::filesystem;
namespace kit = sf2::testkit;
using test::ReadBytes;
using test::ReadText;
using test::RunConverter;
using test::RunResult;
using test::WriteFile;

class Sound : public test::ConverterFolder {
  protected:
    // Renders the preset tour of `bank` (a file in the folder) and returns
    // the audio (the file's header holds a time stamp); fails the test on any
    // FluidSynth complaint.
    std::vector<float> Render(const std::string& bank, const sf2::Bank& tourOf)
    {
        EXPECT_TRUE(fs::exists("/usr/bin/fluidsynth"))
            << "FluidSynth is missing (package fluidsynth)";
        const fs::path midi = *this / (bank + ".mid");
        WriteFile(midi, test::PresetTourMidi(tourOf));
        const fs::path wav = *this / (bank + ".wav");
        const RunResult r = test::RenderWithFluidSynth(*this / bank, midi, wav);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(test::FluidSynthComplaints(r), "") << bank;
        return test::ReadRendering(wav);
    }
};

// The peak of a rendering, to tell sound from silence.
float Peak(const std::vector<float>& frames)
{
    float peak = 0;
    for (float v : frames)
        peak = std::max(peak, std::fabs(v));
    return peak;
}

TEST_F(Sound, FluidSynthRendersTheSameBankToTheSameBytes)
{
    const sf2::Bank bank = kit::MakeExampleBank();
    test::WriteBankFile(*this / "a.sf2", bank);
    test::WriteBankFile(*this / "b.sf2", bank);
    const auto first = Render("a.sf2", bank);
    const auto second = Render("b.sf2", bank);
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(first == second);
    EXPECT_GT(Peak(first), 0.05f);
}

// Every analysis switch at once, then compile: the text has comments and
// added empty global zones, the bank has different bytes, and sounds the same.
TEST_F(Sound, AnalysedDecompileCompilesToABankThatSoundsTheSame)
{
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> banks{
        {"example", sf2::testkit::WriteBank(kit::MakeExampleBank())},
        {"example24", sf2::testkit::WriteBank(kit::MakeExampleBank24())},
    };
    if (fs::exists(TIMGM6MB_SF2))
        banks.emplace_back("TimGM6mb", ReadBytes(TIMGM6MB_SF2));
    else
        ADD_FAILURE() << TIMGM6MB_SF2 << " is missing (package timgm6mb-soundfont)";
    for (const auto& [name, bytes] : banks) {
        SCOPED_TRACE(name);
        const sf2::Bank original = sf2::testkit::ReadBank(bytes);
        WriteFile(*this / ("original-" + name + ".sf2"), bytes);
        WriteFile(*this / (name + ".sf2"), bytes);
        const RunResult d =
            Run({"d", "-agl", "-agz", "-ulg", "-uzg", "-ugzg", "-uglg", name + ".sf2"});
        ASSERT_EQ(d.exitCode, 0) << d.err;
        fs::remove(*this / (name + ".sf2"));
        const RunResult c = Run({"c", "-i", "-v", name + ".txt"});
        ASSERT_EQ(c.exitCode, 0) << c.err;

        const auto before = Render("original-" + name + ".sf2", original);
        const auto after = Render(name + ".sf2", original);
        ASSERT_FALSE(before.empty());
        EXPECT_TRUE(before == after) << "the compiled bank sounds different";
    }
}

// Edits a user makes in the text: each compiles to a bank that FluidSynth
// loads without a complaint and that plays the change.
TEST_F(Sound, EditedTextPlaysTheChange)
{
    const sf2::Bank original = kit::MakeExampleBank();
    test::WriteBankFile(*this / "bank.sf2", original);
    ASSERT_EQ(Run({"d", "bank.sf2"}).exitCode, 0);
    const std::string text = ReadText(*this / "bank.txt");
    const auto reference = Render("bank.sf2", original);
    ASSERT_FALSE(reference.empty());

    // A square wave in a FLAC file, as long as the saw it replaces.
    {
        SF_INFO info{};
        info.samplerate = 22050;
        info.channels = 1;
        info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        SNDFILE* f = sf_open((*this / "square.flac").c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        std::vector<short> square(3000);
        for (std::size_t i = 0; i < square.size(); ++i)
            square[i] = (i / 25) % 2 ? 9000 : -9000;
        sf_write_short(f, square.data(), static_cast<sf_count_t>(square.size()));
        sf_close(f);
    }

    // Replaces the first `from` in the text with `to`.
    const auto replace = [&text](const std::string& from, const std::string& to) {
        std::string edited = text;
        const auto at = edited.find(from);
        if (at == std::string::npos)
            return std::string();
        return edited.replace(at, from.size(), to);
    };
    // Takes away the preset layer that plays the stereo pad: from its
    // "Zone" line through its instrument line.
    const auto removeLayer = [&text]() {
        std::string edited = text;
        const auto end = edited.rfind("instrument = \"Stereo Pad\"");
        const auto start = end == std::string::npos ? end : edited.rfind("\nZone\n", end);
        if (start == std::string::npos)
            return std::string();
        return edited.erase(start + 1, edited.find('\n', end) - start);
    };
    struct Edit {
        const char* what;
        std::string edited; // empty: the text did not hold what the edit needs
    };
    const std::vector<Edit> edits{
        {"generator changed", replace("initialAttenuation = 10 ", "initialAttenuation = 250 ")},
        {"zone removed", removeLayer()},
        {"sample replaced by FLAC",
         replace("File = \"bank-samples/Saw A3.wav\"", "File = \"square.flac\"")},
    };
    for (const auto& [what, edited] : edits) {
        SCOPED_TRACE(what);
        ASSERT_FALSE(edited.empty()) << "the decompiled text is not as this test expects";
        WriteFile(*this / "edited.txt", edited);
        const RunResult c = Run({"c", "edited.txt"});
        ASSERT_EQ(c.exitCode, 0) << c.err;
        const auto rendered = Render("edited.sf2", original);
        ASSERT_FALSE(rendered.empty());
        EXPECT_FALSE(rendered == reference) << "the edit made no audible change";
    }
}

// -z: the compressed bank loads in FluidSynth without a complaint and sounds
// close to the original, judged by the signal-to-noise ratio of the renders
// of a tour of every preset. Vorbis at the default quality is a perceptual
// coder, not a waveform one: measured, 19.5 dB for the kit's bank and 16.7 dB
// for TimGM6mb, as sf3convert -z gives there (16.7 dB). A sample out of
// place, at the wrong rate or level, or looping elsewhere falls far below
// the 12 dB asked here.
TEST_F(Sound, CompressedBankSoundsCloseToTheOriginal)
{
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> banks{
        {"example", sf2::testkit::WriteBank(kit::MakeExampleBank())},
    };
    if (fs::exists(TIMGM6MB_SF2))
        banks.emplace_back("TimGM6mb", ReadBytes(TIMGM6MB_SF2));
    else
        ADD_FAILURE() << TIMGM6MB_SF2 << " is missing (package timgm6mb-soundfont)";
    for (const auto& [name, bytes] : banks) {
        SCOPED_TRACE(name);
        const sf2::Bank original = sf2::testkit::ReadBank(bytes);
        WriteFile(*this / (name + ".sf2"), bytes);
        ASSERT_EQ(Run({"d", name + ".sf2"}).exitCode, 0);
        const RunResult z = Run({"c", "-z", "-i", name + ".txt"});
        ASSERT_EQ(z.exitCode, 0) << z.err;
        const auto before = Render(name + ".sf2", original);
        const auto after = Render(name + ".sf3", original);
        ASSERT_FALSE(before.empty());
        ASSERT_EQ(after.size(), before.size());
        const double snr = test::SnrDb(before, after);
        RecordProperty(name + "_snr_db", std::to_string(snr));
        EXPECT_GT(snr, 12.0);
    }
}

// Samples may share points: B plays exactly the points of A, C a stretch of
// them, each with loops of its own. Compressing (-z) or resampling (-p) moves
// A's data; B and C must keep playing what they played, not whatever came to
// lie where their points were. A sample played from the wrong place renders
// as noise, near 0 dB; resampling and Vorbis stay well above 12 dB.
TEST_F(Sound, SamplesThatSharePointsKeepTheirSound)
{
    kit::BankBuilder b;
    // 192 kHz played up to key 64 passes -p's ceiling: the data is resampled.
    const auto a = b.addSample("A", kit::Sine(8000, 218.2), 192000, std::pair{436u, 7854u}, 60);
    const auto shared = b.addSample("B", std::vector<std::int32_t>(8, 0), 192000, std::nullopt, 62);
    const auto part = b.addSample("C", std::vector<std::int32_t>(8, 0), 192000, std::nullopt, 57);
    for (const auto s : {a, shared, part}) {
        const auto inst =
            b.addInstrument("I" + std::to_string(s), {kit::Zone()
                                                          .range(kit::gen::kKeyRange, 0, 64)
                                                          .gen(kit::gen::kSampleModes, 1)
                                                          .gen(kit::gen::kSampleId, s)});
        b.addPreset("P" + std::to_string(s), s, 0, {kit::Zone().gen(kit::gen::kInstrument, inst)});
        if (s == a) // the tour's drum channel wants a kit
            b.addPreset("Kit", 0, 128, {kit::Zone().gen(kit::gen::kInstrument, inst)});
    }
    sf2::Bank original = b.build();
    const sf2::SampleHeader& whole = original.samples[a];
    sf2::SampleHeader& same = original.samples[shared];
    same.start = whole.start;
    same.end = whole.end;
    same.loopStart = whole.start + 872;
    same.loopEnd = whole.start + 7418;
    sf2::SampleHeader& stretch = original.samples[part];
    stretch.start = whole.start + 2000;
    stretch.end = whole.start + 6000;
    stretch.loopStart = stretch.start + 436;
    stretch.loopEnd = stretch.start + 3709;
    test::WriteBankFile(*this / "bank.sf2", original);
    ASSERT_EQ(Run({"d", "bank.sf2"}).exitCode, 0);
    ASSERT_NE(ReadText(*this / "bank.txt").find("points shared with another sample"),
              std::string::npos);
    const auto before = Render("bank.sf2", original);
    ASSERT_FALSE(before.empty());

    struct Case {
        std::vector<std::string> args;
        std::string bank;
    };
    for (const Case& c :
         {Case{{"c", "-z", "bank.txt"}, "bank.sf3"}, Case{{"c", "-p0", "bank.txt"}, "bank.sf2"},
          Case{{"c", "-z", "-p0", "bank.txt"}, "bank.sf3"}}) {
        SCOPED_TRACE(c.args[1]);
        const RunResult r = Run(c.args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto after = Render(c.bank, original);
        ASSERT_EQ(after.size(), before.size());
        const double snr = test::SnrDb(before, after);
        RecordProperty("shared_points_snr_db", std::to_string(snr));
        EXPECT_GT(snr, 12.0) << r.out;
        fs::remove(*this / c.bank);
    }
}

} // namespace
} // namespace veldran::cli
