// The switches of the decompile: unused generators and added global zones.

#include "round_trip.h"

#include "sf2/codec.h"
#include "sf2/testkit.h"
#include "text/names.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

using namespace veldran;
using namespace veldran::sf2::testkit;

namespace {

// The line that starts with `prefix` after the first line that starts with
// `after` (indentation ignored); empty when there is none.
std::string LineAfter(const std::string& text, std::string_view after, std::string_view prefix)
{
    std::istringstream in(text);
    std::string line;
    bool found = after.empty();
    while (std::getline(in, line)) {
        const std::string trimmed = line.substr(std::min(line.find_first_not_of(' '), line.size()));
        if (!found) {
            found = trimmed.starts_with(after);
            continue;
        }
        if (trimmed.starts_with(prefix))
            return trimmed;
    }
    return {};
}

std::size_t Count(const std::string& text, std::string_view what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The case worked out by hand. Instrument "Hand" (I = the instrument's global
// zone, Z1 and Z2 its local zones), instrument "Plain" (no global zone), preset
// "Hand" (G = global layer, L1 and L2 its layers):
//   I:  pan 100, releaseVolEnv -2000, attackVolEnv -6000
//   Z1: pan 100            = I's value                  -> unused (-uzg)
//       coarseTune 0       = default, I does not set it -> unused (-uzg)
//       releaseVolEnv -1000                             -> used
//   Z2: pan 50             set again below in Z2        -> unused (-uzg)
//       pan -100, releaseVolEnv -3000                   -> used
//       initialFilterFc 13500 = default                 -> unused (-uzg)
//   Plain: pan 0 = default -> unused (-uzg); reverbEffectsSend 10 -> used
//   I again: pan and releaseVolEnv are set by Z1 and Z2 -> 2 unused (-ugzg);
//       attackVolEnv by neither                         -> used
//   G:  initialAttenuation 20, coarseTune 2
//   L1: initialAttenuation 20 = G's value -> unused (-ulg); fineTune 0 = the
//       preset default 0 -> unused (-ulg); coarseTune 1 -> used
//   L2: coarseTune 2 = G's value -> unused (-ulg)
//   G again: coarseTune is set by L1 and L2 -> unused (-uglg); initialAttenuation
//       only by L1 -> used
// So: -uzg 4 + 1 = 5, -ugzg 2, -ulg 3, -uglg 1. Key ranges and the zones'
// samples and instruments are never counted.
sf2::Bank HandWorkedBank()
{
    BankBuilder b;
    const auto s = b.addSample("S", Sine(100, 10), 44100, std::nullopt, 60);
    const auto hand = b.addInstrument(
        "Hand",
        {Zone().signedGen(17, 100).signedGen(38, -2000).signedGen(34, -6000),
         Zone().range(43, 0, 63).signedGen(17, 100).signedGen(51, 0).signedGen(38, -1000).gen(53,
                                                                                              s),
         Zone()
             .range(43, 64, 127)
             .signedGen(17, 50)
             .signedGen(17, -100)
             .signedGen(38, -3000)
             .signedGen(8, 13500)
             .gen(53, s)});
    const auto plain =
        b.addInstrument("Plain", {Zone().signedGen(17, 0).signedGen(16, 10).gen(53, s)});
    b.addPreset("Hand", 0, 0,
                {Zone().signedGen(48, 20).signedGen(51, 2),
                 Zone().signedGen(48, 20).signedGen(52, 0).signedGen(51, 1).gen(41, hand),
                 Zone().signedGen(51, 2).gen(41, plain)});
    return b.build();
}

struct SwitchCase {
    const char* name;
    text::DecompileOptions options;
    text::UnusedCounts expected;
};

text::DecompileOptions Switches(bool ulg, bool uzg, bool ugzg, bool uglg)
{
    text::DecompileOptions o;
    o.unusedLayerGenerators = ulg;
    o.unusedZoneGenerators = uzg;
    o.unusedGlobalZoneGenerators = ugzg;
    o.unusedGlobalLayerGenerators = uglg;
    return o;
}

class UnusedSwitch : public ::testing::TestWithParam<SwitchCase> {};

const SwitchCase kSwitchCases[] = {
    {"None", Switches(false, false, false, false), {0, 0, 0, 0}},
    {"Ulg", Switches(true, false, false, false), {3, 0, 0, 0}},
    {"Uzg", Switches(false, true, false, false), {0, 5, 0, 0}},
    {"Ugzg", Switches(false, false, true, false), {0, 0, 2, 0}},
    {"Uglg", Switches(false, false, false, true), {0, 0, 0, 1}},
    {"All", Switches(true, true, true, true), {3, 5, 2, 1}},
};

} // namespace

TEST_P(UnusedSwitch, CountsAndMarksWhatTheHandWorkedCaseSays)
{
    const SwitchCase& c = GetParam();
    const auto result = text::Decompile(HandWorkedBank(), c.options, "bank");
    EXPECT_EQ(result.unused.layer, c.expected.layer);
    EXPECT_EQ(result.unused.zone, c.expected.zone);
    EXPECT_EQ(result.unused.globalZone, c.expected.globalZone);
    EXPECT_EQ(result.unused.globalLayer, c.expected.globalLayer);
    const std::size_t total =
        c.expected.layer + c.expected.zone + c.expected.globalZone + c.expected.globalLayer;
    EXPECT_EQ(Count(result.text, "unused:"), total) << result.text;
}

INSTANTIATE_TEST_SUITE_P(Switches, UnusedSwitch, ::testing::ValuesIn(kSwitchCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UnusedSwitch, CommentsStandBesideTheGeneratorsThatAreUnused)
{
    const auto text =
        text::Decompile(HandWorkedBank(), Switches(true, true, true, true), "bank").text;
    // Instrument "Hand": global zone, then Z1, then Z2.
    EXPECT_NE(LineAfter(text, "[Instrument \"Hand\"]", "pan = 100").find("every zone sets it"),
              std::string::npos);
    EXPECT_EQ(LineAfter(text, "[Instrument \"Hand\"]", "attackVolEnv").find("unused"),
              std::string::npos);
    EXPECT_NE(LineAfter(text, "keyRange = 0-63", "pan = 100").find("global zone has the same"),
              std::string::npos);
    EXPECT_NE(LineAfter(text, "keyRange = 0-63", "coarseTune = 0").find("unused: the default"),
              std::string::npos);
    EXPECT_EQ(LineAfter(text, "keyRange = 0-63", "releaseVolEnv").find("unused"),
              std::string::npos);
    EXPECT_NE(LineAfter(text, "keyRange = 64-127", "pan = 50").find("set again below"),
              std::string::npos);
    EXPECT_EQ(LineAfter(text, "keyRange = 64-127", "pan = -100").find("unused"), std::string::npos);
    EXPECT_NE(LineAfter(text, "keyRange = 64-127", "initialFilterFc").find("unused: the default"),
              std::string::npos);
    EXPECT_NE(LineAfter(text, "[Preset", "coarseTune = 2").find("every zone sets it"),
              std::string::npos);
    EXPECT_NE(LineAfter(text, "[Preset", "fineTune = 0").find("unused: the default"),
              std::string::npos);
}

TEST(AddGlobalZones, AnEmptyGlobalZoneGoesWhereThereIsNoneAndCompilesAsOne)
{
    const sf2::Bank bank = MakeExampleBank();
    text::DecompileOptions options;
    options.addGlobalLayer = true;
    options.addGlobalZone = true;
    const auto result = text::Decompile(bank, options, "bank");
    // "Stereo Pad" has no global zone; "Layered" and "Standard Kit" have no
    // global layer; three more have one of their own.
    EXPECT_EQ(LineAfter(result.text, "[Instrument \"Stereo Pad\"]", ""), "Global Zone");
    EXPECT_EQ(LineAfter(result.text, "[Preset 0:1 \"Layered\"]", ""), "Global Zone");
    EXPECT_EQ(Count(result.text, "Global Zone"), 6u);

    const sf2::Bank back = text::testing::RoundTrip(bank, options);
    ASSERT_EQ(back.instrumentBags.size(), bank.instrumentBags.size() + 1);
    ASSERT_EQ(back.presetBags.size(), bank.presetBags.size() + 2);
    // The new first zone of "Stereo Pad" holds nothing; its old zones follow.
    const auto first = back.instruments[1].bagIndex;
    EXPECT_EQ(back.instrumentBags[first].generatorIndex,
              back.instrumentBags[first + 1].generatorIndex);
    EXPECT_EQ(back.instrumentBags[first].modulatorIndex,
              back.instrumentBags[first + 1].modulatorIndex);
    EXPECT_EQ(back.instrumentGenerators, bank.instrumentGenerators);
    EXPECT_EQ(back.presetGenerators, bank.presetGenerators);
}

TEST(AddGlobalZones, WithoutTheSwitchesNothingIsAdded)
{
    const auto result = text::Decompile(MakeExampleBank(), {}, "bank");
    EXPECT_EQ(Count(result.text, "Global Zone"), 3u);
}

// ------------------------------------------------------------- file names

struct StemCase {
    const char* name;
    std::string_view stem;
    std::string_view safe;
};

class SafeStems : public ::testing::TestWithParam<StemCase> {};

const StemCase kStems[] = {
    {"Plain", "Piano C4", "Piano C4"},
    {"ParentFolder", "../../etc/passwd", "_._etc_passwd"},
    {"DotsInside", "a..b", "a.b"},
    {"Slashes", "a/b\\c", "a_b_c"},
    {"DriveColon", "C:x", "C_x"},
    {"WindowsForbidden", "a*b?c\"d<e>f|g", "a_b_c_d_e_f_g"},
    {"DeviceName", "CON", "CON_"},
    {"DeviceNameAnyCase", "nul", "nul_"},
    {"DeviceNameWithExtension", "com1.txt", "com1_.txt"},
    {"DeviceNameLpt", "LPT9", "LPT9_"},
    {"NotADeviceName", "COM10", "COM10"},
    {"Empty", "", "sample"},
    {"OnlyDotsAndSpaces", " . . ", "sample"},
    {"LeadingDot", ".hidden", "hidden"},
    {"TrailingDotsAndSpaces", "name. . ", "name"},
    {"ControlAndNonAscii", "a\x01\x7f\xc3\xa9z", "a____z"},
};

TEST_P(SafeStems, MakesOneSafeComponent)
{
    EXPECT_EQ(text::SafeStem(GetParam().stem), GetParam().safe);
}

INSTANTIATE_TEST_SUITE_P(Names, SafeStems, ::testing::ValuesIn(kStems),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FileNames, AreUniqueWithoutRegardToCase)
{
    text::FileNamer namer;
    EXPECT_EQ(namer.make("Piano", ".wav"), "Piano.wav");
    EXPECT_EQ(namer.make("piano", ".wav"), "piano (2).wav");
    EXPECT_EQ(namer.make("PIANO", ".wav"), "PIANO (3).wav");
    EXPECT_EQ(namer.make("Piano (2)", ".wav"), "Piano (2) (2).wav");
    EXPECT_EQ(namer.make("", ".wav"), "sample.wav");
    EXPECT_EQ(namer.make("/", ".wav"), "_.wav");
}

TEST(FileNames, EveryWaveformStaysInItsFolder)
{
    BankBuilder b;
    for (std::string_view name : {"../up", "/abs", "C:\\x", "CON", "con", "..", "", "a\x01",
                                  "\xff\xfe", "Same", "SAME", "same."})
        b.addSample(name, Sine(10, 5), 44100, std::nullopt, 60);
    const auto result = text::Decompile(b.build(), {}, "../My:Bank");
    std::set<std::string> seen;
    for (const auto& w : result.waveforms) {
        ASSERT_TRUE(w.path.starts_with("_My_Bank-samples/")) << w.path;
        const std::string file = w.path.substr(w.path.find('/') + 1);
        EXPECT_EQ(file.find_first_of("/\\:"), std::string::npos) << file;
        EXPECT_FALSE(file.starts_with(".")) << file;
        EXPECT_TRUE(file.ends_with(".wav")) << file;
        std::string lower = file;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_TRUE(seen.insert(lower).second) << "not unique: " << file;
    }
    EXPECT_EQ(seen.size(), 12u);
}

TEST(Decompile, WaveformsDescribeTheirSlices)
{
    const sf2::Bank bank = MakeExampleBank24();
    const auto result = text::Decompile(bank, {}, "bank");
    ASSERT_EQ(result.waveforms.size(), bank.samples.size() - 1);
    for (std::size_t i = 0; i < result.waveforms.size(); ++i) {
        const auto& w = result.waveforms[i];
        const auto& s = bank.samples[i];
        EXPECT_EQ(w.sample, i);
        EXPECT_EQ(w.firstPoint, s.start);
        EXPECT_EQ(w.endPoint, s.end);
        EXPECT_TRUE(w.bits24);
        EXPECT_EQ(w.sampleRate, s.sampleRate);
        EXPECT_EQ(w.rootKey, s.originalKey == 255 ? 60 : s.originalKey);
        EXPECT_EQ(w.fineTune, s.pitchCorrection);
        if (w.loop) {
            EXPECT_EQ(w.loop->first, s.loopStart - s.start);
            EXPECT_EQ(w.loop->second, s.loopEnd - s.start);
        }
    }
}

// The layout of the sample data is written only where it is not the usual.
TEST(Decompile, LayoutNotesOnlyWhatDiffersFromTheUsual)
{
    auto make = [](std::uint32_t zeros) {
        BankBuilder b;
        b.setTrailingZeros(zeros);
        for (const char* name : {"A", "B", "C"})
            b.addSample(name, Sine(100, 10), 44100, std::nullopt, 60);
        return b.build();
    };
    EXPECT_EQ(Count(text::Decompile(make(46), {}, "b").text, "ZeroPoints"), 0u);

    const auto usual32 = text::Decompile(make(32), {}, "b").text;
    EXPECT_EQ(Count(usual32, "ZeroPoints"), 1u);
    EXPECT_EQ(LineAfter(usual32, "[Sample Data]", "").substr(0, 20), "ZeroPointsAfter = 32");

    sf2::Bank oneShort = make(46);
    // only 6 zero points after C
    sf2::testkit::EditSampleData(oneShort,
                                 [](auto& smpl, auto&) { smpl.resize(smpl.size() - 2 * 40); });
    const auto text = text::Decompile(oneShort, {}, "b").text;
    EXPECT_EQ(Count(text, "ZeroPoints"), 1u);
    EXPECT_EQ(LineAfter(text, "[Sample \"C\"]", "ZeroPoints"), "ZeroPointsAfter = 6");
    EXPECT_EQ(Count(text, "LoopCheck"), 0u);
}

TEST(Decompile, SampleDataInAnotherOrderThanTheHeadersStillGivesOneFileEach)
{
    BankBuilder b;
    for (const char* name : {"A", "B", "C"})
        b.addSample(name, Sine(100, 10), 44100, std::nullopt, 60);
    sf2::Bank bank = b.build();
    std::swap(bank.samples[0], bank.samples[2]); // headers C, B, A; data A, B, C
    const auto result = text::Decompile(bank, {}, "b");
    ASSERT_EQ(result.waveforms.size(), 3u);
    EXPECT_EQ(Count(result.text, "\nStart ="), 0u); // no sample is left without a file
    EXPECT_EQ(LineAfter(result.text, "[Sample \"C\"]", "Position").substr(0, 12), "Position = 3");
    EXPECT_EQ(LineAfter(result.text, "[Sample \"A\"]", "Position").substr(0, 12), "Position = 1");
    EXPECT_TRUE(sf2::testkit::WriteBank(text::testing::RoundTrip(bank)) ==
                sf2::testkit::WriteBank(bank));
}
