/*
 * Builds DLS bytes for tests from plain descriptions. Put16, Put32 and PutId write little-endian
 * fields, and Chunk and List wrap them with headers and pad bytes. RegionList, InstrumentList and
 * WaveList build the nested lists, and MakeDls joins everything into one RIFF file with a pool
 * table. Its cues are each wave list's distance from the start of the pool's children, the measure
 * the reader compares them with. Regions are always rgn2 lists and waves always have one channel,
 * so a file with any region reads as level 2.
 */
#pragma once

// Small DLS files made in the tests, chunk by chunk, so that each test shows
// the bytes it reads and can damage any of them.

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veldran::dls::testing {

using Bytes = std::vector<std::uint8_t>;

// Only the low 16 bits of v are written, low byte first.
inline void Put16(Bytes& b, unsigned v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void Put32(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// id must hold at least 4 characters, and only the first 4 are written.
inline void PutId(Bytes& b, std::string_view id)
{
    b.insert(b.end(), id.begin(), id.begin() + 4);
}

// Odd contents get one zero pad byte that the size field leaves out, as the reader's Children
// expects. For example, a 13-byte INAM text makes a 22-byte chunk: an 8-byte header, 13 bytes of
// text and 1 pad byte.
inline Bytes Chunk(std::string_view id, const Bytes& data)
{
    Bytes b;
    PutId(b, id);
    Put32(b, static_cast<std::uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    if (data.size() % 2)
        b.push_back(0);
    return b;
}

// The form type counts in the size. id is LIST unless given; MakeDls passes RIFF.
inline Bytes List(std::string_view type, const std::vector<Bytes>& children,
                  std::string_view id = "LIST")
{
    Bytes data;
    PutId(data, type);
    for (const Bytes& c : children)
        data.insert(data.end(), c.begin(), c.end());
    return Chunk(id, data);
}

// The name is written with its closing zero byte, which the reader stops at.
inline Bytes Info(std::string_view name)
{
    Bytes text(name.begin(), name.end());
    text.push_back(0);
    return List("INFO", {Chunk("INAM", text)});
}

struct TestLoop {
    std::uint32_t type = 0, start = 0, length = 0;
};

// Writes a 20-byte header with options 0, then at most one 16-byte loop. fineTune is stored as its
// 16-bit two's complement.
inline Bytes Wsmp(unsigned unity, int fineTune, std::int32_t gain,
                  std::optional<TestLoop> loop = std::nullopt)
{
    Bytes b;
    Put32(b, 20);
    Put16(b, unity);
    Put16(b, static_cast<std::uint16_t>(fineTune));
    Put32(b, static_cast<std::uint32_t>(gain));
    Put32(b, 0);
    Put32(b, loop ? 1 : 0);
    if (loop) {
        Put32(b, 16);
        Put32(b, loop->type);
        Put32(b, loop->start);
        Put32(b, loop->length);
    }
    return Chunk("wsmp", b);
}

struct Block {
    std::uint16_t source = 0, control = 0, destination = 0, transform = 0;
    std::int32_t scale = 0;
};

// Makes one articulation list with one chunk: lar2 and art2 by default, lart and art1 when level2
// is false. The header is 8 bytes, so blocks start at byte 8, where the reader looks.
inline Bytes Art(const std::vector<Block>& blocks, bool level2 = true)
{
    Bytes b;
    Put32(b, 8);
    Put32(b, static_cast<std::uint32_t>(blocks.size()));
    for (const Block& c : blocks) {
        Put16(b, c.source);
        Put16(b, c.control);
        Put16(b, c.destination);
        Put16(b, c.transform);
        Put32(b, static_cast<std::uint32_t>(c.scale));
    }
    return List(level2 ? "lar2" : "lart", {Chunk(level2 ? "art2" : "art1", b)});
}

struct TestRegion {
    unsigned keyLo = 0, keyHi = 127, velLo = 0, velHi = 127, keyGroup = 0;
    std::uint32_t wave = 0;
    std::optional<Bytes> wsmp;
    std::optional<std::vector<Block>> art;
    std::uint16_t linkOptions = 0;
    std::uint32_t channel = 1;
};

// A region over keys [lo, hi] playing pool wave `wave`.
inline TestRegion Keys(unsigned lo, unsigned hi, std::uint32_t wave = 0)
{
    TestRegion r;
    r.keyLo = lo;
    r.keyHi = hi;
    r.wave = wave;
    return r;
}

// rgnh is 12 bytes, with options 0 and no layer field. wlnk holds linkOptions, a zero, channel and
// the wave index. Children follow the order rgnh, wsmp, wlnk, articulation.
inline Bytes RegionList(const TestRegion& r)
{
    Bytes h;
    for (unsigned v : {r.keyLo, r.keyHi, r.velLo, r.velHi, 0u, r.keyGroup})
        Put16(h, v);
    Bytes link;
    Put16(link, r.linkOptions);
    Put16(link, 0);
    Put32(link, r.channel);
    Put32(link, r.wave);
    std::vector<Bytes> children{Chunk("rgnh", h)};
    if (r.wsmp)
        children.push_back(*r.wsmp);
    children.push_back(Chunk("wlnk", link));
    if (r.art)
        children.push_back(Art(*r.art));
    return List("rgn2", children);
}

struct TestInstrument {
    std::string name;
    std::uint32_t bank = 0, program = 0;
    std::vector<TestRegion> regions;
    std::optional<std::vector<Block>> art; // instrument-wide
    bool level1Art = false;
};

inline TestInstrument Ins(std::string name, std::uint32_t bank, std::uint32_t program,
                          std::vector<TestRegion> regions)
{
    TestInstrument i;
    i.name = std::move(name);
    i.bank = bank;
    i.program = program;
    i.regions = std::move(regions);
    return i;
}

// insh declares exactly as many regions as are given. The articulation list follows lrgn, and INFO
// comes last.
inline Bytes InstrumentList(const TestInstrument& ins)
{
    Bytes h;
    Put32(h, static_cast<std::uint32_t>(ins.regions.size()));
    Put32(h, ins.bank);
    Put32(h, ins.program);
    std::vector<Bytes> regions;
    for (const TestRegion& r : ins.regions)
        regions.push_back(RegionList(r));
    std::vector<Bytes> children{Chunk("insh", h), List("lrgn", regions)};
    if (ins.art)
        children.push_back(Art(*ins.art, !ins.level1Art));
    children.push_back(Info(ins.name));
    return List("ins ", children);
}

struct TestWave {
    std::string name;
    std::vector<std::int16_t> points;
    std::uint32_t rate = 44100;
    unsigned unity = 60;
    std::optional<TestLoop> loop;
    unsigned bits = 16;
};

inline TestWave Tone(std::string name, std::vector<std::int16_t> points, std::uint32_t rate = 44100,
                     unsigned unity = 60, std::optional<TestLoop> loop = std::nullopt,
                     unsigned bits = 16)
{
    TestWave w;
    w.name = std::move(name);
    w.points = std::move(points);
    w.rate = rate;
    w.unity = unity;
    w.loop = loop;
    w.bits = bits;
    return w;
}

// The format has one channel, a frame of bits/8 bytes and an average rate of rate*bytes. For 8
// bits, each point keeps only its top byte, stored unsigned around 128, so p reads back as (p >>
// 8) * 256.
inline Bytes WaveList(const TestWave& w)
{
    Bytes fmt;
    const unsigned bytes = w.bits / 8;
    Put16(fmt, 1);
    Put16(fmt, 1);
    Put32(fmt, w.rate);
    Put32(fmt, w.rate * bytes);
    Put16(fmt, bytes);
    Put16(fmt, w.bits);
    Bytes data;
    for (std::int16_t p : w.points) {
        if (w.bits == 8)
            data.push_back(static_cast<std::uint8_t>((p >> 8) + 128));
        else
            Put16(data, static_cast<std::uint16_t>(p));
    }
    // The wave's own wsmp carries unity and the loop, with fine tune and gain 0.
    return List("wave", {Chunk("fmt ", fmt), Wsmp(w.unity, 0, 0, w.loop), Chunk("data", data),
                         Info(w.name)});
}

// A whole file: colh, vers, lins, ptbl, wvpl, INFO.
inline Bytes MakeDls(const std::vector<TestInstrument>& instruments,
                     const std::vector<TestWave>& waves)
{
    Bytes colh, vers, ptbl;
    Put32(colh, static_cast<std::uint32_t>(instruments.size()));
    Put32(vers, 0x00010002);
    Put32(vers, 0);
    std::vector<Bytes> ins, pool;
    for (const TestInstrument& i : instruments)
        ins.push_back(InstrumentList(i));
    Put32(ptbl, 8);
    Put32(ptbl, static_cast<std::uint32_t>(waves.size()));
    std::uint32_t offset = 0;
    for (const TestWave& w : waves) {
        pool.push_back(WaveList(w));
        Put32(ptbl, offset);
        offset += static_cast<std::uint32_t>(pool.back().size());
    }
    return List("DLS ",
                {Chunk("colh", colh), Chunk("vers", vers), List("lins", ins), Chunk("ptbl", ptbl),
                 List("wvpl", pool), Info("Test set")},
                "RIFF");
}

// Point i is amplitude * sin(2πi/period), rounded, so amplitude must stay within the int16 range.
// With period 50, point 0 is 0 and point 12 is close to the peak.
inline std::vector<std::int16_t> SineWave(std::size_t count, double period, double amplitude)
{
    std::vector<std::int16_t> points(count);
    for (std::size_t i = 0; i < count; ++i)
        points[i] = static_cast<std::int16_t>(
            std::lround(amplitude * std::sin(2 * 3.141592653589793 * double(i) / period)));
    return points;
}

} // namespace veldran::dls::testing
