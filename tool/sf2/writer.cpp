/*
 * Writes a Bank as a RIFF sfbk file through a ByteSink. Measure first derives every LIST and RIFF
 * size from the bank and the SampleData sizes and checks each against the 32-bit limit, so that
 * headers can go out before their contents and WrittenSize can report the length without writing.
 * WriteBank gathers headers and records in an Out buffer, flushes it before each run of sample
 * data, streams smpl and sm24 through Produce, which holds them to their declared sizes, and then
 * writes the nine pdta lists. Measure and WriteBank both ask UnpaddedLast, so the sizes in the
 * headers match the bytes written.
 */
#include "sf2/codec.h"
#include "sf2/little_endian.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

namespace veldran::sf2 {

namespace {

// Bytes per record in pdta order: phdr, pbag, pmod, pgen, inst, ibag, imod, igen, shdr; these must
// agree with the counts in Measure and with the fields WriteBank writes.
constexpr std::uint64_t kRecordSizes[] = {38, 4, 10, 4, 22, 4, 10, 4, 46};

std::uint64_t Padded(std::uint64_t size)
{
    // Odd sizes grow by one: 7 gives 8, 8 stays 8.
    return size + (size & 1);
}

struct Layout {
    std::uint64_t info = 0; // LIST INFO contents, type included
    std::uint64_t sdta = 0;
    std::uint64_t pdta = 0;
    std::uint64_t riff = 0; // RIFF contents, form type included
};

std::uint64_t Checked(std::uint64_t size, const char* chunk)
{
    // Measure runs before any byte is written, so an oversized bank throws with nothing sent to
    // the sink.
    if (size > std::numeric_limits<std::uint32_t>::max()) {
        throw FormatError("bank too large in chunk: " + std::to_string(size) +
                              " bytes do not fit a RIFF chunk (4 GiB at most)",
                          0, chunk);
    }
    return size;
}

// Whether the last chunk of LIST sdta goes without its pad byte.
bool UnpaddedLast(const Bank& bank, const SampleData& data)
{
    // With sm24 the last chunk is sm24, otherwise smpl; only its parity matters.
    const std::uint64_t last = bank.hasSm24 ? data.sm24Size : data.smplSize;
    return bank.sampleDataUnpadded && (last & 1) != 0;
}

Layout Measure(const Bank& bank, const SampleData& data)
{
    Layout l;
    l.info = 4;
    for (const InfoChunk& chunk : bank.info) {
        Checked(chunk.data.size(), "INFO");
        l.info += 8 + Padded(chunk.data.size());
    }
    // Type, smpl header, then padded data: smpl of 1001 bytes and no sm24 gives 4 + 8 + 1002 =
    // 1014, or 1013 when unpadded.
    l.sdta = 4 + 8 + Padded(Checked(data.smplSize, "smpl"));
    if (bank.hasSm24) {
        l.sdta += 8 + Padded(Checked(data.sm24Size, "sm24"));
    }
    if (UnpaddedLast(bank, data)) {
        // Takes back the pad byte Padded added, as WriteBank leaves it out.
        --l.sdta;
    }
    const std::uint64_t counts[] = {bank.presets.size(),
                                    bank.presetBags.size(),
                                    bank.presetModulators.size(),
                                    bank.presetGenerators.size(),
                                    bank.instruments.size(),
                                    bank.instrumentBags.size(),
                                    bank.instrumentModulators.size(),
                                    bank.instrumentGenerators.size(),
                                    bank.samples.size()};
    l.pdta = 4;
    for (std::size_t i = 0; i < 9; ++i) {
        // Every record size is even, so the lists need no pad; 3 presets give 8 + 114.
        l.pdta += 8 + Checked(counts[i] * kRecordSizes[i], "pdta");
    }
    Checked(l.info, "INFO");
    Checked(l.sdta, "sdta");
    Checked(l.pdta, "pdta");
    // The RIFF contents are "sfbk" plus three LIST headers and their contents; the whole file is 8
    // bytes more.
    l.riff = Checked(4 + 8 + l.info + 8 + l.sdta + 8 + l.pdta, "RIFF");
    return l;
}

// Builds the small parts (headers and records) of the file; sample data goes
// to the sink directly.
class Out {
  public:
    void u8(std::uint8_t v) { m_bytes.push_back(v); }
    void u16(std::uint16_t v) { AppendU16(m_bytes, v); }
    void u32(std::uint32_t v) { AppendU32(m_bytes, v); }
    void id(std::string_view id) { m_bytes.insert(m_bytes.end(), id.begin(), id.end()); }
    void id(const FourCC& id) { m_bytes.insert(m_bytes.end(), id.begin(), id.end()); }
    void header(std::string_view chunk, std::uint64_t size)
    {
        id(chunk);
        u32(static_cast<std::uint32_t>(size));
    }
    void bytes(std::span<const std::uint8_t> data)
    {
        m_bytes.insert(m_bytes.end(), data.begin(), data.end());
    }
    void name(const Name& name) { bytes(name); }

    // Sample data goes straight to the sink, so buffered headers must reach it first to keep file
    // order; an empty buffer makes no call.
    void flush(const ByteSink& sink)
    {
        if (!m_bytes.empty()) {
            sink(m_bytes);
            m_bytes.clear();
        }
    }

