#include "cli/loop_seam.h"

#include "sf2/generators.h"
#include "sf2/ogg.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace veldran::cli {

namespace {

// How many rotations of a loop its repetition offers the seam search. Even a
// low, smooth error crosses itself within a few hundred points.
constexpr std::uint32_t kReach = 256;
// A long loop is repeated for kReach points only; its last kFade points fade
// into the loop's own last ones, so that the stream runs on into what follows
// the loop without a jump the codec would spread back over the loop. No
// player gets there: only zones that loop until the note ends play it.
constexpr std::uint32_t kFade = 64;
// A seam needs two points to be measured.
constexpr std::uint32_t kShortestLoop = 2;
// A clicking sample up to this long stays plain: its stream's headers alone
// come near its plain size.
constexpr std::uint32_t kLongestPlain = 8192;
// Qualities tried, above the asked one, for a seam that still costs too much.
constexpr int kQualitySteps[] = {1, 2, 4};
// What a seam may cost its held loop, in dB.
constexpr double kMostCost = 1.0;
// 16-bit rounding, per point-to-point change: what a lossless pass has.
constexpr double kRoundingFloor = 1.0 / 12.0;

// The seam of a pass of `n` points, original(i) and decoded(i) on one scale.
template <typename Original, typename Decoded>
Seam SeamOf(std::size_t n, const Original& original, const Decoded& decoded)
{
    double signal = 0, interior = 0;
    double before = original(0), errorBefore = decoded(0) - before;
    for (std::size_t i = 1; i < n; ++i) {
        const double o = original(i), error = decoded(i) - o;
        signal += (o - before) * (o - before);
        interior += (error - errorBefore) * (error - errorBefore);
        before = o;
        errorBefore = error;
    }
    const double seamStep = original(0) - before;
    const double seamError = (decoded(0) - original(0)) - errorBefore;
    signal += seamStep * seamStep;
    Seam seam;
    seam.addedStep = std::abs(seamError);
    seam.loopStep = std::sqrt(signal / double(n));
    const double floor = kRoundingFloor * double(n);
    const double withSeam = interior + seamError * seamError + floor;
    const double ordinary = interior * double(n) / double(n - 1) + floor;
    seam.costDb = 10.0 * std::log10(withSeam / ordinary);
    return seam;
}

// The points a trial codes past the loop's end.
std::uint32_t RepetitionLength(const LoopUse& use)
{
    const std::uint32_t length = use.loop.length();
    if (!use.movable)
        return 0;
    if (length <= kReach) // whole passes, so that the stream runs on as the original did
        return (kReach + length - 1) / length * length;
    return use.tailPlayed ? 0 : kReach + kFade;
}

std::vector<std::int32_t> Repetition(std::span<const std::int32_t> loop, std::uint32_t count)
{
    std::vector<std::int32_t> points(count);
    const std::size_t n = loop.size();
    const bool fades = count % n != 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        double p = loop[i % n];
        if (fades && i + kFade >= count) {
            const double t = double(i + kFade + 1 - count) / double(kFade + 1);
            p = p * (1.0 - t) + double(loop[n - (count - i)]) * t;
        }
        points[i] = static_cast<std::int32_t>(std::lround(p));
    }
    return points;
}

struct Trial {
    CodedStream stream;
    std::uint32_t start = 0; // of the loop in the stream
    Seam seam;
};

// The waveform's points with `extra` points of its loop repeated after the
// loop's end; keeps the loop's points in `held` on the way.
PointProducer WithRepetition(const LoopedWaveform& waveform, std::uint32_t extra,
                             std::vector<std::int32_t>& held)
{
    return [&waveform, extra, &held](const PointSink& sink) {
        const LoopPoints loop = waveform.use.loop;
        held.clear();
        std::uint64_t position = 0;
        bool repeated = false;
        const auto repeat = [&] {
            if (!repeated && extra > 0)
                sink(Repetition(held, extra));
            repeated = true;
        };
        waveform.produce([&](std::span<const std::int32_t> points) {
            for (std::size_t i = 0; i < points.size(); ++i) {
                if (position + i >= loop.start && position + i < loop.end)
                    held.push_back(points[i]);
            }
            const std::uint64_t from = position;
            position += points.size();
            if (repeated || position < loop.end) {
                sink(points);
                return;
            }
            const auto split = static_cast<std::size_t>(loop.end - from);
            sink(points.first(split));
            repeat();
            sink(points.subspan(split));
        });
        if (held.size() == loop.length())
            repeat();
    };
}

