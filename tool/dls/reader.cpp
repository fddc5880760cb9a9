/*
 * Parses a DLS file's RIFF tree into a File: instruments with their regions and articulations, the
 * wave pool's formats and data positions, INFO text and the pool table. Read wraps the source in
 * Windowed and walks chunks with Children, which bounds every child by its parent. Each Read*
 * function takes one chunk or list and fills its part of the result. Wave links are gathered as
 * PendingLink during the walk and checked only after OrderWaves has put the pool into cue order,
 * because their indices count waves in that order. ReadPoints runs later and on its own, fetching
 * a wave's points from the data position that Read recorded.
 */
#include "dls/dls.h"

#include "sf2/little_endian.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string_view>

namespace veldran::dls {

namespace {

using sf2::FormatError;
using sf2::ReadU16;
using sf2::ReadU32;

// An INFO text longer than this is read only this far: it is a name or a
// note, and a damaged size must not become a large allocation.
constexpr std::uint64_t kInfoTextLimit = 4096;

// Gives a chunk id for error messages. Printable ASCII stays as it is, while a backslash, a quote,
// control bytes and bytes from 0x7f up become \xHH in lowercase hex. For example, 'a' 'b' followed
// by bytes 0x00 and 0xff shows as ab\x00\xff.
std::string ShowId(const sf2::FourCC& id)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char ch : id) {
        const auto c = static_cast<std::uint8_t>(ch);
        if (c >= 0x20 && c < 0x7f && c != '\\' && c != '\'') {
            out += ch;
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Compares the four bytes of id with the first four characters of name, so name must hold at least
// four, as each literal passed in this file does.
bool Is(const sf2::FourCC& id, std::string_view name)
{
    return std::equal(id.begin(), id.end(), name.begin());
}

// The file seen through a window of a few KiB: the records are thousands
// of chunks of a few bytes each, and a read of the file for each (a system
// call through a file source) costs more than the rest of the reading. The
// waves' points stay outside: a wave's chunks come before and after its
// data, which the window skips.
class Windowed : public sf2::ByteSource {
  public:
    // The size is taken once. The window starts empty, so the first small read always loads it.
    explicit Windowed(const sf2::ByteSource& file) : m_file(file), m_size(file.size()) {}
    std::uint64_t size() const override { return m_size; }
    // A read of [offset, offset+n) that lies inside the cached bytes is a copy. Otherwise up to
    // kWindow bytes are reloaded starting at offset. For example, an 8-byte header read at 100
    // with an empty window loads bytes 100 to 8291 (fewer near the end of the file), and the next
    // header read at 108 makes no call to the file.
    void Read(std::uint64_t offset, std::span<std::uint8_t> out) const override
    {
        // A large read, or one past the end (the file's own error), as asked.
        if (out.size() > kWindow || offset + out.size() > m_size) {
            m_file.Read(offset, out);
            return;
        }
        // The window is reloaded when the range starts before it or runs past its end. It then
        // starts exactly at offset, and the range fits, because the check above ensured out.size()
        // ≤ kWindow and offset+out.size() ≤ m_size.
        if (offset < m_at || offset + out.size() > m_at + m_bytes.size()) {
            m_at = offset;
            m_bytes.resize(
                static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, m_size - offset)));
            m_file.Read(offset, m_bytes);
        }
        std::copy_n(m_bytes.begin() + static_cast<std::ptrdiff_t>(offset - m_at), out.size(),
                    out.begin());
    }

  private:
    static constexpr std::size_t kWindow = 8192;
    const sf2::ByteSource& m_file;
    std::uint64_t m_size;
    // These are mutable because Read is const in ByteSource yet still moves the window.
    mutable std::uint64_t m_at = 0;
    mutable std::vector<std::uint8_t> m_bytes;
};

// One chunk as Children found it, already bounded by its parent. For a LIST or RIFF, id is
// replaced by the form type and data and size skip those 4 bytes. Callers therefore compare ids
// the same way for plain chunks and lists, and tell the two apart by list.
struct Chunk {
    sf2::FourCC id{}; // for a LIST, its form type
    bool list = false;
    std::uint64_t offset = 0; // of the header
    std::uint64_t data = 0;   // of the contents (after a LIST's form type)
    std::uint64_t size = 0;   // of the contents

