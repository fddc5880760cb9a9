/*
 * Builds a new SoundFont bank's records and the layout of its sample data from presets placed out
 * of several source banks. SameSamples can first map each sample to an equal one seen earlier:
 * same header fields, same data bytes and, for stereo, an equal partner. Composer then gathers
 * what the placed presets reach, lays the data out as regions of the sources, and copies sample,
 * instrument and preset records with their indices renumbered. With a SampleMap, it also merges
 * instruments whose copied records come out identical. SetInfo writes the INFO list, and DataOf
 * returns callbacks that stream smpl and sm24 through a Streamer that batches reads and writes.
 */
#include "bank/compose.h"

#include "bank/sample_cache.h"
#include "sf2/words.h"
#include "sf2/zones.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

namespace veldran::bank {

namespace {

// Bytes compared per read in SameBytes, which bounds each of its two buffers at 64 KiB however
// long the sample is.
constexpr std::size_t kComparePiece = 64 * 1024;

// ROM samples are skipped wherever data is compared, laid out or moved.
bool IsRom(const sf2::SampleHeader& s)
{
    return (s.sampleType & sf2::kSampleRom) != 0;
}

// Plain samples keep two-byte points in smpl, and one more byte a point in sm24 when the bank uses
// it.
bool IsPlain(const sf2::SampleHeader& s)
{
    return !IsRom(s) && !sf2::IsCompressed(s);
}

const sf2::SampleHeader& Header(std::span<const sf2::Bank* const> sources, SampleRef ref)
{
    return sources[ref.source]->samples[ref.sample];
}

// The partner a stereo sample's link names, when it names one.
std::optional<std::size_t> Partner(const sf2::Bank& bank, std::size_t sample)
{
    // The last record is the terminal one, so a link must point below it. With 10 records, links 0
    // to 8 are kept and 9 counts as none.
    const sf2::SampleHeader& s = bank.samples[sample];
    if ((s.sampleType & sf2::kSampleStereo) == 0 ||
        s.sampleLink + std::size_t{1} >= bank.samples.size())
        return std::nullopt;
    return s.sampleLink;
}

// ---- the same samples ----

// What must agree between two samples taken as one, short of their data.
struct HeaderKey {
    sf2::Name name;
    std::uint32_t rate;
    std::uint8_t key;
    std::int8_t correction;
    std::uint16_t type;
    std::uint64_t length;
    std::int64_t loopStart, loopEnd;
    // Set only for plain samples of a bank with 24-bit data, so such a sample never matches a
    // 16-bit one.
    bool bits24;

