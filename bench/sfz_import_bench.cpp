// veldran.exe c FILE.sfz against Polyphone's import (polyphone -1) of the
// same SFZ, by ear measured. The SFZ comes from two places: Polyphone's own
// export of a bank (SFZ no one here wrote) and ours (d -sfz). Each SFZ is
// played by sfizz_render, each imported bank (its one preset) by
// FluidSynth, and the renderings compared with the figures of the export's
// benchmark (sfz_render.h). Also the round trip: the bank's preset against
// our import of our export, both in FluidSynth, for the presets our export
// reports clean. And both importers' time and peak memory.
//
// Then SFZ written by hand: the small instruments of bench/sfz-instruments
// (--sfz FOLDER: their samples are generated beside copies of them), each
// a behaviour of its own; and a drum kit (--kit FOLDER PROGRAM.sfz: the
// instrument's folder is copied, PROGRAM named within it), every kit
// piece alone at two velocities, its level against sfizz's.
//
//   bench_sfz_import [--presets N] [--sfz FOLDER] [--kit FOLDER PROGRAM] BANK...
//   (default: TimGM6mb unless --sfz or --kit; needs fluidsynth,
//   sfizz_render and polyphone, run under xvfb-run or with a display; see
//   bench/sfz_import.sh)

#include "sfz_render.h"

#include "cli/input_file.h"
#include "sf2/codec.h"
#include "sfz/units.h"

#include <sndfile.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <numbers>
#include <numeric>
#include <set>
#include <string>
#include <vector>

using namespace veldran;
using namespace veldran::bench;