    // Used only in error messages; a list shows as, for example, LIST wave.
    std::string name() const { return (list ? "LIST " : "") + ShowId(id); }
};

// The children of one chunk, each checked to lie within it before it is
// read: no offset taken from the file can reach past its parent.
class Children {
  public:
    // begin and end are absolute file offsets, and owner only names the parent in errors.
    Children(const sf2::ByteSource& file, std::uint64_t begin, std::uint64_t end, std::string owner)
        : m_file(file), m_pos(begin), m_end(end), m_owner(std::move(owner))
    {
    }
    Children(const sf2::ByteSource& file, const Chunk& parent)
        : Children(file, parent.data, parent.data + parent.size, parent.name())
    {
    }

    // Call next only while this is false, because next takes the bytes left as m_end - m_pos.
    bool atEnd() const { return m_pos >= m_end; }

    Chunk next()
    {
        // Reads the 8-byte header at m_pos, checks that the declared size fits in what is left of
        // the parent, and advances past the contents. For a LIST or RIFF it also reads the form
        // type.
        const std::uint64_t left = m_end - m_pos;
        if (left < 8)
            throw FormatError("truncated chunk header: " + std::to_string(left) +
                                  " bytes left in '" + m_owner + "', a header needs 8",
                              m_pos, m_owner);
        std::array<std::uint8_t, 8> header{};
        m_file.Read(m_pos, header);
        Chunk chunk;
        std::copy_n(header.begin(), 4, chunk.id.begin());
        chunk.offset = m_pos;
        chunk.data = m_pos + 8;
        chunk.size = ReadU32(header.data() + 4);
        // left - 8 cannot wrap here, because left ≥ 8 was checked above. With 20 bytes left,
        // contents of up to 12 bytes fit and a declared size of 13 throws.
        if (chunk.size > left - 8)
            throw FormatError("truncated chunk: declares " + std::to_string(chunk.size) +
                                  " bytes, " + std::to_string(left - 8) + " left in '" + m_owner +
                                  "'",
                              chunk.offset, ShowId(chunk.id));
        // The pad byte after an odd chunk; a parent that ends without it
        // loses nothing.
        m_pos = std::min(m_end, chunk.data + chunk.size + (chunk.size & 1));
        if (Is(chunk.id, "LIST") || Is(chunk.id, "RIFF")) {
            // The form type is counted in the declared size, so a list needs at least 4 bytes.
            // After this step, data and size cover only the children.
            if (chunk.size < 4)
                throw FormatError("bad list: holds " + std::to_string(chunk.size) +
                                      " bytes, too few for its type",
                                  chunk.offset, ShowId(chunk.id));
            std::array<std::uint8_t, 4> form{};
            m_file.Read(chunk.data, form);
            std::copy(form.begin(), form.end(), chunk.id.begin());
            chunk.list = true;
            chunk.data += 4;
            chunk.size -= 4;
        }
        return chunk;
    }

  private:
    const sf2::ByteSource& m_file;
    std::uint64_t m_pos;
    std::uint64_t m_end;
    std::string m_owner;
};

// The first `size` bytes of a record chunk, which must hold at least `need`.
std::vector<std::uint8_t> Record(const sf2::ByteSource& file, const Chunk& chunk,
                                 std::uint64_t need, std::uint64_t size)
{
    // need is the least the chunk must declare, and size caps what is read, so a longer record
    // keeps only its known prefix. For rgnh (need 12, size 14), a 12-byte chunk yields 12 bytes
    // and a 20-byte chunk yields 14.
    if (chunk.size < need)
        throw FormatError("short chunk: holds " + std::to_string(chunk.size) + " bytes, needs " +
                              std::to_string(need),
                          chunk.offset, chunk.name());
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min(size, chunk.size)));
    // A zero-byte read is skipped. With need 0, as for INFO text, an empty chunk gives an empty
    // vector.
    if (!bytes.empty())
        file.Read(chunk.data, bytes);
    return bytes;
}

