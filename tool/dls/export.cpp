/*
 * Turns an sf2::Bank into a DLS level 2 file laid out as a list of pieces. Each preset is
 * flattened with sfz::FlattenPreset, and each playable region becomes an rgn2 list holding wsmp,
 * wlnk and an art2 articulation. Every sample a region links gets one wave-pool index, assigned
 * the first time it is linked. Run writes the collection header and instruments first; WavePool
 * then runs once m_pool is complete and lays out ptbl and wvpl, where each sample's points stand
 * as a piece that carries only the sample index. WriteExport later streams the pieces, reading
 * those points from the bank's smpl data, while notes counted per preset make up the report.
 */
#include "dls/export.h"

#include "dls/articulation.h"
#include "sf2/generators.h"
#include "sf2/little_endian.h"
#include "sf2/words.h"
#include "sfz/region.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

namespace veldran::dls {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the low 16 bits of v, low byte first; any higher bits are dropped.
void Put16(Bytes& b, unsigned v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Copies exactly four characters, so `id` must be at least four long.
void PutId(Bytes& b, std::string_view id)
{
    b.insert(b.end(), id.begin(), id.begin() + 4);
}
void Append(Bytes& to, const Bytes& from)
{
    to.insert(to.end(), from.begin(), from.end());
}

// The size field holds the unpadded length, and odd data gets one zero pad byte. For example, 5
// data bytes become 8 + 5 + 1 = 14 bytes.
Bytes Chunk(std::string_view id, const Bytes& data)
{
    Bytes b;
    PutId(b, id);
    Put32(b, static_cast<std::uint32_t>(data.size()));
    Append(b, data);
    if (data.size() % 2)
        b.push_back(0);
    return b;
}

Bytes List(std::string_view type, const Bytes& contents)
{
    Bytes data;
    PutId(data, type);
    Append(data, contents);
    return Chunk("LIST", data);
}

// The text ends in a zero byte, so its chunk holds the name's length plus one, padded by Chunk
// when that is odd.
Bytes Info(std::string_view name)
{
    Bytes text(name.begin(), name.end());
    text.push_back(0);
    return List("INFO", Chunk("INAM", text));
}

std::int32_t Clamp16(std::int32_t v)
{
    return std::clamp(v, -32768, 32767);
}

struct Loop {
    std::uint32_t type, start, length;
};

// A fixed 20-byte header, then a loop count of 0 or 1 and, when there is a loop, one 16-byte loop
// record. The fine tune is held to 16 bits before being written as its two's-complement bits.
Bytes Wsmp(unsigned unity, std::int32_t fineTune, std::int32_t gain, const Loop* loop)
{
    Bytes b;
    Put32(b, 20);
    Put16(b, unity);
    Put16(b, static_cast<std::uint16_t>(static_cast<std::int16_t>(Clamp16(fineTune))));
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

// The header declares 8 bytes, then the block count, then 12 bytes per connection, with the scale
// written as its raw 32-bit pattern.
Bytes Art2(const Articulation& blocks)
{
    Bytes b;
    Put32(b, 8);
    Put32(b, static_cast<std::uint32_t>(blocks.size()));
    for (const Connection& c : blocks) {
        Put16(b, c.source);
        Put16(b, c.control);
        Put16(b, c.destination);
        Put16(b, c.transform);
        Put32(b, static_cast<std::uint32_t>(c.scale));
    }
    return List("lar2", Chunk("art2", b));
}

// Generators a region carries outside its articulation, or not at all.
bool OutsideArticulation(std::size_t op)
{
    switch (op) {
    case sfz::kKeyRange:
    case sfz::kVelRange:
    case sf2::kInstrument:
    case sf2::kSampleId:
    case sfz::kSampleModes:
    case sfz::kExclusiveClass:
    case sfz::kRootKey:
    case sfz::kCoarseTune:
    case sfz::kFineTune:
    case sfz::kAttenuation:
        return true;
    default:
        return false;
    }
}

// The generators that move a sample's points: none can be carried but the
// loop's, which the region's wave sample gives.
constexpr std::size_t kAddressGenerators[] = {sfz::kStartOffset, sfz::kEndOffset, sfz::kStartCoarse,
                                              sfz::kEndCoarse};

using Notes = std::map<std::string, std::size_t>;

class Exporter {
  public:
    Exporter(const sf2::Bank& bank, std::string_view name) : m_bank(bank), m_name(name) {}
    ExportPlan Run();

  private:
    Bytes Instrument(std::size_t preset, Notes& notes, std::size_t& regions);
    Bytes Region(const sfz::Region& r, Notes& notes);
    std::uint32_t Wave(std::uint16_t sample);
    void WavePool();
    std::string Report() const;

    const sf2::Bank& m_bank;
    std::string m_name;
    ExportPlan m_plan;
    std::map<std::uint16_t, std::uint32_t> m_waves; // sample -> pool index
    std::vector<std::uint16_t> m_pool;              // pool index -> sample
    std::vector<std::pair<std::string, Notes>> m_notes;
};

// Samples keep the order in which they are first linked, which is the pool-table order. For
// example, linking samples 7, 3 and 7 returns 0, 1 and 0.
std::uint32_t Exporter::Wave(std::uint16_t sample)
{
    const auto [at, added] = m_waves.try_emplace(sample, static_cast<std::uint32_t>(m_pool.size()));
    if (added)
        m_pool.push_back(sample);
    return at->second;
}

// Why a region's sample cannot be a wave, or nothing.
std::string Unplayable(const sf2::Bank& bank, std::uint16_t sample)
{
    // The last sample header is the terminal record, so only indexes below size - 1 name a sample.
    if (std::size_t{sample} + 1 >= bank.samples.size())
        return "its sample does not exist";
    const sf2::SampleHeader& h = bank.samples[sample];
    if (sf2::IsCompressed(h))
        return "its sample is an Ogg Vorbis stream (decompile the bank to WAV files first)";
    if (h.sampleType & sf2::kSampleRom)
        return "its sample is in ROM";
    // smpl holds 2 bytes per point, so the end point's byte offset must lie within its size.
    if (h.end <= h.start || std::uint64_t{h.end} * 2 > sf2::SmplSize(bank))
        return "its sample lies outside the sample data";
    return {};
}

// A region's articulation: what differs from a SoundFont's defaults, and
// the LFOs' rates and delays, whose DLS defaults differ from a SoundFont's.
Bytes ArticulationOf(const sfz::Region& r, Notes& notes)
{
    const auto& v = r.value;
    std::map<std::uint16_t, std::int32_t> gens;
    // Generators carried elsewhere in the region, or having no mapping or no known info, are
    // skipped here.
    for (std::size_t op = 0; op < sfz::kOperators; ++op) {
        const auto oper = static_cast<std::uint16_t>(op);
        const sf2::GeneratorInfo* info = sf2::FindGenerator(oper);
        if (OutsideArticulation(op) || !FindMapping(oper) || !info)
            continue;
        const bool lfo = op == sfz::kModLfoFreq || op == sfz::kModLfoDelay ||
                         op == sfz::kVibLfoFreq || op == sfz::kVibLfoDelay;
        // A sum of preset and instrument beyond the range is played held to it.
        const std::int32_t value = Held(oper, v[op]);
        // LFO rates and delays are always written, even at their SoundFont default; the others
        // only where they differ from it.
        if (lfo || value != sf2::DefaultValue(*info, sf2::Level::Instrument))
            gens[oper] = value;
    }
    std::vector<sf2::Modulator> mods;
    // Default modulators are skipped, and the amounts are held to 16 bits.
    for (const sfz::Modulator& m : r.modulators)
        if (!m.isDefault)
            mods.push_back({m.source, m.destination, static_cast<std::int16_t>(Clamp16(m.amount)),
                            m.amountSource, m.transform});
    std::vector<std::string> lost;
    // Connections lists what it cannot map in `lost`, and each entry is counted as a dropped note.
    Bytes out = Art2(Connections(gens, mods, lost));
    for (const std::string& what : lost)
        ++notes["dropped: " + what];
    return out;
}

Bytes Exporter::Region(const sfz::Region& r, Notes& notes)
{
    const sf2::SampleHeader& h = m_bank.samples[r.sample];
    const auto& v = r.value;
    // Each nonzero address generator adds one note, so one zone can add up to four.
    for (std::size_t op : kAddressGenerators)
        if (v[op] != 0)
            ++notes["approximated: the sample's start or end moved by its zone (DLS plays the "
                    "whole wave)"];
    // A value of zero or above means the zone fixes the key or velocity, which has no region
    // counterpart here.
    if (v[sfz::kKeynum] >= 0 || v[sfz::kVelocity] >= 0)
        ++notes["dropped: a fixed key or velocity"];

    Bytes header;
    for (unsigned x : {unsigned(r.keyLo), unsigned(r.keyHi), unsigned(r.velLo), unsigned(r.velHi)})
        Put16(header, x);
    Put16(header, 1); // a note struck again layers, as a SoundFont's does
    Put16(header, static_cast<unsigned>(std::clamp(v[sfz::kExclusiveClass], 0, 127)));
    Put16(header, 0);
    Bytes out = Chunk("rgnh", header);

    // An explicit root key, when set (zero or above), wins; otherwise the sample's original key,
    // held to 127.
    const unsigned unity =
        v[sfz::kRootKey] >= 0 ? unsigned(v[sfz::kRootKey]) : std::min<unsigned>(h.originalKey, 127);
    // For example, coarse 2, fine -30 and a pitch correction of 5 give 175 cents.
    const std::int32_t cents = v[sfz::kCoarseTune] * 100 + v[sfz::kFineTune] + h.pitchCorrection;
    const auto gain = static_cast<std::int32_t>(
        std::lround(ScaleOf(Unit::Attenuation, v[sfz::kAttenuation]) * 65536));
    // Loop points become relative to the sample's first point, with coarse offsets counting 32768
    // points. For example, loopStart 1200, start 1000, fine offset 10 and coarse 1 give 200 + 10 +
    // 32768 = 32978.
    const std::int64_t loopStart = std::int64_t{h.loopStart} - h.start + v[sfz::kLoopStartOffset] +
                                   32768 * v[sfz::kLoopStartCoarse];
    const std::int64_t loopEnd =
        std::int64_t{h.loopEnd} - h.start + v[sfz::kLoopEndOffset] + 32768 * v[sfz::kLoopEndCoarse];
    // Only modes 1 and 3 loop. Mode 3 (until release) maps to loop type 1, and every other mode
    // maps to type 0.
    const int mode = v[sfz::kSampleModes] & 3;
    Loop loop{mode == 3 ? 1u : 0u, 0, 0};
    // A loop is kept only when it lies within [0, end - start] and has a positive length.
    const bool loops = (mode == 1 || mode == 3) && 0 <= loopStart && loopStart < loopEnd &&
                       loopEnd <= std::int64_t{h.end} - h.start;
    if (loops) {
        loop.start = static_cast<std::uint32_t>(loopStart);
        loop.length = static_cast<std::uint32_t>(loopEnd - loopStart);
    } else if (mode == 1 || mode == 3) {
        ++notes["dropped: a loop outside its sample"];
    }
    Append(out, Wsmp(unity, cents, gain, loops ? &loop : nullptr));

    Bytes link;
    // In the sample type, 2 marks a right and 4 a left half. Either makes the link multichannel,
    // and only a right half is written as channel 2.
    const bool right = (h.sampleType & 0xE) == 2, left = (h.sampleType & 0xE) == 4;
    Put16(link, left || right ? 2 : 0);
    Put16(link, 0);
    Put32(link, right ? 2 : 1);
    Put32(link, Wave(r.sample));
    Append(out, Chunk("wlnk", link));

    Append(out, ArticulationOf(r, notes));
    return List("rgn2", out);
}

// `regions` receives the number of regions written; a zero count tells Run to leave the preset
// out.
Bytes Exporter::Instrument(std::size_t preset, Notes& notes, std::size_t& regions)
{
    const sf2::PresetHeader& p = m_bank.presets[preset];
    const sfz::Flattened flat = sfz::FlattenPreset(m_bank, preset);
    for (const std::string& problem : flat.problems)
        ++notes["dropped: " + problem];
    Bytes lrgn;
    regions = 0;
    for (const sfz::Region& r : flat.regions) {
        if (const std::string why = Unplayable(m_bank, r.sample); !why.empty()) {
            ++notes["dropped: a region: " + why];
            continue;
        }
        Append(lrgn, Region(r, notes));
        ++regions;
    }
    Bytes insh;
    Put32(insh, static_cast<std::uint32_t>(regions));
    // Bank 128 is the drum bank. Any other bank above 127 is held to 127 and shifted into the bank
    // select MSB bits.
    const bool drums = p.bank == 128;
    if (!drums && p.bank > 127)
        ++notes["approximated: bank " + std::to_string(p.bank) + " beyond a bank select MSB"];
    Put32(insh,
          drums ? kDrumFlag : static_cast<std::uint32_t>(std::min<unsigned>(p.bank, 127)) << 8);
    // Only the low 7 bits of the preset number are kept.
    Put32(insh, p.preset & 0x7Fu);
    Bytes out = Chunk("insh", insh);
    Append(out, List("lrgn", lrgn));
    Append(out, Info(sf2::NameText(p.name)));
    return List("ins ", out);
}

// The wave pool's records around each sample's points, and the pool table.
void Exporter::WavePool()
{
    // The offsets in ptbl count from the start of wvpl's contents and advance by each wave list's
    // full size, header included.
    Bytes ptbl;
    Put32(ptbl, 8);
    Put32(ptbl, static_cast<std::uint32_t>(m_pool.size()));
    std::uint64_t offset = 0;
    std::vector<ExportPlan::Piece> pool;
    for (const std::uint16_t s : m_pool) {
        const sf2::SampleHeader& h = m_bank.samples[s];
        Put32(ptbl, static_cast<std::uint32_t>(offset));
        // Each wave is written as mono 16-bit PCM: 2 bytes per frame, so the byte rate is twice
        // the sample rate.
        const std::uint32_t points = h.end - h.start;
        Bytes fmt;
        Put16(fmt, 1);
        Put16(fmt, 1);
        Put32(fmt, h.sampleRate);
        Put32(fmt, h.sampleRate * 2);
        Put16(fmt, 2);
        Put16(fmt, 16);
        Bytes head;
        PutId(head, "wave");
        Append(head, Chunk("fmt ", fmt));
        // The wave's own loop is written only when it lies inside the sample; the loop record is
        // built either way but otherwise goes unused.
        const bool loops = h.start <= h.loopStart && h.loopStart < h.loopEnd && h.loopEnd <= h.end;
        const Loop loop{0, h.loopStart - h.start, h.loopEnd - h.loopStart};
        Append(head, Wsmp(std::min<unsigned>(h.originalKey, 127), h.pitchCorrection, 0,
                          loops ? &loop : nullptr));
        PutId(head, "data");
        Put32(head, 2 * points);
        const Bytes info = Info(sf2::NameText(h.name));
        // The data chunk's bytes are never written into `head`: they arrive as the points piece
        // between head and info. An even 2 * points needs no pad.
        const std::uint64_t contents = head.size() + 2 * std::uint64_t{points} + info.size();
        Bytes list;
        PutId(list, "LIST");
        Put32(list, static_cast<std::uint32_t>(contents));
        Append(list, head);
        pool.push_back({list, 0, false});
        pool.push_back({{}, s, true});
        pool.push_back({info, 0, false});
        // For example, a head of 80 bytes, 1000 points and an info list of 20 bytes give contents
        // 2100, so the next offset grows by 2108.
        offset += 8 + contents;
    }
    // The extra 12 bytes are wvpl's own list header and type.
    if (offset + 12 > 0xFFFFFFF0)
        throw std::runtime_error("the wave pool is larger than a DLS file can hold");
    // ptbl is placed before wvpl, which comes right after it.
    m_plan.pieces.push_back({Chunk("ptbl", ptbl), 0, false});
    Bytes wvpl;
    PutId(wvpl, "LIST");
    // The list size counts the 4-byte type plus every wave list.
    Put32(wvpl, static_cast<std::uint32_t>(4 + offset));
    PutId(wvpl, "wvpl");
    m_plan.pieces.push_back({wvpl, 0, false});
    m_plan.pieces.insert(m_plan.pieces.end(), pool.begin(), pool.end());
    m_plan.waves = m_pool.size();
}

std::string Exporter::Report() const
{
    std::string out = "DLS export of " + m_name + ": " + std::to_string(m_plan.instruments) +
                      " instruments, " + std::to_string(m_plan.regions) + " regions, " +
                      std::to_string(m_plan.waves) + " waves.\n";
    if (m_notes.empty())
        return out + "Clean: every preset is carried exactly, as FluidSynth plays DLS.\n";
    out += std::to_string(m_notes.size()) +
           " presets not carried exactly; each is listed below with what was approximated or "
           "dropped. Presets not listed are carried exactly.\n";
    // Each preset's notes come out in the map's sorted order, with a count shown when a note
    // occurred more than once.
    for (const auto& [place, notes] : m_notes) {
        out += "\n" + place + "\n";
        for (const auto& [note, count] : notes)
            out += "  " + note + (count > 1 ? " (" + std::to_string(count) + " times)" : "") + "\n";
    }
    return out;
}

ExportPlan Exporter::Run()
{
    // A bank-wide note is placed ahead of the per-preset ones.
    if (sf2::Uses24BitSamples(m_bank))
        m_notes.push_back({"(the bank)", {{"approximated: 24-bit samples written as 16-bit", 1}}});
    Bytes lins;
    std::uint32_t count = 0;
    // The last preset header is the terminal record and is not exported.
    for (std::size_t p = 0; p + 1 < m_bank.presets.size(); ++p) {
        Notes notes;
        std::size_t regions = 0;
        Bytes ins = Instrument(p, notes, regions);
        // A preset whose regions were all dropped is left out of lins but still reported.
        if (regions > 0) {
            Append(lins, ins);
            ++count;
            m_plan.regions += regions;
        } else {
            ++notes["dropped: the preset has no region to play"];
        }
        if (!notes.empty()) {
            const sf2::PresetHeader& h = m_bank.presets[p];
            m_notes.emplace_back(sf2::PresetStem(h, sf2::NameText(h.name)), std::move(notes));
        }
    }
    if (count == 0)
        throw std::runtime_error("no preset of the bank has a region to play");
    m_plan.instruments = count;
    Bytes top, colh, vers;
    Put32(colh, count);
    Put32(vers, 0x00020000);
    Put32(vers, 0);
    Append(top, Chunk("colh", colh));
    Append(top, Chunk("vers", vers));
    Append(top, List("lins", lins));
    m_plan.pieces.push_back({top, 0, false});
    WavePool();
    // std::begin and std::end of the literal include its terminating zero, so the chunk holds an
    // even 12 bytes.
    Bytes isft(std::begin("veldran.exe"), std::end("veldran.exe"));
    m_plan.pieces.push_back({List("INFO", Chunk("ISFT", isft)), 0, false});
    // Sizing starts from the 12-byte RIFF header, which is not yet among the pieces, and counts 2
    // bytes per point for each points piece.
    std::uint64_t size = 12;
    for (const ExportPlan::Piece& piece : m_plan.pieces)
        size += piece.points ? 2 * std::uint64_t{m_bank.samples[piece.sample].end -
                                                 m_bank.samples[piece.sample].start}
                             : piece.bytes.size();
    if (size > 0xFFFFFFF0)
        throw std::runtime_error("the bank is larger than a DLS file can hold");
    Bytes riff;
    PutId(riff, "RIFF");
    // The RIFF size excludes its own id and size field.
    Put32(riff, static_cast<std::uint32_t>(size - 8));
    PutId(riff, "DLS ");
    // The header is inserted at the front only after sizing, so it is not counted twice.
    m_plan.pieces.insert(m_plan.pieces.begin(), {riff, 0, false});
    m_plan.size = size;
    m_plan.approximated = m_notes.size();
    m_plan.report = Report();
    return std::move(m_plan);
}

} // namespace

ExportPlan PlanExport(const sf2::Bank& bank, std::string_view name)
{
    return Exporter(bank, name).Run();
}

void WriteExport(const ExportPlan& plan, const sf2::Bank& bank, const sf2::ByteSink& sink)
{
    std::vector<std::uint8_t> buffer;
    for (const ExportPlan::Piece& piece : plan.pieces) {
        if (!piece.points) {
            sink(piece.bytes);
            continue;
        }
        // smpl holds 16-bit little-endian points, as a wave's data does.
        const sf2::SampleHeader& h = bank.samples[piece.sample];
        // Reads smpl from byte 2 * start to byte 2 * end, in pieces of at most kSamplePiece bytes,
        // reusing one buffer.
        for (std::uint64_t at = 2 * std::uint64_t{h.start}; at < 2 * std::uint64_t{h.end};) {
            buffer.resize(static_cast<std::size_t>(
                std::min<std::uint64_t>(sf2::kSamplePiece, 2 * std::uint64_t{h.end} - at)));
            sf2::ReadSmpl(bank, at, buffer);
            sink(buffer);
            at += buffer.size();
        }
    }
}

} // namespace veldran::dls
