#include "cli/resample.h"

#include "sf2/testkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace veldran::cli {
namespace {

namespace kit = sf2::testkit;
using kit::Zone;
namespace g = kit::gen;

constexpr std::uint16_t kScaleTuning = 56;
constexpr std::uint16_t kFineTune = 52;
constexpr std::uint16_t kKeynum = 46;

// One sample (root key 60 unless given) played by one instrument zone, and
// optionally one preset layer over it. Returns the shift of sample 0.
struct ShiftCase {
    const char* name;
    Zone instrumentGlobal;
    Zone instrumentZone; // sampleID is appended
    std::optional<Zone> presetGlobal;
    std::optional<Zone> presetLayer; // instrument is appended
    std::uint8_t rootKey;
    std::int8_t correction;
    int halftones;
    std::optional<double> cents;
};

void PrintTo(const ShiftCase& c, std::ostream* os)
{
    *os << c.name;
}

class PitchShift : public testing::TestWithParam<ShiftCase> {};

TEST_P(PitchShift, FollowsHowAPlayerCombinesTheGenerators)
{
    const ShiftCase& c = GetParam();
    kit::BankBuilder b;
    const auto s =
        b.addSample("S", kit::Sine(200, 20), 44100, std::nullopt, c.rootKey, c.correction);
    std::vector<Zone> zones;
    if (!c.instrumentGlobal.generators.empty())
        zones.push_back(c.instrumentGlobal);
    zones.push_back(Zone(c.instrumentZone).gen(g::kSampleId, s));
    const auto i = b.addInstrument("I", zones);
    if (c.presetLayer) {
        std::vector<Zone> layers;
        if (c.presetGlobal)
            layers.push_back(*c.presetGlobal);
        layers.push_back(Zone(*c.presetLayer).gen(g::kInstrument, i));
        b.addPreset("P", 0, 0, layers);
    }
    const auto shifts = HighestPitchShifts(b.build(), c.halftones);
    ASSERT_EQ(shifts.size(), 1u);
    ASSERT_EQ(shifts[0].has_value(), c.cents.has_value());
    if (c.cents) {
        EXPECT_DOUBLE_EQ(*shifts[0], *c.cents);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PitchShift,
    testing::Values(
        // No preset: the instrument zone alone, full range: key 127 + 3.
        ShiftCase{"alone", {}, {}, {}, {}, 60, 0, 3, 100.0 * (130 - 60)},
        ShiftCase{"zoneRange",
                  {},
                  Zone().range(g::kKeyRange, 0, 72),
                  {},
                  {},
                  60,
                  0,
                  3,
                  100.0 * (75 - 60)},
        ShiftCase{"globalRange", Zone().range(g::kKeyRange, 0, 64), {}, {}, {}, 60, 0, 0, 400.0},
        // A layer narrows the range; the correction and tunings add up.
        ShiftCase{"layerRange",
                  {},
                  Zone().range(g::kKeyRange, 0, 72),
                  {},
                  Zone().range(g::kKeyRange, 0, 64),
                  60,
                  5,
                  2,
                  100.0 * 6 + 5},
        ShiftCase{"tunings",
                  {},
                  Zone().signedGen(g::kCoarseTune, 2).signedGen(kFineTune, -30),
                  Zone().signedGen(g::kCoarseTune, 1),
                  Zone().range(g::kKeyRange, 0, 60),
                  60,
                  0,
                  0,
                  300.0 - 30},
        // The layer's own coarse tune replaces its global one's.
        ShiftCase{"layerOverGlobal",
                  {},
                  {},
                  Zone().signedGen(g::kCoarseTune, 12),
                  Zone().range(g::kKeyRange, 0, 60).signedGen(g::kCoarseTune, -1),
                  60,
                  0,
                  0,
                  -100.0},
        ShiftCase{"rootOverride",
                  {},
                  Zone().range(g::kKeyRange, 0, 72).gen(g::kRootKey, 48),
                  {},
                  {},
                  60,
                  0,
                  0,
                  2400.0},
        ShiftCase{"scaleTuning",
                  {},
                  Zone().range(g::kKeyRange, 0, 80).gen(kScaleTuning, 50),
                  {},
                  {},
                  60,
                  0,
                  0,
                  1000.0},
        ShiftCase{"layerScale",
                  {},
                  Zone().range(g::kKeyRange, 0, 80).gen(kScaleTuning, 50),
                  {},
                  Zone().signedGen(kScaleTuning, -50),
                  60,
                  0,
                  4,
                  0.0},
        ShiftCase{"keynum", {}, Zone().gen(kKeynum, 40), {}, {}, 60, 0, 3, -1700.0},
        // Ranges that never meet: the zone is never played.
        ShiftCase{"disjoint",
                  {},
                  Zone().range(g::kKeyRange, 0, 40),
                  {},
                  Zone().range(g::kKeyRange, 50, 60),
                  60,
                  0,
                  3,
                  std::nullopt},
        ShiftCase{"unpitched", {}, {}, {}, {}, 255, 0, 3, std::nullopt},
        ShiftCase{"unpitchedOverridden",
                  {},
                  Zone().range(g::kKeyRange, 0, 50).gen(g::kRootKey, 50),
                  {},
                  {},
                  255,
                  0,
                  0,
                  0.0}),
    [](const testing::TestParamInfo<ShiftCase>& info) { return std::string(info.param.name); });

// ROM samples have no points in the bank to resample: the rule leaves them
// out, whatever keys play them. The same sample in RAM is counted.
TEST(PitchShift, LeavesRomSamplesOut)
{
    for (const std::uint16_t type : {std::uint16_t{0x0001}, std::uint16_t{0x8001}}) {
        SCOPED_TRACE(type);
        kit::BankBuilder b;
        const auto s = b.addSample("S", kit::Sine(100, 10), 96000, std::nullopt, 60);
        b.addPreset(
            "P", 0, 0,
            {Zone().gen(
                g::kInstrument,
                b.addInstrument("I", {Zone().range(g::kKeyRange, 0, 96).gen(g::kSampleId, s)}))});
        sf2::Bank bank = b.build();
        bank.samples[s].sampleType = type;
        const auto shifts = HighestPitchShifts(bank, 3);
        ASSERT_EQ(shifts.size(), 1u);
        EXPECT_EQ(shifts[0].has_value(), type == 0x0001);
    }
}

TEST(PitchCeiling, HighestWholeRateStaysAtOrUnder)
{
    EXPECT_EQ(HighestRateUnderCeiling(0.0), 176400u);
    EXPECT_EQ(HighestRateUnderCeiling(1200.0), 88200u);
    EXPECT_EQ(HighestRateUnderCeiling(2400.0), 44100u);
    for (double cents : {700.0, 1234.5, 3000.0, -500.0}) {
        const std::uint32_t rate = HighestRateUnderCeiling(cents);
        EXPECT_LE(rate * std::exp2(cents / 1200), kPitchCeilingHz) << cents;
        EXPECT_GT((rate + 1) * std::exp2(cents / 1200), kPitchCeilingHz) << cents;
    }
}

TEST(Resampling, ScalesLengthAndLoop)
{
    std::vector<std::int32_t> in(9600);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<std::int32_t>(10000 * std::sin(i * 2 * std::numbers::pi / 96.0));
    Resampler resampler(96000, 48000, false);
    std::vector<std::int32_t> out;
    const auto keep = [&out](std::span<const std::int32_t> piece) {
        out.insert(out.end(), piece.begin(), piece.end());
    };
    // In uneven pieces, as a file's reads come.
    for (std::size_t at = 0; at < in.size(); at += 1000)
        resampler.Put(std::span(in).subspan(at, std::min<std::size_t>(1000, in.size() - at)), keep);
    resampler.Finish(keep);
    EXPECT_EQ(resampler.produced(), out.size());
    EXPECT_NEAR(static_cast<double>(out.size()), 4800.0, 1.0);
    EXPECT_EQ(ScaledLoop({960u, 8640u}, resampler.ratio(), out.size()), (std::pair{480u, 4320u}));
    // Still the same 1 kHz tone, now 48 points a cycle.
    for (std::size_t i = 200; i < 4600; i += 97)
        EXPECT_NEAR(out[i], 10000 * std::sin(i * 2 * std::numbers::pi / 48.0), 60) << i;
}

// A parsed text made of a built bank, with one waveform per sample.
text::ParsedText Parsed(const sf2::Bank& bank)
{
    text::ParsedText parsed;
    parsed.bank = bank;
    for (std::size_t s = 0; s + 1 < bank.samples.size(); ++s)
        parsed.waveforms.push_back({"w" + std::to_string(s) + ".wav", s + 1, s, std::nullopt});
    return parsed;
}

std::vector<text::WaveformShape> ShapesAt(std::vector<std::uint32_t> rates)
{
    std::vector<text::WaveformShape> shapes;
    for (auto r : rates)
        shapes.push_back({100, r, false, std::nullopt});
    return shapes;
}

TEST(PlannedRates, OnlySamplesPastTheCeilingAndStereoPairsTogether)
{
    kit::BankBuilder b;
    // Sample 0 at 96 kHz up to key 84 (+3): 96000 * 2^(2700/1200) > ceiling.
    const auto high = b.addSample("High", kit::Sine(100, 10), 96000, std::nullopt, 60);
    // Sample 1 at 44.1 kHz up to key 72 (+3): fine.
    const auto low = b.addSample("Low", kit::Sine(100, 10), 44100, std::nullopt, 60);
    // A stereo pair where only the left sample reaches high keys.
    const auto left = b.addSample("L", kit::Sine(100, 10), 48000, std::nullopt, 60);
    const auto right = b.addSample("R", kit::Sine(100, 10), 48000, std::nullopt, 60);
    b.linkStereo(left, right);
    const auto inst =
        b.addInstrument("I", {Zone().range(g::kKeyRange, 0, 84).gen(g::kSampleId, high),
                              Zone().range(g::kKeyRange, 0, 72).gen(g::kSampleId, low),
                              Zone().range(g::kKeyRange, 0, 96).gen(g::kSampleId, left),
                              Zone().range(g::kKeyRange, 0, 60).gen(g::kSampleId, right)});
    b.addPreset("P", 0, 0, {Zone().gen(g::kInstrument, inst)});
    const auto parsed = Parsed(b.build());
    const auto shapes = ShapesAt({96000, 44100, 48000, 48000});

    const auto rates = PlannedRates(parsed, shapes, 3);
    ASSERT_EQ(rates.size(), 4u);
    EXPECT_EQ(rates[0], HighestRateUnderCeiling(2700));
    EXPECT_FALSE(rates[1]);
    ASSERT_TRUE(rates[2]);
    EXPECT_EQ(rates[2], HighestRateUnderCeiling(3900));
    EXPECT_EQ(rates[3], rates[2]);

    // With no headroom asked the high sample still passes, the pair no more.
    const auto none = PlannedRates(parsed, shapes, 0);
    EXPECT_TRUE(none[0]);
    EXPECT_FALSE(none[1]);
    EXPECT_EQ(none[2], HighestRateUnderCeiling(3600));
}

} // namespace
} // namespace veldran::cli