std::vector<InfoItem> ReadInfo(const sf2::ByteSource& file, const Chunk& list)
{
    std::vector<InfoItem> items;
    // Every child becomes one item, in file order, keeping its id.
    for (Children c(file, list); !c.atEnd();) {
        const Chunk chunk = c.next();
        const auto bytes = Record(file, chunk, 0, kInfoTextLimit);
        InfoItem item;
        item.id = chunk.id;
        // The text ends at the first zero byte. Without one, every byte read is kept, at most
        // kInfoTextLimit.
        item.text.assign(bytes.begin(), std::find(bytes.begin(), bytes.end(), 0));
        items.push_back(std::move(item));
    }
    return items;
}

// Returns the text of the first INAM item, or an empty string when there is none.
std::string InfoName(const std::vector<InfoItem>& info)
{
    for (const InfoItem& item : info)
        if (Is(item.id, "INAM"))
            return item.text;
    return {};
}

// The record begins with its own header size, at least 20. Loops start right after that header
// rather than at byte 20, so a longer header is stepped over. Only the first loop is kept, but
// every declared loop must fit.
WaveSample ReadWaveSample(const sf2::ByteSource& file, const Chunk& chunk)
{
    const auto head = Record(file, chunk, 20, 20);
    const std::uint32_t size = ReadU32(head.data());
    WaveSample s;
    s.unityNote = ReadU16(&head[4]);
    s.fineTune = static_cast<std::int16_t>(ReadU16(&head[6]));
    s.gain = static_cast<std::int32_t>(ReadU32(&head[8]));
    s.options = ReadU32(&head[12]);
    s.loops = ReadU32(&head[16]);
    if (size < 20 || size > chunk.size)
        throw FormatError("bad wave sample: its size field says " + std::to_string(size) +
                              " bytes, in a chunk of " + std::to_string(chunk.size),
                          chunk.offset, "wsmp");
    if (s.loops == 0)
        return s;
    // There must be room at least for the first loop's size field after the header.
    if (chunk.size - size < 4)
        throw FormatError("bad wave sample: " + std::to_string(s.loops) +
                              " loops declared, no room for one",
                          chunk.offset, "wsmp");
    std::array<std::uint8_t, 4> sizeField{};
    file.Read(chunk.data + size, sizeField);
    const std::uint32_t loopSize = ReadU32(sizeField.data());
    // The product is taken in 64 bits, so a huge loop count cannot wrap past the check. A 36-byte
    // chunk with a 20-byte header leaves 16 bytes: one 16-byte loop fits and two do not.
    if (loopSize < 16 || std::uint64_t{loopSize} * s.loops > chunk.size - size)
        throw FormatError("bad wave sample: " + std::to_string(s.loops) + " loops of " +
                              std::to_string(loopSize) + " bytes do not fit in " +
                              std::to_string(chunk.size - size),
                          chunk.offset, "wsmp");
    std::array<std::uint8_t, 16> loop{};
    // The loop's first word is its size, already checked as loopSize; the three words after it are
    // kept.
    file.Read(chunk.data + size, loop);
    s.loop = Loop{ReadU32(&loop[4]), ReadU32(&loop[8]), ReadU32(&loop[12])};
    return s;
}

// An art1 block's transform as level 2 writes it (see Connection).
Connection Level2Form(Connection c)
{
    // Copies the low 4 bits of transform into bits 10–13 and 4–7. It then sets bit 14 when source
    // is 1 or 9, and bit 8 when control is. For example, transform 1 with source 1 and control 0
    // becomes 0x0410 | 0x4000 = 0x4410.
    const std::uint16_t t = c.transform & 0xF;
    c.transform = static_cast<std::uint16_t>(t << 10 | t << 4);
    const auto oscillator = [](std::uint16_t s) {
        return s == 1 || s == 9;
    };
    if (oscillator(c.source))
        c.transform |= 0x4000;
    if (oscillator(c.control))
        c.transform |= 0x0100;
    return c;
}

