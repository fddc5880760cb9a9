#pragma once

// The -pN rule: every sample must stay playable N halftones above the highest
// key that plays it without its playback rate passing kPitchCeilingHz.
//
// The playback rate at key k of a sample with rate r is
//     r * 2^((scaleTuning * (k - R) + 100 * coarseTune + fineTune + pitchCorrection) / 1200)
// where R is the instrument zone's overridingRootKey when set, else the
// sample's original key. The generators are taken as a player combines them:
// an instrument zone's own value, else its instrument's global zone's, else the
// default; plus the preset layer's own value, else its preset's global
// layer's, else 0. Key ranges intersect (instrument zone with preset layer,
// each falling back to its global zone); a zone with a fixed keynum plays at
// that key whatever is pressed. Every preset layer that reaches an instrument
// counts; an instrument no preset uses counts as if one layer without
// generators played it, so that it is ready when one is added. Modulators,
// LFOs and envelopes are left out: they bend pitch by amounts that the bank
// does not bound, and the headroom N is there to absorb them. Samples that no
// zone plays, unpitched samples (original key 255 with no overridingRootKey)
// and ROM samples are left alone.

#include "sf2/bank.h"
#include "text/conversion.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace veldran::cli {

// Four times 44 100 Hz: the highest playback rate of classic SoundFont
// hardware.
inline constexpr double kPitchCeilingHz = 4 * 44100.0;

// For each sample of `bank` (terminal record excluded), the highest pitch
// shift in cents at which any zone may play it, N halftones included; nothing
// for samples the rule leaves alone.
std::vector<std::optional<double>> HighestPitchShifts(const sf2::Bank& bank, int halftones);

// The highest whole rate at which a shift of `cents` stays at or under the
// ceiling.
std::uint32_t HighestRateUnderCeiling(double cents);

// Resamples a stream of points piece by piece with libsamplerate's best
// converter, so that a waveform of any length needs a few hundred KiB: the
// output comes out in pieces too, rounded and clipped to the input's depth.
// Throws std::runtime_error on a converter failure.
class Resampler {
  public:
    using PointSink = std::function<void(std::span<const std::int32_t>)>;

    Resampler(std::uint32_t fromRate, std::uint32_t toRate, bool bits24);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // 16-bit or 24-bit values, sign-extended; Finish after the last of them.
    void Put(std::span<const std::int32_t> points, const PointSink& out);
    void Finish(const PointSink& out);
    std::uint64_t produced() const { return m_produced; }
    double ratio() const { return m_ratio; }

  private:
    void Run(std::span<const std::int32_t> points, bool last, const PointSink& out);

    void* m_state = nullptr; // libsamplerate's SRC_STATE
    double m_ratio;
    float m_scale;
    std::int32_t m_max;
    std::vector<float> m_in, m_out;
    std::vector<std::int32_t> m_points;
    std::uint64_t m_produced = 0;
};

// A loop (relative to the first point) scaled by `ratio`, within `length`.
std::pair<std::uint32_t, std::uint32_t> ScaledLoop(std::pair<std::uint32_t, std::uint32_t> loop,
                                                   double ratio, std::uint64_t length);

// The rates the rule gives each waveform of the text (nothing: keep its own),
// from the rates of their files; both samples of a stereo pair get the lower
// of their two.
std::vector<std::optional<std::uint32_t>>
PlannedRates(const text::ParsedText& parsed, const std::vector<text::WaveformShape>& shapes,
             int halftones);

} // namespace veldran::cli
