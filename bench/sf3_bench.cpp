// veldran.exe c -z against MuseScore's sf3convert -z on the same banks, at
// the same qualities: the size of the SF3 bank each makes, the time each
// takes (best of RUNS, default 1), how their loops' seams sound once decoded,
// and at quality 3 how close FluidSynth renders of a tour of every preset
// come to the original's.
//
// A played loop (one that some instrument zone loops) clicks when the step
// its decoded seam adds to the original's own step there is larger than the
// original loop's RMS point-to-point change and costs the held loop more than
// 1 dB of high-frequency-weighted signal to noise against the same codec
// error with an ordinary step at the seam (cli/loop_seam.h). Goals: clicks
// at most a tenth of sf3convert's and at most 0.5 % of the played loops, the
// worst loops' cost under 1 dB, size at most 5 % above sf3convert's.
//
//   bench_sf3 [bank.sf2...]   (default: FluidR3_GM, TimGM6mb and two
//                              generated banks, one of short loops and one
//                              of long ones)
//   QUALITIES=1,2,3,4,5,6 RUNS=1 RENDER=1 (0: no FluidSynth renders)
//   VELDRAN=path/to/veldran.exe to measure another build's c -z
//
// Needs fluidsynth and sf3convert (Debian packages of the same names).

#include "cli/audio.h"
#include "cli/loop_seam.h"
#include "sf2/codec.h"
#include "sf2/testkit.h"
#include "test_support.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <numeric>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace veldran;
using namespace veldran::cli;

namespace {

double ChildrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Times {
    double wall = 1e30, cpu = 1e30; // best of the runs, seconds
};

// Runs `program` `runs` times after `prepare`, and returns the best wall
// and processor times; exits when it fails.
template <typename Prepare>
Times Best(int runs, Prepare prepare, const std::string& program,
           const std::vector<std::string>& args, const fs::path& folder)
{
    Times best;
    for (int i = 0; i < runs; ++i) {
        prepare();
        const double cpu0 = ChildrenCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        const test::RunResult r = test::RunProgram(program, args, folder);
        const auto t1 = std::chrono::steady_clock::now();
        const double cpu = ChildrenCpuSeconds() - cpu0;
        if (r.exitCode != 0) {
            std::fprintf(stderr, "bench_sf3: %s failed: %s%s\n", program.c_str(), r.out.c_str(),
                         r.err.c_str());
            std::exit(1);
        }
        best.wall = std::min(best.wall, std::chrono::duration<double>(t1 - t0).count());
        best.cpu = std::min(best.cpu, cpu);
    }
    return best;
}

// The original's points of sample `s`, in 16-bit units.
std::vector<double> OriginalPoints(const sf2::Bank& bank, const std::vector<std::uint8_t>& smpl,
                                   const std::vector<std::uint8_t>& sm24, std::size_t s)
{
    const sf2::SampleHeader& h = bank.samples[s];
    std::vector<double> points;
    for (std::uint64_t i = h.start; i < h.end && 2 * i + 1 < smpl.size(); ++i) {
        const auto p = static_cast<std::int16_t>(smpl[2 * i] | smpl[2 * i + 1] << 8);
        points.push_back(p + (i < sm24.size() ? sm24[i] / 256.0 : 0.0));
    }
    return points;
}

struct SeamFigures {
    std::size_t loops = 0, clicks = 0;
    std::vector<double> costs; // dB, one per played loop
    // Signal and error energy before the loops (the attacks) and in one
    // pass of each, for the SNR of each part.
    double attack = 0, attackError = 0, held = 0, heldError = 0;
};

// Decodes every played loop of `coded` (made from `original`) and measures
// its seam.
SeamFigures MeasureSeams(const sf2::Bank& original, const sf2::Bank& coded)
{
    const auto smpl = sf2::testkit::SmplBytes(original);
    const auto sm24 =
        original.hasSm24 ? sf2::testkit::Sm24Bytes(original) : std::vector<std::uint8_t>{};
    const auto codedSmpl = sf2::testkit::SmplBytes(coded);
    const std::vector<std::uint8_t> modes = LoopModes(original);
    SeamFigures figures;
    for (std::size_t s = 0; s + 1 < original.samples.size() && s + 1 < coded.samples.size(); ++s) {
        const sf2::SampleHeader& o = original.samples[s];
        const sf2::SampleHeader& c = coded.samples[s];
        if (!(modes[s] & ((1 << 1) | (1 << 3))) || sf2::IsCompressed(o) ||
            !(o.start <= o.loopStart && o.loopStart + 2 <= o.loopEnd && o.loopEnd <= o.end))
            continue;
        const std::vector<double> x = OriginalPoints(original, smpl, sm24, s);
        const std::size_t ls = o.loopStart - o.start, length = o.loopEnd - o.loopStart;
        std::vector<double> decoded;
        double gain = 1.0;
        std::size_t start = c.loopStart;
        if (sf2::IsCompressed(c)) {
            gain = kVorbisGain;
            const std::span<const std::uint8_t> stream(codedSmpl.data() + c.start, c.end - c.start);
            DecodeVorbis(
                stream.size(),
                [&](std::uint64_t at, std::span<std::uint8_t> out) -> std::size_t {
                    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(
                        out.size(), stream.size() - std::min<std::uint64_t>(at, stream.size())));
                    std::copy_n(stream.data() + at, n, out.data());
                    return n;
                },
                [&](std::span<const std::int16_t> points) {
                    decoded.insert(decoded.end(), points.begin(), points.end());
                });
        } else {
            decoded = OriginalPoints(coded, codedSmpl, {}, s);
            start -= c.start;
        }
        if (c.loopEnd - c.loopStart != length || start < ls || start + length > decoded.size()) {
            std::fprintf(stderr, "bench_sf3: sample %zu's loop changed length or place\n", s);
            continue;
        }
        std::vector<double> pass(length), played(length);
        for (std::size_t i = 0; i < length; ++i) {
            pass[i] = x[ls + (start - ls + i) % length];
            played[i] = decoded[start + i] / gain;
        }
        for (std::size_t i = 0; i < ls; ++i) {
            figures.attack += x[i] * x[i];
            figures.attackError += (decoded[i] / gain - x[i]) * (decoded[i] / gain - x[i]);
        }
        for (std::size_t i = 0; i < length; ++i) {
            figures.held += pass[i] * pass[i];
            figures.heldError += (played[i] - pass[i]) * (played[i] - pass[i]);
        }
        const Seam seam = MeasureSeam(pass, played);
        ++figures.loops;
        figures.clicks += seam.Clicks() ? 1 : 0;
        figures.costs.push_back(seam.costDb);
    }
    return figures;
}