// Appends to out instead of replacing it, so several art chunks in one list, and several lists in
// one region or instrument, add up. The header's size field says where the 12-byte blocks begin.
// count*12 is checked in 64 bits against the bytes after the header before anything is allocated.
void ReadConnections(const sf2::ByteSource& file, const Chunk& chunk, Articulation& out)
{
    const auto head = Record(file, chunk, 8, 8);
    const std::uint32_t size = ReadU32(head.data());
    const std::uint32_t count = ReadU32(&head[4]);
    if (size < 8 || size > chunk.size || std::uint64_t{count} * 12 > chunk.size - size)
        throw FormatError("bad articulation: " + std::to_string(count) +
                              " connection blocks after a header of " + std::to_string(size) +
                              " bytes do not fit in " + std::to_string(chunk.size),
                          chunk.offset, ShowId(chunk.id));
    std::vector<std::uint8_t> blocks(std::size_t{count} * 12);
    if (!blocks.empty())
        file.Read(chunk.data + size, blocks);
    const bool level1 = Is(chunk.id, "art1");
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* b = &blocks[12 * i];
        // Each block is four 16-bit fields followed by a scale read as signed 32-bit. Only art1
        // blocks go through Level2Form, so out holds every connection in the level 2 form.
        Connection c{ReadU16(b), ReadU16(b + 2), ReadU16(b + 4), ReadU16(b + 6),
                     static_cast<std::int32_t>(ReadU32(b + 8))};
        out.push_back(level1 ? Level2Form(c) : c);
    }
}

// A lart or lar2 list: its art1 and art2 chunks, in order, as one list.
Articulation ReadArticulation(const sf2::ByteSource& file, const Chunk& list, bool& art2)
{
    Articulation out;
    for (Children c(file, list); !c.atEnd();) {
        const Chunk chunk = c.next();
        // Nested lists and any other chunks inside the list are skipped.
        if (!chunk.list && (Is(chunk.id, "art1") || Is(chunk.id, "art2"))) {
            // art2 is in-out and is only ever turned on. Across every list of one region or
            // instrument, it records whether any level 2 articulation was seen.
            art2 = art2 || Is(chunk.id, "art2");
            ReadConnections(file, chunk, out);
        }
    }
    // A lar2 list counts as level 2 even when it holds only art1 chunks or none.
    art2 = art2 || Is(list.id, "lar2");
    return out;
}

bool IsArticulation(const Chunk& chunk)
{
    // Both articulation list forms are accepted, and ReadRegion and ReadInstrument send either one
    // to ReadArticulation.
    return chunk.list && (Is(chunk.id, "lart") || Is(chunk.id, "lar2"));
}

// Where a region's wave link must be checked once the pool is known.
struct PendingLink {
    // Holds the wlnk's wave index, which is later checked against dls.waves in cue order.
    std::uint32_t index;
    // Holds the offset of the wlnk chunk's header, used for the error message.
    std::uint64_t offset;
};