  private:
    std::vector<std::uint8_t> m_bytes;
};

void WriteBags(Out& out, const std::vector<Bag>& bags)
{
    for (const Bag& bag : bags) {
        out.u16(bag.generatorIndex);
        out.u16(bag.modulatorIndex);
    }
}

void WriteModulators(Out& out, const std::vector<Modulator>& mods)
{
    for (const Modulator& mod : mods) {
        out.u16(mod.source);
        out.u16(mod.destination);
        // The signed amount is written as its 16-bit two's complement pattern.
        out.u16(static_cast<std::uint16_t>(mod.amount));
        out.u16(mod.amountSource);
        out.u16(mod.transform);
    }
}

void WriteGenerators(Out& out, const std::vector<Generator>& gens)
{
    for (const Generator& gen : gens) {
        out.u16(gen.oper);
        out.u16(gen.amount);
    }
}

// Runs `produce` and makes sure it hands over exactly `size` bytes.
void Produce(const std::function<void(const ByteSink&)>& produce, std::uint64_t size,
             const char* chunk, const ByteSink& sink)
{
    std::uint64_t given = 0;
    // Without a producer nothing is written, which passes only for a size of zero.
    if (produce) {
        produce([&](std::span<const std::uint8_t> piece) {
            given += piece.size();
            // The check comes before sink(piece), so the sink never receives bytes past the
            // declared size.
            if (given > size) {
                throw std::runtime_error(std::string("the sample data passes the size of its '") +
                                         chunk + "' chunk");
            }
            sink(piece);
        });
    }
    if (given != size) {
        throw std::runtime_error(std::string("the sample data falls short of its '") + chunk +
                                 "' chunk: " + std::to_string(given) + " of " +
                                 std::to_string(size) + " bytes");
    }
}

} // namespace

std::uint64_t WrittenSize(const Bank& bank, const SampleData& data)
{
    return 8 + Measure(bank, data).riff;
}

// One run through the file in its own order, chunk after chunk: long, but
// read beside the format's layout it checks at a glance, which a split would
// not make easier.
void WriteBank(const Bank& bank, const SampleData& data, const ByteSink& sink)
{
    const Layout layout = Measure(bank, data);
    Out out;
    out.header("RIFF", layout.riff);
    out.id("sfbk");

    out.header("LIST", layout.info);
    out.id("INFO");
    for (const InfoChunk& chunk : bank.info) {
        out.id(chunk.id);
        // The size field holds the unpadded length; the pad byte follows the data.
        out.u32(static_cast<std::uint32_t>(chunk.data.size()));
        out.bytes(chunk.data);
        if (chunk.data.size() & 1) {
            out.u8(0);
        }
    }

    out.header("LIST", layout.sdta);
    out.id("sdta");
    out.header("smpl", data.smplSize);
    out.flush(sink);
    Produce(data.smpl, data.smplSize, "smpl", sink);
    const bool unpadded = UnpaddedLast(bank, data);
    // smpl is left unpadded only when it is the last chunk of sdta; with sm24 after it, an odd
    // smpl always takes its pad, which is flushed with the next header.
    if ((data.smplSize & 1) && !(unpadded && !bank.hasSm24)) {
        out.u8(0);
    }
    if (bank.hasSm24) {
        out.header("sm24", data.sm24Size);
        out.flush(sink);
        Produce(data.sm24, data.sm24Size, "sm24", sink);
        // Here `unpadded` already means sm24 is the last chunk and odd.
        if ((data.sm24Size & 1) && !unpadded) {
            out.u8(0);
        }
    }

    out.header("LIST", layout.pdta);
    out.id("pdta");
    out.header("phdr", bank.presets.size() * 38);
    for (const PresetHeader& p : bank.presets) {
        out.name(p.name);
        out.u16(p.preset);
        out.u16(p.bank);
        out.u16(p.bagIndex);
        // Name 20, three words 6, three longs 12: 38 bytes, as kRecordSizes says.
        out.u32(p.library);
        out.u32(p.genre);
        out.u32(p.morphology);
    }
    out.header("pbag", bank.presetBags.size() * 4);
    WriteBags(out, bank.presetBags);
    out.header("pmod", bank.presetModulators.size() * 10);
    WriteModulators(out, bank.presetModulators);
    out.header("pgen", bank.presetGenerators.size() * 4);
    WriteGenerators(out, bank.presetGenerators);
    out.header("inst", bank.instruments.size() * 22);
    for (const InstrumentHeader& i : bank.instruments) {
        out.name(i.name);
        out.u16(i.bagIndex);
    }
    out.header("ibag", bank.instrumentBags.size() * 4);
    WriteBags(out, bank.instrumentBags);
    out.header("imod", bank.instrumentModulators.size() * 10);
    WriteModulators(out, bank.instrumentModulators);
    out.header("igen", bank.instrumentGenerators.size() * 4);
    WriteGenerators(out, bank.instrumentGenerators);
    // Name 20, five longs 20, two bytes, two words: 46 bytes.
    out.header("shdr", bank.samples.size() * 46);
    for (const SampleHeader& s : bank.samples) {
        out.name(s.name);
        out.u32(s.start);
        out.u32(s.end);
        out.u32(s.loopStart);
        out.u32(s.loopEnd);
        out.u32(s.sampleRate);
        out.u8(s.originalKey);
        out.u8(static_cast<std::uint8_t>(s.pitchCorrection));
        out.u16(s.sampleLink);
        out.u16(s.sampleType);
    }
    // Sends the whole pdta list, which is still in the buffer.
    out.flush(sink);
}

} // namespace veldran::sf2
