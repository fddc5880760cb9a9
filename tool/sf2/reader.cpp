/*
 * Parses a SoundFont RIFF bank from a ByteSource into a Bank. ReadBank checks the RIFF/sfbk header
 * and that the declared size matches the file, then takes LIST INFO, LIST sdta and LIST pdta from
 * one top-level Region, in that order, with nothing after them. INFO chunks are copied whole. sdta
 * only records where smpl and sm24 lie, so sample bytes stay in the shared source that the bank
 * keeps and that ReadSmpl and ReadSm24 read later. The nine pdta chunks are decoded record by
 * record, then cross-checked for zone indices, instrument and sample references, and sample
 * ranges. Every failure throws FormatError with a byte offset and chunk id, which Describe formats
 * as one line.
 */
#include "sf2/codec.h"
#include "sf2/generators.h"
#include "sf2/little_endian.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace veldran::sf2 {

namespace {

// Each chunk header is a four-byte id followed by a little-endian 32-bit size.
constexpr std::size_t kHeaderSize = 8;
// The record sizes follow the field offsets read in ReadPdta. phdr is a 20-byte name, three 16-bit
// fields and three 32-bit fields, 20+6+12 = 38. shdr is a 20-byte name, five 32-bit fields, two
// bytes, then link and type, 20+20+2+4 = 46.
constexpr std::size_t kPhdrSize = 38;
constexpr std::size_t kBagSize = 4;
constexpr std::size_t kModSize = 10;
constexpr std::size_t kGenSize = 4;
constexpr std::size_t kInstSize = 22;
constexpr std::size_t kShdrSize = 46;

// Chunk ids come from the file and may hold any byte: show them so that the
// one-line message stays one printable line.
std::string ShowId(const std::uint8_t* id)
{
    // Printable ASCII passes through except backslash and quote, which would confuse the quoted
    // message. Any other byte becomes \x and two hex digits, so 0x0a shows as \x0a.
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t c = id[i];
        if (c >= 0x20 && c < 0x7f && c != '\\' && c != '\'') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

bool IdIs(const std::uint8_t* id, std::string_view name)
{
    // Compares only name.size() bytes from id, so id must hold at least that many. Callers pass
    // four-letter names, so exactly the id is compared.
    return std::equal(name.begin(), name.end(), id,
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

Name ReadName(const std::uint8_t* p)
{
    Name name;
    // Copies the name's full width verbatim, without stopping at a NUL.
    std::copy(p, p + name.size(), name.begin());
    return name;
}

struct Chunk {
    std::string id;                    // printable form, for messages
    std::array<std::uint8_t, 4> raw{}; // the four id bytes
    std::uint64_t offset = 0;          // of the chunk header
    std::uint64_t data = 0;            // of the first data byte
    std::uint64_t size = 0;            // declared size, pad excluded
};

// The bytes `size` from `offset` of the source. Only called for a range that
// has been checked against the file's size.
std::vector<std::uint8_t> Fetch(const ByteSource& file, std::uint64_t offset, std::uint64_t size)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    // A zero-size chunk never reaches Read.
    if (!bytes.empty())
        file.Read(offset, bytes);
    return bytes;
}

// The bytes a parent chunk has not yet handed out. Every child is checked
// against it before it is read, so no offset can run past the file. Offsets
// are 64-bit: a bank of nearly 4 GiB has chunks past the 4 GiB mark.
class Region {
  public:
    Region(const ByteSource& file, std::uint64_t begin, std::uint64_t end, std::string owner)
        : m_file(file), m_pos(begin), m_end(end), m_owner(std::move(owner))
    {
    }

    // next() never moves m_pos past m_end: sizes are checked against the room left, and a pad byte
    // is only taken when bytes remain. Equality is therefore enough to detect the end.
    bool atEnd() const { return m_pos == m_end; }
    // An odd chunk that ended this region with no pad byte after it.
    bool padMissing() const { return m_padMissing; }
    std::uint64_t pos() const { return m_pos; }
    std::uint64_t left() const { return m_end - m_pos; }
    const std::string& owner() const { return m_owner; }

    Chunk next()
    {
        if (left() < kHeaderSize) {
            throw FormatError("truncated chunk header: " + std::to_string(left()) +
                                  " bytes left in '" + m_owner + "', a header needs 8",
                              m_pos, m_owner);
        }
        std::array<std::uint8_t, kHeaderSize> header{};
        m_file.Read(m_pos, header);
        Chunk chunk;
        std::copy(header.begin(), header.begin() + 4, chunk.raw.begin());
        chunk.id = ShowId(header.data());
        chunk.offset = m_pos;
        chunk.data = m_pos + kHeaderSize;
        chunk.size = ReadU32(header.data() + 4);
        // left() is at least 8 here, so room cannot wrap. Comparing size against room instead of
        // adding avoids overflow.
        const std::uint64_t room = left() - kHeaderSize;
        if (chunk.size > room) {
            throw FormatError("truncated chunk: declares " + std::to_string(chunk.size) +
                                  " bytes, " + std::to_string(room) + " left",
                              chunk.offset, chunk.id);
        }
        m_pos = chunk.data + chunk.size;
        // A child of size 5 whose data starts at 100 ends at 105; its pad byte puts the next
        // header at 106.
        if (chunk.size % 2 != 0) {
            // A parent that ends right after an odd child has no room for the
            // pad the format puts there. Real SF3 banks end LIST sdta so,
            // with an odd smpl, and players read them: there alone it is
            // taken and remembered.
            if (atEnd() && m_owner == "sdta") {
                m_padMissing = true;
                return chunk;
            }
            // Such an sdta is itself odd, and the next LIST follows it
            // with no pad either.
            if (m_owner == "RIFF" && IdIs(chunk.raw.data(), "LIST") && chunk.size >= 4 &&
                left() >= 4) {
                std::array<std::uint8_t, 4> form{}, next{};
                m_file.Read(chunk.data, form);
                m_file.Read(m_pos, next);
                if (IdIs(form.data(), "sdta") && IdIs(next.data(), "LIST"))
                    return chunk;
            }
            if (atEnd()) {
                throw FormatError("missing pad byte after chunk: odd size " +
                                      std::to_string(chunk.size) + " ends its parent '" + m_owner +
                                      "' with no pad",
                                  chunk.offset, chunk.id);
            }
            // The pad byte is skipped without checking its value.
            ++m_pos;
        }
        return chunk;
    }

    // A LIST child of the given type; returns its contents as a region.
    Region list(std::string_view type, std::string_view context)
    {
        if (atEnd()) {
            throw FormatError("missing chunk: expected LIST " + std::string(type) + " " +
                                  std::string(context),
                              m_pos, "LIST");
        }
        const Chunk chunk = next();
        std::array<std::uint8_t, 4> form{};
        // A size of at least 4 keeps the form-type read inside the chunk; a shorter LIST is
        // reported as a plain chunk.
        const bool isList = IdIs(chunk.raw.data(), "LIST") && chunk.size >= 4;
        if (isList)
            m_file.Read(chunk.data, form);
        if (!isList || !IdIs(form.data(), type)) {
            const std::string found = isList ? "LIST " + ShowId(form.data()) : "'" + chunk.id + "'";
            throw FormatError("unexpected chunk: expected LIST " + std::string(type) + ", found " +
                                  found,
                              chunk.offset, chunk.id);
        }
        // The contents start after the four-byte form type. The owner becomes that type, which is
        // how next() knows it is inside sdta for the missing-pad rule.
        return Region(m_file, chunk.data + 4, chunk.data + chunk.size, std::string(type));
    }

  private:
    const ByteSource& m_file;
    std::uint64_t m_pos;
    std::uint64_t m_end;
    std::string m_owner;
    bool m_padMissing = false;
};

void ReadInfo(const ByteSource& file, Region info, Bank& bank)
{
    bool haveVersion = false;
    // Every INFO subchunk is kept in order with its raw id and bytes, unknown ids included. At
    // least one ifil is required, and each one must be exactly 4 bytes. Duplicates pass, and
    // FileVersion uses the first.
    while (!info.atEnd()) {
        const Chunk chunk = info.next();
        InfoChunk item;
        std::copy(chunk.raw.begin(), chunk.raw.end(), item.id.begin());
        item.data = Fetch(file, chunk.data, chunk.size);
        if (IdIs(chunk.raw.data(), "ifil")) {
            if (chunk.size != 4) {
                throw FormatError("bad version chunk: 'ifil' holds " + std::to_string(chunk.size) +
                                      " bytes, not 4",
                                  chunk.offset, chunk.id);
            }
            haveVersion = true;
        }
        bank.info.push_back(std::move(item));
    }
    if (!haveVersion) {
        throw FormatError("missing chunk: LIST INFO has no version chunk 'ifil'", info.pos(),
                          "INFO");
    }
}

// Notes where smpl and sm24 lie; their bytes stay in the file.
void ReadSampleData(Region sdta, Bank& bank)
{
    // smpl must come first, sm24 may follow, and nothing else is allowed.
    if (sdta.atEnd()) {
        throw FormatError("missing chunk: LIST sdta holds no 'smpl'", sdta.pos(), "sdta");
    }
    const Chunk smpl = sdta.next();
    if (!IdIs(smpl.raw.data(), "smpl")) {
        throw FormatError("unexpected chunk: expected 'smpl', found '" + smpl.id + "'", smpl.offset,
                          smpl.id);
    }
    bank.stored.smplOffset = smpl.data;
    bank.stored.smplSize = smpl.size;
    if (sdta.atEnd()) {
        // A missing pad after an odd final smpl or sm24 is carried into the bank as
        // sampleDataUnpadded.
        bank.sampleDataUnpadded = sdta.padMissing();
        return;
    }
    const Chunk sm24 = sdta.next();
    if (!IdIs(sm24.raw.data(), "sm24")) {
        throw FormatError("unexpected chunk: expected 'sm24' or the end of LIST sdta, found '" +
                              sm24.id + "'",
                          sm24.offset, sm24.id);
    }
    bank.hasSm24 = true;
    bank.stored.sm24Offset = sm24.data;
    bank.stored.sm24Size = sm24.size;
    if (!sdta.atEnd()) {
        throw FormatError("unexpected chunk: LIST sdta goes on after 'sm24'", sdta.pos(), "sdta");
    }
    bank.sampleDataUnpadded = sdta.padMissing();
}

// Where each pdta chunk's records start, for messages about them.
struct PdtaOffsets {
    std::uint64_t phdr = 0, pbag = 0, pmod = 0, pgen = 0, inst = 0, ibag = 0, imod = 0, igen = 0,
                  shdr = 0;
};

// Checks one pdta chunk and reads its records into `bytes`; returns the
// record count.
std::size_t Records(const ByteSource& file, Region& pdta, std::string_view id,
                    std::size_t recordSize, std::uint64_t& offset, std::vector<std::uint8_t>& bytes)
{
    if (pdta.atEnd()) {
        throw FormatError("missing chunk: LIST pdta ends before '" + std::string(id) + "'",
                          pdta.pos(), std::string(id));
    }
    const Chunk chunk = pdta.next();
    if (!IdIs(chunk.raw.data(), id)) {
        throw FormatError("unexpected chunk: expected '" + std::string(id) + "', found '" +
                              chunk.id + "'",
                          chunk.offset, chunk.id);
    }
    // For example, a 10-byte pbag is refused because it is not whole 4-byte records.
    if (chunk.size % recordSize != 0) {
        throw FormatError("bad chunk size: " + std::to_string(chunk.size) +
                              " bytes is not a whole number of " + std::to_string(recordSize) +
                              "-byte records",
                          chunk.offset, chunk.id);
    }
    // Every pdta chunk holds at least its terminal record, so each count is at least 1.
    // CheckIndices and CheckReferences rely on this when they take targetCount - 1.
    if (chunk.size == 0) {
        throw FormatError("missing terminal record in chunk: the chunk is empty", chunk.offset,
                          chunk.id);
    }
    offset = chunk.data;
    // One buffer is reused for every chunk, so a pointer into it is valid only until the next
    // call. ReadPdta decodes each chunk before fetching the next.
    bytes = Fetch(file, chunk.data, chunk.size);
    return static_cast<std::size_t>(chunk.size / recordSize);
}

std::vector<Bag> ReadBags(const std::uint8_t* p, std::size_t count)
{
    std::vector<Bag> bags(count);
    for (auto& bag : bags) {
        bag.generatorIndex = ReadU16(p);
        bag.modulatorIndex = ReadU16(p + 2);
        p += kBagSize;
    }
    return bags;
}

std::vector<Modulator> ReadModulators(const std::uint8_t* p, std::size_t count)
{
    std::vector<Modulator> mods(count);
    for (auto& mod : mods) {
        mod.source = ReadU16(p);
        mod.destination = ReadU16(p + 2);
        // The amount is the only signed field, read as a two's-complement 16-bit value.
        mod.amount = static_cast<std::int16_t>(ReadU16(p + 4));
        mod.amountSource = ReadU16(p + 6);
        mod.transform = ReadU16(p + 8);
        p += kModSize;
    }
    return mods;
}

std::vector<Generator> ReadGenerators(const std::uint8_t* p, std::size_t count)
{
    std::vector<Generator> gens(count);
    for (auto& gen : gens) {
        gen.oper = ReadU16(p);
        // The amount is kept as raw 16 bits; no signedness is applied here.
        gen.amount = ReadU16(p + 2);
        p += kGenSize;
    }
    return gens;
}

// Indices into a list that ends in a terminal record: the first is 0, they
// never decrease, and the last one (the terminal record's own) points at the
// target's terminal record, so every zone's range [index, next index) lies
// inside the target and every target record belongs to one. Records before
// the first index would belong to no zone: players skip them, and no edit of
// the bank could keep them, so they are refused rather than carried along.
template <typename Record, typename Field>
void CheckIndices(const std::vector<Record>& records, Field field, std::size_t recordSize,
                  std::size_t fieldOffset, std::uint64_t chunkOffset, const char* chunk,
                  std::size_t targetCount, const char* target)
{
    // Records guarantees targetCount >= 1, so last cannot wrap.
    const std::size_t last = targetCount - 1;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::size_t value = records[i].*field;
        // This is the byte offset of the field, for the message. Record 3 of a phdr chunk at 1000
        // has its bag index at 1000 + 3*38 + 24 = 1138.
        const std::uint64_t at = chunkOffset + std::uint64_t{i} * recordSize + fieldOffset;
        if (i == 0 && value != 0) {
            throw FormatError("records before the first zone: the first zone starts at " +
                                  std::string(target) + " index " + std::to_string(value) +
                                  ", not 0",
                              at, chunk);
        }
        if (i > 0 && value < static_cast<std::size_t>(records[i - 1].*field)) {
            throw FormatError("bad index in chunk: record " + std::to_string(i) + " has " + target +
                                  " index " + std::to_string(value) +
                                  ", less than the record before it",
                              at, chunk);
        }
        // If pbag holds 5 records, last is 4. The terminal phdr record must name 4 exactly, and
        // every earlier record at most 4.
        if (value > last || (i + 1 == records.size() && value != last)) {
            throw FormatError("bad index in chunk: record " + std::to_string(i) + " has " + target +
                                  " index " + std::to_string(value) + ", but '" + target +
                                  "' ends with its terminal record at " + std::to_string(last),
                              at, chunk);
        }
    }
}

void CheckReferences(const std::vector<Generator>& gens, std::uint16_t oper,
                     std::uint64_t chunkOffset, const char* chunk, std::size_t targetCount,
                     const char* target)
{
    // The terminal generator is not part of any zone.
    for (std::size_t i = 0; i + 1 < gens.size(); ++i) {
        // With 3 inst records, two real ones plus the terminal, valid references are 0 and 1; an
        // amount of 2 would name the terminal record.
        if (gens[i].oper == oper && gens[i].amount >= targetCount - 1) {
            throw FormatError("bad reference in chunk: generator " + std::to_string(i) + " names " +
                                  target + " " + std::to_string(gens[i].amount) +
                                  ", but there are " + std::to_string(targetCount - 1),
                              chunkOffset + std::uint64_t{i} * kGenSize + 2, chunk);
        }
    }
}

void CheckSamples(const Bank& bank, std::uint64_t shdrOffset)
{
    // smpl holds 16-bit points, so a 1001-byte smpl holds 500 points and its odd byte is ignored.
    const std::uint64_t points = SmplSize(bank) / 2;
    // The last header is the terminal record and is not checked.
    for (std::size_t i = 0; i + 1 < bank.samples.size(); ++i) {
        const SampleHeader& s = bank.samples[i];
        const std::uint64_t at = shdrOffset + std::uint64_t{i} * kShdrSize;
        if (s.sampleType & kSampleRom) {
            continue; // its points are in the player's ROM, not in smpl
        }
        // For a compressed sample, start and end are byte offsets in smpl, not point indices.
        if (IsCompressed(s)) {
            if (s.start > s.end || s.end > SmplSize(bank)) {
                throw FormatError("bad sample in chunk: compressed sample " + std::to_string(i) +
                                      " spans bytes " + std::to_string(s.start) + " to " +
                                      std::to_string(s.end) + ", but smpl holds " +
                                      std::to_string(SmplSize(bank)),
                                  at + 20, "shdr");
            }
            continue;
        }
        if (s.start > s.end || s.end > points) {
            throw FormatError("bad sample in chunk: sample " + std::to_string(i) +
                                  " spans points " + std::to_string(s.start) + " to " +
                                  std::to_string(s.end) + ", but smpl holds " +
                                  std::to_string(points),
                              at + 20, "shdr");
        }
    }
}

// The nine pdta chunks in their order, then the checks between them: long,
// but each step is one record layout of the format, read in sequence.
void ReadPdta(const ByteSource& file, Region pdta, Bank& bank)
{
    PdtaOffsets at;
    std::vector<std::uint8_t> bytes; // one chunk's records at a time

    const std::size_t presetCount = Records(file, pdta, "phdr", kPhdrSize, at.phdr, bytes);
    // phdr points into the shared buffer, so it is used up before the next Records call replaces
    // it.
    const std::uint8_t* phdr = bytes.data();
    bank.presets.resize(presetCount);
    for (auto& preset : bank.presets) {
        preset.name = ReadName(phdr);
        preset.preset = ReadU16(phdr + 20);
        preset.bank = ReadU16(phdr + 22);
        preset.bagIndex = ReadU16(phdr + 24);
        preset.library = ReadU32(phdr + 26);
        preset.genre = ReadU32(phdr + 30);
        preset.morphology = ReadU32(phdr + 34);
        phdr += kPhdrSize;
    }
    std::size_t n = Records(file, pdta, "pbag", kBagSize, at.pbag, bytes);
    bank.presetBags = ReadBags(bytes.data(), n);
    n = Records(file, pdta, "pmod", kModSize, at.pmod, bytes);
    bank.presetModulators = ReadModulators(bytes.data(), n);
    n = Records(file, pdta, "pgen", kGenSize, at.pgen, bytes);
    bank.presetGenerators = ReadGenerators(bytes.data(), n);

    const std::size_t instCount = Records(file, pdta, "inst", kInstSize, at.inst, bytes);
    const std::uint8_t* inst = bytes.data();
    bank.instruments.resize(instCount);
    for (auto& instrument : bank.instruments) {
        instrument.name = ReadName(inst);
        instrument.bagIndex = ReadU16(inst + 20);
        inst += kInstSize;
    }
    n = Records(file, pdta, "ibag", kBagSize, at.ibag, bytes);
    bank.instrumentBags = ReadBags(bytes.data(), n);
    n = Records(file, pdta, "imod", kModSize, at.imod, bytes);
    bank.instrumentModulators = ReadModulators(bytes.data(), n);
    n = Records(file, pdta, "igen", kGenSize, at.igen, bytes);
    bank.instrumentGenerators = ReadGenerators(bytes.data(), n);

    const std::size_t sampleCount = Records(file, pdta, "shdr", kShdrSize, at.shdr, bytes);
    const std::uint8_t* shdr = bytes.data();
    bank.samples.resize(sampleCount);
    for (auto& sample : bank.samples) {
        sample.name = ReadName(shdr);
        sample.start = ReadU32(shdr + 20);
        sample.end = ReadU32(shdr + 24);
        sample.loopStart = ReadU32(shdr + 28);
        sample.loopEnd = ReadU32(shdr + 32);
        sample.sampleRate = ReadU32(shdr + 36);
        sample.originalKey = shdr[40];
        sample.pitchCorrection = static_cast<std::int8_t>(shdr[41]);
        sample.sampleLink = ReadU16(shdr + 42);
        sample.sampleType = ReadU16(shdr + 44);
        shdr += kShdrSize;
    }
    // pdta must end with shdr; Records has already refused any other order of the nine chunks.
    if (!pdta.atEnd()) {
        throw FormatError("unexpected chunk: LIST pdta goes on after 'shdr'", pdta.pos(), "pdta");
    }

    // The field offsets 24, 0, 2 and 20 are the byte positions of each index within its record;
    // they only place the message.
    CheckIndices(bank.presets, &PresetHeader::bagIndex, kPhdrSize, 24, at.phdr, "phdr",
                 bank.presetBags.size(), "pbag");
    CheckIndices(bank.presetBags, &Bag::generatorIndex, kBagSize, 0, at.pbag, "pbag",
                 bank.presetGenerators.size(), "pgen");
    CheckIndices(bank.presetBags, &Bag::modulatorIndex, kBagSize, 2, at.pbag, "pbag",
                 bank.presetModulators.size(), "pmod");
    CheckIndices(bank.instruments, &InstrumentHeader::bagIndex, kInstSize, 20, at.inst, "inst",
                 bank.instrumentBags.size(), "ibag");
    CheckIndices(bank.instrumentBags, &Bag::generatorIndex, kBagSize, 0, at.ibag, "ibag",
                 bank.instrumentGenerators.size(), "igen");
    CheckIndices(bank.instrumentBags, &Bag::modulatorIndex, kBagSize, 2, at.ibag, "ibag",
                 bank.instrumentModulators.size(), "imod");
    // Instrument generators in pgen must name a real inst record, and sample-ID generators in igen
    // a real shdr record.
    CheckReferences(bank.presetGenerators, kInstrument, at.pgen, "pgen", bank.instruments.size(),
                    "instrument");
    CheckReferences(bank.instrumentGenerators, kSampleId, at.igen, "igen", bank.samples.size(),
                    "sample");
    CheckSamples(bank, at.shdr);
}

} // namespace

Bank ReadBank(std::shared_ptr<const ByteSource> source)
{
    const ByteSource& file = *source;
    const std::uint64_t size = file.size();
    std::array<std::uint8_t, 12> head{};
    // At most 12 bytes are read, so a shorter file fills only its length and the rest stays zero.
    file.Read(0,
              std::span(head).first(static_cast<std::size_t>(std::min<std::uint64_t>(size, 12))));
    if (size < 12 || !IdIs(head.data(), "RIFF") || !IdIs(head.data() + 8, "sfbk")) {
        // A file of 4 to 11 bytes that does start with RIFF falls through to the truncated-header
        // message.
        if (size >= 4 && !IdIs(head.data(), "RIFF")) {
            throw FormatError("not a SoundFont bank: the file starts with '" + ShowId(head.data()) +
                                  "', not 'RIFF'",
                              0, "");
        }
        if (size >= 12) {
            throw FormatError("not a SoundFont bank: RIFF form '" + ShowId(head.data() + 8) +
                                  "', not 'sfbk'",
                              8, "");
        }
        throw FormatError(
            "truncated chunk header: the file holds " + std::to_string(size) + " bytes", 0, "RIFF");
    }
    const std::uint64_t declared = ReadU32(head.data() + 4);
    // size is at least 12 here, so room cannot wrap.
    const std::uint64_t room = size - kHeaderSize;
    if (declared > room) {
        throw FormatError("truncated chunk: declares " + std::to_string(declared) + " bytes, " +
                              std::to_string(room) + " left",
                          0, "RIFF");
    }
    if (declared < room) {
        // Trailing bytes would be lost on writing; players refuse such files too.
        throw FormatError("size mismatch in chunk: declares " + std::to_string(declared) +
                              " bytes, the file holds " + std::to_string(room) +
                              " after its header",
                          0, "RIFF");
    }

    Bank bank;
    // The region starts past the RIFF header and the form type and ends at size, which the checks
    // above make equal to 8 + declared.
    Region riff(file, 12, size, "RIFF");
    ReadInfo(file, riff.list("INFO", "first in the file"), bank);
    ReadSampleData(riff.list("sdta", "after LIST INFO"), bank);
    // The source moves into the bank before pdta is read. file still refers to the same object,
    // which the bank now owns, so later reads stay valid.
    bank.stored.source = std::move(source);
    ReadPdta(file, riff.list("pdta", "after LIST sdta"), bank);
    if (!riff.atEnd()) {
        const Chunk extra = riff.next();
        throw FormatError("unexpected chunk: nothing may follow LIST pdta", extra.offset, extra.id);
    }
    return bank;
}

std::uint64_t SmplSize(const Bank& bank)
{
    return bank.stored.smplSize;
}

std::uint64_t Sm24Size(const Bank& bank)
{
    return bank.stored.sm24Size;
}

namespace {

void ReadChunkBytes(const Bank& bank, std::uint64_t chunkOffset, std::uint64_t size,
                    std::uint64_t offset, std::span<std::uint8_t> out, const char* chunk)
{
    // offset is checked first so size - offset cannot wrap. With size 100, offset 90 and a 20-byte
    // out, 20 > 10 throws.
    if (offset > size || out.size() > size - offset)
        throw std::out_of_range(std::string("read past the end of '") + chunk + "'");
    if (!out.empty())
        bank.stored.source->Read(chunkOffset + offset, out);
}

// Whether `size` bytes from `at` in `a` are those from `bt` in `b`.
bool SameBytes(const ByteSource* a, std::uint64_t at, const ByteSource* b, std::uint64_t bt,
               std::uint64_t size)
{
    // Comparing in 64 KiB pieces keeps memory bounded even for chunks of several GiB.
    constexpr std::uint64_t kPiece = std::uint64_t{1} << 16;
    std::vector<std::uint8_t> x(static_cast<std::size_t>(std::min(size, kPiece)));
    std::vector<std::uint8_t> y(x.size());
    for (std::uint64_t done = 0; done < size;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, x.size()));
        a->Read(at + done, std::span(x).first(n));
        b->Read(bt + done, std::span(y).first(n));
        if (!std::equal(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n), y.begin()))
            return false;
        done += n;
    }
    return true;
}

} // namespace