// Reads one rgn or rgn2 list. rgnh and wlnk are required and wsmp is optional. All articulation
// lists are merged into one, in file order. When rgnh or wlnk appears more than once, the last
// one's fields win, but every wlnk adds a pending link.
Region ReadRegion(const sf2::ByteSource& file, const Chunk& list, std::vector<PendingLink>& links)
{
    Region r;
    r.level2 = Is(list.id, "rgn2");
    bool header = false, linked = false;
    for (Children c(file, list); !c.atEnd();) {
        const Chunk chunk = c.next();
        if (IsArticulation(chunk)) {
            Articulation more = ReadArticulation(file, chunk, r.art2);
            // articulation stays without a value when the region has no articulation list. That
            // keeps it distinct from a list holding no connections.
            if (!r.articulation)
                r.articulation.emplace();
            r.articulation->insert(r.articulation->end(), more.begin(), more.end());
        } else if (chunk.list) {
            continue;
        } else if (Is(chunk.id, "rgnh")) {
            const auto b = Record(file, chunk, 12, 14);
            r.keyLo = ReadU16(&b[0]);
            r.keyHi = ReadU16(&b[2]);
            r.velLo = ReadU16(&b[4]);
            r.velHi = ReadU16(&b[6]);
            r.options = ReadU16(&b[8]);
            r.keyGroup = ReadU16(&b[10]);
            // A 12-byte rgnh leaves layer at Region's default.
            if (b.size() >= 14)
                r.layer = ReadU16(&b[12]);
            header = true;
        } else if (Is(chunk.id, "wsmp")) {
            r.sample = ReadWaveSample(file, chunk);
        } else if (Is(chunk.id, "wlnk")) {
            const auto b = Record(file, chunk, 12, 12);
            r.link = {ReadU16(&b[0]), ReadU16(&b[2]), ReadU32(&b[4]), ReadU32(&b[8])};
            // The index cannot be checked yet. The pool may come after lins, and indices count
            // waves in pool-table order, which is known only after OrderWaves.
            links.push_back({r.link.tableIndex, chunk.offset});
            linked = true;
        }
    }
    // When both chunks are missing, the message names the header.
    if (!header || !linked)
        throw FormatError(std::string("missing chunk: a region without its ") +
                              (header ? "wave link 'wlnk'" : "header 'rgnh'"),
                          list.offset, list.name());
    return r;
}

// Reads one ins list. insh is required, and regions come from rgn and rgn2 lists inside lrgn, in
// file order. Other lists and chunks are skipped. declaredRegions is stored as read and is never
// compared with the regions found.
Instrument ReadInstrument(const sf2::ByteSource& file, const Chunk& list,
                          std::vector<PendingLink>& links)
{
    Instrument ins;
    bool header = false;
    for (Children c(file, list); !c.atEnd();) {
        const Chunk chunk = c.next();
        if (IsArticulation(chunk)) {
            Articulation more = ReadArticulation(file, chunk, ins.art2);
            if (!ins.articulation)
                ins.articulation.emplace();
            ins.articulation->insert(ins.articulation->end(), more.begin(), more.end());
        } else if (chunk.list && Is(chunk.id, "lrgn")) {
            for (Children r(file, chunk); !r.atEnd();) {
                const Chunk region = r.next();
                if (region.list && (Is(region.id, "rgn ") || Is(region.id, "rgn2")))
                    ins.regions.push_back(ReadRegion(file, region, links));
            }
        } else if (chunk.list && Is(chunk.id, "INFO")) {
            ins.info = ReadInfo(file, chunk);
            // name stays empty when the INFO list has no INAM.
            ins.name = InfoName(ins.info);
        } else if (!chunk.list && Is(chunk.id, "insh")) {
            const auto b = Record(file, chunk, 12, 12);
            ins.declaredRegions = ReadU32(&b[0]);
            ins.bank = ReadU32(&b[4]);
            ins.program = ReadU32(&b[8]);
            header = true;
        }
    }
    if (!header)
        throw FormatError("missing chunk: an instrument without its header 'insh'", list.offset,
                          list.name());
    return ins;
}

// Requires the 16 bytes every format record has and reads up to 40, the extensible form's length.
// Bytes 8–11 are not kept. For the extensible tag, the tag from the sub-format replaces the
// format, so Playable and ReadPoints see the underlying format.
void ReadFormat(const sf2::ByteSource& file, const Chunk& chunk, Wave& w)
{
    const auto b = Record(file, chunk, 16, 40);
    w.format = ReadU16(&b[0]);
    w.channels = ReadU16(&b[2]);
    w.sampleRate = ReadU32(&b[4]);
    w.blockAlign = ReadU16(&b[12]);
    w.bits = ReadU16(&b[14]);
    if (w.format == kFormatExtensible && b.size() >= 40)
        w.format = ReadU16(&b[24]); // the sub-format GUID's first field
    // A zero channel count, frame size or rate throws here instead of reaching later code as part
    // of a wave.
    if (w.channels == 0 || w.blockAlign == 0 || w.sampleRate == 0)
        throw FormatError("bad wave format: " + std::to_string(w.channels) + " channels, " +
                              std::to_string(w.blockAlign) + "-byte frames at " +
                              std::to_string(w.sampleRate) + " Hz",
                          chunk.offset, "fmt ");
}

