#include "sf2/ogg.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace veldran::sf2 {

namespace {

constexpr std::size_t kPageHeader = 27;
constexpr std::uint8_t kFirstPage = 0x02;
constexpr std::uint64_t kNoGranule = ~std::uint64_t{0};

std::uint32_t U32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t U64(const std::uint8_t* p)
{
    return U32(p) | (static_cast<std::uint64_t>(U32(p + 4)) << 32);
}

void ReadExactly(const ReadAt& read, std::uint64_t offset, std::span<std::uint8_t> out,
                 const char* what)
{
    if (read(offset, out) != out.size())
        throw OggError(std::string("cut off in ") + what + " at byte " + std::to_string(offset));
}

// The Ogg page checksum: CRC-32 with polynomial 0x04C11DB7, not reflected,
// initial value 0.
std::uint32_t PageCrc(std::span<const std::uint8_t> page)
{
    static const auto kTable = [] {
        std::array<std::uint32_t, 256> table{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t r = i << 24;
            for (int bit = 0; bit < 8; ++bit)
                r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            table[i] = r;
        }
        return table;
    }();
    std::uint32_t crc = 0;
    for (std::uint8_t b : page)
        crc = (crc << 8) ^ kTable[((crc >> 24) ^ b) & 0xFF];
    return crc;
}

void PutU32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

} // namespace

namespace {

// The second page with its comment packet emptied, or nothing when the page
// is not laid out as expected. `page` is the whole page.
std::vector<std::uint8_t> WithoutComments(std::span<const std::uint8_t> page)
{
    const std::size_t segments = page[26];
    const std::uint8_t* lacing = page.data() + kPageHeader;
    const std::uint8_t* body = lacing + segments;
    // The comment packet: the segments up to the first one under 255.
    std::size_t commentSegments = 0, commentSize = 0;
    while (commentSegments < segments) {
        commentSize += lacing[commentSegments];
        if (lacing[commentSegments++] < 255)
            break;
    }
    if (commentSegments == segments || commentSize < 7 + 4 + 4 + 1 || body[0] != 3 ||
        std::memcmp(body + 1, "vorbis", 6) != 0 || (page[5] & 0x01) != 0)
        return {};
    const std::uint32_t vendor = U32(body + 7);
    if (vendor > commentSize - (7 + 4 + 4 + 1))
        return {};
    // An empty vendor string and no comments, then the framing bit.
    std::vector<std::uint8_t> packet(body, body + 7);
    packet.insert(packet.end(), {0, 0, 0, 0, 0, 0, 0, 0, 1});
    std::vector<std::uint8_t> newLacing;
    for (std::size_t left = packet.size();; left -= 255) {
        newLacing.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(left, 255)));
        if (left < 255)
            break;
    }
    newLacing.insert(newLacing.end(), lacing + commentSegments, lacing + segments);
    std::vector<std::uint8_t> out(page.begin(), page.begin() + kPageHeader);
    out[26] = static_cast<std::uint8_t>(newLacing.size());
    out.insert(out.end(), newLacing.begin(), newLacing.end());
    out.insert(out.end(), packet.begin(), packet.end());
    out.insert(out.end(), body + commentSize, page.data() + page.size());
    return out;
}

} // namespace

void TidyStream(std::vector<std::uint8_t>& stream, std::uint32_t serial)
{
    std::vector<std::uint8_t> out;
    out.reserve(stream.size());
    std::size_t pos = 0;
    for (std::size_t index = 0; pos + kPageHeader <= stream.size(); ++index) {
        const std::uint8_t* page = stream.data() + pos;
        const std::size_t segments = page[26];
        if (pos + kPageHeader + segments > stream.size())
            break;
        std::size_t size = kPageHeader + segments;
        for (std::size_t i = 0; i < segments; ++i)
            size += page[kPageHeader + i];
        if (pos + size > stream.size())
            break;
        std::vector<std::uint8_t> copy;
        if (index == 1)
            copy = WithoutComments(std::span(page, size));
        if (copy.empty())
            copy.assign(page, page + size);
        PutU32(copy.data() + 14, serial);
        PutU32(copy.data() + 22, 0);
        PutU32(copy.data() + 22, PageCrc(copy));
        out.insert(out.end(), copy.begin(), copy.end());
        pos += size;
    }
    if (pos != stream.size())
        return; // not whole pages: left as it was
    stream = std::move(out);
}

void StreamTidier::Put(std::span<const std::uint8_t> bytes)
{
    m_pending.insert(m_pending.end(), bytes.begin(), bytes.end());
    std::size_t pos = 0;
    while (pos + kPageHeader <= m_pending.size()) {
        const std::uint8_t* page = m_pending.data() + pos;
        if (std::memcmp(page, "OggS", 4) != 0)
            break;
        const std::size_t segments = page[26];
        if (pos + kPageHeader + segments > m_pending.size())
            break;
        std::size_t size = kPageHeader + segments;
        for (std::size_t i = 0; i < segments; ++i)
            size += page[kPageHeader + i];
        if (pos + size > m_pending.size())
            break;
        std::vector<std::uint8_t> copy;
        if (m_index == 1)
            copy = WithoutComments(std::span(page, size));
        if (copy.empty())
            copy.assign(page, page + size);
        PutU32(copy.data() + 14, m_serial);
        PutU32(copy.data() + 22, 0);
        PutU32(copy.data() + 22, PageCrc(copy));
        m_sink(copy);
        ++m_index;
        pos += size;
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(pos));
}

void StreamTidier::Finish()
{
    if (!m_pending.empty())
        m_sink(m_pending);
    m_pending.clear();
}

VorbisStream InspectVorbis(std::uint64_t size, const ReadAt& read)
{
    VorbisStream stream;
    std::uint64_t pos = 0;
    std::uint32_t serial = 0;
    std::uint64_t pages = 0;
    std::array<std::uint8_t, kPageHeader + 255> header{};
    while (pos < size) {
        const std::string at = " at byte " + std::to_string(pos);
        if (size - pos < kPageHeader)
            throw OggError("cut off in a page header" + at);
        ReadExactly(read, pos, std::span(header).first(kPageHeader), "a page header");
        if (std::memcmp(header.data(), "OggS", 4) != 0)
            throw OggError(pages == 0 ? "not an Ogg file (no 'OggS' at its start)"
                                      : "no Ogg page" + at);
        if (header[4] != 0)
            throw OggError("unknown Ogg version " + std::to_string(header[4]) + at);
        const std::uint8_t flags = header[5];
        const std::uint64_t granule = U64(&header[6]);
        const std::uint32_t pageSerial = U32(&header[14]);
        const std::size_t segments = header[26];
        if (size - pos - kPageHeader < segments)
            throw OggError("cut off in a page header" + at);
        ReadExactly(read, pos + kPageHeader, std::span(header).subspan(kPageHeader, segments),
                    "a page header");
        std::uint64_t body = 0;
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
            if (id[0] != 1 || std::memcmp(&id[1], "vorbis", 6) != 0)
                throw OggError("not a Vorbis stream (its first packet is no Vorbis header)");
            stream.channels = id[11];
            stream.sampleRate = U32(&id[12]);
            serial = pageSerial;
        } else if ((flags & kFirstPage) || pageSerial != serial) {
            throw OggError("more than one stream: a second one starts" + at);
        }
        if (granule != kNoGranule)
            stream.points = granule;
        ++pages;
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
        const std::size_t n = std::min<std::uint64_t>(out.size(), bytes.size() - offset);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), n, out.begin());
        return n;
    });
}

} // namespace veldran::sf2