std::string CostSummary(std::vector<double> costs)
{
    if (costs.empty())
        return "-";
    std::sort(costs.begin(), costs.end());
    const std::size_t worst = std::min<std::size_t>(20, costs.size());
    const double worstMean =
        std::accumulate(costs.end() - static_cast<std::ptrdiff_t>(worst), costs.end(), 0.0) /
        double(worst);
    char text[96];
    std::snprintf(text, sizeof text, "%6.2f %7.2f %7.2f", costs[costs.size() / 2], worstMean,
                  costs.back());
    return text;
}

// Generated banks: periodic waveforms after an attack, looped over whole
// periods so that the original seams are seamless; `longLoops` gives deep,
// slow sounds looped over many periods, otherwise one short period each.
sf2::Bank GeneratedBank(bool longLoops)
{
    sf2::testkit::BankBuilder builder;
    std::uint32_t noise = 12345;
    const auto next = [&noise] {
        noise = noise * 1664525u + 1013904223u;
        return double(noise >> 8) / double(1u << 24) - 0.5;
    };
    const std::vector<std::uint32_t> periods =
        longLoops ? std::vector<std::uint32_t>{400, 512, 600, 734, 800, 1000, 1200, 1600}
                  : std::vector<std::uint32_t>{8, 16, 20, 32, 37, 50, 64, 80, 100, 128, 150, 200};
    std::vector<sf2::testkit::Zone> zones;
    int n = 0;
    for (const std::uint32_t period : periods) {
        for (int variant = 0; variant < 4; ++variant, ++n) {
            std::vector<double> shape(period);
            for (std::uint32_t i = 0; i < period; ++i) {
                const double t = 2 * std::numbers::pi * i / period;
                shape[i] = variant == 0   ? std::sin(t)
                           : variant == 1 ? 1.0 - 2.0 * i / period
                           : variant == 2 ? 0.6 * std::sin(t) + 0.3 * std::sin(3 * t + 1) +
                                                0.1 * std::sin(7 * t)
                                          : 0.7 * std::sin(t) + 0.3 * next();
            }
            const std::uint32_t passes = longLoops ? 1 + n % 8 : 1;
            const std::uint32_t lead = variant == 3 && !longLoops ? 0 : 2000 + 37 * n;
            const std::uint32_t count = lead + passes * period + (longLoops ? 30000 : 3000);
            std::vector<std::int32_t> points(count);
            for (std::uint32_t i = 0; i < count; ++i) {
                const double attack =
                    i < lead ? 1.0 + 0.5 * std::sin(0.01 * i) * (lead - i) / lead : 1.0;
                points[i] = static_cast<std::int32_t>(
                    std::lround(9000 * attack * shape[(i + period - lead % period) % period]));
            }
            const std::string name = (longLoops ? "long-" : "short-") + std::to_string(period) +
                                     "-" + std::to_string(variant);
            const std::uint16_t s =
                builder.addSample(name, points, 44100, std::pair{lead, lead + passes * period}, 60);
            zones.push_back(
                sf2::testkit::Zone{}
                    .range(sf2::testkit::gen::kKeyRange, std::uint8_t(n), std::uint8_t(n))
                    .gen(sf2::testkit::gen::kSampleModes, 1)
                    .gen(sf2::testkit::gen::kSampleId, s));
        }
    }
    const std::uint16_t instrument = builder.addInstrument("loops", zones);
    // In bank 128 too, so that the tour's drum channel finds a preset.
    for (const std::uint16_t bank : {0, 128})
        builder.addPreset("loops", 0, bank,
                          {sf2::testkit::Zone{}.gen(sf2::testkit::gen::kInstrument, instrument)});
    return builder.build();
}