// poolOffset is the distance from the start of the pool's children (just after the wvpl form type)
// to this wave's list header, so the first wave has 0; OrderWaves matches cues against it. Only
// the data chunk's position and size are recorded, never its points. fmt and data are required,
// while INFO and wsmp are optional.
Wave ReadWave(const sf2::ByteSource& file, const Chunk& list, std::uint64_t poolStart)
{
    Wave w;
    w.poolOffset = list.offset - poolStart;
    bool format = false, data = false;
    for (Children c(file, list); !c.atEnd();) {
        const Chunk chunk = c.next();
        if (chunk.list) {
            if (Is(chunk.id, "INFO")) {
                w.info = ReadInfo(file, chunk);
                w.name = InfoName(w.info);
            }
        } else if (Is(chunk.id, "fmt ")) {
            ReadFormat(file, chunk, w);
            format = true;
        } else if (Is(chunk.id, "data")) {
            w.dataOffset = chunk.data;
            w.dataSize = chunk.size;
            data = true;
        } else if (Is(chunk.id, "wsmp")) {
            w.sample = ReadWaveSample(file, chunk);
        }
    }
    if (!format || !data)
        throw FormatError(std::string("missing chunk: a wave without its ") +
                              (format ? "'data'" : "format 'fmt '"),
                          list.offset, list.name());
    return w;
}

// Same layout as an articulation chunk: a header size, a count, then count 4-byte cues after the
// header. The count is checked in 64 bits against the bytes after the header before anything is
// allocated.
std::vector<std::uint32_t> ReadPoolTable(const sf2::ByteSource& file, const Chunk& chunk)
{
    const auto head = Record(file, chunk, 8, 8);
    const std::uint32_t size = ReadU32(head.data());
    const std::uint32_t count = ReadU32(&head[4]);
    if (size < 8 || size > chunk.size || std::uint64_t{count} * 4 > chunk.size - size)
        throw FormatError("bad pool table: " + std::to_string(count) + " cues after a header of " +
                              std::to_string(size) + " bytes do not fit in " +
                              std::to_string(chunk.size),
                          chunk.offset, "ptbl");
    std::vector<std::uint8_t> bytes(std::size_t{count} * 4);
    if (!bytes.empty())
        file.Read(chunk.data + size, bytes);
    std::vector<std::uint32_t> cues(count);
    for (std::size_t i = 0; i < count; ++i)
        cues[i] = ReadU32(&bytes[4 * i]);
    return cues;
}

// The waves in pool-table order: each cue must name the start of a wave.
// A file without a table plays its waves in pool order.
void OrderWaves(File& dls, std::vector<Wave> pool, std::uint64_t ptblOffset)
{
    // A real ptbl cannot lie at offset 0, where the RIFF header sits, so 0 can mean that there is
    // no table.
    if (ptblOffset == 0) {
        dls.waves = std::move(pool);
        return;
    }
    // Each cue adds one wave, so dls.waves holds one entry per cue, in cue order. A wave that no
    // cue names is left out, and one named twice appears twice.
    for (std::size_t i = 0; i < dls.cues.size(); ++i) {
        // The binary search needs pool sorted by poolOffset, as waves read in file order from one
        // wvpl are.
        const auto at = std::lower_bound(
            pool.begin(), pool.end(), dls.cues[i],
            [](const Wave& w, std::uint32_t offset) { return w.poolOffset < offset; });
        if (at == pool.end() || at->poolOffset != dls.cues[i])
            throw FormatError("bad pool table: cue " + std::to_string(i) + " points at byte " +
                                  std::to_string(dls.cues[i]) +
                                  " of the wave pool, where no wave starts",
                              ptblOffset, "ptbl");
        dls.waves.push_back(*at);
    }
}