namespace {

// Polyphone wants a display even on its command line.
std::vector<std::string> Polyphone(std::vector<std::string> args)
{
    args.insert(args.begin(), "polyphone");
    if (!std::getenv("DISPLAY"))
        args.insert(args.begin(), {"xvfb-run", "-a"});
    return args;
}

struct Import {
    ChildRun run;
    fs::path bank; // empty when nothing was written
};

Import ImportOurs(const fs::path& sfz, const fs::path& log)
{
    fs::path sf2 = sfz, sf3 = sfz;
    sf2.replace_extension(".sf2");
    sf3.replace_extension(".sf3");
    fs::remove(sf2);
    fs::remove(sf3);
    Import out{Spawn({Veldran(), "c", sfz.string()}, log), {}};
    if (out.run.status == 0)
        out.bank = fs::exists(sf2) ? sf2 : fs::exists(sf3) ? sf3 : fs::path();
    return out;
}

Import ImportPolyphone(const fs::path& sfz, const fs::path& dir, const fs::path& log)
{
    fs::create_directories(dir);
    const fs::path bank = dir / "import.sf2";
    fs::remove(bank);
    Import out{
        Spawn(Polyphone({"-1", "-i", sfz.string(), "-d", dir.string(), "-o", "import"}), log), {}};
    if (fs::exists(bank))
        out.bank = bank;
    return out;
}

// The presets our export's report lists: those not carried exactly.
std::set<std::string> ReportedPresets(const fs::path& exportDir)
{
    std::set<std::string> out;
    std::ifstream in(exportDir / "report.txt");
    for (std::string line; std::getline(in, line);)
        if (line.ends_with(".sfz") && line.find_first_of(" \t") != 0)
            out.insert(line);
    return out;
}

struct Item {
    std::string name;
    fs::path sfz;
    bool drums = false;
    std::vector<double> bankRender; // the bank's preset in FluidSynth; empty: no round trip
    Import ours, polyphone;
};

struct ImportTotals {
    double seconds = 0;
    long maxRssKb = 0;
    int failed = 0;
    void Add(const Import& i)
    {
        seconds += i.run.seconds;
        maxRssKb = std::max(maxRssKb, i.run.maxRssKb);
        failed += i.bank.empty();
    }
};

// The imported bank's first preset, which its MIDI selects.
std::pair<int, int> FirstPreset(const fs::path& bank)
{
    try {
        const sf2::Bank b = sf2::ReadBank(std::make_shared<cli::FileSource>(bank));
        if (!b.presets.empty())
            return {b.presets[0].bank, b.presets[0].preset};
    } catch (const std::exception&) {
    }
    return {0, 0};
}

// The imported bank in FluidSynth against `ref`, the SFZ or the bank's own
// rendering, which plays `offsetDb` louder by calibration.
Metrics RenderImport(const Import& import, const fs::path& wav, const std::vector<double>& ref,
                     double offsetDb, bool drums)
{
    fs::remove(wav);
    if (import.bank.empty())
        return {};
    const auto [bank, program] = FirstPreset(import.bank);
    MidiWriter one;
    Segment(one, 0, bank, program, drums, bank == 128 ? 9 : 0);
    const fs::path midi = fs::path(wav).replace_extension(".mid");
    one.Save(midi);
    RenderFluidSynth(import.bank, midi, wav, wav.parent_path() / "log.txt");
    return ref.empty() ? Metrics{} : Compare(ref, wav, offsetDb, drums);
}

// Both importers on every SFZ, before this program holds any rendering:
// a child's peak memory counts what its parent held when it started.
void ImportAll(std::vector<Item>& items, const fs::path& dir)
{
    for (std::size_t i = 0; i < items.size(); ++i) {
        items[i].ours = ImportOurs(items[i].sfz, dir / "log.txt");
        items[i].polyphone = ImportPolyphone(
            items[i].sfz, dir / "polyphone-import" / std::to_string(i), dir / "log.txt");
    }
}

// One SFZ source's table: per preset the SFZ in sfizz against each import
// in FluidSynth, and where asked the round trip; then the summary lines.
void Report(const char* source, const std::vector<Item>& items, const fs::path& dir,
            double calibration)
{
    std::printf("  %s SFZ, %zu presets\n", source, items.size());
    std::printf("  %-28s %7s %6s %6s %6s %6s %6s | %7s %6s %6s | %7s %6s %5s\n", "preset", "level",
                "decay", "rel", "cents", "lsd", "env", "p.level", "p.lsd", "p.env", "rt.lvl",
                "rt.lsd", "rt.ct");
    Tally oursTally, polyTally, roundTally;
    Versus versus;
    ImportTotals oursTime, polyTime;
    for (const Item& item : items) {
        MidiWriter one;
        Segment(one, 0, 0, 0, item.drums);
        one.Save(dir / "sfz.mid");
        RenderSfizz(item.sfz.string(), dir / "sfz.mid", dir / "sfz.wav", dir / "log.txt");
        const auto ref = Slice(Mono(dir / "sfz.wav"), 0, kSegment);
        oursTime.Add(item.ours);
        polyTime.Add(item.polyphone);
        // FluidSynth plays louder than sfizz by the calibration.
        const Metrics m = RenderImport(item.ours, dir / "ours.wav", ref, -calibration, item.drums);
        const Metrics q =
            RenderImport(item.polyphone, dir / "poly.wav", ref, -calibration, item.drums);
        Metrics rt;
        if (!item.bankRender.empty() && fs::exists(dir / "ours.wav"))
            rt = Compare(item.bankRender, dir / "ours.wav", 0, item.drums);
        oursTally.Add(m);
        polyTally.Add(q);
        roundTally.Add(rt);
        versus.Add(m, q);
        const auto pct = [](std::optional<double> v) {
            return v ? *v * 100 : -1.0;
        };
        std::printf("  %-28.28s %+7.2f %5.0f%% %5.0f%% %6.1f %6.2f %6.2f | %+7.2f %6.2f %6.2f",
                    item.name.c_str(), m.levelDb, pct(m.decay), pct(m.release), m.pitchCents, m.lsd,
                    m.envelope, q.levelDb, q.lsd, q.envelope);
        if (rt.present)
            std::printf(" | %+7.2f %6.2f %5.1f", rt.levelDb, rt.lsd, rt.pitchCents);
        std::printf("%s\n", item.ours.bank.empty() ? "  (our import failed)" : "");
        std::fflush(stdout);
    }
    oursTally.Print("veldran c");
    polyTally.Print("polyphone -1");
    versus.Print("Polyphone");
    roundTally.Print("round trip (bank against our import of our export, clean presets)");
    std::printf("  import time: veldran %.2f s (peak RSS %.1f MiB, %d failed), polyphone %.2f s "
                "(peak RSS %.1f MiB, %d failed)\n",
                oursTime.seconds, double(oursTime.maxRssKb) / 1024, oursTime.failed,
                polyTime.seconds, double(polyTime.maxRssKb) / 1024, polyTime.failed);
}

// Polyphone's export with -c 100 names each preset "PPP_Name.sfz", all in
// one folder: a drum kit and a melodic preset of one program differ by name.
fs::path PolyphoneSfz(const fs::path& folder, const ExportedPreset& p)
{
    const std::string ours = fs::path(p.sfz).filename().string();
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "%03d_", p.program);
    const fs::path path = folder / (prefix + ours.substr(8));
    return fs::exists(path) ? path : fs::path();
}