// The stream's decoded points [first, first + count).
std::vector<std::int16_t> DecodedStretch(ScratchFile& file, const CodedStream& stream,
                                         std::uint32_t first, std::size_t count)
{
    std::vector<std::int16_t> decoded(count);
    std::uint64_t at = 0;
    DecodeVorbis(
        stream.bytes,
        [&](std::uint64_t offset, std::span<std::uint8_t> out) -> std::size_t {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(
                out.size(), stream.bytes - std::min<std::uint64_t>(offset, stream.bytes)));
            file.Read(stream.offset + offset, out.first(n));
            return n;
        },
        [&](std::span<const std::int16_t> points) {
            for (const std::int16_t p : points) {
                if (at >= first && at - first < count)
                    decoded[at - first] = p;
                ++at;
            }
        });
    if (at != stream.points)
        throw AudioError("the coded stream decodes to " + std::to_string(at) + " points of " +
                         std::to_string(stream.points));
    return decoded;
}

// Codes the waveform with `extra` points of its loop repeated after the
// loop's end, decodes it and moves the loop to the smoothest seam within
// the repetition's whole passes, or before its fade.
Trial Try(ScratchFile& file, const LoopedWaveform& waveform, int quality, std::uint32_t extra)
{
    const LoopPoints loop = waveform.use.loop;
    const std::uint32_t length = loop.length();
    std::vector<std::int32_t> held;
    Trial trial;
    trial.stream = CodeStream(file, waveform.sampleRate, waveform.bits24, quality,
                              WithRepetition(waveform, extra, held));
    if (held.size() != length || trial.stream.points != std::uint64_t{waveform.points} + extra)
        throw AudioError("the waveform changed while it was coded");
    const std::vector<std::int16_t> decoded =
        DecodedStretch(file, trial.stream, loop.start, std::size_t{length} + extra);

    const double scale = waveform.bits24 ? 1.0 / 256.0 : 1.0;
    const auto original = [&](std::size_t i) {
        return held[i % length] * scale;
    };
    const auto played = [&](std::size_t i) {
        return decoded[i] / kVorbisGain;
    };
    const auto error = [&](std::size_t i) {
        return played(i) - original(i);
    };
    const std::uint32_t reach = extra % length == 0 ? extra : kReach;
    double best = std::numeric_limits<double>::infinity();
    for (std::uint32_t r = 0; r <= reach; ++r) {
        // The seam's step in the error, and how its slope turns there.
        const double step = error(r) - error(r + length - 1);
        const double before = error(r + length - 1) - error(r + length - 2);
        const double after = error(r + 1) - error(r);
        const double cost = step * step + 0.25 * (after - before) * (after - before);
        if (cost < best) {
            best = cost;
            trial.start = loop.start + r;
        }
    }
    const std::size_t r = trial.start - loop.start;
    trial.seam = SeamOf(
        length, [&](std::size_t i) { return original(r + i); },
        [&](std::size_t i) { return played(r + i); });
    return trial;
}

} // namespace

Seam MeasureSeam(std::span<const double> original, std::span<const double> decoded)
{
    const std::size_t n = std::min(original.size(), decoded.size());
    if (n < kShortestLoop)
        return {};
    return SeamOf(
        n, [&](std::size_t i) { return original[i]; }, [&](std::size_t i) { return decoded[i]; });
}

CodedStream CodeStream(ScratchFile& file, std::uint32_t sampleRate, bool bits24, int quality,
                       const PointProducer& produce)
{
    const std::uint64_t offset = file.size();
    std::uint64_t points = 0;
    EncodeVorbis(
        sampleRate, bits24, quality,
        [&](const PointSink& sink) {
            produce([&](std::span<const std::int32_t> piece) {
                points += piece.size();
                sink(piece);
            });
        },
        [&file](std::span<const std::uint8_t> bytes) { file.Append(bytes); });
    const std::uint64_t size = file.size() - offset;
    if (size > 0xFFFFFFFF || points > 0xFFFFFFFF)
        throw AudioError("the encoded stream is larger than a bank can hold");
    const sf2::VorbisStream check =
        sf2::InspectVorbis(size, [&](std::uint64_t at, std::span<std::uint8_t> out) -> std::size_t {
            if (at >= size)
                return 0;
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size - at));
            file.Read(offset + at, out.first(n));
            return n;
        });
    // A Vorbis stream decodes to exactly as many points as went in, so that
    // loops stay where they were put.
    if (check.points != points)
        throw AudioError("the encoder made " + std::to_string(check.points) + " points of " +
                         std::to_string(points));
    return {offset, static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(points)};
}