// Reads the top level; returns the offset of ptbl (0: none).
std::uint64_t ReadTopLevel(const sf2::ByteSource& file, const Chunk& riff, File& dls,
                           std::vector<Wave>& pool, std::vector<PendingLink>& links)
{
    // Lists other than lins, wvpl and INFO are skipped, and lins and wvpl are required. A second
    // colh, vers, ptbl or INFO replaces the earlier values, while a second lins or wvpl adds to
    // them.
    std::uint64_t ptbl = 0;
    bool instruments = false, waves = false;
    for (Children c(file, riff); !c.atEnd();) {
        const Chunk chunk = c.next();
        if (chunk.list && Is(chunk.id, "lins")) {
            instruments = true;
            for (Children i(file, chunk); !i.atEnd();) {
                const Chunk ins = i.next();
                if (ins.list && Is(ins.id, "ins "))
                    dls.instruments.push_back(ReadInstrument(file, ins, links));
            }
        } else if (chunk.list && Is(chunk.id, "wvpl")) {
            waves = true;
            for (Children w(file, chunk); !w.atEnd();) {
                const Chunk wave = w.next();
                if (wave.list && Is(wave.id, "wave"))
                    pool.push_back(ReadWave(file, wave, chunk.data));
            }
        } else if (chunk.list && Is(chunk.id, "INFO")) {
            dls.info = ReadInfo(file, chunk);
        } else if (chunk.list) {
            continue;
        } else if (Is(chunk.id, "colh")) {
            // The declared count is stored and is not checked against the instruments read.
            dls.declaredInstruments = ReadU32(Record(file, chunk, 4, 4).data());
        } else if (Is(chunk.id, "vers")) {
            const auto b = Record(file, chunk, 8, 8);
            dls.version.emplace(ReadU32(&b[0]), ReadU32(&b[4]));
        } else if (Is(chunk.id, "ptbl")) {
            dls.cues = ReadPoolTable(file, chunk);
            ptbl = chunk.offset;
        }
    }
    if (!instruments || !waves)
        throw FormatError(std::string("missing chunk: the file has no ") +
                              (instruments ? "wave pool 'LIST wvpl'" : "instruments 'LIST lins'"),
                          riff.offset, "RIFF");
    return ptbl;
}

void Level2(File& dls)
{
    // ORs into dls.level2, so the file counts as level 2 when any instrument has level 2
    // articulation, or any region is an rgn2 list or has level 2 articulation.
    for (const Instrument& ins : dls.instruments) {
        dls.level2 = dls.level2 || ins.art2;
        for (const Region& r : ins.regions)
            dls.level2 = dls.level2 || r.level2 || r.art2;
    }
}

} // namespace

bool Wave::Playable() const
{
    // Float needs 32-bit points, and PCM needs 8 to 32 bits in whole bytes. In both cases a frame
    // must be exactly one point per channel: stereo 24-bit PCM needs blockAlign 6, and stereo
    // float needs 8.
    if (format == kFormatFloat)
        return bits == 32 && blockAlign == 4 * channels;
    return format == kFormatPcm && bits >= 8 && bits <= 32 && bits % 8 == 0 &&
           blockAlign == channels * (bits / 8);
}

bool Deep(const Wave& wave)
{
    // For a playable wave, this is true exactly when ReadPoints yields values on a 24-bit scale
    // (wider than 16 bits, or float). 8- and 16-bit waves come out on a 16-bit scale.
    return wave.bits > 16 || wave.format == kFormatFloat;
}

