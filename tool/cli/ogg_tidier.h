#pragma once

// Tidies an Ogg Vorbis stream as the encoder makes it, for a bank's sample:
// every page gets one fixed serial number, so that the same input gives the
// same bank, and the comment header, when it stands alone at the start of the
// second page as libvorbis puts it, loses its vendor string and comments (the
// encoder's name, some 70 bytes of every sample that no player reads).
// Checksums are made anew.

#include "sf2/codec.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace veldran::cli {

// Bytes go in as the encoder makes them; whole tidied pages come out as soon
// as they are complete, so that no stream is held whole. Bytes that never
// make a whole page come out at Finish as they went in.
class StreamTidier {
  public:
    StreamTidier(std::uint32_t serial, sf2::ByteSink sink)
        : m_serial(serial), m_sink(std::move(sink))
    {
    }
    void Put(std::span<const std::uint8_t> bytes);
    void Finish();

  private:
    std::uint32_t m_serial;
    sf2::ByteSink m_sink;
    std::vector<std::uint8_t> m_pending;
    std::size_t m_index = 0;
};

} // namespace veldran::cli
