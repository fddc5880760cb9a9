// veldran.exe d -sfz against Polyphone's SFZ export, by ear measured: each
// preset of a bank is played through FluidSynth from the bank and through
// sfizz_render from each export, and the renderings compared note by note
// with FluidSynth's: level (against a calibration note, a plain looped sine
// the two engines play some 5 dB apart), decay and release slope of a held
// note, pitch, a log-spectral distance and a frame-energy envelope error.
// Also the export's time against copying the bank's bytes, its peak memory,
// and structural faults (ranges, loops inside samples, 24-bit kept).
//
//   bench_sfz [--presets N] [--only B:P,...] [--no-polyphone] BANK...
//   (default: TimGM6mb; needs fluidsynth, sfizz_render (SFIZZ_RENDER or
//   ../shared/tools/sfizz/sfizz_render beside the source tree) and polyphone
//   with xvfb-run; VELDRAN_EXE=path exports with another build of the converter,
//   an earlier one to compare against)

#include "cli/safe_write.h"
#include "sf2/codec.h"
#include "sf2/testkit.h"
#include "test_support.h"

#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using namespace veldran;

namespace {

constexpr double kRate = 44100;

struct ChildRun {
    int status = -1;
    double seconds = 0;
    long maxRssKb = 0;
};

// Runs a program (stdout and stderr to `log`) and measures its time and peak memory.
ChildRun Spawn(const std::vector<std::string>& args, const fs::path& log)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    ChildRun run;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        return run;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.maxRssKb = usage.ru_maxrss;
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

// ------------------------------------------------------------------ MIDI

struct NoteEvent {
    int key, velocity;
    double on, off; // seconds from the segment's start
};

// What each preset plays: keys across the range at two velocities, then a
// held note that gets the mod wheel and a pitch bend while it sounds.
constexpr double kSegment = 11.0;
constexpr double kHeldOn = 6.5, kHeldOff = 9.5, kWheelAt = 7.5, kBendAt = 8.5;

std::vector<NoteEvent> Notes(bool drums)
{
    if (drums)
        return {{36, 100, 0.0, 0.6}, {38, 100, 1.0, 1.6}, {42, 100, 2.0, 2.6},
                {46, 100, 3.0, 3.6}, {49, 100, 4.0, 4.6}, {38, 50, 5.0, 5.6}};
    return {{36, 100, 0.0, 0.6},         {48, 100, 1.0, 1.6}, {60, 100, 2.0, 2.6},
            {72, 100, 3.0, 3.6},         {84, 100, 4.0, 4.6}, {60, 50, 5.0, 5.6},
            {60, 100, kHeldOn, kHeldOff}};
}

class MidiWriter {
  public:
    void At(double seconds, std::initializer_list<std::uint8_t> bytes)
    {
        m_events.push_back({static_cast<std::uint32_t>(std::lround(seconds * 960)), bytes});
    }
    std::vector<std::uint8_t> File()
    {
        std::stable_sort(m_events.begin(), m_events.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::uint8_t> track;
        std::uint32_t last = 0;
        for (const auto& [tick, bytes] : m_events) {
            Put(track, tick - last);
            track.insert(track.end(), bytes.begin(), bytes.end());
            last = tick;
        }
        Put(track, 960);
        track.insert(track.end(), {0xFF, 0x2F, 0x00});
        // 480 ticks a quarter at the default 120 bpm: 960 ticks a second.
        std::vector<std::uint8_t> file{'M', 'T', 'h', 'd',  0,    0,   0,   6,   0,
                                       0,   0,   1,   0x01, 0xE0, 'M', 'T', 'r', 'k'};
        for (int shift = 24; shift >= 0; shift -= 8)
            file.push_back(static_cast<std::uint8_t>(track.size() >> shift));
        file.insert(file.end(), track.begin(), track.end());
        return file;
    }

  private:
    static void Put(std::vector<std::uint8_t>& out, std::uint32_t v)
    {
        std::uint8_t bytes[5];
        int n = 0;
        do {
            bytes[n++] = v & 0x7F;
            v >>= 7;
        } while (v);
        while (n--)
            out.push_back(static_cast<std::uint8_t>(bytes[n] | (n ? 0x80 : 0)));
    }
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> m_events;
};

void Segment(MidiWriter& midi, double start, int bank, int program, bool drums)
{
    const std::uint8_t ch = drums ? 9 : 0;
    if (!drums)
        midi.At(start, {static_cast<std::uint8_t>(0xB0 | ch), 0, static_cast<std::uint8_t>(bank)});
    midi.At(start, {static_cast<std::uint8_t>(0xC0 | ch), static_cast<std::uint8_t>(program)});
    // Breath control fully open: the expression presets of some banks sound
    // only with it (both engines take CC2 at 0 as silence there).
    midi.At(start, {static_cast<std::uint8_t>(0xB0 | ch), 2, 127});
    for (const NoteEvent& n : Notes(drums)) {
        midi.At(start + n.on,
                {static_cast<std::uint8_t>(0x90 | ch), static_cast<std::uint8_t>(n.key),
                 static_cast<std::uint8_t>(n.velocity)});
        midi.At(start + n.off,
                {static_cast<std::uint8_t>(0x80 | ch), static_cast<std::uint8_t>(n.key), 0});
    }
    if (!drums) {
        midi.At(start + kWheelAt, {static_cast<std::uint8_t>(0xB0 | ch), 1, 127});
        midi.At(start + kBendAt, {static_cast<std::uint8_t>(0xE0 | ch), 0x00, 0x60}); // +half range
        midi.At(start + kSegment - 0.3, {static_cast<std::uint8_t>(0xB0 | ch), 1, 0});
        midi.At(start + kSegment - 0.3, {static_cast<std::uint8_t>(0xE0 | ch), 0x00, 0x40});
    }
    midi.At(start + kSegment - 0.05, {static_cast<std::uint8_t>(0xB0 | ch), 120, 0});
}

// ------------------------------------------------------------------ analysis

std::vector<double> Mono(const fs::path& wav)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
    if (!f)
        return {};
    std::vector<float> data(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(f, data.data(), info.frames);
    sf_close(f);
    std::vector<double> mono(static_cast<std::size_t>(info.frames));
    for (std::size_t i = 0; i < mono.size(); ++i)
        for (int c = 0; c < info.channels; ++c)
            mono[i] +=
                data[i * static_cast<std::size_t>(info.channels) + static_cast<std::size_t>(c)];
    return mono;
}

std::vector<double> Slice(const std::vector<double>& s, double from, double to)
{
    const auto a = std::min(s.size(), static_cast<std::size_t>(std::max(0.0, from) * kRate));
    const auto b = std::min(s.size(), static_cast<std::size_t>(std::max(0.0, to) * kRate));
    return std::vector<double>(s.begin() + static_cast<std::ptrdiff_t>(a),
                               s.begin() + static_cast<std::ptrdiff_t>(std::max(a, b)));
}

double EnergyDb(const std::vector<double>& s)
{
    double e = 1e-20;
    for (double x : s)
        e += x * x;
    return 10 * std::log10(e);
}

// dB of each 20 ms frame.
std::vector<double> Frames(const std::vector<double>& s, std::size_t frame = 882)
{
    std::vector<double> out;
    for (std::size_t at = 0; at + frame <= s.size(); at += frame) {
        double e = 1e-20;
        for (std::size_t i = at; i < at + frame; ++i)
            e += s[i] * s[i];
        out.push_back(10 * std::log10(e / double(frame)));
    }
    return out;
}

void Fft(std::vector<std::complex<double>>& a)
{
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * M_PI / double(len));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> wn = 1;
            for (std::size_t k = 0; k < len / 2; ++k, wn *= w) {
                const auto u = a[i + k], v = a[i + k + len / 2] * wn;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

std::vector<double> PowerSpectrum(const std::vector<double>& s, std::size_t at, std::size_t n)
{
    std::vector<std::complex<double>> a(n);
    for (std::size_t i = 0; i < n && at + i < s.size(); ++i)
        a[i] = s[at + i] * (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n)));
    Fft(a);
    std::vector<double> p(n / 2);
    for (std::size_t i = 0; i < n / 2; ++i)
        p[i] = std::norm(a[i]) + 1e-18;
    return p;
}

// The strongest peak's frequency between lo and hi Hz, interpolated.
double PeakHz(const std::vector<double>& p, std::size_t n, double lo, double hi)
{
    const auto a = static_cast<std::size_t>(lo * double(n) / kRate);
    const auto b = std::min(p.size() - 2, static_cast<std::size_t>(hi * double(n) / kRate));
    std::size_t best = a;
    for (std::size_t i = a; i <= b; ++i)
        if (p[i] > p[best])
            best = i;
    if (best == 0)
        return 0;
    const double l = std::log(p[best - 1]), c = std::log(p[best]), r = std::log(p[best + 1]);
    const double shift = 0.5 * (l - r) / (l - 2 * c + r);
    return (double(best) + shift) * kRate / double(n);
}

// Cents from `ref` to `test` at the reference's strongest partial.
std::optional<double> PitchCents(const std::vector<double>& ref, const std::vector<double>& test)
{
    constexpr std::size_t n = 16384;
    if (ref.size() < n || test.size() < n || EnergyDb(ref) < -40)
        return std::nullopt;
    const auto pr = PowerSpectrum(ref, 0, n), pt = PowerSpectrum(test, 0, n);
    const double f = PeakHz(pr, n, 40, 5000);
    if (f <= 0)
        return std::nullopt;
    const double g = PeakHz(pt, n, f * 0.94, f * 1.06);
    if (g <= 0)
        return std::nullopt;
    return 1200 * std::log2(g / f);
}

// Mean over loud frames of the RMS dB difference of the spectra.
double LogSpectralDistance(const std::vector<double>& a, const std::vector<double>& b,
                           double offsetDb)
{
    constexpr std::size_t n = 2048;
    double sum = 0;
    int frames = 0;
    const double scale = std::pow(10.0, offsetDb / 10);
    double loudest = -1e9;
    std::vector<std::pair<double, double>> per;
    for (std::size_t at = 0; at + n <= std::min(a.size(), b.size()); at += n) {
        const auto pa = PowerSpectrum(a, at, n), pb = PowerSpectrum(b, at, n);
        const double ea = 10 * std::log10(std::accumulate(pa.begin(), pa.end(), 0.0));
        double d = 0;
        for (std::size_t i = 1; i < pa.size(); ++i) {
            // Floors 80 dB under the frame's total keep noise out.
            const double floor = std::pow(10.0, (ea - 80) / 10);
            const double x =
                10 * std::log10(std::max(pa[i], floor) / std::max(pb[i] * scale, floor));
            d += x * x;
        }
        per.push_back({ea, std::sqrt(d / double(pa.size() - 1))});
        loudest = std::max(loudest, ea);
    }
    for (const auto& [e, d] : per)
        if (e > loudest - 50) {
            sum += d;
            ++frames;
        }
    return frames ? sum / frames : 0;
}

double EnvelopeError(const std::vector<double>& a, const std::vector<double>& b, double offsetDb)
{
    const auto fa = Frames(a), fb = Frames(b);
    const double top = fa.empty() ? 0 : *std::max_element(fa.begin(), fa.end());
    double sum = 0;
    int n = 0;
    for (std::size_t i = 0; i < std::min(fa.size(), fb.size()); ++i) {
        const double x = std::max(fa[i], top - 60), y = std::max(fb[i] + offsetDb, top - 60);
        if (fa[i] > top - 60 || fb[i] + offsetDb > top - 60) {
            sum += std::abs(x - y);
            ++n;
        }
    }
    return n ? sum / n : 0;
}

// dB per second of 10 ms frames from `from` seconds into `s` for `length`
// seconds, over the frames not yet 30 dB down: sfizz ends a release where
// its envelope is 40 dB under full (its egReleaseThreshold) with a quick
// fade, FluidSynth goes on to 96 dB; the slope before that is the one that
// carries over. Both engines render 16-bit files, whose rounding leaves a
// floor some 85 dB under full scale (a step or two in the two channels'
// sum): frames within 15 dB of it are left out, for there a falling note flattens into
// the floor and the line fitted would measure the rounding, not the
// envelope. Nothing when too few frames, or when the note starts within
// 10 dB of that limit.
std::optional<double> Slope(const std::vector<double>& s, double from, double length)
{
    constexpr double kFloorDb = -70;
    const auto f = Frames(Slice(s, from, from + length), 441);
    if (f.size() < 4 || f.front() < kFloorDb + 10)
        return std::nullopt;
    const double start = f.front();
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int n = 0;
    for (std::size_t i = 0; i < f.size() && f[i] > start - 30 && f[i] > kFloorDb; ++i, ++n) {
        const double x = double(i) * 0.01;
        sx += x;
        sy += f[i];
        sxx += x * x;
        sxy += x * f[i];
    }
    if (n < 4)
        return std::nullopt;
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

// ------------------------------------------------------------------ per bank

struct Metrics {
    bool present = false;
    double levelDb = 0;                   // against FluidSynth, calibration removed
    std::optional<double> decay, release; // relative error, 0.05 = 5 %
    double pitchCents = 0;                // worst note
    double lsd = 0, envelope = 0;
};

bool SlopeClose(std::optional<double> ref, std::optional<double> test)
{
    if (!ref || !test)
        return true;
    return std::abs(*test - *ref) <= std::max(0.05 * std::abs(*ref), 0.5);
}

Metrics Compare(const std::vector<double>& ref, const fs::path& wav, double calibration, bool drums)
{
    Metrics m;
    const auto test = Mono(wav);
    if (test.empty())
        return m;
    m.present = true;
    const auto a = Slice(ref, 0, kSegment), b = Slice(test, 0, kSegment);
    m.levelDb = EnergyDb(b) - EnergyDb(a) + calibration;
    const double offset = calibration; // what sfizz plays quieter
    m.lsd = LogSpectralDistance(a, b, offset);
    m.envelope = EnvelopeError(a, b, offset);
    for (const NoteEvent& n : Notes(drums)) {
        if (n.on >= kHeldOn)
            break;
        if (const auto c = PitchCents(Slice(a, n.on + 0.05, n.off), Slice(b, n.on + 0.05, n.off)))
            m.pitchCents = std::max(m.pitchCents, std::abs(*c));
    }
    if (!drums) {
        const auto d1 = Slope(a, kHeldOn + 0.3, kWheelAt - kHeldOn - 0.3);
        const auto d2 = Slope(b, kHeldOn + 0.3, kWheelAt - kHeldOn - 0.3);
        const auto r1 = Slope(a, kHeldOff + 0.02, 1.2), r2 = Slope(b, kHeldOff + 0.02, 1.2);
        if (d1 && d2)
            m.decay =
                SlopeClose(d1, d2) ? 0.0 : std::abs(*d2 - *d1) / std::max(std::abs(*d1), 1e-9);
        if (r1 && r2)
            m.release =
                SlopeClose(r1, r2) ? 0.0 : std::abs(*r2 - *r1) / std::max(std::abs(*r1), 1e-9);
    }
    return m;
}

struct Preset {
    int bank, program;
    std::string ours, polyphone; // .sfz paths
};

std::string SfizzRender()
{
    if (const char* env = std::getenv("SFIZZ_RENDER"))
        return env;
    return VELDRAN_SOURCE_DIR "/../shared/tools/sfizz/sfizz_render";
}

// The converter under test: $VELDRAN_EXE (an earlier build, to compare
// against), else the one built with this benchmark.
std::string Veldran()
{
    if (const char* env = std::getenv("VELDRAN_EXE"))
        return env;
    return VELDRAN_EXE;
}

// sfizz streams a waveform past its first part from a thread of its own,
// which the offline renderer does not always wait for: a note can fall
// silent where the file was not read yet. A file beside `sfz` that includes
// it with every waveform held in memory plays it whole.
std::string RamBased(const std::string& sfz)
{
    const fs::path wrapper = fs::path(sfz).parent_path() / "bench-ram-based.sfz";
    std::ofstream(wrapper) << "<control> hint_ram_based=1\n#include \""
                           << fs::path(sfz).filename().string() << "\"\n";
    return wrapper.string();
}

// The calibration: a plain looped sine at full velocity, both engines.
double Calibrate(const fs::path& dir)
{
    namespace kit = sf2::testkit;
    kit::BankBuilder b;
    const auto s = b.addSample("Cal", kit::Sine(44100, 100.0, 16000), 44100, {{0, 44100}}, 60);
    const auto i = b.addInstrument("Cal", {kit::Zone().gen(54, 1).gen(53, s)});
    b.addPreset("Cal", 0, 0, {kit::Zone().gen(41, i)});
    const fs::path bank = dir / "cal.sf2";
    cli::test::WriteBankFile(bank, b.build());
    Spawn({Veldran(), "d", "-sfz", bank.string()}, dir / "log.txt");
    MidiWriter midi;
    midi.At(0, {0xC0, 0});
    midi.At(0.1, {0x90, 60, 127});
    midi.At(1.1, {0x80, 60, 0});
    const auto bytes = midi.File();
    std::ofstream(dir / "cal.mid", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    Spawn({"fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", "1", "-r", "44100", "-F",
           (dir / "cal-fs.wav").string(), bank.string(), (dir / "cal.mid").string()},
          dir / "log.txt");
    Spawn({SfizzRender(), "--sfz", RamBased((dir / "cal-sfz" / "000-000 Cal.sfz").string()),
           "--midi", (dir / "cal.mid").string(), "--wav", (dir / "cal-sz.wav").string(), "-s",
           "44100", "--use-eot"},
          dir / "log.txt");
    const auto fs1 = Slice(Mono(dir / "cal-fs.wav"), 0.3, 1.0);
    const auto sz = Slice(Mono(dir / "cal-sz.wav"), 0.3, 1.0);
    return EnergyDb(fs1) - EnergyDb(sz);
}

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
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("<region>", 0) != 0)
                continue;
            ++f.regions;
            std::map<std::string, std::string> op;
            const auto sample = line.find(" sample=");
            std::string head = line.substr(0, sample);
            for (std::size_t at = 0; (at = head.find(' ', at)) != std::string::npos;) {
                const auto eq = head.find('=', at), end = head.find(' ', at + 1);
                op[head.substr(at + 1, eq - at - 1)] = head.substr(eq + 1, end - eq - 1);
                at = end == std::string::npos ? head.size() : end;
            }
            const std::string name = line.substr(sample + 8);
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

// One bank's whole run, in the order its table prints (export, floor, peer,
// renders, rows, summary): one piece, so that the columns and their tallies
// stay side by side.
void RunBank(const fs::path& source, int maxPresets, const std::vector<std::pair<int, int>>& only,
             bool polyphone, const fs::path& work)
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
    for (const auto& entry : fs::directory_iterator(ourDir)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".sfz")
            continue;
        Preset p{
            std::stoi(name.substr(0, 3)), std::stoi(name.substr(4, 3)), entry.path().string(), {}};
        if (p.bank > 128 || p.program > 127)
            continue;
        char poly[32];
        std::snprintf(poly, sizeof poly, "%03d/%03d_", p.bank, p.program);
        const fs::path polyDir = dir / "poly" / source.stem() / poly;
        if (fs::exists(polyDir.parent_path()))
            for (const auto& e : fs::directory_iterator(polyDir.parent_path()))
                if (e.path().filename().string().rfind(std::string(poly).substr(4), 0) == 0)
                    p.polyphone = e.path().string();
        presets.push_back(p);
    }
    std::sort(presets.begin(), presets.end(), [](const Preset& a, const Preset& b) {
        return std::tie(a.bank, a.program) < std::tie(b.bank, b.program);
    });
    if (!only.empty())
        std::erase_if(presets, [&](const Preset& p) {
            return std::find(only.begin(), only.end(), std::pair(p.bank, p.program)) == only.end();
        });
    if (maxPresets > 0 && presets.size() > std::size_t(maxPresets)) {
        // An even spread of the bank rather than its first few.
        std::vector<Preset> spread;
        for (int k = 0; k < maxPresets; ++k)
            spread.push_back(presets[std::size_t(k) * presets.size() / std::size_t(maxPresets)]);
        presets = spread;
    }

