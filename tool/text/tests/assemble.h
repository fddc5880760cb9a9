#pragma once

// Test support: a compile with every waveform in memory, through the same
// LayOut and StreamSampleData the program streams its files through.

#include "text/conversion.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace veldran::text::testing {

// The audio of one WaveformIn, as the program would read it from its file.
struct Audio {
    std::uint32_t sampleRate = 0;
    bool bits24 = false;              // 24-bit points, else 16-bit
    std::vector<std::int32_t> points; // mono; 16-bit or 24-bit values, sign-extended
    // Loop points relative to the first point, when the program changed them
    // (resampling scales them); otherwise the text's own are used.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> loop;
    // A compressed waveform: its Ogg Vorbis stream as it goes into smpl
    // (`points` is then empty).
    std::optional<std::vector<std::uint8_t>> stream;
};

// Lays the audio out and completes the bank. `audio` matches
// `parsed.waveforms` one to one. Throws TextError for what the audio makes
// invalid (a loop past the end of its sample), naming the text's line.
// LayOut and StreamSampleData with every point in memory, as the program
// streams them from its files.
sf2::Bank Assemble(const ParsedText& parsed, std::vector<Audio> audio,
                   const CompileOptions& options);

} // namespace veldran::text::testing
