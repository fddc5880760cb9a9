#pragma once

// Small, valid banks built in memory for tests: a few samples, instruments and
// presets, global zones, modulators, 16- or 24-bit data, odd INFO sizes.
//
//   sf2::testkit::BankBuilder b;
//   auto s = b.addSample("Sine", sf2::testkit::Sine(2000, 100), 44100, {{100, 1900}}, 60);
//   auto i = b.addInstrument("Lead", {Zone().range(43, 0, 127).gen(53, s)});
//   b.addPreset("Lead", 0, 0, {Zone().gen(41, i)});
//   sf2::Bank bank = b.build();

#include "sf2/bank.h"
#include "sf2/codec.h"
#include "sf2/generators.h"
#include "sf2/words.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veldran::sf2::testkit {

// The codec's reader and writer, overloaded below with their in-memory forms
// and forms that write the bank's own sample data.
using sf2::ReadBank;
using sf2::WriteBank;
using sf2::WrittenSize;

// A ByteSource over bytes it owns, so that a bank built or read in memory
// keeps its sample data as the program's banks do: stored in a source.
class MemorySource : public ByteSource {
  public:
    explicit MemorySource(std::vector<std::uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    std::uint64_t size() const override { return m_bytes.size(); }
    void Read(std::uint64_t offset, std::span<std::uint8_t> out) const override;

  private:
    std::vector<std::uint8_t> m_bytes;
};

// Reads a bank file held in memory; the bank keeps a copy as its source.
Bank ReadBank(std::span<const std::uint8_t> file);
// The bank's own smpl and sm24 as sample data for the writer, read from its
// source in pieces of at most kSamplePiece bytes.
SampleData StoredData(const Bank& bank);
// The writer and its size with the bank's own sample data.
std::uint64_t WrittenSize(const Bank& bank);
void WriteBank(const Bank& bank, const ByteSink& sink);
// The file WriteBank makes, in memory.
std::vector<std::uint8_t> WriteBank(const Bank& bank);

// The bank's smpl and sm24 chunks, whole.
std::vector<std::uint8_t> SmplBytes(const Bank& bank);
std::vector<std::uint8_t> Sm24Bytes(const Bank& bank);
// Gives the bank this sample data, held in a MemorySource. hasSm24 is left
// as it is: a bank may have an empty sm24 chunk, or sm24 bytes and no chunk.
void SetSampleData(Bank& bank, std::vector<std::uint8_t> smpl, std::vector<std::uint8_t> sm24 = {});
// Lets `edit` change the bank's smpl and sm24 bytes, sizes included.
void EditSampleData(Bank& bank, const std::function<void(std::vector<std::uint8_t>& smpl,
                                                         std::vector<std::uint8_t>& sm24)>& edit);

// The catalogue's operators, for tests to name as gen::kSampleId.
namespace gen {
using enum Gen;
} // namespace gen

// One zone, generators and modulators in the order given (the builder does
// not reorder: a test may want a zone the format calls wrong).
struct Zone {
    std::vector<Generator> generators;
    std::vector<Modulator> modulators;

    Zone& gen(std::uint16_t oper, std::uint16_t amount);
    Zone& signedGen(std::uint16_t oper, std::int16_t amount);
    Zone& range(std::uint16_t oper, std::uint8_t lo, std::uint8_t hi);
    Zone& mod(std::uint16_t source, std::uint16_t destination, std::int16_t amount,
              std::uint16_t amountSource = 0, std::uint16_t transform = 0);
};

class BankBuilder {
  public:
    BankBuilder();

    // INFO: 'ifil' (2.01, or 2.04 with 24-bit data), 'isng' "EMU8000" and
    // 'INAM' "Test Bank" are there from the start. setInfo replaces a chunk
    // of the same id in place or appends a new one; the value is stored as
    // the format asks: zero-terminated, padded with zeros to an even size.
    BankBuilder& setInfo(std::string_view id, std::string_view value);
    // Raw bytes, exactly as given: odd sizes, unknown ids. FluidSynth refuses
    // to load a bank with either, so sound tests should not use them.
    BankBuilder& setInfoRaw(std::string_view id, std::vector<std::uint8_t> data);
    BankBuilder& removeInfo(std::string_view id);
    BankBuilder& setVersion(std::uint16_t major, std::uint16_t minor);

    // 24-bit sample data: points are 24-bit values and an sm24 chunk is
    // written. Otherwise points are 16-bit values.
    BankBuilder& use24bit(bool on = true);
    // Zero points after each sample; the format asks for 46.
    BankBuilder& setTrailingZeros(std::uint32_t count);