    // FluidSynth plays all presets in one go; each export one preset at a time.
    MidiWriter tour;
    for (std::size_t i = 0; i < presets.size(); ++i)
        Segment(tour, double(i) * kSegment, presets[i].bank, presets[i].program,
                presets[i].bank == 128);
    const auto bytes = tour.File();
    std::ofstream(dir / "tour.mid", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    Spawn({"fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", "1", "-r", "44100", "-F",
           (dir / "fs.wav").string(), bank.string(), (dir / "tour.mid").string()},
          dir / "log.txt");
    const auto reference = Mono(dir / "fs.wav");
    const double calibration = Calibrate(dir);
    std::printf("  calibration: sfizz plays the looped sine %.2f dB quieter than FluidSynth\n",
                calibration);

    struct Tally {
        int n = 0, level = 0, slopes = 0, slopeN = 0, pitch = 0, better = 0;
        double lsd = 0, env = 0;
    } ours_t, poly_t;
    int lsdWins = 0, envWins = 0, compared = 0;
    std::printf("  %-28s %7s %6s %6s %6s %6s %6s | %7s %6s %6s\n", "preset", "level", "decay",
                "rel", "cents", "lsd", "env", "p.level", "p.lsd", "p.env");
    for (std::size_t i = 0; i < presets.size(); ++i) {
        const Preset& p = presets[i];
        const bool drums = p.bank == 128;
        MidiWriter one;
        Segment(one, 0, p.bank, p.program, drums);
        const auto b1 = one.File();
        std::ofstream(dir / "one.mid", std::ios::binary)
            .write(reinterpret_cast<const char*>(b1.data()),
                   static_cast<std::streamsize>(b1.size()));
        const auto ref = Slice(reference, double(i) * kSegment, double(i + 1) * kSegment);
        const auto render = [&](const std::string& sfz, const fs::path& wav) {
            fs::remove(wav);
            Spawn({SfizzRender(), "--sfz", RamBased(sfz), "--midi", (dir / "one.mid").string(),
                   "--wav", wav.string(), "-s", "44100", "--use-eot"},
                  dir / "log.txt");
            return Compare(ref, wav, calibration, drums);
        };
        const Metrics m = render(p.ours, dir / "ours.wav");
        const Metrics q = p.polyphone.empty() ? Metrics{} : render(p.polyphone, dir / "poly.wav");
        const auto tally = [&](Tally& t, const Metrics& x) {
            if (!x.present)
                return;
            ++t.n;
            t.level += std::abs(x.levelDb) <= 0.5;
            for (const auto& s : {x.decay, x.release})
                if (s) {
                    ++t.slopeN;
                    t.slopes += *s <= 0.05;
                }
            t.pitch += x.pitchCents <= 2;
            t.lsd += x.lsd;
            t.env += x.envelope;
        };
        tally(ours_t, m);
        tally(poly_t, q);
        if (m.present && q.present) {
            ++compared;
            lsdWins += m.lsd <= q.lsd;
            envWins += m.envelope <= q.envelope;
        }
        const auto pct = [](std::optional<double> v) {
            return v ? *v * 100 : -1.0;
        };
        std::printf("  %-28.28s %+7.2f %5.0f%% %5.0f%% %6.1f %6.2f %6.2f | %+7.2f %6.2f %6.2f\n",
                    fs::path(p.ours).filename().c_str(), m.levelDb, pct(m.decay), pct(m.release),
                    m.pitchCents, m.lsd, m.envelope, q.levelDb, q.lsd, q.envelope);
        std::fflush(stdout);
    }
    const auto summary = [](const char* who, const Tally& t) {
        if (!t.n)
            return;
        std::printf("  %s: %d presets; level within 0.5 dB: %.0f%%; slopes within 5%%: %d/%d; "
                    "pitch within 2 cents: %.0f%%; mean LSD %.2f dB; mean envelope error %.2f dB\n",
                    who, t.n, 100.0 * t.level / t.n, t.slopes, t.slopeN, 100.0 * t.pitch / t.n,
                    t.lsd / t.n, t.env / t.n);
    };
    summary("veldran", ours_t);
    summary("polyphone", poly_t);
    if (compared)
        std::printf(
            "  at or below Polyphone: LSD on %.0f%%, envelope error on %.0f%% of %d presets\n",
            100.0 * lsdWins / compared, 100.0 * envWins / compared, compared);
    const Faults f = CheckStructure(ourDir, sf2::Uses24BitSamples(parsed));
    std::printf("  structure: %d regions; %d range faults, %d loops outside their sample, %d "
                "waveforms not 24-bit in a 24-bit bank\n",
                f.regions, f.ranges, f.loops, f.depth);
}

} // namespace

int main(int argc, char** argv)
{
    int maxPresets = 0;
    bool polyphone = true;
    std::vector<std::pair<int, int>> only; // bank:program of the presets to play, when given
    std::vector<fs::path> banks;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--presets" && i + 1 < argc)
            maxPresets = std::atoi(argv[++i]);
        else if (a == "--only" && i + 1 < argc)
            for (const char* at = argv[++i]; *at;) {
                char* end = nullptr;
                const int bank = int(std::strtol(at, &end, 10));
                const int program = *end == ':' ? int(std::strtol(end + 1, &end, 10)) : -1;
                only.emplace_back(bank, program);
                at = *end == ',' ? end + 1 : end + std::strlen(end);
            }
        else if (a == "--no-polyphone")
            polyphone = false;
        else
            banks.push_back(a);
    }
    if (banks.empty())
        banks.push_back("/usr/share/sounds/sf2/TimGM6mb.sf2");
    const fs::path work = fs::temp_directory_path() / "veldran-sfz-bench";
    fs::create_directories(work);
    for (const fs::path& bank : banks)
        RunBank(bank, maxPresets, only, polyphone, work);
    return 0;
}
