#pragma once

// The in-memory model of a SoundFont 2 bank. It mirrors the file record for
// record, terminal records included, so that a bank read and written back
// gives the same bytes; the hierarchy (presets -> zones -> generators) is a
// view over the flat lists through their index fields.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace veldran::sf2 {

using FourCC = std::array<char, 4>;
using Name = std::array<std::uint8_t, 20>; // raw bytes: what follows the first zero is kept too

// One sub-chunk of LIST INFO, in file order. `data` is the chunk's payload as
// stored (its declared size; the pad byte of an odd size is not part of it).
struct InfoChunk {
    FourCC id;
    std::vector<std::uint8_t> data;

    bool operator==(const InfoChunk&) const = default;
};

struct PresetHeader {
    Name name{};
    std::uint16_t preset = 0;
    std::uint16_t bank = 0;
    std::uint16_t bagIndex = 0;
    std::uint32_t library = 0;
    std::uint32_t genre = 0;
    std::uint32_t morphology = 0;

    bool operator==(const PresetHeader&) const = default;
};

struct Bag {
    std::uint16_t generatorIndex = 0;
    std::uint16_t modulatorIndex = 0;

    bool operator==(const Bag&) const = default;
};

struct Modulator {
    std::uint16_t source = 0;
    std::uint16_t destination = 0;
    std::int16_t amount = 0;
    std::uint16_t amountSource = 0;
    std::uint16_t transform = 0;

    bool operator==(const Modulator&) const = default;
};

// The amount is kept as its raw 16 bits; its meaning (signed, unsigned, or a
// lo/hi byte range) depends on the operator.
struct Generator {
    std::uint16_t oper = 0;
    std::uint16_t amount = 0;

    bool operator==(const Generator&) const = default;
};

struct InstrumentHeader {
    Name name{};
    std::uint16_t bagIndex = 0;

    bool operator==(const InstrumentHeader&) const = default;
};

// A compressed sample (type bit kSampleCompressed) is one Ogg Vorbis stream
// in smpl: its start and end count bytes, not points, and its loop points
// count points of the decoded waveform from its first one.
struct SampleHeader {
    Name name{};
    std::uint32_t start = 0; // in sample points from the start of smpl (bytes when compressed)
    std::uint32_t end = 0;   // first point after the sample (byte when compressed)
    std::uint32_t loopStart = 0;
    std::uint32_t loopEnd = 0;
    std::uint32_t sampleRate = 0;
    std::uint8_t originalKey = 0;
    std::int8_t pitchCorrection = 0;
    std::uint16_t sampleLink = 0;
    std::uint16_t sampleType = 0;

    bool operator==(const SampleHeader&) const = default;
};

// Random access to the bytes of a bank file, so that a bank of gigabytes need
// not be in memory to be read or copied: the reader takes its records from it
// and leaves the sample data where it is.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Fills `out` with the bytes from `offset` on. Throws std::runtime_error
    // when they cannot be read (the file is shorter now, or a read fails).
    virtual void Read(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
};

// Sample data left in the file the bank was read from (or, for a bank made
// in memory, in the source it was made with). Offsets and sizes are unsigned
// 64-bit, so a bank near the format's 4 GiB needs no care.
struct StoredSampleData {
    std::shared_ptr<const ByteSource> source; // null only while both sizes are 0
    std::uint64_t smplOffset = 0, smplSize = 0;
    std::uint64_t sm24Offset = 0, sm24Size = 0;

    // The same bytes of smpl and sm24, wherever they lie: a bank read back
    // from its written file equals the bank it was written from. Reads both
    // sources in bounded pieces; their reads may throw.
    bool operator==(const StoredSampleData& other) const;
};

// Sample types: mono, right, left or linked, each with the ROM bit for a
// sample in a sound card's memory and the compressed bit for Ogg Vorbis
// data (SF3 banks).
constexpr std::uint16_t kSampleMono = 1;
constexpr std::uint16_t kSampleRight = 2;
constexpr std::uint16_t kSampleLeft = 4;
constexpr std::uint16_t kSampleLinked = 8;
constexpr std::uint16_t kSampleCompressed = 0x10;
constexpr std::uint16_t kSampleRom = 0x8000;
// The types whose link names a partner.
constexpr std::uint16_t kSampleStereo = kSampleRight | kSampleLeft | kSampleLinked;

inline bool IsCompressed(const SampleHeader& sample)
{
    return (sample.sampleType & kSampleCompressed) != 0;
}

// Every list includes its terminal record as the last element ("EOP", the
// terminal bag, ..., "EOS"), as it stands in the file.
struct Bank {
    std::vector<InfoChunk> info;

    // smpl (16-bit little-endian points) and sm24 (low bytes of 24-bit
    // points), as stored: read them with ReadSmpl and ReadSm24 (codec.h).
    StoredSampleData stored;
    bool hasSm24 = false; // an sm24 chunk is present (even if empty)

    // The last chunk of LIST sdta has an odd size and no pad byte after it,
    // as some SF3 writers leave it (players read such banks).
    bool sampleDataUnpadded = false;

    std::vector<PresetHeader> presets;
    std::vector<Bag> presetBags;
    std::vector<Modulator> presetModulators;
    std::vector<Generator> presetGenerators;
    std::vector<InstrumentHeader> instruments;
    std::vector<Bag> instrumentBags;
    std::vector<Modulator> instrumentModulators;
    std::vector<Generator> instrumentGenerators;
    std::vector<SampleHeader> samples;

    bool operator==(const Bank&) const = default;
};

// A bank that cannot be read: what is wrong, and where.
class FormatError : public std::runtime_error {
  public:
    FormatError(const std::string& what, std::uint64_t offset, std::string chunk)
        : std::runtime_error(what), m_offset(offset), m_chunk(std::move(chunk))
    {
    }
    std::uint64_t offset() const { return m_offset; }
    const std::string& chunk() const { return m_chunk; }

  private:
    std::uint64_t m_offset;
    std::string m_chunk;
};

} // namespace veldran::sf2