void RunBank(const fs::path& source, int maxPresets, const fs::path& work)
{
    const fs::path dir = work / source.stem();
    fs::remove_all(dir);
    fs::create_directories(dir / "poly");
    const fs::path bank = dir / source.filename();
    fs::copy_file(source, bank);
    const ChildRun exported = Spawn({Veldran(), "d", "-sfz", bank.string()}, dir / "log.txt");
    const ChildRun polyExport =
        Spawn(Polyphone({"-3", "-i", bank.string(), "-d", (dir / "poly").string(), "-c", "100"}),
              dir / "log.txt");
    std::printf("%s: our export exit %d, Polyphone's export exit %d\n", source.filename().c_str(),
                exported.status, polyExport.status);
    const fs::path ourDir = dir / (source.stem().string() + "-sfz");
    const auto presets = ExportedPresets(ourDir, maxPresets);
    const std::set<std::string> reported = ReportedPresets(ourDir);
    std::vector<Item> others, ours;
    for (const ExportedPreset& p : presets) {
        const std::string name = fs::path(p.sfz).filename().string();
        const bool drums = p.bank == 128;
        if (const fs::path poly = PolyphoneSfz(dir / "poly" / source.stem(), p); !poly.empty())
            others.push_back({name, poly, drums, {}, {}, {}});
        ours.push_back({name, p.sfz, drums, {}, {}, {}});
    }
    ImportAll(others, dir);
    ImportAll(ours, dir);
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    std::printf("  the importers ran from a process of %.1f MiB peak, which their peak counts\n",
                double(self.ru_maxrss) / 1024);

    // The bank itself in FluidSynth, all presets in one go, for the round
    // trip of the presets our export carries exactly.
    MidiWriter tour;
    for (std::size_t i = 0; i < presets.size(); ++i)
        Segment(tour, double(i) * kSegment, presets[i].bank, presets[i].program,
                presets[i].bank == 128);
    tour.Save(dir / "tour.mid");
    RenderFluidSynth(bank, dir / "tour.mid", dir / "fs.wav", dir / "log.txt");
    const auto reference = Mono(dir / "fs.wav");
    for (std::size_t i = 0; i < ours.size(); ++i)
        if (!reported.count(ours[i].name))
            ours[i].bankRender = Slice(reference, double(i) * kSegment, double(i + 1) * kSegment);
    const double calibration = Calibrate(dir);
    std::printf("  calibration: sfizz plays the looped sine %.2f dB quieter than FluidSynth\n",
                calibration);
    Report("Polyphone's", others, dir, calibration);
    Report("our", ours, dir, calibration);
}

// ------------------------------------------------------- SFZ written by hand

// A 16-bit WAV file of `channels` channels at 44.1 kHz, frames interleaved.
void WriteWav(const fs::path& path, int channels, const std::vector<double>& frames)
{
    fs::create_directories(path.parent_path());
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        throw std::runtime_error("cannot write " + path.string());
    sf_writef_double(file, frames.data(), static_cast<sf_count_t>(frames.size() / channels));
    sf_close(file);
}

// A tone at C4 of the given harmonics' levels, `seconds` long, falling by
// e over `decay` seconds (0: steady), after `silence` points of nothing.
std::vector<double> Tone(std::initializer_list<double> harmonics, double seconds, double decay,
                         double peak, int silence = 0)
{
    std::vector<double> out(static_cast<std::size_t>(silence), 0.0);
    double sum = 0;
    for (const double h : harmonics)
        sum += h;
    for (int i = 0; i < seconds * 44100; ++i) {
        const double t = i / 44100.0;
        double x = 0;
        int n = 1;
        for (const double h : harmonics)
            x += h * std::sin(2 * std::numbers::pi * 261.6256 * n++ * t);
        out.push_back(peak * x / sum * (decay > 0 ? std::exp(-t / decay) : 1.0));
    }
    return out;
}

