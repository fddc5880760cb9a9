#pragma once

// What the SFZ benchmarks share: running the programs with their time and
// peak memory, the MIDI each preset plays, FluidSynth and sfizz_render
// renderings, and the figures comparing two renderings of one preset.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace veldran::bench {

namespace fs = std::filesystem;

// Both engines render at 48 kHz: sfizz_render designs its filters for 48 kHz
// whatever rate it is asked for (at 44.1 kHz every cutoff comes out 0.92
// times too low), so any other rate would charge its fault to the SFZ.
constexpr double kRate = 48000;

struct ChildRun {
    int status = -1;
    double seconds = 0;
    long maxRssKb = 0;
};

// Runs a program (stdout and stderr to `log`) and measures its time and peak memory.
ChildRun Spawn(const std::vector<std::string>& args, const fs::path& log);

// ------------------------------------------------------------------ MIDI

struct NoteEvent {
    int key, velocity;
    double on, off; // seconds from the segment's start
};

// What each preset plays: keys across the range at two velocities, then a
// held note that gets the mod wheel and a pitch bend while it sounds.
constexpr double kSegment = 11.0;
constexpr double kHeldOn = 6.5, kHeldOff = 9.5, kWheelAt = 7.5, kBendAt = 8.5;

std::vector<NoteEvent> Notes(bool drums);

class MidiWriter {
  public:
    void At(double seconds, std::initializer_list<std::uint8_t> bytes);
    std::vector<std::uint8_t> File();
    void Save(const fs::path& path);

  private:
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> m_events;
};

// One preset's part of the MIDI, from `start` seconds. Drums play on channel
// 10 unless `channel` says otherwise (a drum kit imported as a bank's one
// preset plays on the first).
void Segment(MidiWriter& midi, double start, int bank, int program, bool drums, int channel = -1);

// ------------------------------------------------------------------ renderings

std::vector<double> Mono(const fs::path& wav);
std::vector<double> Slice(const std::vector<double>& s, double from, double to);
double EnergyDb(const std::vector<double>& s);

void RenderFluidSynth(const fs::path& bank, const fs::path& midi, const fs::path& wav,
                      const fs::path& log);
// sfizz_render, every waveform held in memory (see RamBased).
void RenderSfizz(const std::string& sfz, const fs::path& midi, const fs::path& wav,
                 const fs::path& log);

// How many dB quieter sfizz plays a plain looped sine than FluidSynth does.
double Calibrate(const fs::path& dir);

// ------------------------------------------------------------------ figures

struct Metrics {
    bool present = false;
    double levelDb = 0; // against the reference, calibration removed
    // Relative error of the held note's decay and release slopes, 0.05 = 5 %:
    // only where the reference's slope is measurable (see Slope in
    // sfz_render.cpp); the others are counted by why: a reference already
    // too quiet, one that does not fall, one that strays from a line.
    std::optional<double> decay, release;
    int quietSlopes = 0, flatSlopes = 0, wobblySlopes = 0;
    // The worst note's pitch error among the notes whose reference has a
    // definite, steady pitch; those without one are counted apart, and the
    // gliding ones' (under a pitch envelope) worst error is kept apart.
    double pitchCents = 0, glideCents = 0;
    int pitchedNotes = 0, unpitchedNotes = 0, glidingNotes = 0;
    double lsd = 0, envelope = 0;
    std::vector<double> noteCents; // the pitched notes', signed
};

// The rendering in `wav` against the reference `ref` (one segment), which
// plays `offsetDb` louder than the renderer of `wav` by calibration.
Metrics Compare(const std::vector<double>& ref, const fs::path& wav, double offsetDb, bool drums);

// The renderer's run-to-run spread: the largest differences between the
// figures of two renderings of one export, which the goals must exceed to be
// judged at all.
struct Spread {
    int n = 0, identical = 0;
    double levelDb = 0, slope = 0, cents = 0;
    void Add(const Metrics& a, const Metrics& b, bool sameBytes);
    void Print() const;
};

// Each goal's share over the renderings added (level within 0.5 dB, slopes
// within 5 %, pitch within 2 cents) and the mean spectral and envelope
// figures; what cannot be judged (slopes, presets with no pitched note) is
// counted apart.
struct Tally {
    int n = 0, level = 0, slopes = 0, slopeN = 0, pitch = 0, pitchN = 0;
    int quietSlopes = 0, flatSlopes = 0, wobblySlopes = 0;
    int pitchedNotes = 0, unpitchedNotes = 0, glidingNotes = 0;
    double lsd = 0, env = 0, glideCents = 0;
    void Add(const Metrics& m);
    void Print(const char* who) const;
};

// How often our figures are at or below a peer's, figure by figure and all
// six at once. A figure already within its goal counts as at or below: past
// the goal, a difference is noise between the two.
struct Versus {
    int n = 0, level = 0, decay = 0, release = 0, pitch = 0, lsd = 0, env = 0, all = 0;
    void Add(const Metrics& ours, const Metrics& peer);
    void Print(const char* peer) const;
};

// The presets of our export's folder ("BBB-PPP Name.sfz"), by bank and
// program; only those named in `only` when it names any (bank, program);
// then at most `maxPresets` (0: all), an even spread of the bank.
struct ExportedPreset {
    int bank, program;
    std::string sfz;
};
using PresetNumbers = std::vector<std::pair<int, int>>;
std::vector<ExportedPreset> ExportedPresets(const fs::path& folder, int maxPresets,
                                            const PresetNumbers& only = {});
// "0:1,128:0" as --only gives it.
PresetNumbers ParsePresetNumbers(const char* list);

// The converter under test: $VELDRAN_EXE (an earlier build, to compare
// against), else the one built with this benchmark.
std::string Veldran();

} // namespace veldran::bench