    // Returns the sample's index. `loop` is relative to the sample's first
    // point; without one the loop fields are the sample's start and end.
    std::uint16_t addSample(std::string_view name, std::vector<std::int32_t> points,
                            std::uint32_t rate,
                            std::optional<std::pair<std::uint32_t, std::uint32_t>> loop,
                            std::uint8_t rootKey, std::int8_t correction = 0,
                            std::uint16_t type = kSampleMono, std::uint16_t link = 0);
    // A compressed sample: `stream` goes into smpl as it is, right after
    // what comes before it, with no zero points after it (a plain sample
    // after it starts on the next whole point). `loop` counts decoded points.
    // A bank with one is version 3.1 unless setVersion says otherwise.
    std::uint16_t addCompressedSample(std::string_view name, std::vector<std::uint8_t> stream,
                                      std::uint32_t rate,
                                      std::pair<std::uint32_t, std::uint32_t> loop,
                                      std::uint8_t rootKey, std::uint16_t type = kSampleMono);
    // An odd smpl ends LIST sdta with no pad byte, as some SF3 banks do.
    BankBuilder& leaveSampleDataUnpadded(bool on = true);
    // Makes two mono samples a left/right pair, linked to each other.
    BankBuilder& linkStereo(std::uint16_t left, std::uint16_t right);

    std::uint16_t addInstrument(std::string_view name, std::vector<Zone> zones);
    std::uint16_t addPreset(std::string_view name, std::uint16_t preset, std::uint16_t bank,
                            std::vector<Zone> zones);

    // The bank with its terminal records, as ReadBank would return it.
    Bank build() const;

  private:
    struct SampleEntry {
        SampleHeader header;
        std::vector<std::int32_t> points;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> loop;
        std::optional<std::vector<std::uint8_t>> stream; // compressed
    };
    struct Entry {
        Name name{};
        std::uint16_t preset = 0;
        std::uint16_t bank = 0;
        std::vector<Zone> zones;
    };

    std::vector<InfoChunk> m_info;
    bool m_versionSet = false;
    bool m_24bit = false;
    bool m_unpadded = false;
    std::uint32_t m_trailingZeros = 46;
    std::vector<SampleEntry> m_samples;
    std::vector<Entry> m_instruments;
    std::vector<Entry> m_presets;
};

// A 20-byte name field from text, as the model makes one.
using sf2::MakeName;

// The points of a bank's 16-bit sample, as its smpl holds them.
std::vector<std::int32_t> SamplePoints(const Bank& bank, std::size_t sample);

// Waveforms of `count` points, `period` points per cycle, at `amplitude`.
std::vector<std::int32_t> Sine(std::size_t count, double period, std::int32_t amplitude = 12000);
std::vector<std::int32_t> Saw(std::size_t count, std::size_t period,
                              std::int32_t amplitude = 12000);

// Bytes with the shape of a mono Ogg Vorbis stream (pages, identification
// header, a last page whose granule position says `points`) but no sound:
// enough for everything short of a decoder, which refuses them. `fill`
// bytes of body on the last page set its length.
std::vector<std::uint8_t> OggShape(std::uint64_t points, std::uint32_t rate, std::size_t fill);

// A bank with a bit of everything that FluidSynth loads without a warning:
// mono and stereo samples with and without loops, instruments with and
// without global zones, modulators at both levels, a preset with two layers,
// a drum kit in bank 128, several INFO strings.
Bank MakeExampleBank();
// The same bank with 24-bit sample data (sm24, version 2.04).
Bank MakeExampleBank24();
// One preset, "Lead" at 0:0: a looped sine under a volume envelope (attack
// 0.25 s, decay 1 s, sustain 200 cB down, release 0.5 s), a resonant lowpass,
// 6 dB of attenuation and pan to the left. What a bank carried through
// another format and back must still play as it did.
Bank MakeLeadBank();

// A bank file of up to 4 GiB that exists nowhere, for reading and writing
// banks near the format's limit without writing gigabytes: the records of
// `bank` (its own sample data and sm24 left out) around `smplSize` bytes of
// smpl made on demand, byte i being SyntheticByte(i).
class SyntheticBankSource : public ByteSource {
  public:
    SyntheticBankSource(const Bank& bank, std::uint64_t smplSize);
    std::uint64_t size() const override;
    void Read(std::uint64_t offset, std::span<std::uint8_t> out) const override;
    std::uint64_t smplOffset() const { return m_head.size(); }

    static std::uint8_t SyntheticByte(std::uint64_t i)
    {
        return static_cast<std::uint8_t>(1 + (i >> 16) % 251); // runs of 64 KiB
    }

  private:
    std::vector<std::uint8_t> m_head; // up to the first byte of smpl
    std::uint64_t m_smplSize;
    std::vector<std::uint8_t> m_tail; // after the last byte of smpl
};

} // namespace veldran::sf2::testkit