    // The defaulted ordering lets HeaderKey key the std::map of candidates in SameSamples.
    auto operator<=>(const HeaderKey&) const = default;
};

HeaderKey KeyOf(const sf2::Bank& bank, const sf2::SampleHeader& s)
{
    // A compressed sample's loop already counts from its first point.
    const std::int64_t base = sf2::IsCompressed(s) ? 0 : s.start;
    // Lengths and loops are taken relative to the sample's start, so the same sample at another
    // offset gives the same key. For example, start 1000 with loopStart 1200 gives 200.
    return {s.name,
            s.sampleRate,
            s.originalKey,
            s.pitchCorrection,
            s.sampleType,
            std::uint64_t{s.end} - s.start,
            std::int64_t{s.loopStart} - base,
            std::int64_t{s.loopEnd} - base,
            IsPlain(s) && sf2::Uses24BitSamples(bank)};
}

// Compares size bytes of smpl, or of sm24 when sm24 is set, at two offsets, a piece at a time,
// stopping at the first piece that differs.
bool SameBytes(const sf2::Bank& a, std::uint64_t atA, const sf2::Bank& b, std::uint64_t atB,
               std::uint64_t size, bool sm24)
{
    std::vector<std::uint8_t> x, y;
    for (std::uint64_t done = 0; done < size;) {
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(kComparePiece, size - done));
        // The last piece may be shorter; resizing to n makes each read fill exactly n bytes.
        x.resize(n);
        y.resize(n);
        (sm24 ? sf2::ReadSm24 : sf2::ReadSmpl)(a, atA + done, x);
        (sm24 ? sf2::ReadSm24 : sf2::ReadSmpl)(b, atB + done, y);
        if (x != y)
            return false;
        done += n;
    }
    return true;
}

// Whether the data of two samples with the same HeaderKey is the same.
bool SameData(std::span<const sf2::Bank* const> sources, SampleRef a, SampleRef b)
{
    const sf2::SampleHeader& x = Header(sources, a);
    const sf2::SampleHeader& y = Header(sources, b);
    const sf2::Bank& bankA = *sources[a.source];
    const sf2::Bank& bankB = *sources[b.source];
    const std::uint64_t length = std::uint64_t{x.end} - x.start;
    // Compressed data is counted in bytes. Plain data is two bytes a point in smpl and one in
    // sm24, so start 100 and length 50 compare smpl bytes 200 to 299 and sm24 bytes 100 to 149.
    // The keys are equal, so checking bits24 on one side is enough.
    if (sf2::IsCompressed(x))
        return SameBytes(bankA, x.start, bankB, y.start, length, false);
    return SameBytes(bankA, 2 * std::uint64_t{x.start}, bankB, 2 * std::uint64_t{y.start},
                     2 * length, false) &&
           (!KeyOf(bankA, x).bits24 || SameBytes(bankA, x.start, bankB, y.start, length, true));
}

// Equal means equal key and data and, for a stereo sample, equal key and data of the partners; if
// only one side has a partner, the two differ.
bool SameSample(std::span<const sf2::Bank* const> sources, SampleRef a, SampleRef b)
{
    if (KeyOf(*sources[a.source], Header(sources, a)) !=
            KeyOf(*sources[b.source], Header(sources, b)) ||
        !SameData(sources, a, b))
        return false;
    const auto partnerA = Partner(*sources[a.source], a.sample);
    const auto partnerB = Partner(*sources[b.source], b.sample);
    if (!partnerA || !partnerB)
        return !partnerA && !partnerB;
    const SampleRef pa{a.source, *partnerA}, pb{b.source, *partnerB};
    return KeyOf(*sources[pa.source], Header(sources, pa)) ==
               KeyOf(*sources[pb.source], Header(sources, pb)) &&
           SameData(sources, pa, pb);
}

} // namespace

// Returns, for each source and sample index, the sample to use in its place. That is the sample
// itself, or the first earlier one, in source then index order, found to be the same. Grouping by
// HeaderKey means data is only compared between samples whose headers already agree. ROM samples
// map to themselves, and the terminal record gets no entry.
SampleMap SameSamples(std::span<const sf2::Bank* const> sources)
{
    SampleMap map(sources.size());
    std::map<HeaderKey, std::vector<SampleRef>> kept;
    for (std::size_t s = 0; s < sources.size(); ++s) {
        const sf2::Bank& bank = *sources[s];
        for (std::size_t i = 0; i + 1 < bank.samples.size(); ++i) {
            const SampleRef ref{s, i};
            map[s].push_back(ref);
            if (IsRom(bank.samples[i]))
                continue;
            auto& candidates = kept[KeyOf(bank, bank.samples[i])];
            const auto same = std::find_if(candidates.begin(), candidates.end(), [&](SampleRef c) {
                return SameSample(sources, c, ref);
            });
            if (same != candidates.end())
                map[s].back() = *same;
            else
                candidates.push_back(ref);
        }
    }
    return map;
}

namespace {

// ---- what the presets use ----

class Composer {
  public:
    // One index map per source, filled by CopyInstruments and read by CopyPresets.
    Composer(std::span<const sf2::Bank* const> sources, const SampleMap* same)
        : m_sources(sources), m_same(same), m_instrumentIndex(sources.size())
    {
    }

    NewBank Make(std::span<const Placement> placements);

  private:
    // Precondition: with a map, it must hold an entry for ref, as SameSamples gives for every
    // sample but the terminal one.
    SampleRef StandIn(SampleRef ref) const
    {
        return m_same ? (*m_same)[ref.source][ref.sample] : ref;
    }
    void Use(std::span<const Placement> placements);
    void UseSample(SampleRef ref);
    std::vector<SampleRef> DataOf(std::size_t source, bool compressed) const;
    void LayOutData(NewBank& made);
    void CopySamples(NewBank& made);
    void CopyInstruments(NewBank& made);
    void CopyPresets(NewBank& made, std::span<const Placement> placements);

