// DLS both ways, measured: spessasynth (the one other open converter, under
// Node) makes a DLS file of a bank, which is import material no one here
// wrote. veldran.exe c and spessasynth each turn it back into a bank; the
// DLS and both banks are played by FluidSynth 2.6, which reads DLS with its
// own loader, and each bank's rendering is compared preset by preset with
// the DLS's (the figures of sfz_render.h). Then the export: veldran.exe
// d -dls and spessasynth each write a DLS of the bank, played against the
// bank. Both converters' time and peak memory each way. Last the round
// trip: our DLS imported again by veldran.exe c, played against the bank,
// preset by preset with whether both reports call it clean.
//
//   bench_dls --spessa CONVERT.mjs [--presets N] BANK.sf2...
//   (run by bench/dls.sh, which installs spessasynth_core and puts
//   FluidSynth 2.6 first on PATH)

#include "sfz_render.h"

#include "cli/input_file.h"
#include "sf2/codec.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace veldran;
using namespace veldran::bench;

namespace {

struct Preset {
    int bank, program;
    std::string name;
};

// The presets of a bank, at most `max` of them spread evenly (0: all).
std::vector<Preset> Presets(const fs::path& path, int max)
{
    const sf2::Bank b = sf2::ReadBank(std::make_shared<cli::FileSource>(path));
    std::vector<Preset> all;
    for (std::size_t i = 0; i + 1 < b.presets.size(); ++i)
        all.push_back(
            {b.presets[i].bank, b.presets[i].preset,
             std::string(reinterpret_cast<const char*>(b.presets[i].name.data()),
                         ::strnlen(reinterpret_cast<const char*>(b.presets[i].name.data()), 20))});
    std::sort(all.begin(), all.end(), [](const Preset& a, const Preset& b) {
        return std::pair(a.bank, a.program) < std::pair(b.bank, b.program);
    });
    if (max <= 0 || all.size() <= std::size_t(max))
        return all;
    std::vector<Preset> some;
    for (int i = 0; i < max; ++i)
        some.push_back(all[all.size() * std::size_t(i) / std::size_t(max)]);
    return some;
}

// One segment of a rendering as a file of its own, for Compare.
void WriteMono(const fs::path& path, const std::vector<double>& points)
{
    SF_INFO info{};
    info.samplerate = static_cast<int>(kRate);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_DOUBLE;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f)
        return;
    sf_write_double(f, points.data(), static_cast<sf_count_t>(points.size()));
    sf_close(f);
}

void PrintRun(const char* what, const ChildRun& r)
{
    std::printf("  %-34s %7.2f s  peak RSS %7.1f MiB  exit %d\n", what, r.seconds,
                double(r.maxRssKb) / 1024, r.status);
}

// The tour of `presets` rendered from each file; each against `ref`'s.
void Compare(const char* title, const std::vector<Preset>& presets, const fs::path& dir,
             const fs::path& reference, const fs::path& ours, const fs::path& peer)
{
    MidiWriter tour;
    for (std::size_t i = 0; i < presets.size(); ++i)
        Segment(tour, double(i) * kSegment, presets[i].bank, presets[i].program,
                presets[i].bank == 128);
    tour.Save(dir / "tour.mid");
    RenderFluidSynth(reference, dir / "tour.mid", dir / "ref.wav", dir / "log.txt");
    RenderFluidSynth(ours, dir / "tour.mid", dir / "ours.wav", dir / "log.txt");
    RenderFluidSynth(peer, dir / "tour.mid", dir / "peer.wav", dir / "log.txt");
    const auto ref = Mono(dir / "ref.wav"), a = Mono(dir / "ours.wav"), b = Mono(dir / "peer.wav");
    std::printf("  %s, %zu presets\n  %-28s %7s %6s %6s %6s | %7s %6s %6s\n", title, presets.size(),
                "preset", "level", "cents", "lsd", "env", "p.level", "p.lsd", "p.env");
    Tally ours_, peer_;
    Versus versus;
    for (std::size_t i = 0; i < presets.size(); ++i) {
        const double from = double(i) * kSegment, to = from + kSegment;
        const bool drums = presets[i].bank == 128;
        const auto r = Slice(ref, from, to);
        const auto save = [&](const std::vector<double>& all, const char* name) {
            const fs::path wav = dir / name;
            const auto part = Slice(all, from, to);
            WriteMono(wav, part);
            return wav;
        };
        const Metrics m = veldran::bench::Compare(r, save(a, "a.wav"), 0, drums);
        const Metrics p = veldran::bench::Compare(r, save(b, "b.wav"), 0, drums);
        ours_.Add(m);
        peer_.Add(p);
        versus.Add(m, p);
        char name[40];
        std::snprintf(name, sizeof name, "%03d-%03d %s", presets[i].bank, presets[i].program,
                      presets[i].name.c_str());
        std::printf("  %-28.28s %+7.2f %6.1f %6.2f %6.2f | %+7.2f %6.2f %6.2f\n", name, m.levelDb,
                    m.pitchCents, m.lsd, m.envelope, p.levelDb, p.lsd, p.envelope);
    }
    ours_.Print("veldran.exe");
    peer_.Print("spessasynth");
    versus.Print("spessasynth");
}

