#pragma once

// The shape of an Ogg Vorbis stream, as a compressed sample holds it, read
// from its page headers alone (nothing is decoded).

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>

namespace veldran::sf2 {

struct VorbisStream {
    std::uint32_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint64_t points = 0; // decoded length: the last page's granule position
};

// Bytes that are not one Ogg Vorbis stream; the message says why.
class OggError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads up to out.size() bytes at `offset`; returns how many it read.
using ReadAt = std::function<std::size_t(std::uint64_t offset, std::span<std::uint8_t> out)>;

// Walks the pages of `size` bytes: each must be a whole Ogg page, the first
// the start of a logical stream whose first packet is a Vorbis identification
// header, every later page of the same stream (no second stream chained or
// interleaved), and nothing may follow the last page. Page checksums are not
// checked: the decoder does that. Throws OggError.
VorbisStream InspectVorbis(std::uint64_t size, const ReadAt& read);
VorbisStream InspectVorbis(std::span<const std::uint8_t> bytes);

} // namespace veldran::sf2