    std::span<const sf2::Bank* const> m_sources;
    const SampleMap* m_same;
    // An ordered set: its order fixes the order of instruments in the new bank.
    std::set<std::pair<std::size_t, std::size_t>> m_instruments; // (source, instrument)
    // Its iteration order fixes the new sample indices.
    std::set<SampleRef> m_samples;                               // stand-ins only
    std::map<SampleRef, std::uint16_t> m_sampleIndex;
    // In points for plain samples and in bytes for compressed ones: new start minus old start.
    std::map<SampleRef, std::int64_t> m_shift; // where each sample's data moves to
    // Per source, old instrument index to new; a merged instrument maps to the one kept.
    std::vector<std::map<std::size_t, std::uint16_t>> m_instrumentIndex;
};

// The loop stops at a sample with no partner or at one already in the set, so a pair linking each
// other, A to B and B to A, adds both and ends.
void Composer::UseSample(SampleRef ref)
{
    // A stereo sample brings its partner, and that one its own (a chain of
    // linked samples), until the set is closed.
    for (std::optional<SampleRef> next = StandIn(ref); next && m_samples.insert(*next).second;) {
        const auto partner = Partner(*m_sources[next->source], next->sample);
        next = partner ? std::optional(StandIn({next->source, *partner})) : std::nullopt;
    }
}

// Every placed preset's instruments go into the set first, so an instrument shared by many presets
// has its samples gathered once.
void Composer::Use(std::span<const Placement> placements)
{
    for (const Placement& p : placements) {
        for (std::uint16_t i : sf2::TargetsOf(*m_sources[p.source], sf2::Level::Preset, p.preset))
            m_instruments.insert({p.source, i});
    }
    for (const auto& [source, i] : m_instruments) {
        for (std::uint16_t s : sf2::TargetsOf(*m_sources[source], sf2::Level::Instrument, i))
            UseSample({source, s});
    }
}

// A count of records that an index field of 16 bits must reach.
std::uint16_t Index16(std::size_t count, const char* level, const char* what)
{
    // Throws when the count needs more than 16 bits. The message reads, for example, "65536
    // samples" with an empty level, or "65536 preset zones".
    if (count > 0xFFFF)
        throw std::runtime_error("the new bank would hold " + std::to_string(count) + " " + level +
                                 (*level ? " " : "") + what + ", where the format allows 65535");
    return static_cast<std::uint16_t>(count);
}

// The chosen samples of `source` whose data the new bank copies, plain or
// compressed, in the order of their data.
std::vector<SampleRef> Composer::DataOf(std::size_t source, bool compressed) const
{
    std::vector<SampleRef> refs;
    for (const SampleRef& ref : m_samples) {
        const sf2::SampleHeader& s = Header(m_sources, ref);
        if (ref.source == source && !IsRom(s) && sf2::IsCompressed(s) == compressed)
            refs.push_back(ref);
    }
    // Sorted by start so LayOutData merges overlapping samples in one pass; stable, so equal
    // starts keep the set's order.
    std::stable_sort(refs.begin(), refs.end(), [&](SampleRef a, SampleRef b) {
        return Header(m_sources, a).start < Header(m_sources, b).start;
    });
    return refs;
}

// Lays the chosen samples' data out: per source, runs of overlapping
// samples become one region copied once.
void Composer::LayOutData(NewBank& made)
{
    // Plain data of every source comes before any compressed data. Each plain region and its gap
    // is a whole number of two-byte points, so smplSize stays even and divides into point offsets.
    for (const bool compressed : {false, true}) {
        for (std::size_t source = 0; source < m_sources.size(); ++source) {
            const sf2::Bank& bank = *m_sources[source];
            const bool bits24 = sf2::Uses24BitSamples(bank);
            const std::vector<SampleRef> refs = DataOf(source, compressed);
            // Converts between points and bytes: a plain point is two bytes, and compressed
            // samples are already counted in bytes.
            const std::uint64_t unit = compressed ? 1 : 2; // bytes per point
            // A region starts at refs[r] and takes every following sample that starts before its
            // current end, stretching that end. For example, [0,100), [50,120), [120,200) give the
            // regions [0,120) and [120,200).
            for (std::size_t r = 0; r < refs.size();) {
                const std::uint64_t from = Header(m_sources, refs[r]).start;
                std::uint64_t to = Header(m_sources, refs[r]).end;
                std::size_t last = r + 1;
                for (; last < refs.size() && Header(m_sources, refs[last]).start < to; ++last)
                    to = std::max<std::uint64_t>(to, Header(m_sources, refs[last]).end);
                // at is where the region starts in the new data, so every sample in it moves by at
                // minus from; a region from point 5000 placed at point 300 moves by -4700.
                const std::uint64_t at = made.smplSize / unit;
                for (; r < last; ++r)
                    m_shift[refs[r]] =
                        static_cast<std::int64_t>(at) - static_cast<std::int64_t>(from);
                // Piece offsets and sizes are bytes of the source's smpl.
                made.smpl.push_back({source, from * unit, (to - from) * unit});
                made.smplSize += (to - from) * unit;
                if (compressed)
                    continue;
                // Each plain region is followed by kGapPoints points of silence in smpl and in
                // sm24 alike, which keeps the two in step point for point.
                made.smpl.push_back({Piece::kZeros, 0, 2 * kGapPoints});
                made.smplSize += 2 * kGapPoints;
                // A source with no 24-bit data still takes its place in sm24, as zeros, so sm24
                // offsets keep matching smpl point offsets.
                made.sm24.push_back({bits24 ? source : Piece::kZeros, from, to - from});
                made.sm24.push_back({Piece::kZeros, 0, kGapPoints});
                made.sm24Size += to - from + kGapPoints;
                // One 24-bit source is enough for the new bank to carry sm24.
                made.records.hasSm24 = made.records.hasSm24 || bits24;
            }
            made.compressed = made.compressed || (compressed && !refs.empty());
        }
    }
    // Players take the points of plain samples from an smpl of whole points
    // only (FluidSynth refuses them all in an odd one): an odd run of Ogg
    // streams after them gets a zero byte.
    if (made.smplSize % 2 && std::any_of(m_samples.begin(), m_samples.end(), [&](SampleRef ref) {
            return IsPlain(Header(m_sources, ref));
        })) {
        made.smpl.push_back({Piece::kZeros, 0, 1});
        ++made.smplSize;
    }
    // smplSize is kept in 64 bits so that a total past 32 bits is reported here rather than
    // wrapping.
    if (made.smplSize > 0xFFFFFFFF)
        throw std::runtime_error("the new bank would hold " + std::to_string(made.smplSize) +
                                 " bytes of sample data, where the format allows 4 GiB");
    // sm24 holds a byte per point of smpl, rounded up to an even size.
    const std::uint64_t sm24Size = made.smplSize / 2 + (made.smplSize / 2) % 2;
    // Without any 24-bit source, the zero-only sm24 pieces are dropped. Otherwise zeros pad it to
    // the size smpl needs, which covers compressed data and any padding byte.
    if (!made.records.hasSm24) {
        made.sm24.clear();
        made.sm24Size = 0;
    } else if (made.sm24Size < sm24Size) {
        made.sm24.push_back({Piece::kZeros, 0, sm24Size - made.sm24Size});
        made.sm24Size = sm24Size;
    }
}

// For example, a loop point of 0 in a sample moved by -4700 stays at 0 rather than wrapping.
std::uint32_t Moved(std::uint32_t point, std::int64_t shift)
{
    // Loop points outside the sample (0 for none, in many banks) move with
    // it as far as 32 bits go.
    return static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(std::int64_t{point} + shift, 0, 0xFFFFFFFF));
}

