#pragma once

// The in-memory model of a DLS file (Downloadable Sounds, levels 1 and 2),
// and its reader. The records are read whole; the waves' points stay in the
// file and are read in slices (ReadPoints), so that memory does not grow
// with the wave pool.

#include "sf2/bank.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace veldran::dls {

// One connection block of an art1 or art2 chunk. Those of art1 are kept in
// the level 2 form: its one transform applies to the source (and the
// control), and an LFO source is bipolar, as level 1 defines them.
struct Connection {
    std::uint16_t source = 0;
    std::uint16_t control = 0;
    std::uint16_t destination = 0;
    std::uint16_t transform = 0;
    std::int32_t scale = 0;

    bool operator==(const Connection&) const = default;
};

struct Loop {
    std::uint32_t type = 0; // 0 forward, 1 forward until release (level 2)
    std::uint32_t start = 0;
    std::uint32_t length = 0;

    bool operator==(const Loop&) const = default;
};

// A wsmp chunk: of a wave, or of a region, whose own replaces the wave's.
struct WaveSample {
    std::uint16_t unityNote = 60;
    std::int16_t fineTune = 0; // cents
    std::int32_t gain = 0;     // 1/655360 dB
    std::uint32_t options = 0;
    std::uint32_t loops = 0; // as declared; the first one is kept
    std::optional<Loop> loop;

    bool operator==(const WaveSample&) const = default;
};

// A wlnk chunk: which wave of the pool table a region plays, and on which
// channel of a multichannel (stereo) pair.
struct WaveLink {
    std::uint16_t options = 0; // 1: phase master, 2: multichannel
    std::uint16_t phaseGroup = 0;
    std::uint32_t channel = 1; // 1 left (or mono), 2 right
    std::uint32_t tableIndex = 0;

    bool operator==(const WaveLink&) const = default;
};

using Articulation = std::vector<Connection>;

struct Region {
    std::uint16_t keyLo = 0, keyHi = 127, velLo = 0, velHi = 127;
    std::uint16_t options = 0; // 1: self non-exclusive
    std::uint16_t keyGroup = 0;
    std::uint16_t layer = 0;
    bool level2 = false; // rgn2
    std::optional<WaveSample> sample;
    WaveLink link;
    std::optional<Articulation> articulation;
    bool art2 = false; // its articulation came from lar2/art2

    bool operator==(const Region&) const = default;
};

struct InfoItem {
    sf2::FourCC id{};
    std::string text; // up to the first zero byte

    bool operator==(const InfoItem&) const = default;
};

constexpr std::uint32_t kDrumFlag = 0x80000000;

struct Instrument {
    std::uint32_t bank = 0; // ulBank: bits 8-14 bank select MSB, 0-6 LSB, bit 31 drums
    std::uint32_t program = 0;
    std::uint32_t declaredRegions = 0;
    std::vector<Region> regions;
    std::optional<Articulation> articulation; // instrument-wide
    bool art2 = false;
    std::vector<InfoItem> info;
    std::string name; // INAM

    bool drum() const { return (bank & kDrumFlag) != 0; }
    unsigned bankMsb() const { return (bank >> 8) & 0x7F; }
    unsigned bankLsb() const { return bank & 0x7F; }
    bool operator==(const Instrument&) const = default;
};

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

struct Wave {
    std::string name;                  // INAM
    std::uint16_t format = kFormatPcm; // extensible resolved to its sub-format's tag
    std::uint16_t channels = 1;
    std::uint32_t sampleRate = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bits = 0;
    std::uint64_t dataOffset = 0; // in the file
    std::uint64_t dataSize = 0;
    std::uint64_t poolOffset = 0; // of its LIST from the start of wvpl's contents
    std::optional<WaveSample> sample;
    std::vector<InfoItem> info;

    // Whole frames in the data.
    std::uint64_t frames() const { return blockAlign ? dataSize / blockAlign : 0; }
    // Points a bank can take: PCM of 8 to 32 bits, or 32-bit floats.
    bool Playable() const;
    bool operator==(const Wave&) const = default;
};

struct File {
    std::vector<InfoItem> info;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> version; // vers: ms, ls
    std::uint32_t declaredInstruments = 0;                          // colh
    std::vector<Instrument> instruments;
    // The pool table's offsets (ptbl), and the waves in pool-table order: a
    // region's table index is an index into `waves`.
    std::vector<std::uint32_t> cues;
    std::vector<Wave> waves;
    bool level2 = false; // any rgn2, lar2 or art2 chunk

    bool operator==(const File&) const = default;
};

// Reads a DLS file's records. Every chunk is checked against its parent
// before it is read; a file that breaks the format throws sf2::FormatError
// (what, where, which chunk).
File Read(const sf2::ByteSource& source);

// Hands the points of channel `channel` of `wave`, frames [first, end), to
// `sink` in slices, as 16-bit values for 8- and 16-bit data and 24-bit values
// (sign-extended) for deeper or floating-point data.
using PointSink = std::function<void(std::span<const std::int32_t>)>;
void ReadPoints(const sf2::ByteSource& source, const Wave& wave, std::uint16_t channel,
                std::uint64_t first, std::uint64_t end, const PointSink& sink);
// Whether the wave's points become 24-bit values.
bool Deep(const Wave& wave);

} // namespace veldran::dls
