#pragma once

// Loops that stay seamless through the Ogg Vorbis codec. The codec's error is
// smooth within a stream, but a player that jumps from a loop's end back to
// its start joins two stretches of error that never met, and a short or deep
// loop then clicks on every pass. So a looped waveform is coded with its loop
// repeated a little past its end, and the loop is moved to the rotation
// within that repetition whose seam decodes smoothest: the sound played is
// the same, the seam the decoder makes is not. Each seam is then checked as a
// player decodes it; one that still clicks is coded again at a higher
// quality, and a short sample that clicks even so stays plain.

#include "cli/audio.h"
#include "cli/safe_write.h"

#include "sf2/bank.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace veldran::cli {

// Points [start, end) of a waveform.
struct LoopPoints {
    std::uint32_t start = 0, end = 0;
    std::uint32_t length() const { return end - start; }
    bool operator==(const LoopPoints&) const = default;
};

// What a held loop's seam does to the sound once decoded. A seam clicks when
// the step it adds to the original's own step there is larger than the
// original loop's RMS point-to-point change and it costs the held loop more
// than 1 dB of high-frequency-weighted signal to noise (each point's change
// from the one before, the seam's among them, against the same codec error
// with the seam's step an ordinary one).
struct Seam {
    double addedStep = 0; // in 16-bit units
    double loopStep = 0;
    double costDb = 0;
    bool Clicks() const { return addedStep > loopStep && costDb > 1.0; }
};

// One pass of a loop as played, original and decoded, both on the original's
// scale (the encoder's gain taken out of the decoded one), at least 2 points.
Seam MeasureSeam(std::span<const double> original, std::span<const double> decoded);

// For each sample of the bank, the loop modes its instrument zones play it
// with, as bits (1 << mode: 0 unlooped, 1 looped, 3 looped until release),
// and kMovesAddresses where a zone moves its start, loop or end.
std::vector<std::uint8_t> LoopModes(const sf2::Bank& bank);
constexpr std::uint8_t kMovesAddresses = 0x80;

// How the bank plays a waveform's loop.
struct LoopUse {
    LoopPoints loop;
    // Every zone that plays it loops it and no other sample shares its
    // points, so the loop may move within a longer stream.
    bool movable = false;
    // Some zone plays on past the loop after the key is released.
    bool tailPlayed = false;
};

// A waveform to be coded with a looked-after loop.
struct LoopedWaveform {
    std::uint32_t sampleRate = 0;
    bool bits24 = false;
    std::uint32_t points = 0;
    LoopUse use;
    PointProducer produce; // called once for every coding
};

// Where a stream lies in its scratch file.
struct CodedStream {
    std::uint64_t offset = 0;
    std::uint32_t bytes = 0;
    std::uint32_t points = 0; // decoded
};

// Codes `points` as one stream appended to `file`; throws AudioError when
// the encoder fails or makes a length other than what went in.
CodedStream CodeStream(ScratchFile& file, std::uint32_t sampleRate, bool bits24, int quality,
                       const PointProducer& produce);

struct LoopOutcome {
    bool checked = false; // the loop was measured after decoding
    bool plain = false;   // kept plain: no stream, the waveform's own loop
    CodedStream stream;
    LoopPoints loop; // where it lies in the stream
    int quality = 0;
    Seam seam;
};

// Codes the waveform at `quality` or, where its seam clicks, a higher one;
// keeps a short 16-bit one plain when no quality helps. A loop that is too
// short or too long to look after is coded as it is and left unchecked.
LoopOutcome CodeLooped(ScratchFile& file, const LoopedWaveform& waveform, int quality);

// The longest loop that is checked: its points are held while it is coded.
constexpr std::uint32_t kLongestCheckedLoop = 1u << 21;

} // namespace veldran::cli
