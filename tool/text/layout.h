#pragma once

// What the reader learns about the sample data's layout, for Assemble.

#include "text/conversion.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace veldran::text {

// Zero points that follow each sample unless the text says otherwise: the
// number the format asks for.
constexpr std::uint32_t kFormatZeroPoints = 46;

struct SampleLayout {
    std::optional<std::size_t> waveform;   // index into ParsedText::waveforms: the sample's points
    std::optional<std::uint32_t> position; // where its points go among the others (1 = first)
    std::uint32_t start = 0, end = 0;      // without a waveform: fixed positions (ROM, shared data)
    std::optional<std::size_t> sameAs; // without a waveform: placed as this sample (ShareWaveform)
    std::optional<std::size_t> after;  // waveform of what follows the sample's points
    std::uint32_t zeroPointsAfter = kFormatZeroPoints; // else: this many zero points follow
    bool ownZeroPoints = false;                        // the sample's section set them
    std::optional<std::uint32_t> zeroBytesAfter;       // zeros counted in bytes instead
    // The text's Rate beside a File: the bank's rate in place of the file's,
    // for a rate no audio file can hold (0, or past what libsndfile takes).
    std::optional<std::uint32_t> rate;
    std::int64_t loopStart = 0, loopEnd = 0; // relative to the sample's first point
    bool checkLoop = true;
    std::size_t line = 0;     // the section header
    std::size_t loopLine = 0; // where the loop is set (the header when it is not)
};

} // namespace veldran::text

struct veldran::text::ParsedText::Layout {
    std::vector<SampleLayout> samples; // one per sample header, terminal excluded
    std::optional<std::size_t> before; // waveform of points before the first sample
    std::uint32_t zeroPointsBefore = 0;
    std::optional<std::uint32_t> zeroBytesBefore;       // in place of zeroPointsBefore
    bool unpadded = false;                              // no pad byte after odd sample data
    bool namedSf3 = false;                              // the bank is written as bank.sf3
    bool depth24 = false;                               // sm24 even when no audio is 24-bit
    std::optional<std::vector<std::uint8_t>> sm24Extra; // sm24 bytes past the last point
    bool hasVersion = false;                            // the text's [Info] gives Version
};