bool StoredSampleData::operator==(const StoredSampleData& other) const
{
    if (smplSize != other.smplSize || sm24Size != other.sm24Size)
        return false;
    // The same source and offsets must hold the same bytes, so nothing is read.
    if (source == other.source && smplOffset == other.smplOffset && sm24Offset == other.sm24Offset)
        return true;
    return SameBytes(source.get(), smplOffset, other.source.get(), other.smplOffset, smplSize) &&
           SameBytes(source.get(), sm24Offset, other.source.get(), other.sm24Offset, sm24Size);
}

void ReadSmpl(const Bank& bank, std::uint64_t offset, std::span<std::uint8_t> out)
{
    ReadChunkBytes(bank, bank.stored.smplOffset, SmplSize(bank), offset, out, "smpl");
}

void ReadSm24(const Bank& bank, std::uint64_t offset, std::span<std::uint8_t> out)
{
    ReadChunkBytes(bank, bank.stored.sm24Offset, Sm24Size(bank), offset, out, "sm24");
}

std::string Describe(const FormatError& error)
{
    // Messages are "<what> in chunk: <detail>" or "<what>: <detail>"; the
    // place goes after the head so that the line reads naturally.
    const std::string_view what = error.what();
    // A "bad chunk size: 10 bytes ..." error for pbag at 500 becomes "bad chunk size 'pbag' at
    // byte 500: 10 bytes ...". With no colon, the whole message is the head.
    const std::size_t colon = what.find(": ");
    const std::string_view head = what.substr(0, colon);
    std::string out(head);
    if (!error.chunk().empty()) {
        out += " '" + error.chunk() + "'";
    }
    out += " at byte " + std::to_string(error.offset());
    if (colon != std::string_view::npos) {
        out += what.substr(colon);
    }
    return out;
}

bool Uses24BitSamples(const Bank& bank)
{
    if (!bank.hasSm24) {
        return false;
    }
    const auto [major, minor] = FileVersion(bank);
    // sm24 counts only from version 2.04 on, and any other sm24 is ignored.
    if (major < 2 || (major == 2 && minor < 4)) {
        return false;
    }
    std::uint64_t expected = SmplSize(bank) / 2;
    // sm24 holds one byte per 16-bit point, padded to even. A 1000-byte smpl expects 500 bytes,
    // and a 1002-byte one 501 rounded up to 502.
    expected += expected % 2;
    return Sm24Size(bank) == expected;
}

std::pair<std::uint16_t, std::uint16_t> FileVersion(const Bank& bank)
{
    for (const InfoChunk& chunk : bank.info) {
        // The first ifil of exactly 4 bytes gives major then minor. {0, 0} comes back only when no
        // such chunk exists, which ReadInfo refuses for a bank it reads.
        if (chunk.id == FourCC{'i', 'f', 'i', 'l'} && chunk.data.size() == 4) {
            return {ReadU16(chunk.data.data()), ReadU16(chunk.data.data() + 2)};
        }
    }
    return {0, 0};
}

} // namespace veldran::sf2