void Composer::CopySamples(NewBank& made)
{
    // All indices are given out before any record is copied, because a link may name a sample that
    // comes later in the set.
    for (const SampleRef& ref : m_samples)
        m_sampleIndex[ref] = Index16(m_sampleIndex.size(), "", "samples");
    for (const SampleRef& ref : m_samples) {
        sf2::SampleHeader s = Header(m_sources, ref);
        if (!IsRom(s)) {
            const std::int64_t shift = m_shift.at(ref);
            s.start = Moved(s.start, shift);
            s.end = Moved(s.end, shift);
            // Compressed loop points stay as they are, since they do not depend on where the data
            // lies.
            if (!sf2::IsCompressed(s)) {
                s.loopStart = Moved(s.loopStart, shift);
                s.loopEnd = Moved(s.loopEnd, shift);
            }
        }
        const auto partner = Partner(*m_sources[ref.source], ref.sample);
        s.sampleLink = partner ? m_sampleIndex.at(StandIn({ref.source, *partner})) : 0;
        made.records.samples.push_back(s);
    }
    // The terminal record closes the list, as in every source.
    sf2::SampleHeader end;
    end.name = sf2::kEndOfSamples;
    made.records.samples.push_back(end);
}

// The records of one preset's or instrument's zones, appended to the new
// lists with the generator `oper` (instrument or sample) renumbered.
struct Zones {
    const std::vector<sf2::Bag>& bags;
    const std::vector<sf2::Modulator>& modulators;
    const std::vector<sf2::Generator>& generators;
};
struct NewZones {
    std::vector<sf2::Bag>& bags;
    std::vector<sf2::Modulator>& modulators;
    std::vector<sf2::Generator>& generators;
    const char* level; // "preset" or "instrument", for messages
};

