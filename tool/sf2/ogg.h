#pragma once

// The shape of an Ogg Vorbis stream, as a compressed sample holds it, read
// from its page headers alone (nothing is decoded).

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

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

// Tidies a stream just made by an encoder (whole and well-formed, as
// InspectVorbis accepts): every page gets the serial number `serial`, and
// the comment header, when it stands alone at the start of the second page
// as libvorbis puts it, loses its vendor string and comments (the encoder's
// name, some 70 bytes of every sample that no player reads).
// Checksums are made anew.
void TidyStream(std::vector<std::uint8_t>& stream, std::uint32_t serial);

// TidyStream a page at a time, for a stream too long to hold: bytes go in as
// the encoder makes them, whole tidied pages come out as soon as they are
// complete. Bytes that never make a whole page come out as they went in.
class StreamTidier {
  public:
    using Sink = std::function<void(std::span<const std::uint8_t>)>;
    StreamTidier(std::uint32_t serial, Sink sink) : m_serial(serial), m_sink(std::move(sink)) {}
    void Put(std::span<const std::uint8_t> bytes);
    void Finish();

  private:
    std::uint32_t m_serial;
    Sink m_sink;
    std::vector<std::uint8_t> m_pending;
    std::size_t m_index = 0;
};

} // namespace veldran::sf2
