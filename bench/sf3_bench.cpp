// veldran.exe c -z against MuseScore's sf3convert -z on the same bank: the
// size of the SF3 bank each makes, how close each sounds to the original (the
// signal-to-noise ratio of FluidSynth renders of a tour of every preset), and
// the time each takes (best of RUNS, default 1). Goal: no larger, no worse,
// no slower.
//
//   bench_sf3 [bank.sf2]   (default: FluidR3_GM, else TimGM6mb)
//
// Needs fluidsynth and sf3convert (Debian packages of the same names).

#include "sf2/codec.h"
#include "sf2/testkit.h"
#include "test_support.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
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

} // namespace

int main(int argc, char** argv)
{
    fs::path bank = argc > 1 ? fs::path(argv[1]) : fs::path("/usr/share/sounds/sf2/FluidR3_GM.sf2");
    if (argc <= 1 && !fs::exists(bank))
        bank = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    for (const char* tool : {"/usr/bin/fluidsynth", "/usr/bin/sf3convert"}) {
        if (!fs::exists(tool)) {
            std::fprintf(stderr, "bench_sf3: %s is missing (install its Debian package)\n", tool);
            return 1;
        }
    }
    const int runs = std::getenv("RUNS") ? std::max(1, std::atoi(std::getenv("RUNS"))) : 1;
    test::TempFolder work;
    fs::copy_file(bank, work / "bank.sf2");
    const veldran::sf2::Bank original =
        veldran::sf2::testkit::ReadBank(test::ReadBytes(work / "bank.sf2"));
    if (test::RunConverter({"d", "bank.sf2"}, work.path()).exitCode != 0) {
        std::fprintf(stderr, "bench_sf3: the decompile failed\n");
        return 1;
    }

    const Times ours = Best(
        runs, [&] { fs::remove(work / "bank.sf3"); }, VELDRAN_EXE,
        {"c", "-z", "-i", "-v", "-nb", "bank.txt"}, work.path());
    const Times theirs = Best(
        runs, [&] { fs::remove(work / "theirs.sf3"); }, "/usr/bin/sf3convert",
        {"-z", "bank.sf2", "theirs.sf3"}, work.path());

    test::WriteFile(work / "tour.mid", test::PresetTourMidi(original));
    std::vector<std::vector<float>> renders;
    for (const char* name : {"bank.sf2", "bank.sf3", "theirs.sf3"}) {
        const fs::path wav = work / (std::string(name) + ".wav");
        const test::RunResult r = test::RenderWithFluidSynth(work / name, work / "tour.mid", wav);
        const std::string complaints = test::FluidSynthComplaints(r);
        if (r.exitCode != 0 || !complaints.empty())
            std::fprintf(stderr, "bench_sf3: FluidSynth on %s: %s\n", name, complaints.c_str());
        renders.push_back(test::ReadRendering(wav));
    }

    const auto size = [&](const char* name) {
        return static_cast<unsigned long long>(fs::file_size(work / name));
    };
    std::printf("bank: %s, %llu bytes, %zu samples; quality 3 (sf3convert's default 0.3)\n",
                bank.filename().c_str(), size("bank.sf2"), original.samples.size() - 1);
    std::printf("%-22s %12s %10s %9s %9s\n", "", "bytes", "SNR (dB)", "wall (s)", "cpu (s)");
    std::printf("%-22s %12llu %10.2f %9.2f %9.2f\n", "veldran.exe c -z", size("bank.sf3"),
                test::SnrDb(renders[0], renders[1]), ours.wall, ours.cpu);
    std::printf("%-22s %12llu %10.2f %9.2f %9.2f\n", "sf3convert -z", size("theirs.sf3"),
                test::SnrDb(renders[0], renders[2]), theirs.wall, theirs.cpu);
    std::printf("ratios veldran/sf3convert: size %.3f, wall time %.2f, processor time %.2f\n",
                double(size("bank.sf3")) / double(size("theirs.sf3")), ours.wall / theirs.wall,
                ours.cpu / theirs.cpu);
    return 0;
}