// For each bag from first up to end, writes a bag pointing at the current ends of the output
// lists. It then copies the bag's generators and modulators, which run up to the next bag's
// indices, so from.bags[end] must exist. Only generators whose oper equals oper get their amount
// renumbered.
void CopyZones(const Zones& from, std::size_t first, std::size_t end, NewZones to,
               std::uint16_t oper, const std::function<std::uint16_t(std::uint16_t)>& renumber)
{
    for (std::size_t b = first; b < end; ++b) {
        to.bags.push_back({Index16(to.generators.size(), to.level, "generators"),
                           Index16(to.modulators.size(), to.level, "modulators")});
        for (std::size_t g = from.bags[b].generatorIndex; g < from.bags[b + 1].generatorIndex;
             ++g) {
            sf2::Generator gen = from.generators[g];
            if (gen.oper == oper)
                gen.amount = renumber(gen.amount);
            to.generators.push_back(gen);
        }
        to.modulators.insert(to.modulators.end(),
                             from.modulators.begin() + from.bags[b].modulatorIndex,
                             from.modulators.begin() + from.bags[b + 1].modulatorIndex);
    }
}

// The terminal records that close the lists.
void CloseZones(NewZones to)
{
    to.bags.push_back({Index16(to.generators.size(), to.level, "generators"),
                       Index16(to.modulators.size(), to.level, "modulators")});
    // The terminal modulator and generator are value-initialised records.
    to.modulators.push_back({});
    to.generators.push_back({});
}

// An instrument's records, to tell two instruments with the same ones.
std::string Fingerprint(const sf2::Bank& bank, std::size_t bags, std::size_t mods, std::size_t gens,
                        const sf2::Name& name)
{
    // Covers the name and everything appended since bags, mods and gens, with bag indices made
    // relative to those starts, so the same instrument copied at two places yields the same
    // string. Values go in as raw four-byte integers.
    std::string print(name.begin(), name.end());
    const auto add = [&print](std::uint32_t v) {
        print.append(reinterpret_cast<char*>(&v), 4);
    };
    for (std::size_t b = bags; b < bank.instrumentBags.size(); ++b) {
        add(bank.instrumentBags[b].generatorIndex - static_cast<std::uint32_t>(gens));
        add(bank.instrumentBags[b].modulatorIndex - static_cast<std::uint32_t>(mods));
    }
    for (std::size_t g = gens; g < bank.instrumentGenerators.size(); ++g)
        add(std::uint32_t{bank.instrumentGenerators[g].oper} << 16 |
            bank.instrumentGenerators[g].amount);
    for (std::size_t m = mods; m < bank.instrumentModulators.size(); ++m) {
        const sf2::Modulator& mod = bank.instrumentModulators[m];
        add(std::uint32_t{mod.source} << 16 | mod.destination);
        // Casting the signed amount through uint16_t keeps it to 16 bits, so a negative value does
        // not sign-extend over the upper half.
        add(std::uint32_t{static_cast<std::uint16_t>(mod.amount)} << 16 | mod.amountSource);
        add(mod.transform);
    }
    return print;
}