File Read(const sf2::ByteSource& file)
{
    // Checks the 12-byte RIFF header for the DLS form, then reads only the first top-level chunk;
    // bytes after it are never read. Every error throws FormatError with the offset and chunk name
    // where it was found.
    const Windowed source(file);
    if (source.size() < 12)
        throw FormatError("not a DLS file: " + std::to_string(source.size()) + " bytes", 0, "");
    std::array<std::uint8_t, 12> head{};
    source.Read(0, head);
    sf2::FourCC riffId{}, form{};
    std::copy_n(head.begin(), 4, riffId.begin());
    std::copy_n(head.begin() + 8, 4, form.begin());
    if (!Is(riffId, "RIFF") || !Is(form, "DLS "))
        throw FormatError("not a DLS file: it begins '" + ShowId(riffId) + "', form '" +
                              ShowId(form) + "'",
                          0, "");
    Children top(source, 0, source.size(), "file");
    // Throws "truncated chunk" here when the RIFF size runs past the end of the file, before any
    // record is read.
    const Chunk riff = top.next();
    File dls;
    std::vector<Wave> pool;
    std::vector<PendingLink> links;
    const std::uint64_t ptbl = ReadTopLevel(source, riff, dls, pool, links);
    OrderWaves(dls, std::move(pool), ptbl);
    // This check comes after OrderWaves because a link's index counts waves in dls.waves order.
    // With a ptbl of 2 cues, index 2 throws even if the pool holds 3 waves.
    for (const PendingLink& link : links)
        if (link.index >= dls.waves.size())
            throw FormatError("bad wave link: wave " + std::to_string(link.index) + " of " +
                                  std::to_string(dls.waves.size()) + " in the pool",
                              link.offset, "wlnk");
    // Runs last, since it looks only at flags set while the instruments were read.
    Level2(dls);
    return dls;
}

// Hands one channel's points from frames [first, end) to sink in slices of up to 16384 frames,
// refilling one buffer for each call. end is clamped to the wave's frame count, so when first ≥
// end, sink is never called. This reads from the source given, not from Read's window.
void ReadPoints(const sf2::ByteSource& source, const Wave& wave, std::uint16_t channel,
                std::uint64_t first, std::uint64_t end, const PointSink& sink)
{
    constexpr std::uint64_t kSliceFrames = 16384;
    const unsigned bytes = wave.bits / 8;
    end = std::min(end, wave.frames());
    std::vector<std::uint8_t> raw;
    std::vector<std::int32_t> points;
    for (std::uint64_t at = first; at < end;) {
        const std::uint64_t n = std::min(kSliceFrames, end - at);
        // Each slice is one read of n*blockAlign bytes. The channel's point sits channel*bytes
        // into each frame.
        raw.resize(static_cast<std::size_t>(n * wave.blockAlign));
        source.Read(wave.dataOffset + at * wave.blockAlign, raw);
        points.resize(static_cast<std::size_t>(n));
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t* p = &raw[i * wave.blockAlign + std::size_t{channel} * bytes];
            std::int32_t v = 0;
            if (wave.format == kFormatFloat) {
                float f = 0;
                const std::uint32_t u = ReadU32(p);
                static_assert(sizeof f == sizeof u);
                std::memcpy(&f, &u, sizeof f);
                // NaN and infinities become 0, and other values are clamped to [-1, 1] and scaled
                // by 8388607. So 1.0 gives 8388607 and -1.0 gives -8388607.
                v = static_cast<std::int32_t>(
                    std::lround(std::clamp(std::isfinite(f) ? f : 0.0f, -1.0f, 1.0f) * 8388607.0));
            } else if (bytes == 1) {
                // 8-bit points are unsigned around 128: byte 0 gives -32768, 128 gives 0, and 255
                // gives 32512.
                v = (p[0] - 128) * 256;
            } else if (bytes == 2) {
                v = static_cast<std::int16_t>(ReadU16(p));
            } else {
                // The top 24 bits, sign-extended.
                const std::uint8_t* top = p + bytes - 3;
                // The three bytes fill the top of a 32-bit word, and the shift right by 8
                // sign-extends. For 24-bit bytes 00 00 80 this gives 0x80000000 shifted to
                // -8388608. A 32-bit point loses its lowest byte.
                v = static_cast<std::int32_t>(static_cast<std::uint32_t>(top[0]) << 8 |
                                              static_cast<std::uint32_t>(top[1]) << 16 |
                                              static_cast<std::uint32_t>(top[2]) << 24) >>
                    8;
            }
            points[i] = v;
        }
        sink(points);
        at += n;
    }
}

} // namespace veldran::dls
