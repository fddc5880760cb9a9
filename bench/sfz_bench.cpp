// veldran.exe d -sfz against Polyphone's SFZ export, by ear measured: each
// preset of a bank is played through FluidSynth from the bank and through
// sfizz_render from each export, and the renderings compared note by note
// with FluidSynth's: level (against a calibration note, a plain looped sine
// the two engines play some 5 dB apart), decay and release slope of a held
// note, pitch, a log-spectral distance and a frame-energy envelope error.
// --repeat renders each export twice, for sfizz's run-to-run spread of
// those figures. Also the export's time against copying the bank's bytes, its peak memory,
// and structural faults (ranges, loops inside samples, 24-bit kept).
//
//   bench_sfz [--presets N] [--only B:P,...] [--no-polyphone] [--repeat] BANK...
//   (default: TimGM6mb; needs fluidsynth, sfizz_render (SFIZZ_RENDER or
//   ../shared/tools/sfizz/sfizz_render beside the source tree) and polyphone
//   with xvfb-run; VELDRAN_EXE=path exports with another build of the converter,
//   an earlier one to compare against)

#include "sfz_render.h"

#include "cli/safe_write.h"
#include "sf2/codec.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

using namespace veldran;
using namespace veldran::bench;

namespace {

struct Preset {
    int bank, program;
    std::string ours, polyphone; // .sfz paths
};

struct Faults {
    int ranges = 0, loops = 0, depth = 0, regions = 0;
};

// Structural checks of our export: key and velocity ranges, loops inside
// their sample, 24-bit waveforms where the bank has 24-bit data.
Faults CheckStructure(const fs::path& out, bool bits24)
{
    Faults f;
    std::map<std::string, sf_count_t> lengths;
    for (const auto& entry : fs::directory_iterator(out)) {
        if (entry.path().extension() != ".sfz")
            continue;
        std::ifstream in(entry.path());
        // Opcodes every region of a preset shares stand once in its <group>.
        std::map<std::string, std::string> group;
        for (std::string line; std::getline(in, line);) {
            const bool isGroup = line.rfind("<group>", 0) == 0;
            if (!isGroup && line.rfind("<region>", 0) != 0)
                continue;
            std::map<std::string, std::string> op =
                isGroup ? std::map<std::string, std::string>{} : group;
            const auto sample = line.find(" sample=");
            std::string head = line.substr(0, sample);
            for (std::size_t at = 0; (at = head.find(' ', at)) != std::string::npos;) {
                const auto eq = head.find('=', at), end = head.find(' ', at + 1);
                op[head.substr(at + 1, eq - at - 1)] = head.substr(eq + 1, end - eq - 1);
                at = end == std::string::npos ? head.size() : end;
            }
            if (sample != std::string::npos)
                op["sample"] = line.substr(sample + 8);
            if (isGroup) {
                group = std::move(op);
                continue;
            }
            ++f.regions;
            const std::string name = op["sample"];
            const auto num = [&](const char* k, double d) {
                return op.count(k) ? std::stod(op[k]) : d;
            };
            if (num("lokey", 0) > num("hikey", 127) || num("lovel", 0) > num("hivel", 127) ||
                num("hikey", 127) > 127 || num("hivel", 127) > 127)
                ++f.ranges;
            if (!lengths.count(name)) {
                SF_INFO info{};
                SNDFILE* s = sf_open((out / name).c_str(), SFM_READ, &info);
                lengths[name] = s ? info.frames : -1;
                if (s && bits24 && entry.path().extension() == ".sfz" && name.ends_with(".wav") &&
                    (info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_24)
                    ++f.depth;
                if (s)
                    sf_close(s);
            }
            if (op.count("loop_start") && !(num("loop_start", 0) < num("loop_end", 0) &&
                                            num("loop_end", 0) < double(lengths[name])))
                ++f.loops;
        }
    }
    return f;
}

bool SameBytes(const fs::path& a, const fs::path& b)
{
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    return std::equal(std::istreambuf_iterator<char>(x), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(y), std::istreambuf_iterator<char>());
}

// One bank's whole run, in the order its table prints (export, floor, peer,
// renders, rows, summary): one piece, so that the columns and their tallies
// stay side by side.
void RunBank(const fs::path& source, int maxPresets, const PresetNumbers& only, bool polyphone,
             bool repeat, const fs::path& work)
{
    const fs::path dir = work / source.stem();
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path bank = dir / source.filename();
    fs::copy_file(source, bank);
    const ChildRun ours = Spawn({Veldran(), "d", "-sfz", bank.string()}, dir / "log.txt");
    // The floor: copying what the export reads and writes, the bank and the
    // folder it made, as cp does it.
    const fs::path ourDir = dir / (source.stem().string() + "-sfz");
    const ChildRun copyBank =
        Spawn({"cp", bank.string(), (dir / "copy.bin").string()}, dir / "log.txt");
    const ChildRun copyDir =
        Spawn({"cp", "-r", ourDir.string(), (dir / "copy").string()}, dir / "log.txt");
    const double copySeconds = copyBank.seconds + copyDir.seconds;
    fs::remove_all(dir / "copy");
    fs::remove(dir / "copy.bin");
    std::printf("%s: export %.2f s (copying the bank and the export %.2f s, ratio %.2f), peak RSS "
                "%.1f MiB, exit %d\n",
                source.filename().c_str(), ours.seconds, copySeconds, ours.seconds / copySeconds,
                double(ours.maxRssKb) / 1024, ours.status);
    if (polyphone) {
        fs::create_directories(dir / "poly");
        const ChildRun p = Spawn({"xvfb-run", "-a", "polyphone", "-3", "-i", bank.string(), "-d",
                                  (dir / "poly").string(), "-c", "110"},
                                 dir / "log.txt");
        std::printf("  polyphone: export %.2f s, exit %d\n", p.seconds, p.status);
    }
    const sf2::Bank parsed = sf2::ReadBank(std::make_shared<cli::FileSource>(bank));

    std::vector<Preset> presets;
    for (const ExportedPreset& e : ExportedPresets(ourDir, maxPresets, only)) {
        Preset p{e.bank, e.program, e.sfz, {}};
        char poly[32];
        std::snprintf(poly, sizeof poly, "%03d/%03d_", p.bank, p.program);
        const fs::path polyDir = dir / "poly" / source.stem() / poly;
        if (fs::exists(polyDir.parent_path()))
            for (const auto& f : fs::directory_iterator(polyDir.parent_path()))
                if (f.path().filename().string().rfind(std::string(poly).substr(4), 0) == 0)
                    p.polyphone = f.path().string();
        presets.push_back(p);
    }

    // FluidSynth plays all presets in one go; each export one preset at a time.
    MidiWriter tour;
    for (std::size_t i = 0; i < presets.size(); ++i)
        Segment(tour, double(i) * kSegment, presets[i].bank, presets[i].program,
                presets[i].bank == 128);
    tour.Save(dir / "tour.mid");
    RenderFluidSynth(bank, dir / "tour.mid", dir / "fs.wav", dir / "log.txt");
    const auto reference = Mono(dir / "fs.wav");
    const double calibration = Calibrate(dir);
    std::printf("  calibration: sfizz plays the looped sine %.2f dB quieter than FluidSynth\n",
                calibration);

    Tally oursTally, polyTally;
    Versus versus;
    Spread spread;
    std::printf("  %-28s %7s %6s %6s %6s %6s %6s | %7s %6s %6s\n", "preset", "level", "decay",
                "rel", "cents", "lsd", "env", "p.level", "p.lsd", "p.env");
    for (std::size_t i = 0; i < presets.size(); ++i) {
        const Preset& p = presets[i];
        const bool drums = p.bank == 128;
        MidiWriter one;
        Segment(one, 0, p.bank, p.program, drums);
        one.Save(dir / "one.mid");
        const auto ref = Slice(reference, double(i) * kSegment, double(i + 1) * kSegment);
        const auto render = [&](const std::string& sfz, const fs::path& wav) {
            RenderSfizz(sfz, dir / "one.mid", wav, dir / "log.txt");
            return Compare(ref, wav, calibration, drums);
        };
        const Metrics m = render(p.ours, dir / "ours.wav");
        if (repeat) {
            const Metrics again = render(p.ours, dir / "again.wav");
            spread.Add(m, again, SameBytes(dir / "ours.wav", dir / "again.wav"));
        }
        const Metrics q = p.polyphone.empty() ? Metrics{} : render(p.polyphone, dir / "poly.wav");
        oursTally.Add(m);
        polyTally.Add(q);
        versus.Add(m, q);
        // "-" where a figure is not measurable: a slope where the reference
        // does not decay clearly, the pitch where no note has a definite one.
        const auto pct = [](std::optional<double> v) {
            char text[16] = "     -";
            if (v)
                std::snprintf(text, sizeof text, "%5.0f%%", *v * 100);
            return std::string(text);
        };
        char cents[16] = "     -";
        if (m.pitchedNotes)
            std::snprintf(cents, sizeof cents, "%6.1f", m.pitchCents);
        std::printf("  %-28.28s %+7.2f %s %s %s %6.2f %6.2f | %+7.2f %6.2f %6.2f\n",
                    fs::path(p.ours).filename().c_str(), m.levelDb, pct(m.decay).c_str(),
                    pct(m.release).c_str(), cents, m.lsd, m.envelope, q.levelDb, q.lsd, q.envelope);
        std::fflush(stdout);
    }
    oursTally.Print("veldran");
    // Polyphone reads no .sf3: with nothing of its own to render, its zeros
    // above compare nothing.
    if (std::any_of(presets.begin(), presets.end(),
                    [](const Preset& p) { return !p.polyphone.empty(); })) {
        polyTally.Print("polyphone");
        versus.Print("Polyphone");
    } else if (polyphone) {
        std::printf("  polyphone: exported no preset of this bank (its exit status is above): no "
                    "figures to compare\n");
    }
    spread.Print();
    const Faults f = CheckStructure(ourDir, sf2::Uses24BitSamples(parsed));
    std::printf("  structure: %d regions; %d range faults, %d loops outside their sample, %d "
                "waveforms not 24-bit in a 24-bit bank\n",
                f.regions, f.ranges, f.loops, f.depth);
}

} // namespace

int main(int argc, char** argv)
{
    int maxPresets = 0;
    PresetNumbers only; // bank:program of the presets to play, when given
    bool polyphone = true, repeat = false;
    std::vector<fs::path> banks;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--presets" && i + 1 < argc)
            maxPresets = std::atoi(argv[++i]);
        else if (a == "--only" && i + 1 < argc)
            only = ParsePresetNumbers(argv[++i]);
        else if (a == "--no-polyphone")
            polyphone = false;
        else if (a == "--repeat")
            repeat = true;
        else
            banks.push_back(a);
    }
    if (banks.empty())
        banks.push_back("/usr/share/sounds/sf2/TimGM6mb.sf2");
    const fs::path work = fs::temp_directory_path() / "veldran-sfz-bench";
    fs::create_directories(work);
    for (const fs::path& bank : banks)
        RunBank(bank, maxPresets, only, polyphone, repeat, work);
    return 0;
}