void Composer::CopyInstruments(NewBank& made)
{
    sf2::Bank& out = made.records;
    std::map<std::string, std::uint16_t> stored; // fingerprint -> index
    for (const auto& [source, i] : m_instruments) {
        const sf2::Bank& bank = *m_sources[source];
        const std::size_t bags = out.instrumentBags.size(), mods = out.instrumentModulators.size(),
                          gens = out.instrumentGenerators.size();
        CopyZones(
            {bank.instrumentBags, bank.instrumentModulators, bank.instrumentGenerators},
            bank.instruments[i].bagIndex, bank.instruments[i + 1].bagIndex,
            {out.instrumentBags, out.instrumentModulators, out.instrumentGenerators, "instrument"},
            sf2::kSampleId, [&, source = source](std::uint16_t s) {
                return m_sampleIndex.at(StandIn({source, s}));
            });
        // The index this instrument gets if kept; emplace keeps the first index for a fingerprint.
        const auto index = Index16(out.instruments.size(), "", "instruments");
        const auto [at, added] =
            stored.emplace(Fingerprint(out, bags, mods, gens, bank.instruments[i].name), index);
        // Without a SampleMap every instrument is kept, even when its fingerprint repeats.
        if (m_same && !added) {
            // The same records are there already: use those.
            out.instrumentBags.resize(bags);
            out.instrumentModulators.resize(mods);
            out.instrumentGenerators.resize(gens);
            m_instrumentIndex[source][i] = at->second;
            continue;
        }
        // bags, taken before CopyZones, is where this instrument's zones begin.
        out.instruments.push_back({bank.instruments[i].name, static_cast<std::uint16_t>(bags)});
        m_instrumentIndex[source][i] = index;
    }
    sf2::InstrumentHeader end;
    end.name = sf2::kEndOfInstruments;
    // Points at the terminal bag that CloseZones adds next.
    end.bagIndex = Index16(out.instrumentBags.size(), "instrument", "zones");
    out.instruments.push_back(end);
    CloseZones(
        {out.instrumentBags, out.instrumentModulators, out.instrumentGenerators, "instrument"});
}

// Presets follow the order of the placements and keep their header fields apart from bank, program
// and first bag. Their instrument generators are renumbered through m_instrumentIndex, so
// CopyInstruments must have run first.
void Composer::CopyPresets(NewBank& made, std::span<const Placement> placements)
{
    sf2::Bank& out = made.records;
    for (const Placement& p : placements) {
        const sf2::Bank& bank = *m_sources[p.source];
        sf2::PresetHeader header = bank.presets[p.preset];
        header.bank = p.midiBank;
        header.preset = p.program;
        header.bagIndex = Index16(out.presetBags.size(), "preset", "zones");
        out.presets.push_back(header);
        CopyZones({bank.presetBags, bank.presetModulators, bank.presetGenerators},
                  bank.presets[p.preset].bagIndex, bank.presets[p.preset + 1].bagIndex,
                  {out.presetBags, out.presetModulators, out.presetGenerators, "preset"},
                  sf2::kInstrument,
                  [&](std::uint16_t i) { return m_instrumentIndex[p.source].at(i); });
    }
    sf2::PresetHeader end;
    end.name = sf2::kEndOfPresets;
    end.bagIndex = Index16(out.presetBags.size(), "preset", "zones");
    out.presets.push_back(end);
    CloseZones({out.presetBags, out.presetModulators, out.presetGenerators, "preset"});
}

// The order matters: LayOutData fills m_shift for CopySamples, CopySamples fills m_sampleIndex for
// CopyInstruments, and that fills m_instrumentIndex for CopyPresets.
NewBank Composer::Make(std::span<const Placement> placements)
{
    NewBank made;
    Use(placements);
    LayOutData(made);
    CopySamples(made);
    CopyInstruments(made);
    CopyPresets(made, placements);
    return made;
}

// Compares the chunk's four id characters with the start of id.
bool IdIs(const sf2::InfoChunk& chunk, const char* id)
{
    return std::equal(chunk.id.begin(), chunk.id.end(), id);
}

} // namespace

// With same null, no samples or instruments are merged; each call uses a fresh Composer.
NewBank Compose(std::span<const sf2::Bank* const> sources, std::span<const Placement> placements,
                const SampleMap* same)
{
    return Composer(sources, same).Make(placements);
}

