// Loops through the Vorbis codec: the seam rule itself, and that coded loops
// keep their length and decode without a click, as a player hears them.

#include "cli/loop_seam.h"
#include "sf2/testkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <optional>
#include <vector>

namespace veldran::cli {
namespace {

namespace kit = sf2::testkit;

std::vector<double> SinePass(std::size_t n, double amplitude)
{
    std::vector<double> pass(n);
    for (std::size_t i = 0; i < n; ++i)
        pass[i] = amplitude * std::sin(2 * std::numbers::pi * double(i) / double(n));
    return pass;
}

// The rule: a step at the seam clicks only when it passes the loop's own
// point-to-point change and costs the held loop more than 1 dB.
TEST(LoopSeam, TheRuleWeighsTheSeamsStepAgainstTheLoopAndItsError)
{
    const std::vector<double> original = SinePass(64, 8000);
    // A smooth codec error, a slow wave that wraps round the pass cleanly,
    // and a drift across the pass that it does not: a jump at the seam.
    const auto decodedWith = [&](double jump) {
        std::vector<double> decoded = original;
        for (std::size_t i = 0; i < decoded.size(); ++i)
            decoded[i] +=
                40 * std::cos(2 * std::numbers::pi * 3 * double(i) / 64.0) + jump * double(i) / 63;
        return decoded;
    };
    const Seam clean = MeasureSeam(original, decodedWith(0));
    EXPECT_FALSE(clean.Clicks());
    EXPECT_NEAR(clean.costDb, 0.0, 0.3);
    EXPECT_NEAR(clean.loopStep, 8000 * 2 * std::sin(std::numbers::pi / 64) / std::sqrt(2.0), 1.0);

    const Seam jump = MeasureSeam(original, decodedWith(1500)); // past the loop's 555 a point
    EXPECT_TRUE(jump.Clicks());
    EXPECT_GT(jump.addedStep, jump.loopStep);
    EXPECT_GT(jump.costDb, 1.0);

    // Costly against so small an error, but no larger than the loop's own steps.
    const Seam small = MeasureSeam(original, decodedWith(300));
    EXPECT_GT(small.costDb, 1.0);
    EXPECT_FALSE(small.Clicks());

    EXPECT_FALSE(MeasureSeam(original, original).Clicks()); // lossless: no error at all
}

struct LoopCase {
    const char* name;
    std::vector<std::int32_t> points;
    LoopPoints loop;
};

std::vector<std::int16_t> Decode(ScratchFile& file, const CodedStream& stream)
{
    std::vector<std::int16_t> decoded;
    DecodeVorbis(
        stream.bytes,
        [&](std::uint64_t at, std::span<std::uint8_t> out) -> std::size_t {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(
                out.size(), stream.bytes - std::min<std::uint64_t>(at, stream.bytes)));
            file.Read(stream.offset + at, out.first(n));
            return n;
        },
        [&](std::span<const std::int16_t> points) {
            decoded.insert(decoded.end(), points.begin(), points.end());
        });
    return decoded;
}

// Short loops, where a click is heard most: each is coded, decoded as a
// player decodes it, and its seam measured again from outside; the loop keeps
// its length, plays what the original's does, and does not click.
TEST(LoopSeam, ShortLoopsDecodeWithoutAClick)
{
    const auto sine = kit::Sine(6000, 100, 12000);
    const auto saw = kit::Saw(6000, 32, 12000);
    const std::vector<LoopCase> cases{
        {"a sine whose loop is one period", sine, {2000, 2100}},
        {"a 32-point saw", saw, {1600, 1632}},
        {"a loop at the sample's very start", saw, {0, 32}},
    };
    const auto folder = std::filesystem::temp_directory_path() / "veldran-loop-seam-tests";
    std::filesystem::create_directories(folder);
    // Closed before the folder is removed: Windows removes no open file.
    std::optional<ScratchFile> scratch(std::in_place, folder / "bank.sf3");
    ScratchFile& file = *scratch;
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoopedWaveform waveform;
        waveform.sampleRate = 44100;
        waveform.points = static_cast<std::uint32_t>(c.points.size());
        waveform.use = {c.loop, true, false};
        waveform.produce = [&](const PointSink& sink) {
            sink(c.points);
        };
        const LoopOutcome outcome = CodeLooped(file, waveform, 3);
        ASSERT_TRUE(outcome.checked);
        ASSERT_FALSE(outcome.plain);
        EXPECT_FALSE(outcome.seam.Clicks()) << outcome.seam.costDb << " dB";
        EXPECT_EQ(outcome.loop.length(), c.loop.length());
        EXPECT_GE(outcome.loop.start, c.loop.start);

        const std::vector<std::int16_t> decoded = Decode(file, outcome.stream);
        ASSERT_EQ(decoded.size(), outcome.stream.points);
        ASSERT_LE(outcome.loop.end, decoded.size());
        std::vector<double> original, played;
        for (std::uint32_t i = outcome.loop.start; i < outcome.loop.end; ++i) {
            original.push_back(c.points[c.loop.start + (i - c.loop.start) % c.loop.length()]);
            played.push_back(decoded[i] / kVorbisGain);
        }
        const Seam seam = MeasureSeam(original, played);
        EXPECT_FALSE(seam.Clicks()) << seam.costDb << " dB";
        EXPECT_LT(seam.costDb, 1.0);
        // What the moved loop plays is the original loop, through the codec,
        // and before the loop the stream is the sample as it was.
        const auto snr = [](const auto& reference, const auto& test, std::size_t n) {
            double error = 0, signal = 0;
            for (std::size_t i = 0; i < n; ++i) {
                error += (test(i) - reference(i)) * (test(i) - reference(i));
                signal += reference(i) * reference(i);
            }
            return 10 * std::log10(signal / error);
        };
        EXPECT_GT(snr([&](std::size_t i) { return original[i]; },
                      [&](std::size_t i) { return played[i]; }, original.size()),
                  15.0);
        if (c.loop.start > 0)
            EXPECT_GT(snr([&](std::size_t i) { return double(c.points[i]); },
                          [&](std::size_t i) { return decoded[i] / kVorbisGain; }, c.loop.start),
                      15.0);
    }
    scratch.reset();
    std::filesystem::remove_all(folder);
}

// A loop the bank also plays unlooped stays where it is, in a stream of the
// sample's own length: only its seam is checked.
TEST(LoopSeam, ALoopThatCannotMoveIsCheckedInPlace)
{
    const auto points = kit::Sine(5000, 80, 12000);
    const auto folder = std::filesystem::temp_directory_path() / "veldran-loop-seam-fixed";
    std::filesystem::create_directories(folder);
    {
        ScratchFile file(folder / "bank.sf3");
        LoopedWaveform waveform;
        waveform.sampleRate = 22050;
        waveform.points = 5000;
        waveform.use = {{1000, 1800}, false, true};
        waveform.produce = [&](const PointSink& sink) {
            sink(points);
        };
        const LoopOutcome outcome = CodeLooped(file, waveform, 3);
        EXPECT_TRUE(outcome.checked);
        EXPECT_EQ(outcome.stream.points, 5000u);
        EXPECT_EQ(outcome.loop, (LoopPoints{1000, 1800}));
    }
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace veldran::cli
