#pragma once

// Helpers for the converter's tests: a temporary folder per test, small file
// utilities, and running the real veldran.exe in a folder.

#include "assemble.h"
#include "cli/utf8_path.h"
#include "sf2/bank.h"
#include "text/conversion.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace veldran::cli::test {

// A fresh folder, removed with everything in it when the object goes.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    // `name` is UTF-8, as the converter takes names.
    std::filesystem::path operator/(const std::string& name) const
    {
        return m_path / PathFromUtf8(name);
    }

  private:
    std::filesystem::path m_path;
};

void WriteFile(const std::filesystem::path& path, const std::string& content);
void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& content);
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path);
std::string ReadText(const std::filesystem::path& path);
void WriteBankFile(const std::filesystem::path& path, const sf2::Bank& bank);

// Makes `folder` hold a copy of what `source` holds, and nothing else. Only
// the contents are replaced: under Wine a folder in which the converter ran
// refuses to be removed, and the standard library there copies no folder
// onto one that exists.
void ReplaceContents(const std::filesystem::path& folder, const std::filesystem::path& source);

// Every file below `folder` (relative, '/'-separated, UTF-8, sorted).
std::vector<std::string> ListFiles(const std::filesystem::path& folder);

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs `program` with `args` in `folder` and waits for it.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::filesystem::path& folder);

// Runs the converter's own Run with `args` in this process, as main does.
RunResult RunProgram(const std::vector<std::string>& args);

// Runs the veldran.exe that the build made.
RunResult RunConverter(const std::vector<std::string>& args, const std::filesystem::path& folder);

// A standard MIDI file that plays every preset of `bank` (terminal record
// excluded) in turn over a spread of keys and velocities: bank 128 on the drum
// channel, others on channel 1 with a bank select.
std::vector<std::uint8_t> PresetTourMidi(const sf2::Bank& bank);

// Renders `midi` with `bank` through FluidSynth without reverb or chorus, as
// 32-bit float (no dither, so that equal banks give equal bytes).
RunResult RenderWithFluidSynth(const std::filesystem::path& bank, const std::filesystem::path& midi,
                               const std::filesystem::path& wav);

// The frames of a rendering (all channels, interleaved), or none when the
// file cannot be read.
std::vector<float> ReadRendering(const std::filesystem::path& wav);

// The signal-to-noise ratio of `test` against `reference`, in dB; infinite
// when they are equal.
double SnrDb(const std::vector<float>& reference, const std::vector<float>& test);

// A waveform file whole, as a decompile writes it (PlanWaveform, then
// WriteWaveform); throws what PlanWaveform throws.
std::vector<std::uint8_t> EncodeWaveform(const sf2::Bank& bank, const text::WaveformOut& waveform);

// An audio file's points as a compile reads them (ProbeAudio, then
// StreamAudioPoints); throws AudioError as they do.
text::testing::Audio LoadAudio(const std::filesystem::path& path);

// `audio` as the Ogg Vorbis stream -z makes of it, whole.
std::vector<std::uint8_t> EncodeVorbis(const text::testing::Audio& audio, int quality);

// What a WAV file's instrument chunk says (rootKey -1: no chunk).
struct InstrumentInfo {
    int rootKey = -1;
    int detune = 0;
    bool hasLoop = false;
    std::uint32_t loopStart = 0, loopEnd = 0;
};
InstrumentInfo ReadInstrumentInfo(const std::filesystem::path& path);

// Lines of FluidSynth's standard error that warn or complain.
std::string FluidSynthComplaints(const RunResult& run);

} // namespace veldran::cli::test