LoopOutcome CodeLooped(ScratchFile& file, const LoopedWaveform& waveform, int quality)
{
    LoopOutcome outcome;
    outcome.quality = quality;
    outcome.loop = waveform.use.loop;
    const std::uint32_t length = waveform.use.loop.length();
    if (length < kShortestLoop || length > kLongestCheckedLoop ||
        waveform.use.loop.end > waveform.points) {
        outcome.stream =
            CodeStream(file, waveform.sampleRate, waveform.bits24, quality, waveform.produce);
        return outcome;
    }
    const std::uint32_t extra = RepetitionLength(waveform.use);
    std::optional<Trial> kept;
    int keptQuality = quality;
    // A seam that costs the held loop more than 1 dB is coded again even
    // where its step stays under the loop's own.
    const auto attempt = [&](int q) {
        Trial trial = Try(file, waveform, q, extra);
        if (!kept || trial.seam.costDb < kept->seam.costDb) {
            kept = trial;
            keptQuality = q;
        }
        return trial.seam.costDb <= kMostCost;
    };
    bool good = attempt(quality);
    for (const int step : kQualitySteps) {
        if (good || quality + step > 10)
            break;
        good = attempt(quality + step);
    }
    outcome.checked = true;
    outcome.stream = kept->stream;
    outcome.loop = {kept->start, kept->start + length};
    outcome.quality = keptQuality;
    outcome.seam = kept->seam;
    if (outcome.seam.Clicks() && !waveform.bits24 && waveform.points <= kLongestPlain) {
        outcome.plain = true;
        outcome.loop = waveform.use.loop;
        outcome.quality = quality;
        outcome.seam = {};
    }
    return outcome;
}

namespace {

// Generators that move where a zone starts, loops or ends within its sample.
bool MovesAddresses(std::uint16_t oper)
{
    switch (oper) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 12:
    case 45:
    case 46:
    case 50:
        return true;
    default:
        return false;
    }
}

} // namespace

std::vector<std::uint8_t> LoopModes(const sf2::Bank& bank)
{
    std::vector<std::uint8_t> modes(bank.samples.size());
    const auto& bags = bank.instrumentBags;
    const auto& generators = bank.instrumentGenerators;
    for (std::size_t i = 0; i + 1 < bank.instruments.size(); ++i) {
        const std::size_t first = bank.instruments[i].bagIndex;
        const std::size_t end = std::min<std::size_t>(bank.instruments[i + 1].bagIndex,
                                                      bags.empty() ? 0 : bags.size() - 1);
        std::uint8_t global = 1 << 0;
        for (std::size_t z = first; z < end; ++z) {
            const std::size_t g1 =
                std::min<std::size_t>(bags[z + 1].generatorIndex, generators.size());
            std::optional<std::size_t> sample;
            std::optional<int> mode;
            bool moves = false;
            for (std::size_t g = bags[z].generatorIndex; g < g1; ++g) {
                const sf2::Generator& generator = generators[g];
                if (generator.oper == sf2::kSampleId)
                    sample = generator.amount;
                else if (generator.oper == sf2::kSampleModes)
                    mode = generator.amount & 3;
                else if (MovesAddresses(generator.oper) && generator.amount != 0)
                    moves = true;
            }
            const std::uint8_t bits = static_cast<std::uint8_t>(
                (mode ? 1u << *mode : global & ~kMovesAddresses) | (moves ? kMovesAddresses : 0) |
                (global & kMovesAddresses));
            if (!sample && z == first)
                global = bits;
            else if (sample && *sample < modes.size())
                modes[*sample] |= bits;
        }
    }
    return modes;
}

} // namespace veldran::cli
