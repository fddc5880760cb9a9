#pragma once

// Reading a SoundFont 2 file into the flat model and writing the model back.
// Read then write gives the same bytes for every bank that follows the format.

#include "sf2/bank.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace veldran::sf2 {

// Parses a bank file left where it is: INFO and pdta are read into memory,
// the sample data is not (Bank::stored says where it lies, and the bank keeps
// `source` for reading it). Memory use is bounded by the size of the records,
// whatever the size of the sample data. Throws FormatError (byte offset and
// chunk of the fault) for anything that is not a readable bank; the source's
// reads may also throw.
//
// What a successful read guarantees, so that later code can index freely:
// - the RIFF, LIST and pdta layout is complete and in order, sizes agree, and
//   an INFO 'ifil' of 4 bytes is present;
// - every record list ends in its terminal record (so none is empty);
// - header bag indices and bag generator/modulator indices start at 0 (no
//   record lies before the first zone) and never decrease,
//   and each terminal record points at the terminal record of its target;
// - every preset 'instrument' generator (41) names an instrument and every
//   instrument 'sampleID' generator (53) names a sample (terminal excluded);
// - every sample but ROM ones (type bit 0x8000) has start <= end <= the
//   number of points in smpl, or for a compressed one (type bit 0x10) the
//   number of bytes. Loop points are not checked: real banks hold loops
//   outside their sample (0/0 for unlooped samples is common).
// An odd smpl (or sm24) that ends LIST sdta with no pad byte is read, as real
// SF3 banks hold it, and noted in Bank::sampleDataUnpadded.
// Not checked: sample links, other sample type bits, whether a compressed
// sample's bytes are an Ogg Vorbis stream (see sf2/ogg.h), generator
// operators and amounts, INFO contents other than 'ifil', and the sm24 size
// (see Uses24BitSamples).
Bank ReadBank(std::shared_ptr<const ByteSource> source);

// The sizes of the bank's smpl and sm24 chunks, in bytes.
std::uint64_t SmplSize(const Bank& bank);
std::uint64_t Sm24Size(const Bank& bank);
// Copies `out.size()` bytes of smpl (sm24) from byte `offset` of the chunk.
// Throws std::out_of_range for bytes past the chunk's end.
void ReadSmpl(const Bank& bank, std::uint64_t offset, std::span<std::uint8_t> out);
void ReadSm24(const Bank& bank, std::uint64_t offset, std::span<std::uint8_t> out);

// The one-line form of a read error, e.g.
// "truncated chunk 'pgen' at byte 1234: declares 800 bytes, 12 left".
std::string Describe(const FormatError& error);

// Receives the bank's bytes in order, in a few large pieces.
using ByteSink = std::function<void(std::span<const std::uint8_t>)>;

// Sample data that is not held in the bank but made while the file is
// written, so that a 150 MB bank never needs its sample data in memory at
// once. Each producer hands exactly its size in bytes to the sink, in any
// number of pieces; a producer that hands over more or fewer stops the write
// with std::runtime_error, so a short source cannot shift the records after
// it. The sm24 producer runs after the smpl one, as the chunks follow in the
// file.
struct SampleData {
    std::uint64_t smplSize = 0;
    std::uint64_t sm24Size = 0; // written only when the bank's hasSm24 is set
    std::function<void(const ByteSink&)> smpl;
    std::function<void(const ByteSink&)> sm24;
};

inline constexpr std::size_t kSamplePiece = std::size_t{1} << 20;

// The size of the file WriteBank makes of the bank's records and the sample
// data of `data` (the bank's own smpl and sm24 are not used). Throws
// FormatError when the bank cannot be a RIFF file (a chunk past 4 GiB).
std::uint64_t WrittenSize(const Bank& bank, const SampleData& data);

// Lays the model out as a file, the sample data coming from `data`'s
// producers. Pad bytes are written as zero, except after the sample data when
// Bank::sampleDataUnpadded says the bank had none. Throws FormatError as
// WrittenSize.
void WriteBank(const Bank& bank, const SampleData& data, const ByteSink& sink);

// Whether the sm24 chunk holds usable low bytes: present, 'ifil' at least
// 2.04, and exactly the size the format asks for (half the smpl size,
// rounded up to even). Players ignore sm24 otherwise.
bool Uses24BitSamples(const Bank& bank);

// The 'ifil' version (major, minor), or {0, 0} when the bank has none.
std::pair<std::uint16_t, std::uint16_t> FileVersion(const Bank& bank);

} // namespace veldran::sf2
