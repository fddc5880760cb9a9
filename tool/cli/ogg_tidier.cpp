/*
 * Rewrites an Ogg stream page by page as its bytes arrive. Put gathers bytes until a whole page is
 * present, gives each page the tidier's serial number and a recomputed checksum, and passes it to
 * the sink. The second page, which holds the Vorbis comment header, is rebuilt with an empty
 * vendor string and no comments where its layout allows. Bytes that do not yet form a whole page
 * stay pending until more arrive, and Finish passes whatever remains on unchanged.
 */
#include "cli/ogg_tidier.h"

#include "sf2/little_endian.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace veldran::cli {

using sf2::PutU32;
using sf2::ReadU32;

namespace {

constexpr std::size_t kPageHeader = 27;

// The Ogg page checksum: CRC-32 with polynomial 0x04C11DB7, not reflected,
// initial value 0.
std::uint32_t PageCrc(std::span<const std::uint8_t> page)
{
    // Built once on first use. Each entry is its byte shifted into the top of a 32-bit value and
    // divided by the polynomial bit by bit, so the loop below handles one byte per lookup.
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
    // The page is left as it is unless all of these hold: the comment packet ends before the
    // page's last segment; it holds at least its 16 fixed bytes (type byte and "vorbis", vendor
    // length, comment count, framing); it starts with packet type 3; and the page does not
    // continue a packet from the page before.
    if (commentSegments == segments || commentSize < 7 + 4 + 4 + 1 || body[0] != 3 ||
        std::memcmp(body + 1, "vorbis", 6) != 0 || (page[5] & 0x01) != 0)
        return {};
    const std::uint32_t vendor = ReadU32(body + 7);
    // The vendor string must fit inside the packet.
    if (vendor > commentSize - (7 + 4 + 4 + 1))
        return {};
    // An empty vendor string and no comments, then the framing bit.
    std::vector<std::uint8_t> packet(body, body + 7);
    packet.insert(packet.end(), {0, 0, 0, 0, 0, 0, 0, 0, 1});
    std::vector<std::uint8_t> newLacing;
    // In Ogg lacing, each full segment is 255 and a final value under 255 ends the packet, so this
    // 16-byte packet takes the single value 16.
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
    // The rest of the page, from the packet after the comment packet on, is kept as it was.
    out.insert(out.end(), body + commentSize, page.data() + page.size());
    return out;
}

} // namespace

void StreamTidier::Put(std::span<const std::uint8_t> bytes)
{
    m_pending.insert(m_pending.end(), bytes.begin(), bytes.end());
    std::size_t pos = 0;
    while (pos + kPageHeader <= m_pending.size()) {
        const std::uint8_t* page = m_pending.data() + pos;
        // Bytes that do not begin with the page capture pattern stop the parsing and stay pending.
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
        // m_index counts the whole pages passed on so far, so 1 is the stream's second page.
        if (m_index == 1)
            copy = WithoutComments(std::span(page, size));
        if (copy.empty())
            copy.assign(page, page + size);
        PutU32(copy.data() + 14, m_serial);
        // The checksum field is zeroed before the CRC is taken over the whole page, as Ogg defines
        // the checksum.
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

} // namespace veldran::cli