// The samples the hand-written instruments name, in `dir`.
void WriteHandSamples(const fs::path& dir)
{
    WriteWav(dir / "samples/tone.wav", 1, Tone({1, 0.5, 0.25}, 2, 0.8, 0.5));
    WriteWav(dir / "samples/soft.wav", 1, Tone({1, 0.1}, 2, 3, 0.3));
    WriteWav(dir / "samples/loud.wav", 1, Tone({1, 0.7, 0.5, 0.3}, 2, 1.5, 0.6));
    WriteWav(dir / "samples/lead_in.wav", 1, Tone({1, 0.5, 0.25}, 2, 1.5, 0.5, 4000));
    std::vector<double> pad;
    for (int i = 0; i < 3 * 44100; ++i) {
        const double t = i / 44100.0, c4 = 2 * std::numbers::pi * 261.6256 * t;
        pad.push_back(0.4 * (std::sin(c4) + 0.3 * std::sin(c4 * 1.2599)) / 1.3);
        pad.push_back(0.4 * (std::sin(c4 * 1.0006) + 0.3 * std::sin(c4 * 1.4983)) / 1.3);
    }
    WriteWav(dir / "samples/pad_stereo.wav", 2, pad);
    std::vector<double> snare;
    std::uint32_t state = 1;
    for (int i = 0; i < 44100; ++i) {
        state = state * 1664525u + 1013904223u;
        snare.push_back(0.5 * ((state >> 8) / double(1 << 24) * 2 - 1) * std::exp(-i / 6615.0));
    }
    WriteWav(dir / "samples/Kit/Snare Hit.wav", 1, snare);
}

void RunHandWritten(const fs::path& folder, const fs::path& work)
{
    const fs::path dir = work / "hand-written";
    fs::remove_all(dir);
    fs::create_directories(dir);
    WriteHandSamples(dir);
    std::vector<Item> items;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".sfz")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        fs::copy_file(file, dir / file.filename());
        items.push_back({file.filename().string(), dir / file.filename(), false, {}, {}, {}});
    }
    ImportAll(items, dir);
    const double calibration = Calibrate(dir);
    std::printf("hand-written SFZ (%s): calibration %.2f dB\n", folder.c_str(), calibration);
    Report("hand-written", items, dir, calibration);
}

// The keys a bank's instrument zones answer, or nothing when it has none.
std::set<int> Keys(const fs::path& bank)
{
    std::set<int> keys;
    if (bank.empty())
        return keys;
    const sf2::Bank b = sf2::ReadBank(std::make_shared<cli::FileSource>(bank));
    for (const sf2::Generator& g : b.instrumentGenerators)
        if (g.oper == sfz::kKeyRange)
            for (int k = g.amount & 0xFF; k <= g.amount >> 8 && k < 128; ++k)
                keys.insert(k);
    return keys;
}

// Every kit piece alone, 1.5 s each, at velocity 100 and, in a rendering
// of its own (sfizz counts round robins by key, whatever the velocity), at 40.
constexpr double kHit = 1.5;
constexpr int kKitVelocities[] = {100, 40};

// Each key's level in a rendering of the keys one after another, its
// constant taken off: where nothing sounds sfizz_render rests at -1 LSB,
// which would count as sound in a quiet hit.
std::map<int, double> HitLevels(const fs::path& wav, const std::set<int>& keys)
{
    const std::vector<double> rendering = Mono(wav);
    std::map<int, double> out;
    int i = 0;
    for (const int key : keys) {
        std::vector<double> hit = Slice(rendering, i * kHit, (i + 1) * kHit);
        const double mean =
            hit.empty() ? 0 : std::accumulate(hit.begin(), hit.end(), 0.0) / double(hit.size());
        for (double& x : hit)
            x -= mean;
        out[key] = EnergyDb(hit);
        ++i;
    }
    return out;
}

using KitLevels = std::vector<std::map<int, double>>; // per velocity, per key