// VELDRAN names another build of the converter to compare, say an older one.
std::string Converter()
{
    const char* other = std::getenv("VELDRAN");
    return other && *other ? other : VELDRAN_EXE;
}

std::vector<int> Qualities()
{
    std::vector<int> qualities;
    const char* text = std::getenv("QUALITIES");
    for (const char* p = text ? text : "1,2,3,4,5,6"; *p;) {
        char* end = nullptr;
        const long q = std::strtol(p, &end, 10);
        if (end == p)
            break;
        if (q >= 0 && q <= 10)
            qualities.push_back(int(q));
        p = *end ? end + 1 : end;
    }
    return qualities;
}

// FluidSynth renders of a tour of every preset from the original and both
// SF3 banks in `folder`: how close each SF3 comes to the original.
void RenderTour(const sf2::Bank& original, const fs::path& folder)
{
    test::WriteFile(folder / "tour.mid", test::PresetTourMidi(original));
    std::vector<std::vector<float>> renders;
    for (const char* name : {"bank.sf2", "bank.sf3", "theirs.sf3"}) {
        const fs::path wav = folder / (std::string(name) + ".wav");
        const test::RunResult r =
            test::RenderWithFluidSynth(folder / name, folder / "tour.mid", wav);
        const std::string complaints = test::FluidSynthComplaints(r);
        if (r.exitCode != 0 || !complaints.empty())
            std::fprintf(stderr, "bench_sf3: FluidSynth on %s: %s\n", name, complaints.c_str());
        renders.push_back(test::ReadRendering(wav));
    }
    std::printf("    preset tour through FluidSynth, SNR against the original: veldran %.2f dB, "
                "sf3convert %.2f dB\n",
                test::SnrDb(renders[0], renders[1]), test::SnrDb(renders[0], renders[2]));
}

