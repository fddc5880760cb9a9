// What the SFZ benchmarks share; see sfz_render.h.

#include "sfz_render.h"

#include "cli/safe_write.h"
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
#include <fstream>
#include <numeric>

extern char** environ;

namespace veldran::bench {

namespace {
const std::string kRateText = std::to_string(static_cast<int>(kRate));
}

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

std::vector<NoteEvent> Notes(bool drums)
{
    if (drums)
        return {{36, 100, 0.0, 0.6}, {38, 100, 1.0, 1.6}, {42, 100, 2.0, 2.6},
                {46, 100, 3.0, 3.6}, {49, 100, 4.0, 4.6}, {38, 50, 5.0, 5.6}};
    return {{36, 100, 0.0, 0.6},         {48, 100, 1.0, 1.6}, {60, 100, 2.0, 2.6},
            {72, 100, 3.0, 3.6},         {84, 100, 4.0, 4.6}, {60, 50, 5.0, 5.6},
            {60, 100, kHeldOn, kHeldOff}};
}

void MidiWriter::At(double seconds, std::initializer_list<std::uint8_t> bytes)
{
    m_events.push_back({static_cast<std::uint32_t>(std::lround(seconds * 960)), bytes});
}

namespace {

void PutVarLength(std::vector<std::uint8_t>& out, std::uint32_t v)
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

} // namespace

std::vector<std::uint8_t> MidiWriter::File()
{
    std::stable_sort(m_events.begin(), m_events.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::uint8_t> track;
    std::uint32_t last = 0;
    for (const auto& [tick, bytes] : m_events) {
        PutVarLength(track, tick - last);
        track.insert(track.end(), bytes.begin(), bytes.end());
        last = tick;
    }
    PutVarLength(track, 960);
    track.insert(track.end(), {0xFF, 0x2F, 0x00});
    // 480 ticks a quarter at the default 120 bpm: 960 ticks a second.
    std::vector<std::uint8_t> file{'M', 'T', 'h', 'd',  0,    0,   0,   6,   0,
                                   0,   0,   1,   0x01, 0xE0, 'M', 'T', 'r', 'k'};
    for (int shift = 24; shift >= 0; shift -= 8)
        file.push_back(static_cast<std::uint8_t>(track.size() >> shift));
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

void MidiWriter::Save(const fs::path& path)
{
    const auto bytes = File();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

void Segment(MidiWriter& midi, double start, int bank, int program, bool drums, int channel)
{
    const auto ch = static_cast<std::uint8_t>(channel >= 0 ? channel : drums ? 9 : 0);
    if (ch != 9)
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

namespace {

// dB of each 20 ms frame.
std::vector<double> Frames(const std::vector<double>& s,
                           std::size_t frame = static_cast<std::size_t>(kRate / 50))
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

// Pitch is compared on the whole spectrum, not on one partial: the strongest
// peak flips between partials of detuned layers, of resonant sweeps and of
// drums, from one rendering to the other. The spectra are taken as
// magnitudes, 0 from 60 dB under their peak: the strong partials weigh most,
// yet every partial counts, and no single one decides; in dB the noise
// between the partials would weigh as much as they do.
constexpr std::size_t kPitchFft = 16384;
constexpr double kPitchLoHz = 40, kPitchHiHz = 8000, kPitchRangeCents = 100;

std::vector<double> Magnitudes(const std::vector<double>& s, std::size_t at)
{
    auto p = PowerSpectrum(s, at, kPitchFft);
    const double floor = *std::max_element(p.begin(), p.end()) * 1e-6;
    for (double& x : p)
        x = x > floor ? std::sqrt(x) : 0;
    return p;
}

// How well `test`'s spectrum, read `cents` higher, lies on `ref`'s: their
// normalized cross-correlation, 1 for the same shape.
double SpectrumMatch(const std::vector<double>& ref, const std::vector<double>& test, double cents)
{
    const double ratio = std::exp2(cents / 1200);
    const auto lo = static_cast<std::size_t>(kPitchLoHz * double(kPitchFft) / kRate);
    const auto hi = static_cast<std::size_t>(kPitchHiHz * double(kPitchFft) / kRate);
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t k = lo; k <= hi; ++k) {
        const double at = double(k) * ratio;
        const auto i = static_cast<std::size_t>(at);
        if (i + 1 >= test.size())
            break;
        const double b = test[i] + (at - double(i)) * (test[i + 1] - test[i]);
        ab += ref[k] * b;
        aa += ref[k] * ref[k];
        bb += b * b;
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// The shift of `test`'s spectrum against `ref`'s in cents: the best match
// on a grid of 1 cent, then of 0.1 cent around it, then a parabola.
double SpectrumShiftCents(const std::vector<double>& ref, const std::vector<double>& test)
{
    const auto match = [&](double c) {
        return SpectrumMatch(ref, test, c);
    };
    const auto bestOf = [&](double from, double to, double step) {
        double best = from, score = match(from);
        for (double c = from + step; c <= to + step / 2; c += step)
            if (const double x = match(c); x > score) {
                best = c;
                score = x;
            }
        return best;
    };
    const double coarse = bestOf(-kPitchRangeCents, kPitchRangeCents, 1);
    const double best = bestOf(coarse - 1, coarse + 1, 0.1);
    const double l = match(best - 0.1), m = match(best), r = match(best + 0.1);
    const double bend = l - 2 * m + r;
    return bend < 0 ? best + 0.05 * (l - r) / bend : best;
}

// How periodic a note is: the highest normalized square difference
// function (McLeod's NSDF) past its first dip, for periods of 40 Hz to
// 2 kHz, in 40 ms frames every 0.1 s; the median frame. Near 1 for a tone,
// low for noise and for most drums.
double Periodicity(const std::vector<double>& s)
{
    constexpr auto frame = static_cast<std::size_t>(kRate / 25);
    const auto minLag = static_cast<std::size_t>(kRate / 2000);
    const auto maxLag = static_cast<std::size_t>(kRate / 40);
    std::vector<double> frames;
    for (std::size_t at = 0; at + frame + maxLag <= s.size();
         at += static_cast<std::size_t>(kRate / 10)) {
        double best = 0;
        bool pastDip = false;
        for (std::size_t lag = minLag; lag <= maxLag; ++lag) {
            double r = 0, m = 0;
            for (std::size_t i = at; i < at + frame; ++i) {
                r += s[i] * s[i + lag];
                m += s[i] * s[i] + s[i + lag] * s[i + lag];
            }
            const double nsdf = m > 0 ? 2 * r / m : 0;
            pastDip = pastDip || nsdf < 0;
            if (pastDip)
                best = std::max(best, nsdf);
        }
        frames.push_back(best);
    }
    if (frames.empty())
        return 0;
    std::nth_element(frames.begin(), frames.begin() + std::ptrdiff_t(frames.size() / 2),
                     frames.end());
    return frames[frames.size() / 2];
}

// A note has a definite pitch where its reference is this periodic.
constexpr double kDefinitePitch = 0.8;

// A note whose reference's mean power is this far under full scale has no
// pitch left to measure: a key no zone plays, where only the rounding of the
// previous note's tail sounds.
constexpr double kQuietNoteDb = -60;

// A note whose reference's pitch moves by more than this between the
// note's first and last 0.37 s (0.18 s apart) glides, as under a pitch
// envelope: there a few milliseconds between the engines' note starts and
// envelope steps are cents, and its error is reported apart from the
// steady notes'.
constexpr double kGlideCents = 5;

enum class PitchKind { Quiet, Indefinite, Gliding, Steady };
struct NotePitch {
    PitchKind kind;
    double cents = 0; // from the reference to the rendering
};

// How far the rendering's pitch lies from the reference's on one note: a
// quiet reference or one without a definite pitch is not measured.
NotePitch PitchCents(const std::vector<double>& ref, const std::vector<double>& test)
{
    if (ref.size() < kPitchFft || test.size() < kPitchFft ||
        EnergyDb(ref) - 10 * std::log10(double(ref.size())) < kQuietNoteDb)
        return {PitchKind::Quiet};
    if (Periodicity(ref) < kDefinitePitch)
        return {PitchKind::Indefinite};
    const double cents = SpectrumShiftCents(Magnitudes(ref, 0), Magnitudes(test, 0));
    const double drift =
        SpectrumShiftCents(Magnitudes(ref, 0), Magnitudes(ref, ref.size() - kPitchFft));
    return {std::abs(drift) > kGlideCents ? PitchKind::Gliding : PitchKind::Steady, cents};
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

// The straight line through the first `n` of `y` (one a 10 ms frame): its
// slope in dB per second and the share of `y`'s variance it explains (R^2).
struct LineFit {
    double dbPerSecond, explained;
};
LineFit FitLine(const std::vector<double>& y, std::size_t n)
{
    const double mx = 0.01 * double(n - 1) / 2;
    const double my = std::accumulate(y.begin(), y.begin() + std::ptrdiff_t(n), 0.0) / double(n);
    double sxx = 0, sxy = 0, syy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double dx = 0.01 * double(i) - mx, dy = y[i] - my;
        sxx += dx * dx;
        sxy += dx * dy;
        syy += dy * dy;
    }
    return {sxy / sxx, syy > 0 ? sxy * sxy / (sxx * syy) : 0};
}

// A slope is judged only where the reference note decays: by 3 dB a second
// at least, over 5 frames at least, along a line its frames stray from by
// no more than 5 % of its fall (RMS), the tolerance itself: for a straight
// fall, R^2 of 0.97 at least. A note that beats or wobbles more than that
// (detuned layers, whose beats FluidSynth and sfizz start at other phases)
// cannot be judged to within 5 %, nor can a held note's slope near 0. Such
// notes are counted as not measurable.
constexpr double kSlopeTolerance = 0.05, kMinFallDbPerSecond = 3;
constexpr double kMinExplained = 1 - 12 * kSlopeTolerance * kSlopeTolerance;
constexpr std::size_t kMinFrames = 5;
// Both engines render 16-bit files, whose rounding leaves a floor some 85 dB
// under full scale (a step or two in the two channels' sum): within 15 dB of
// it a falling note flattens into the floor, and a line would measure the
// rounding, not the envelope. The reference is fitted down to 10 dB above
// that, so that a rendering up to 10 dB quieter is still above it.
constexpr double kFloorDb = -70, kReferenceFloorDb = kFloorDb + 10;

// The relative error of `b`'s slope against `a`'s, in 10 ms frames from
// `from` seconds for `length` seconds, or nothing (counted in `m`) where
// `a`'s slope cannot be judged. The frames are the reference's not yet 30 dB
// down, above kReferenceFloorDb: sfizz ends a release where its envelope is
// 40 dB under full (its egReleaseThreshold) with a quick fade, FluidSynth
// goes on to 96 dB; the slope before that is the one that carries over. The
// error is the slope of the difference of the two, frame by frame, over the
// reference's slope: where the two engines beat or wobble alike, that leaves
// it out. It is taken over the rendering's frames above the floor; a
// rendering that falls into it within the first half of the frames is a miss.
std::optional<double> SlopeError(const std::vector<double>& a, const std::vector<double>& b,
                                 double from, double length, Metrics& m)
{
    const auto ref = Frames(Slice(a, from, from + length), static_cast<std::size_t>(kRate / 100));
    std::size_t n = 0;
    while (n < ref.size() && ref[n] > ref.front() - 30 && ref[n] > kReferenceFloorDb)
        ++n;
    if (n < kMinFrames) {
        ++m.quietSlopes;
        return std::nullopt;
    }
    const LineFit fit = FitLine(ref, n);
    if (fit.dbPerSecond > -kMinFallDbPerSecond || fit.explained < kMinExplained) {
        ++(fit.dbPerSecond > -kMinFallDbPerSecond ? m.flatSlopes : m.wobblySlopes);
        return std::nullopt;
    }
    // A frame of a tone holds a number of its periods and a part of one, and
    // that part swings the frame's energy with where the frame starts in the
    // waveform, which differs between the engines: ±0.5 dB at 260 Hz, as much
    // as a 5 % error of a release that lasts a few frames. So the difference's
    // slope is averaged over the frames started at each millisecond of the
    // first (where 5 of them stay above the floor), and no one placing decides.
    double sum = 0;
    int fits = 0;
    for (int shift = 0; shift < 10; ++shift) {
        const double at = from + shift / 1000.0;
        const auto r = Frames(Slice(a, at, at + length), static_cast<std::size_t>(kRate / 100));
        const auto t = Frames(Slice(b, at, at + length), static_cast<std::size_t>(kRate / 100));
        std::vector<double> difference;
        for (std::size_t i = 0; i < std::min({n, r.size(), t.size()}) && t[i] > kFloorDb; ++i)
            difference.push_back(t[i] - r[i]);
        if (shift == 0 && difference.size() < std::max(kMinFrames, n / 2))
            return 1.0; // the rendering falls into the floor too soon
        if (difference.size() >= kMinFrames) {
            sum += FitLine(difference, difference.size()).dbPerSecond;
            ++fits;
        }
    }
    return std::abs(sum / fits / fit.dbPerSecond);
}

} // namespace

Metrics Compare(const std::vector<double>& ref, const fs::path& wav, double offsetDb, bool drums)
{
    Metrics m;
    const auto test = Mono(wav);
    if (test.empty())
        return m;
    m.present = true;
    const auto a = Slice(ref, 0, kSegment), b = Slice(test, 0, kSegment);
    m.levelDb = EnergyDb(b) - EnergyDb(a) + offsetDb;
    m.lsd = LogSpectralDistance(a, b, offsetDb);
    m.envelope = EnvelopeError(a, b, offsetDb);
    for (const NoteEvent& n : Notes(drums)) {
        if (n.on >= kHeldOn)
            break;
        const NotePitch p = PitchCents(Slice(a, n.on + 0.05, n.off), Slice(b, n.on + 0.05, n.off));
        m.unpitchedNotes += p.kind == PitchKind::Indefinite;
        if (p.kind == PitchKind::Steady) {
            ++m.pitchedNotes;
            m.pitchCents = std::max(m.pitchCents, std::abs(p.cents));
        } else if (p.kind == PitchKind::Gliding) {
            ++m.glidingNotes;
            m.glideCents = std::max(m.glideCents, std::abs(p.cents));
        }
        if (p.kind == PitchKind::Steady || p.kind == PitchKind::Gliding)
            m.noteCents.push_back(p.cents);
    }
    if (!drums) {
        m.decay = SlopeError(a, b, kHeldOn + 0.3, kWheelAt - kHeldOn - 0.3, m);
        m.release = SlopeError(a, b, kHeldOff + 0.02, 1.2, m);
    }
    return m;
}

namespace {

std::string SfizzRender()
{
    if (const char* env = std::getenv("SFIZZ_RENDER"))
        return env;
    return VELDRAN_SOURCE_DIR "/../shared/tools/sfizz/sfizz_render";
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

} // namespace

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
    Spawn({"fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", "1", "-r", kRateText, "-F",
           (dir / "cal-fs.wav").string(), bank.string(), (dir / "cal.mid").string()},
          dir / "log.txt");
    Spawn({SfizzRender(), "--sfz", RamBased((dir / "cal-sfz" / "000-000 Cal.sfz").string()),
           "--midi", (dir / "cal.mid").string(), "--wav", (dir / "cal-sz.wav").string(), "-s",
           kRateText, "--use-eot"},
          dir / "log.txt");
    const auto fs1 = Slice(Mono(dir / "cal-fs.wav"), 0.3, 1.0);
    const auto sz = Slice(Mono(dir / "cal-sz.wav"), 0.3, 1.0);
    // Without either engine every figure after would compare silence.
    if (fs1.empty() || sz.empty()) {
        std::fprintf(stderr, "%s rendered nothing (see %s; SFIZZ_RENDER names sfizz_render)\n",
                     fs1.empty() ? "fluidsynth" : SfizzRender().c_str(), (dir / "log.txt").c_str());
        std::exit(1);
    }
    return EnergyDb(fs1) - EnergyDb(sz);
}
void RenderFluidSynth(const fs::path& bank, const fs::path& midi, const fs::path& wav,
                      const fs::path& log)
{
    fs::remove(wav);
    Spawn({"fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", "1", "-r", kRateText, "-F",
           wav.string(), bank.string(), midi.string()},
          log);
}

void RenderSfizz(const std::string& sfz, const fs::path& midi, const fs::path& wav,
                 const fs::path& log)
{
    fs::remove(wav);
    Spawn({SfizzRender(), "--sfz", RamBased(sfz), "--midi", midi.string(), "--wav", wav.string(),
           "-s", kRateText, "--use-eot"},
          log);
}

void Tally::Add(const Metrics& m)
{
    if (!m.present)
        return;
    ++n;
    level += std::abs(m.levelDb) <= 0.5;
    for (const auto& s : {m.decay, m.release})
        if (s) {
            ++slopeN;
            slopes += *s <= kSlopeTolerance;
        }
    quietSlopes += m.quietSlopes;
    flatSlopes += m.flatSlopes;
    wobblySlopes += m.wobblySlopes;
    if (m.pitchedNotes) {
        ++pitchN;
        pitch += m.pitchCents <= 2;
    }
    pitchedNotes += m.pitchedNotes;
    unpitchedNotes += m.unpitchedNotes;
    glidingNotes += m.glidingNotes;
    glideCents = std::max(glideCents, m.glideCents);
    lsd += m.lsd;
    env += m.envelope;
}

void Tally::Print(const char* who) const
{
    if (!n)
        return;
    std::printf("  %s: %d presets; level within 0.5 dB: %.0f%%; slopes within 5%%: %d/%d (not "
                "measurable: %d too quiet, %d not falling, %d straying from a line); pitch within "
                "2 cents: %d/%d (%d presets with no note of a steady, definite pitch; of %d notes "
                "%d without a definite pitch, %d gliding, those within %.1f cents); mean LSD "
                "%.2f dB; mean envelope error %.2f dB\n",
                who, n, 100.0 * level / n, slopes, slopeN, quietSlopes, flatSlopes, wobblySlopes,
                pitch, pitchN, n - pitchN, pitchedNotes + unpitchedNotes + glidingNotes,
                unpitchedNotes, glidingNotes, glideCents, lsd / n, env / n);
}

void Spread::Add(const Metrics& a, const Metrics& b, bool sameBytes)
{
    if (!a.present || !b.present)
        return;
    ++n;
    identical += sameBytes;
    levelDb = std::max(levelDb, std::abs(a.levelDb - b.levelDb));
    for (const auto& [x, y] : {std::pair(a.decay, b.decay), std::pair(a.release, b.release)})
        if (x && y)
            slope = std::max(slope, std::abs(*x - *y));
    for (std::size_t i = 0; i < std::min(a.noteCents.size(), b.noteCents.size()); ++i)
        cents = std::max(cents, std::abs(a.noteCents[i] - b.noteCents[i]));
}

void Spread::Print() const
{
    if (!n)
        return;
    std::printf("  sfizz run to run, %d presets rendered twice (%d the same bytes): level %.2f dB, "
                "slopes %.1f%%, pitch %.2f cents at most%s\n",
                n, identical, levelDb, 100 * slope, cents,
                levelDb > 0.5 || slope > kSlopeTolerance || cents > 2
                    ? "; MORE than a goal allows: those goals cannot be judged"
                    : "");
}

void Versus::Add(const Metrics& ours, const Metrics& peer)
{
    if (!ours.present || !peer.present)
        return;
    ++n;
    const auto slope = [](std::optional<double> a, std::optional<double> b) {
        return !a || !b || *a <= 0.05 || *a <= *b;
    };
    const bool l = std::abs(ours.levelDb) <= std::max(0.5, std::abs(peer.levelDb));
    const bool d = slope(ours.decay, peer.decay), r = slope(ours.release, peer.release);
    const bool p = ours.pitchCents <= std::max(2.0, peer.pitchCents);
    const bool s = ours.lsd <= peer.lsd, e = ours.envelope <= peer.envelope;
    level += l;
    decay += d;
    release += r;
    pitch += p;
    lsd += s;
    env += e;
    all += l && d && r && p && s && e;
}

void Versus::Print(const char* peer) const
{
    if (!n)
        return;
    const auto pc = [&](int k) {
        return 100.0 * k / n;
    };
    std::printf("  at or below %s on %d presets: level %.0f%%, decay %.0f%%, release %.0f%%, "
                "pitch %.0f%%, LSD %.0f%%, envelope %.0f%%; every figure %.0f%%\n",
                peer, n, pc(level), pc(decay), pc(release), pc(pitch), pc(lsd), pc(env), pc(all));
}

std::vector<ExportedPreset> ExportedPresets(const fs::path& folder, int maxPresets,
                                            const PresetNumbers& only)
{
    std::vector<ExportedPreset> presets;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".sfz" || name.size() < 8 || name[3] != '-')
            continue;
        ExportedPreset p{std::stoi(name.substr(0, 3)), std::stoi(name.substr(4, 3)),
                         entry.path().string()};
        if (p.bank <= 128 && p.program <= 127)
            presets.push_back(p);
    }
    std::sort(presets.begin(), presets.end(), [](const auto& a, const auto& b) {
        return std::tie(a.bank, a.program) < std::tie(b.bank, b.program);
    });
    if (!only.empty())
        std::erase_if(presets, [&](const ExportedPreset& p) {
            return std::find(only.begin(), only.end(), std::pair(p.bank, p.program)) == only.end();
        });
    if (maxPresets > 0 && presets.size() > std::size_t(maxPresets)) {
        // An even spread of the bank rather than its first few.
        std::vector<ExportedPreset> spread;
        for (int k = 0; k < maxPresets; ++k)
            spread.push_back(presets[std::size_t(k) * presets.size() / std::size_t(maxPresets)]);
        presets = spread;
    }
    return presets;
}

PresetNumbers ParsePresetNumbers(const char* list)
{
    PresetNumbers numbers;
    for (const char* at = list; *at;) {
        char* end = nullptr;
        const int bank = int(std::strtol(at, &end, 10));
        const int program = *end == ':' ? int(std::strtol(end + 1, &end, 10)) : -1;
        numbers.emplace_back(bank, program);
        at = *end == ',' ? end + 1 : end + std::strlen(end);
    }
    return numbers;
}

std::string Veldran()
{
    if (const char* env = std::getenv("VELDRAN_EXE"))
        return env;
    return VELDRAN_EXE;
}

} // namespace veldran::bench