// The (bank, program) of every preset or instrument a report lists as not
// carried exactly; all of them (-1, -1) when it notes the whole bank.
std::set<std::pair<int, int>> Noted(const fs::path& report)
{
    std::set<std::pair<int, int>> noted;
    std::ifstream in(report);
    for (std::string line; std::getline(in, line);) {
        int bank = 0, program = 0;
        if (line.rfind("(the bank)", 0) == 0)
            noted.insert({-1, -1});
        else if (line.size() > 8 && line[3] == '-' && line[7] == ' ' &&
                 std::sscanf(line.c_str(), "%3d-%3d", &bank, &program) == 2)
            noted.insert({bank, program});
    }
    return noted;
}

// The largest difference between two renderings of a segment, in dB below
// the reference's peak (-inf: the same points).
double PeakDifferenceDb(const std::vector<double>& ref, const std::vector<double>& other)
{
    double peak = 0, diff = 0;
    for (std::size_t i = 0; i < ref.size(); ++i) {
        peak = std::max(peak, std::abs(ref[i]));
        diff = std::max(diff, std::abs(ref[i] - (i < other.size() ? other[i] : 0.0)));
    }
    return diff == 0 ? -INFINITY : 20 * std::log10(diff / std::max(peak, 1e-12));
}

// The bank exported and imported again, against the bank: where both reports
// are clean it should play as it did, sample for sample.
void CompareRoundTrip(const std::vector<Preset>& presets, const fs::path& dir,
                      const fs::path& original, const fs::path& again,
                      const std::set<std::pair<int, int>>& noted)
{
    MidiWriter tour;
    for (std::size_t i = 0; i < presets.size(); ++i)
        Segment(tour, double(i) * kSegment, presets[i].bank, presets[i].program,
                presets[i].bank == 128);
    tour.Save(dir / "tour.mid");
    RenderFluidSynth(original, dir / "tour.mid", dir / "ref.wav", dir / "log.txt");
    RenderFluidSynth(again, dir / "tour.mid", dir / "again.wav", dir / "log.txt");
    const auto ref = Mono(dir / "ref.wav"), a = Mono(dir / "again.wav");
    std::printf("  round trip: bank -> DLS -> bank against the bank, FluidSynth 2.6, %zu presets\n"
                "  %-28s %5s %7s %6s %6s %8s\n",
                presets.size(), "preset", "clean", "level", "lsd", "env", "peak.diff");
    const bool all = noted.count({-1, -1}) > 0;
    Tally clean, other;
    int cleanN = 0, same = 0, close = 0;
    for (std::size_t i = 0; i < presets.size(); ++i) {
        const double from = double(i) * kSegment, to = from + kSegment;
        const auto r = Slice(ref, from, to), part = Slice(a, from, to);
        WriteMono(dir / "a.wav", part);
        const Metrics m = veldran::bench::Compare(r, dir / "a.wav", 0, presets[i].bank == 128);
        const double diff = PeakDifferenceDb(r, part);
        const bool isClean = !all && !noted.count({presets[i].bank, presets[i].program});
        (isClean ? clean : other).Add(m);
        if (isClean) {
            ++cleanN;
            same += diff == -INFINITY;
            close += diff < -60;
        }
        char name[40];
        std::snprintf(name, sizeof name, "%03d-%03d %s", presets[i].bank, presets[i].program,
                      presets[i].name.c_str());
        std::printf("  %-28.28s %5s %+7.2f %6.2f %6.2f %+8.1f\n", name, isClean ? "yes" : "no",
                    m.levelDb, m.lsd, m.envelope, diff);
    }
    clean.Print("clean in both reports");
    other.Print("noted in a report");
    std::printf("  clean presets: %d; the same points: %d; within -60 dB of the peak: %d\n", cleanN,
                same, close);
}