// Compressed data makes version 3.1, 24-bit data 2.4, and anything else 2.1. The version comes
// first, then isng, INAM, the base's other chunks in their order, ICMT and ISFT.
void SetInfo(NewBank& made, const sf2::Bank& base, std::string_view name, std::string_view comment)
{
    const std::uint16_t major = made.compressed ? 3 : 2;
    const std::uint16_t minor = made.compressed ? 1 : made.records.hasSm24 ? 4 : 1;
    std::vector<sf2::InfoChunk>& info = made.records.info;
    info = {sf2::VersionChunk(major, minor)};
    const auto engine = std::find_if(base.info.begin(), base.info.end(),
                                     [](const sf2::InfoChunk& c) { return IdIs(c, "isng"); });
    info.push_back(engine != base.info.end() ? *engine
                                             : sf2::TextChunk({'i', 's', 'n', 'g'}, "EMU8000"));
    info.push_back(sf2::TextChunk({'I', 'N', 'A', 'M'}, name));
    std::string creator = "veldran.exe";
    // The base's version, isng, INAM and ICMT are not copied, because new ones are written.
    for (const sf2::InfoChunk& chunk : base.info) {
        if (IdIs(chunk, "ISFT")) {
            const std::string was = sf2::InfoString(chunk);
            // The creator is the base's ISFT up to its first colon, so "x:y" gives "x" before the
            // appended name. An empty one, or one starting with a colon, keeps the default.
            if (!was.empty() && was.front() != ':')
                creator = was.substr(0, was.find(':'));
        } else if (!IdIs(chunk, "ifil") && !IdIs(chunk, "isng") && !IdIs(chunk, "INAM") &&
                   !IdIs(chunk, "ICMT")) {
            info.push_back(chunk);
        }
    }
    info.push_back(sf2::TextChunk({'I', 'C', 'M', 'T'}, comment, sf2::kInfoCommentSize));
    info.push_back(sf2::TextChunk({'I', 'S', 'F', 'T'}, creator + ":veldran.exe"));
}

namespace {

// Hands smpl or sm24 to a sink in pieces of up to kSamplePiece bytes. Most
// samples are a few kilobytes and lie close together in their source, so
// neighbouring pieces are read with one read and handed on with one write:
// a system call per sample costs more than copying its bytes. With a cache,
// the pieces it may keep come from it instead.
class Streamer {
  public:
    // The cache is optional; with null, every piece is read from its bank.
    Streamer(std::vector<const sf2::Bank*> banks, SampleCache* cache)
        : m_banks(std::move(banks)), m_cache(cache)
    {
    }

    // Pieces are handed on in order. Zero pieces come from a static block of zeros, pieces small
    // enough for the cache come from it, and pieces above kSamplePiece are read a window at a
    // time. The rest come from a window that Fill reads ahead. Batched bytes are flushed at the
    // end, so one call hands on everything.
    void Run(const std::vector<Piece>& pieces, bool sm24, const sf2::ByteSink& sink)
    {
        m_sm24 = sm24;
        // The window is forgotten so that bytes from an earlier run, perhaps of the other chunk,
        // are never reused: with sm24 switched, the same offsets name other bytes.
        m_windowSource = Piece::kZeros;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const Piece& piece = pieces[i];
            if (piece.source == Piece::kZeros) {
                for (std::uint64_t done = 0; done < piece.size;) {
                    const auto n = std::min<std::uint64_t>(piece.size - done, kZeroRun.size());
                    Put(std::span(kZeroRun).first(static_cast<std::size_t>(n)), sink);
                    done += n;
                }
            } else if (m_cache && piece.size <= m_cache->largest()) {
                const SampleCache::Lease lease =
                    m_cache->Get(*m_banks[piece.source], sm24, piece.offset,
                                 static_cast<std::size_t>(piece.size));
                Put(lease.bytes(), sink);
            } else if (piece.size > sf2::kSamplePiece) {
                Large(piece, sink);
            } else {
                if (!InWindow(piece))
                    Fill(pieces, i);
                // The piece's place in the window is its offset minus the window's start.
                Put(Window().subspan(static_cast<std::size_t>(piece.offset - m_windowFrom),
                                     static_cast<std::size_t>(piece.size)),
                    sink);
            }
        }
        if (!m_out.empty())
            sink(m_out);
        m_out.clear();
    }

  private:
    static constexpr std::uint64_t kNear = 4096;     // a gap worth reading over
    static constexpr std::size_t kLarge = 64 * 1024; // a piece worth handing on uncopied
    static inline const std::array<std::uint8_t, 4096> kZeroRun{};

    // Callers keep size within kSamplePiece; the bytes go to the front of the window.
    void Read(std::size_t source, std::uint64_t offset, std::size_t size)
    {
        // Sized once: growing a vector writes zeros over what is read over next.
        if (m_window.size() < sf2::kSamplePiece)
            m_window.resize(sf2::kSamplePiece);
        m_windowSize = size;
        (m_sm24 ? sf2::ReadSm24 : sf2::ReadSmpl)(*m_banks[source], offset, Window());
    }