void PrintKit(const std::string& program, const std::set<int>& keys, double calibration,
              const KitLevels& sfizz, const KitLevels& ours, const KitLevels& poly,
              const Item& item)
{
    std::printf("kit %s: %zu pieces, calibration %.2f dB; level against sfizz at velocity "
                "100 / 40\n  %4s %8s %8s | %8s %8s\n",
                program.c_str(), keys.size(), calibration, "key", "ours", "", "polyph.", "");
    int within[2] = {}, n = 0;
    for (const int key : keys) {
        ++n;
        std::printf("  %4d", key);
        for (const auto* levels : {&ours, &poly}) {
            bool all = !levels->empty();
            for (std::size_t v = 0; v < std::size(kKitVelocities); ++v) {
                if (levels->empty()) {
                    std::printf(" %8s", "-");
                    continue;
                }
                const double d = (*levels)[v].at(key) - calibration - sfizz[v].at(key);
                all = all && std::abs(d) <= 0.5;
                std::printf(" %+8.2f", d);
            }
            within[levels == &ours ? 0 : 1] += all;
            std::printf(levels == &ours ? " |" : "\n");
        }
    }
    std::printf("  pieces within 0.5 dB at both velocities: veldran c %d of %d, polyphone -1 %d "
                "of %d\n  import: veldran %.2f s, peak RSS %.1f MiB%s; polyphone %.2f s, peak "
                "RSS %.1f MiB%s\n",
                within[0], n, within[1], n, item.ours.run.seconds,
                double(item.ours.run.maxRssKb) / 1024, item.ours.bank.empty() ? " (failed)" : "",
                item.polyphone.run.seconds, double(item.polyphone.run.maxRssKb) / 1024,
                item.polyphone.bank.empty() ? " (failed)" : "");
}

void RunKit(const fs::path& folder, const std::string& program, const fs::path& work)
{
    const fs::path dir = work / "kit";
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy(folder, dir / folder.filename(), fs::copy_options::recursive);
    Item item{program, dir / folder.filename() / program, false, {}, {}, {}};
    std::vector<Item> items{item};
    ImportAll(items, dir);
    item = items[0];
    std::set<int> keys = Keys(item.ours.bank);
    if (keys.empty())
        keys = Keys(item.polyphone.bank);
    const double calibration = Calibrate(dir);
    // Per velocity, each renderer's level per key.
    KitLevels sfizz, ours, poly;
    for (const int velocity : kKitVelocities) {
        MidiWriter midi;
        int i = 0;
        for (const int key : keys) {
            const auto k = static_cast<std::uint8_t>(key);
            midi.At(i * kHit, {0x90, k, static_cast<std::uint8_t>(velocity)});
            midi.At(i * kHit + 1.0, {0x80, k, 0});
            ++i;
        }
        midi.Save(dir / "kit.mid");
        RenderSfizz(item.sfz.string(), dir / "kit.mid", dir / "sfz.wav", dir / "log.txt");
        sfizz.push_back(HitLevels(dir / "sfz.wav", keys));
        for (auto [import, wav, levels] :
             {std::tuple(&item.ours, "ours.wav", &ours), {&item.polyphone, "poly.wav", &poly}}) {
            if (import->bank.empty())
                continue;
            RenderFluidSynth(import->bank, dir / "kit.mid", dir / wav, dir / "log.txt");
            levels->push_back(HitLevels(dir / wav, keys));
        }
    }
    PrintKit(program, keys, calibration, sfizz, ours, poly, item);
}

} // namespace

int main(int argc, char** argv)
{
    int maxPresets = 0;
    std::vector<fs::path> banks, handWritten;
    std::vector<std::pair<fs::path, std::string>> kits;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--presets" && i + 1 < argc)
            maxPresets = std::atoi(argv[++i]);
        else if (a == "--sfz" && i + 1 < argc)
            handWritten.push_back(argv[++i]);
        else if (a == "--kit" && i + 2 < argc) {
            kits.emplace_back(argv[i + 1], argv[i + 2]);
            i += 2;
        } else
            banks.push_back(a);
    }
    if (banks.empty() && handWritten.empty() && kits.empty())
        banks.push_back("/usr/share/sounds/sf2/TimGM6mb.sf2");
    const fs::path work = fs::temp_directory_path() / "veldran-sfz-import-bench";
    fs::create_directories(work);
    for (const fs::path& folder : handWritten)
        RunHandWritten(folder, work);
    for (const auto& [folder, program] : kits)
        RunKit(folder, program, work);
    for (const fs::path& bank : banks)
        RunBank(bank, maxPresets, work);
    return 0;
}