void BenchBank(const fs::path& bank, const std::string& label, int runs, bool render)
{
    test::TempFolder work;
    fs::copy_file(bank, work / "bank.sf2");
    const sf2::Bank original = sf2::testkit::ReadBank(test::ReadBytes(work / "bank.sf2"));
    if (test::RunConverter({"d", "bank.sf2"}, work.path()).exitCode != 0) {
        std::fprintf(stderr, "bench_sf3: the decompile of %s failed\n", label.c_str());
        std::exit(1);
    }
    std::printf("\nbank: %s, %llu bytes, %zu samples\n", label.c_str(),
                static_cast<unsigned long long>(fs::file_size(work / "bank.sf2")),
                original.samples.size() - 1);
    std::printf("%-3s %-11s %10s %8s %8s %7s %7s %20s %6s %6s\n", "q", "", "bytes", "wall s",
                "cpu s", "loops", "clicks", "cost dB med/w20/max", "SNR a", "SNR l");
    for (const int q : Qualities()) {
        const Times ours = Best(
            runs, [&] { fs::remove(work / "bank.sf3"); }, Converter(),
            {"c", "-z" + std::to_string(q), "-i", "-v", "-nb", "bank.txt"}, work.path());
        char quality[16];
        std::snprintf(quality, sizeof quality, "%.1f", q / 10.0);
        const Times theirs = Best(
            runs, [&] { fs::remove(work / "theirs.sf3"); }, "/usr/bin/sf3convert",
            {"-z", "-q", quality, "bank.sf2", "theirs.sf3"}, work.path());
        const auto size = [&](const char* name) {
            return static_cast<unsigned long long>(fs::file_size(work / name));
        };
        const SeamFigures a =
            MeasureSeams(original, sf2::testkit::ReadBank(test::ReadBytes(work / "bank.sf3")));
        const SeamFigures b =
            MeasureSeams(original, sf2::testkit::ReadBank(test::ReadBytes(work / "theirs.sf3")));
        const auto row = [&](const char* who, const char* file, const Times& t,
                             const SeamFigures& f) {
            std::printf("%-3d %-11s %10llu %8.2f %8.2f %7zu %7zu %20s %6.2f %6.2f\n", q, who,
                        size(file), t.wall, t.cpu, f.loops, f.clicks, CostSummary(f.costs).c_str(),
                        10 * std::log10(f.attack / f.attackError),
                        10 * std::log10(f.held / f.heldError));
        };
        row("veldran", "bank.sf3", ours, a);
        row("sf3convert", "theirs.sf3", theirs, b);
        std::printf(
            "    ratios: size %.3f, cpu time %.2f; clicks %.1f %% of loops (theirs %.1f %%)\n",
            double(size("bank.sf3")) / double(size("theirs.sf3")), ours.cpu / theirs.cpu,
            100.0 * double(a.clicks) / double(std::max<std::size_t>(1, a.loops)),
            100.0 * double(b.clicks) / double(std::max<std::size_t>(1, b.loops)));
        if (q != 3 || !render)
            continue;
        RenderTour(original, work.path());
    }
}

} // namespace

int main(int argc, char** argv)
{
    for (const char* tool : {"/usr/bin/fluidsynth", "/usr/bin/sf3convert"}) {
        if (!fs::exists(tool)) {
            std::fprintf(stderr, "bench_sf3: %s is missing (install its Debian package)\n", tool);
            return 1;
        }
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // rows as they come, into a file too
    const int runs = std::getenv("RUNS") ? std::max(1, std::atoi(std::getenv("RUNS"))) : 1;
    const bool render = !std::getenv("RENDER") || std::atoi(std::getenv("RENDER")) != 0;
    std::printf("quality q is -z<q> and sf3convert -q 0.<q>; cost: high-frequency-weighted SNR a "
                "seam costs its held loop (median, mean of the worst 20, worst); SNR a, SNR l: "
                "dB before the played loops and in one pass of each\n");
    if (argc > 1) {
        for (int i = 1; i < argc; ++i)
            BenchBank(argv[i], fs::path(argv[i]).filename().string(), runs, render);
        return 0;
    }
    for (const char* bank :
         {"/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/sounds/sf2/TimGM6mb.sf2"}) {
        if (fs::exists(bank))
            BenchBank(bank, fs::path(bank).filename().string(), runs, render);
        else
            std::printf("\n%s is missing (packages fluid-soundfont-gm, timgm6mb-soundfont)\n",
                        bank);
    }
    test::TempFolder made;
    for (const bool longLoops : {false, true}) {
        const fs::path path = made / (longLoops ? "long-loops.sf2" : "short-loops.sf2");
        test::WriteFile(path, sf2::testkit::WriteBank(GeneratedBank(longLoops)));
        BenchBank(path, path.filename().string() + " (generated)", runs, render);
    }
    return 0;
}