    std::span<std::uint8_t> Window() { return std::span(m_window).first(m_windowSize); }

    bool InWindow(const Piece& piece) const
    {
        return piece.source == m_windowSource && piece.offset >= m_windowFrom &&
               piece.offset + piece.size <= m_windowFrom + m_windowSize;
    }

    // Reads piece i and the pieces after it from the same source that follow
    // it closely, as far as one window holds.
    void Fill(const std::vector<Piece>& pieces, std::size_t i)
    {
        const Piece& first = pieces[i];
        std::uint64_t to = first.offset + first.size;
        // Zero pieces in between are passed over because they need no read. A later piece joins
        // when it is from the same source, starts at or after the current end, no more than kNear
        // bytes past it, and keeps the whole read within kSamplePiece. For example, 0–1000 and
        // 3000–4000 make one 4000-byte read, but a piece at 6000 would not join.
        for (std::size_t j = i + 1; j < pieces.size(); ++j) {
            const Piece& next = pieces[j];
            if (next.source == Piece::kZeros)
                continue;
            if (next.source != first.source || next.offset < to || next.offset - to > kNear ||
                next.offset + next.size - first.offset > sf2::kSamplePiece)
                break;
            to = next.offset + next.size;
        }
        Read(first.source, first.offset, static_cast<std::size_t>(to - first.offset));
        m_windowSource = first.source;
        m_windowFrom = first.offset;
    }

    // A piece larger than the window, read and handed on a window at a time.
    void Large(const Piece& piece, const sf2::ByteSink& sink)
    {
        // Large writes over the window, so the old window must no longer count as read.
        m_windowSource = Piece::kZeros;
        for (std::uint64_t done = 0; done < piece.size;) {
            Read(piece.source, piece.offset + done,
                 static_cast<std::size_t>(
                     std::min<std::uint64_t>(piece.size - done, sf2::kSamplePiece)));
            Put(Window(), sink);
            done += m_windowSize;
        }
    }

    // Small pieces wait to be handed on together; a large one goes as it is,
    // uncopied.
    void Put(std::span<const std::uint8_t> bytes, const sf2::ByteSink& sink)
    {
        // Pending bytes are flushed before a large piece or before the batch would pass
        // kSamplePiece, which keeps the order. A piece of kLarge or more goes to the sink straight
        // from the window or the lease.
        const bool large = bytes.size() >= kLarge;
        if (!m_out.empty() && (large || m_out.size() + bytes.size() > sf2::kSamplePiece)) {
            sink(m_out);
            m_out.clear();
        }
        if (large)
            sink(bytes);
        else
            m_out.insert(m_out.end(), bytes.begin(), bytes.end());
    }

    std::vector<const sf2::Bank*> m_banks;
    SampleCache* m_cache;
    bool m_sm24 = false;
    // The buffers outlive the streamer: splitting a bank makes hundreds of
    // new banks, and fresh pages for each would cost more than its copying.
    static inline thread_local std::vector<std::uint8_t> m_window; // a source's bytes
    // Bytes of m_window holding read data; the rest is left over from earlier reads.
    std::size_t m_windowSize = 0;                                  // of which are read
    // Piece::kZeros means that no window is held.
    std::size_t m_windowSource = Piece::kZeros;
    std::uint64_t m_windowFrom = 0;                             // where they lie in it
    static inline thread_local std::vector<std::uint8_t> m_out; // waiting for the sink
};

} // namespace

// Returns the sizes and two callbacks. Both share one Streamer, and with it its buffers, and both
// refer to made by reference. So made must outlive them, and they run one at a time.
sf2::SampleData DataOf(const NewBank& made, std::span<const sf2::Bank* const> sources,
                       SampleCache* cache)
{
    sf2::SampleData data;
    data.smplSize = made.smplSize;
    data.sm24Size = made.sm24Size;
    const auto streamer = std::make_shared<Streamer>(
        std::vector<const sf2::Bank*>(sources.begin(), sources.end()), cache);
    data.smpl = [&made, streamer](const sf2::ByteSink& sink) {
        streamer->Run(made.smpl, false, sink);
    };
    data.sm24 = [&made, streamer](const sf2::ByteSink& sink) {
        streamer->Run(made.sm24, true, sink);
    };
    return data;
}

} // namespace veldran::bank
