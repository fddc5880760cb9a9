/*
 * Walks an Ogg file page by page through a caller-supplied ReadAt, checking each page's framing
 * and that every page belongs to one logical stream. The first page's first packet must be a
 * Vorbis identification header, which supplies the channel count and sample rate. The decoded
 * length is the last granule position that was set. Page bodies are never read past that header:
 * their length is the sum of the lacing values, and the walk jumps over them. The span overload
 * wraps a buffer as a ReadAt, so both entry points share one walker.
 */
#include "sf2/ogg.h"
#include "sf2/little_endian.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace veldran::sf2 {

namespace {

// A page header is 27 fixed bytes: the capture pattern, the version, the flags, an 8-byte granule,
// the serial, the sequence number, the checksum and the segment count. Up to 255 lacing values
// follow, which is why the header buffer holds kPageHeader + 255 bytes.
constexpr std::size_t kPageHeader = 27;
constexpr std::uint8_t kFirstPage = 0x02;
// An all-ones granule marks a page on which no packet ends; such a page leaves points unchanged.
constexpr std::uint64_t kNoGranule = ~std::uint64_t{0};

void ReadExactly(const ReadAt& read, std::uint64_t offset, std::span<std::uint8_t> out,
                 const char* what)
{
    // A short read means the range runs past what the source holds, so it is reported as a cut-off
    // file rather than returning partial data.
    if (read(offset, out) != out.size())
        throw OggError(std::string("cut off in ") + what + " at byte " + std::to_string(offset));
}

} // namespace

VorbisStream InspectVorbis(std::uint64_t size, const ReadAt& read)
{
    VorbisStream stream;
    std::uint64_t pos = 0;
    std::uint32_t serial = 0;
    std::uint64_t pages = 0;
    std::array<std::uint8_t, kPageHeader + 255> header{};
    while (pos < size) {
        const std::string at = " at byte " + std::to_string(pos);
        // The loop keeps pos < size, so size - pos cannot wrap. Comparing what is left, rather
        // than pos + n against size, cannot overflow.
        if (size - pos < kPageHeader)
            throw OggError("cut off in a page header" + at);
        ReadExactly(read, pos, std::span(header).first(kPageHeader), "a page header");
        if (std::memcmp(header.data(), "OggS", 4) != 0)
            throw OggError(pages == 0 ? "not an Ogg file (no 'OggS' at its start)"
                                      : "no Ogg page" + at);
        if (header[4] != 0)
            throw OggError("unknown Ogg version " + std::to_string(header[4]) + at);
        const std::uint8_t flags = header[5];
        const std::uint64_t granule = ReadU64(&header[6]);
        const std::uint32_t pageSerial = ReadU32(&header[14]);
        const std::size_t segments = header[26];
        if (size - pos - kPageHeader < segments)
            throw OggError("cut off in a page header" + at);
        ReadExactly(read, pos + kPageHeader, std::span(header).subspan(kPageHeader, segments),
                    "a page header");
        std::uint64_t body = 0;
        // The body length is the sum of the lacing values. For example, three segments of 255, 255
        // and 10 give a 520-byte body.
        for (std::size_t i = 0; i < segments; ++i)
            body += header[kPageHeader + i];
        const std::uint64_t bodyAt = pos + kPageHeader + segments;
        if (size - bodyAt < body)
            throw OggError("cut off in a page" + at);
        if (pages == 0) {
            if (!(flags & kFirstPage))
                throw OggError("the first page does not start a stream");
            // The Vorbis identification header: type 1, "vorbis", version,
            // channels, rate.
            std::array<std::uint8_t, 16> id{};
            if (body < id.size())
                throw OggError("not a Vorbis stream (its first packet is too short)");
            ReadExactly(read, bodyAt, id, "the first packet");
            // The identification packet holds the type in byte 0, "vorbis" in bytes 1 to 6, the
            // version in bytes 7 to 10, the channels in byte 11 and the rate in bytes 12 to 15.
            if (id[0] != 1 || std::memcmp(&id[1], "vorbis", 6) != 0)
                throw OggError("not a Vorbis stream (its first packet is no Vorbis header)");
            stream.channels = id[11];
            stream.sampleRate = ReadU32(&id[12]);
            serial = pageSerial;
        } else if ((flags & kFirstPage) || pageSerial != serial) {
            throw OggError("more than one stream: a second one starts" + at);
        }
        if (granule != kNoGranule)
            stream.points = granule;
        ++pages;
        // The body was checked to fit, so pos lands at most at size. The loop therefore ends
        // exactly at the last page, and trailing bytes that are too short for a header throw.
        pos = bodyAt + body;
    }
    if (pages == 0)
        throw OggError("empty: no Ogg page");
    return stream;
}

VorbisStream InspectVorbis(std::span<const std::uint8_t> bytes)
{
    return InspectVorbis(bytes.size(), [bytes](std::uint64_t offset, std::span<std::uint8_t> out) {
        if (offset >= bytes.size())
            return std::size_t{0};
        // A read at or past the end returns fewer bytes than asked for, and ReadExactly turns that
        // into an OggError.
        const std::size_t n = std::min<std::uint64_t>(out.size(), bytes.size() - offset);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), n, out.begin());
        return n;
    });
}

} // namespace veldran::sf2