void RunBank(const fs::path& source, const std::string& spessa, int maxPresets,
             const fs::path& work)
{
    const fs::path dir = work / source.stem();
    fs::remove_all(dir);
    fs::create_directories(dir / "export");
    const std::string stem = source.stem().string();
    const fs::path bank = dir / source.filename(), dls = dir / (stem + ".dls");
    fs::copy_file(source, bank);
    std::printf("%s\n", source.filename().c_str());
    // Import: spessasynth's DLS of the bank, back into a bank by each.
    PrintRun("spessasynth sf2 -> dls",
             Spawn({"node", spessa, bank.string(), dls.string()}, dir / "log.txt"));
    PrintRun("veldran.exe c FILE.dls",
             Spawn({Veldran(), "c", "-nb", dls.string()}, dir / "log.txt"));
    const fs::path peerBank = dir / (stem + "-spessa.sf2");
    PrintRun("spessasynth dls -> sf2",
             Spawn({"node", spessa, dls.string(), peerBank.string()}, dir / "log.txt"));
    // Export: the bank as DLS by each. Every conversion runs before this
    // program holds any rendering: a child's peak memory counts what its
    // parent held when it started.
    const fs::path original = dir / "export" / source.filename();
    fs::copy_file(source, original);
    const ChildRun exported = Spawn({Veldran(), "d", "-dls", original.string()}, dir / "log.txt");
    PrintRun("veldran.exe d -dls", exported);
    const fs::path peerDls = dir / "export" / (stem + "-spessa.dls");
    PrintRun("spessasynth sf2 -> dls (again)",
             Spawn({"node", spessa, original.string(), peerDls.string()}, dir / "log.txt"));

    // The round trip: our DLS back into a bank, in a folder of its own (c
    // writes the bank beside the DLS, where the original copy lies).
    const fs::path ourDls = dir / "export" / (stem + ".dls");
    const fs::path trip = dir / "round-trip";
    const bool exportedOk = exported.status == 0 && fs::exists(ourDls);
    if (exportedOk) {
        fs::create_directories(trip);
        fs::copy_file(ourDls, trip / ourDls.filename());
        PrintRun(
            "veldran.exe c (our DLS again)",
            Spawn({Veldran(), "c", "-nb", (trip / ourDls.filename()).string()}, dir / "log.txt"));
    }

    const fs::path ourBank = dir / (stem + ".sf2"); // c wrote it over the copy
    Compare("import: each bank against the DLS, FluidSynth 2.6", Presets(ourBank, maxPresets), dir,
            dls, ourBank, peerBank);
    if (!exportedOk)
        return;
    Compare("export: each DLS against the bank, FluidSynth 2.6", Presets(original, maxPresets), dir,
            original, ourDls, peerDls);
    std::set<std::pair<int, int>> noted = Noted(dir / "export" / (stem + "-dls.txt"));
    noted.merge(Noted(trip / (stem + "-import.txt")));
    CompareRoundTrip(Presets(original, maxPresets), dir, original, trip / source.filename(), noted);
}

} // namespace

int main(int argc, char** argv)
{
    int maxPresets = 0;
    std::string spessa;
    std::vector<fs::path> banks;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--presets" && i + 1 < argc)
            maxPresets = std::atoi(argv[++i]);
        else if (a == "--spessa" && i + 1 < argc)
            spessa = argv[++i];
        else
            banks.push_back(a);
    }
    if (spessa.empty()) {
        std::fprintf(stderr, "bench_dls: --spessa CONVERT.mjs is required (see bench/dls.sh)\n");
        return 2;
    }
    if (banks.empty())
        banks.push_back("/usr/share/sounds/sf2/TimGM6mb.sf2");
    const fs::path work = fs::temp_directory_path() / "veldran-dls-bench";
    fs::create_directories(work);
    for (const fs::path& bank : banks)
        RunBank(bank, spessa, maxPresets, work);
    return 0;
}
