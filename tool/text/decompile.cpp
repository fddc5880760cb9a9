#include "sf2/ogg.h"
#include "sf2/words.h"
#include "sf2/zones.h"
#include "text/conversion.h"
#include "text/generators.h"
#include "text/info.h"
#include "text/layout.h"
#include "text/names.h"
#include "text/zones.h"

#include <algorithm>
#include <charconv>
#include <map>

namespace veldran::text {

namespace {

// Used for gap files and, through FileHoldsRate, for plain files whose bank rate is zero or above
// kMaxFileRate.
constexpr std::uint32_t kGapFileRate = 44100;      // a gap has no rate of its own
// Upper bound checked by FileHoldsRate and gapFile; larger rates in the bank go to the text
// instead of the file.
constexpr std::uint32_t kMaxFileRate = 0x7FFFFFFF; // libsndfile keeps rates in an int

// How the sample data is cut into files, mirrored by LayOut. Positions are
// bytes of smpl: plain samples lie on whole points, compressed ones (Ogg
// streams) anywhere.
struct Gap {
    // A half-open byte range [first, end) of smpl; an empty gap has first == end.
    std::uint32_t first = 0, end = 0; // bytes
    // Set by AllZero when the gap is closed in CutData; decides between a count of zeros and a gap
    // file.
    bool zero = true;
};

// Filled by CutData for each header except the terminal one; samples without ownFile are written
// by their bank positions.
struct SampleCut {
    // True for samples whose data begins at or after the end of the previous cut sample in data
    // order; overlapping, ROM and out-of-range samples stay false.
    bool ownFile = false;
    // Numbered from 1 in data order, and set for every cut sample once any two are out of header
    // order.
    std::optional<std::uint32_t> position; // when the data is not in the headers' order
    // Created for each sample with its own file, and holds the bytes up to the next cut sample or
    // the end of the data.
    std::optional<Gap> after;              // on samples with their own file
    // For a compressed sample: the zero bytes that follow it when nothing
    // says otherwise (one to bring a plain sample after it onto a point).
    std::uint32_t usualBytesAfter = 0;
};

// points is the smpl size in bytes halved and rounded down; before is the gap ahead of the first
// cut sample, or the whole data when no sample is cut.
struct DataCut {
    bool bits24 = false;
    std::uint32_t points = 0;
    Gap before;
    std::vector<SampleCut> samples;
    // The zero-run length, in points, that writeDataAfter treats as the norm; it stays
    // kFormatZeroPoints when no plain sample has a zero gap after it.
    std::uint32_t commonZeroPoints = kFormatZeroPoints;
};

// The bytes [first, end) of smpl as points: both even.
bool OnPoints(const Gap& gap)
{
    // Both ends must be even so the range maps to whole 16-bit points, e.g. bytes [200, 300) are
    // points [100, 150).
    return gap.first % 2 == 0 && gap.end % 2 == 0;
}

// Whether the gap's bytes (and with `bits24` its points' low bytes) are all
// zero, read in bounded pieces: the sample data may be gigabytes left in the
// bank's file.
bool AllZero(const sf2::Bank& bank, bool bits24, const Gap& gap)
{
    // One reused buffer of at most 64 KiB keeps memory bounded, however long the gap.
    constexpr std::uint64_t kPiece = 64 * 1024;
    std::vector<std::uint8_t> buffer;
    const auto zeros = [&](auto read, std::uint64_t from, std::uint64_t to) {
        // Stops at the first non-zero piece; an empty range reads nothing and counts as zero.
        for (std::uint64_t at = from; at < to;) {
            buffer.resize(static_cast<std::size_t>(std::min(to - at, kPiece)));
            read(bank, at, buffer);
            if (std::any_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b != 0; }))
                return false;
            at += buffer.size();
        }
        return true;
    };
    // sm24 has one byte per point, so the same gap is checked there from point first/2 to end/2.
    return zeros(sf2::ReadSmpl, gap.first, gap.end) &&
           (!bits24 || zeros(sf2::ReadSm24, gap.first / 2, gap.end / 2));
}

// Where a sample's data lies in smpl, in bytes; none for ROM samples and
// ranges outside smpl.
std::optional<std::pair<std::uint64_t, std::uint64_t>> ByteRange(const sf2::Bank& bank,
                                                                 const sf2::SampleHeader& s)
{
    // ROM data and reversed headers get no range, so such samples never get a file of their own.
    if ((s.sampleType & sf2::kSampleRom) || s.start > s.end)
        return std::nullopt;
    // Header positions count bytes for a compressed sample and points for a plain one: a plain
    // sample from 100 to 150 covers bytes 200 to 300.
    const std::uint64_t unit = sf2::IsCompressed(s) ? 1 : 2;
    const std::uint64_t first = unit * s.start, end = unit * s.end;
    const std::uint64_t smplSize = sf2::SmplSize(bank);
    // A plain range must end on a whole point: with 1001 bytes of smpl its limit is 1000, while a
    // stream may use byte 1001.
    if (end > (unit == 1 ? smplSize : smplSize / 2 * 2))
        return std::nullopt;
    return std::pair{first, end};
}

// One pass over smpl in the order of its data, deciding each stretch (a
// sample's own file, a gap, shared points) as it goes; the state it carries
// from stretch to stretch keeps it in one piece.
DataCut CutData(const sf2::Bank& bank)
{
    DataCut cut;
    const std::uint64_t smplSize = sf2::SmplSize(bank), sm24Size = sf2::Sm24Size(bank);
    cut.points = static_cast<std::uint32_t>(smplSize / 2);
    // The last header is the list's terminal record and is left out; an empty list gives zero.
    const std::size_t count = bank.samples.empty() ? 0 : bank.samples.size() - 1;
    // Data is cut in the order it lies in smpl, which is usually the order of
    // the headers. Samples whose data is in ROM, or that reuse data already
    // cut, keep fixed positions instead of a file of their own.
    std::vector<std::size_t> byStart;
    // Indexed by header; only samples with a range enter byStart.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> range(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (auto r = ByteRange(bank, bank.samples[i])) {
            range[i] = *r;
            byStart.push_back(i);
        }
    }
    // stable_sort keeps header order for equal starts, so of two samples at the same place the
    // first header gets the file unless its range is empty.
    std::stable_sort(byStart.begin(), byStart.end(),
                     [&](std::size_t a, std::size_t b) { return range[a].first < range[b].first; });
    // sm24 holds one byte per point, its size rounded up to even. Compressed
    // samples have no low bytes, and 24-bit files cannot share a bank with
    // their streams: beside a stream of its own, sm24 is left out (players
    // ignore it there).
    bool ownStream = false;
    // Walks the cut with the same skipping rule as the main loop below, only to learn whether any
    // cut sample is compressed before bits24 is decided.
    for (std::uint64_t c = 0; std::size_t i : byStart) {
        if (range[i].first < c)
            continue;
        ownStream = ownStream || sf2::IsCompressed(bank.samples[i]);
        c = range[i].second;
    }
    // sm24 must be one byte per point, or one more when it is padded to even: 1001 points accept
    // 1001 or 1002 bytes.
    cut.bits24 = bank.hasSm24 && !ownStream && sm24Size >= cut.points &&
                 sm24Size <= std::uint64_t{cut.points} + 1;
    // Sized before any pointer into it is taken: `pending` points into these elements, and no
    // later resize may move them.
    cut.samples.resize(count);
    // Data cut into plain files ends on a whole point.
    const std::uint32_t dataEnd = ownStream ? static_cast<std::uint32_t>(smplSize) : 2 * cut.points;

    // The byte where the next stretch starts; it moves to the end of each cut sample.
    std::uint32_t cursor = 0;
    // The gap waiting to be closed: first the one before all samples, then the `after` of the
    // sample just cut.
    Gap* pending = &cut.before;
    std::optional<std::size_t> pendingSample; // whose gap `pending` is, if any
    // Closes the pending gap at `end` and, for a compressed sample ahead of it, sets the pad the
    // text assumes: a stream ending at odd byte 301 and followed by a plain sample gets 1, so the
    // next sample starts at point 151.
    auto closeGap = [&](std::uint32_t end, std::optional<std::size_t> next) {
        pending->first = cursor;
        pending->end = end;
        pending->zero = AllZero(bank, cut.bits24, *pending);
        // A gap that is not whole points must be zeros, which the text
        // counts in bytes; other data there has no file to go to.
        if (!OnPoints(*pending) && !pending->zero)
            throw sf2::FormatError("unsupported sample data: bytes " + std::to_string(cursor) +
                                       " to " + std::to_string(end) +
                                       " of smpl lie beside a compressed sample, off whole "
                                       "points, and are not zero",
                                   0, "smpl");
        if (pendingSample && sf2::IsCompressed(bank.samples[*pendingSample]))
            cut.samples[*pendingSample].usualBytesAfter =
                next && !sf2::IsCompressed(bank.samples[*next]) && cursor % 2 == 1 ? 1 : 0;
    };
    std::vector<std::size_t> cutOrder;
    for (std::size_t i : byStart) {
        // A sample starting inside data already cut gets no file; writeFixedPlace writes its raw
        // positions.
        if (range[i].first < cursor)
            continue;
        // Closes the gap before this sample, which is empty when the data follows on directly.
        closeGap(static_cast<std::uint32_t>(range[i].first), i);
        cut.samples[i].ownFile = true;
        cut.samples[i].after.emplace();
        pending = &*cut.samples[i].after;
        pendingSample = i;
        cursor = static_cast<std::uint32_t>(range[i].second);
        cutOrder.push_back(i);
    }
    // Closes the gap after the last cut sample, or fills cut.before with the whole data when no
    // sample was cut.
    if (cursor <= dataEnd)
        closeGap(dataEnd, std::nullopt);
    // Positions are left out while the data follows header order; otherwise each cut sample gets
    // its rank, e.g. data order 2, 0, 1 gives sample 2 position 1, sample 0 position 2 and sample
    // 1 position 3.
    if (!std::is_sorted(cutOrder.begin(), cutOrder.end())) {
        for (std::size_t rank = 0; rank < cutOrder.size(); ++rank)
            cut.samples[cutOrder[rank]].position = static_cast<std::uint32_t>(rank + 1);
    }

    // Counts the zero gaps after plain samples by their length in points; gaps off whole points
    // and after streams are counted in bytes elsewhere.
    std::map<std::uint32_t, std::size_t> zeroRuns;
    for (std::size_t i = 0; i < count; ++i) {
        const SampleCut& sc = cut.samples[i];
        if (sc.after && sc.after->zero && OnPoints(*sc.after) &&
            !sf2::IsCompressed(bank.samples[i]))
            ++zeroRuns[(sc.after->end - sc.after->first) / 2];
    }
    std::size_t best = 0;
    for (const auto& [length, n] : zeroRuns) {
        // The most frequent length wins; a tie goes to kFormatZeroPoints, and otherwise to the
        // shorter length, since the map runs upward and only a larger count replaces. Lengths 8
        // and 20 seen three times each, neither the format's, keep 8.
        if (n > best || (n == best && length == kFormatZeroPoints)) {
            best = n;
            cut.commonZeroPoints = length;
        }
    }
    return cut;
}

// Disambiguates duplicate names: the second "Piano" is written "Piano" #2.
std::vector<std::size_t> Occurrences(const std::vector<sf2::Name>& names)
{
    // Each name's count so far: the first "Piano" gets 1, the second 2.
    std::map<sf2::Name, std::size_t> seen;
    std::vector<std::size_t> occurrence;
    occurrence.reserve(names.size());
    for (const sf2::Name& n : names)
        occurrence.push_back(++seen[n]);
    return occurrence;
}

// Writes how a section, link or generator refers to a sample or instrument by name, with the
// occurrence suffix for duplicates.
std::string Reference(const std::vector<sf2::Name>& names,
                      const std::vector<std::size_t>& occurrence, std::size_t index)
{
    // An index past the names, such as a link to the terminal record or beyond, is written as a
    // plain number.
    if (index >= names.size())
        return "index " + std::to_string(index);
    std::string text = QuoteName(names[index]);
    if (occurrence[index] > 1)
        text += " #" + std::to_string(occurrence[index]);
    return text;
}

class Writer {
  public:
    // m_cut is computed before the body runs; it follows m_bank and m_options in the member order,
    // which the initialiser list relies on.
    Writer(const sf2::Bank& bank, const DecompileOptions& options, std::string_view baseName)
        : m_bank(bank), m_options(options), m_cut(CutData(bank))
    {
        // An empty base name falls back to "bank"; each file path below starts with this folder.
        m_folder = SafeStem(baseName.empty() ? std::string_view("bank") : baseName) + "-samples";
        // Both loops leave out the terminal record, so names match the sections written later.
        for (std::size_t i = 0; i + 1 < bank.samples.size(); ++i)
            m_sampleNames.push_back(bank.samples[i].name);
        for (std::size_t i = 0; i + 1 < bank.instruments.size(); ++i)
            m_instrumentNames.push_back(bank.instruments[i].name);
        m_sampleOccurrence = Occurrences(m_sampleNames);
        m_instrumentOccurrence = Occurrences(m_instrumentNames);
    }

    // Appends every section once and moves the text and waveform list out, so a Writer serves a
    // single run.
    DecompileResult run(const WaveformsKnown& known)
    {
        // Sized once near what a bank's records take as text: a text of a few
        // megabytes grown by doubling is copied and faulted in again each time.
        const sf2::Bank& b = m_bank;
        // The factors are per-record estimates of text size; the reserve only sizes the string,
        // which still grows past it if needed.
        m_out.reserve(4096 + 250 * b.samples.size() +
                      32 * (b.instrumentGenerators.size() + b.presetGenerators.size()) +
                      16 * (b.instrumentBags.size() + b.presetBags.size()) +
                      80 * (b.instrumentModulators.size() + b.presetModulators.size()));
        m_out += "; A SoundFont bank as text. Values are the bank's own integers; what follows\n"
                 "; a ';' is a comment, which the compiler ignores. Loop points count from the\n"
                 "; first point of their sample.\n";
        writeInfo();
        writeSampleData();
        for (std::size_t i = 0; i < m_sampleNames.size(); ++i)
            writeSample(i);
        // Every gapFile and sample file has been recorded by this point, so the callback sees the
        // full list before the zone sections are written.
        if (known)
            known(m_waveforms);
        for (std::size_t i = 0; i + 1 < m_bank.instruments.size(); ++i)
            writeInstrument(i);
        for (std::size_t i = 0; i + 1 < m_bank.presets.size(); ++i)
            writePreset(i);
        writeTerminals();
        return {std::move(m_out), std::move(m_waveforms), m_unused};
    }

  private:
    void writeInfo()
    {
        m_out += "\n[Info]\n";
        // One line per INFO chunk, in the bank's order.
        for (const sf2::InfoChunk& chunk : m_bank.info)
            m_out += InfoLine(chunk) + "\n";
    }

    void writeSampleData()
    {
        std::string lines;
        // Depth is written only when sm24 was accepted; an sm24 of the wrong size is noted as a
        // comment and its bytes are dropped.
        if (m_cut.bits24)
            lines += "Depth = 24 ; the bank holds 24-bit points\n";
        else if (m_bank.hasSm24)
            lines += "; The bank's sm24 chunk (" + std::to_string(sf2::Sm24Size(m_bank)) +
                     " bytes) does not match its " + std::to_string(m_cut.points) +
                     " points; players ignore it, and so does this text.\n";
        // The count is written only when it differs from the format's, so a bank that keeps that
        // count needs no line.
        if (m_cut.commonZeroPoints != kFormatZeroPoints)
            lines += "ZeroPointsAfter = " + std::to_string(m_cut.commonZeroPoints) +
                     " ; after each sample, unless its section says otherwise\n";
        const Gap& before = m_cut.before;
        if (before.end > before.first) {
            // An odd gap is written as a byte count, as CutData has already required such a gap to
            // be zeros; a gap on points is counted in points when zero, or becomes a file.
            if (!OnPoints(before))
                lines += "ZeroBytesBefore = " + std::to_string(before.end - before.first) + "\n";
            else if (before.zero)
                lines +=
                    "ZeroPointsBefore = " + std::to_string((before.end - before.first) / 2) + "\n";
            else
                lines += "DataBefore = " +
                         gapFile(before, "data before the first sample", kGapFileRate) + "\n";
        }
        if (m_cut.bits24) {
            // The sm24 bytes beyond one per point; their usual content is one zero byte when the
            // point count is odd, and none when it is even.
            std::vector<std::uint8_t> extra(
                static_cast<std::size_t>(sf2::Sm24Size(m_bank) - m_cut.points));
            sf2::ReadSm24(m_bank, m_cut.points, extra);
            const std::vector<std::uint8_t> usual(m_cut.points % 2, 0);
            // E.g. 1001 points with 1002 sm24 bytes whose last is zero write nothing; any other
            // content is kept as quoted bytes.
            if (extra != usual)
                lines += "Sm24Extra = " + Quote(extra) + "\n";
        }
        if (m_options.namedSf3)
            lines += "BankExtension = sf3 ; the compile names the bank .sf3\n";
        if (m_bank.sampleDataUnpadded)
            lines += "PadByte = none ; the bank's odd sample data ends with no pad byte\n";
        // The section is left out when nothing differs from the usual.
        if (!lines.empty())
            m_out += "\n[Sample Data]\n" + lines;
    }

    // Records a gap as a WAV waveform and returns the quoted path for the text. Only non-zero gaps
    // reach here, and CutData throws for non-zero gaps off points, so halving the bytes is exact.
    std::string gapFile(const Gap& gap, std::string_view stem, std::uint32_t rate)
    {
        WaveformOut w;
        w.path = m_folder + "/" + m_files.make(stem, ".wav");
        w.firstPoint = gap.first / 2;
        w.endPoint = gap.end / 2;
        w.bits24 = m_cut.bits24;
        // A zero or too-large rate falls back to kGapFileRate, as in FileHoldsRate.
        w.sampleRate = rate != 0 && rate <= kMaxFileRate ? rate : kGapFileRate;
        m_waveforms.push_back(w);
        return Quote(w.path);
    }

    void writeSample(std::size_t i)
    {
        const sf2::SampleHeader& s = m_bank.samples[i];
        const SampleCut& cut = m_cut.samples[i];
        // Sections are titled by the bare name; a duplicate gets a comment with the reference that
        // zones use for it.
        m_out += "\n[Sample " + QuoteName(s.name) + "]";
        if (m_sampleOccurrence[i] > 1)
            m_out += " ; referred to as " + Reference(m_sampleNames, m_sampleOccurrence, i);
        m_out += "\n";
        const bool compressed = sf2::IsCompressed(s);
        // Loop points count from the sample's first point; a compressed
        // sample's already do, in its decoded waveform.
        const std::int64_t origin = compressed ? 0 : s.start;
        const std::int64_t loopStart = std::int64_t(s.loopStart) - origin;
        const std::int64_t loopEnd = std::int64_t(s.loopEnd) - origin;
        // A reversed header gives length 0, so any loop is then outside it.
        std::int64_t length = s.end >= s.start ? s.end - s.start : 0;
        bool loopInside = false;
        // The three branches match CutData: cut streams become .ogg, cut plain samples .wav, and
        // the rest keep raw positions.
        if (cut.ownFile && compressed)
            loopInside = writeStreamFile(i, cut, loopStart, loopEnd, length);
        else if (cut.ownFile)
            loopInside = writePlainFile(i, cut, loopStart, loopEnd, length);
        else
            writeFixedPlace(s);
        m_out += "RootKey = " + std::to_string(s.originalKey) +
                 (s.originalKey == 255 ? " ; unpitched" : "") + "\n";
        if (s.pitchCorrection != 0)
            m_out += "PitchCorrection = " + std::to_string(s.pitchCorrection) + " ; cents\n";
        // A file says by its kind whether the sample is compressed.
        const std::uint16_t type =
            cut.ownFile ? static_cast<std::uint16_t>(s.sampleType & ~sf2::kSampleCompressed)
                        : s.sampleType;
        m_out += "Type = " + sf2::SampleTypeText(type, true) + "\n";
        if (s.sampleLink != 0 || (type & 0x7FFF) != 1)
            m_out += "Link = " + Reference(m_sampleNames, m_sampleOccurrence, s.sampleLink) + "\n";
        m_out += "LoopStart = " + std::to_string(loopStart) + "\n";
        m_out += "LoopEnd = " + std::to_string(loopEnd) + "\n";
        // Only samples with a file are checked; the loop values are written in any case.
        if (cut.ownFile && !loopInside)
            m_out += "LoopCheck = off ; the bank's loop lies outside the sample\n";
        // Only cut samples have an `after` gap.
        if (cut.after)
            writeDataAfter(s, *cut.after, cut.usualBytesAfter);
    }

    // The sample's own Ogg Vorbis stream, as the bank holds it; returns
    // whether the loop lies within its decoded points, which `length` gets.
    bool writeStreamFile(std::size_t i, const SampleCut& cut, std::int64_t loopStart,
                         std::int64_t loopEnd, std::int64_t& length)
    {
        const sf2::SampleHeader& s = m_bank.samples[i];
        // For a stream, firstPoint and endPoint hold byte positions in smpl, not points.
        WaveformOut w;
        w.path = m_folder + "/" + m_files.make(sf2::NameText(s.name), ".ogg");
        w.firstPoint = s.start;
        w.endPoint = s.end;
        w.compressed = true;
        w.sample = i;
        w.sampleRate = s.sampleRate;
        m_waveforms.push_back(w);
        std::string note;
        std::optional<sf2::VorbisStream> stream;
        try {
            // Page headers read where they lie, not the whole stream.
            const std::uint64_t size = s.end - s.start;
            // The reader clamps to the stream's bytes and returns 0 at its end, so InspectVorbis
            // never reads the next sample's data.
            stream = sf2::InspectVorbis(
                size, [&](std::uint64_t offset, std::span<std::uint8_t> out) -> std::size_t {
                    if (offset >= size)
                        return 0;
                    const auto n = static_cast<std::size_t>(
                        std::min<std::uint64_t>(out.size(), size - offset));
                    sf2::ReadSmpl(m_bank, s.start + offset, out.first(n));
                    return n;
                });
            // Replaces the caller's byte count with the decoded point count, which the loop check
            // below uses.
            length = static_cast<std::int64_t>(stream->points);
            note = "Ogg Vorbis as the bank holds it, " + std::to_string(s.end - s.start) +
                   " bytes, " + std::to_string(stream->sampleRate) + " Hz, " +
                   std::to_string(stream->points) + " points";
        } catch (const sf2::OggError& e) {
            note = "compressed, but not one Ogg Vorbis stream (" + std::string(e.what()) +
                   "): kept as the bank has it";
        }
        m_out += "File = " + Quote(w.path) + " ; " + note + "\n";
        // Rate is written when the stream's own rate differs from the header's or is unknown.
        if (!stream || stream->sampleRate != s.sampleRate)
            m_out +=
                "Rate = " + std::to_string(s.sampleRate) + " ; the bank's rate, not the stream's\n";
        if (cut.position)
            m_out += "Position = " + std::to_string(*cut.position) +
                     " ; the bank keeps the sample data in another order\n";
        // Unlike PlainWaveform's loop, an empty loop (start equal to end) counts as inside here.
        return stream && 0 <= loopStart && loopStart <= loopEnd && loopEnd <= length;
    }

    // The sample's own points as a WAV file; returns whether the loop lies
    // within them.
    bool writePlainFile(std::size_t i, const SampleCut& cut, std::int64_t loopStart,
                        std::int64_t loopEnd, std::int64_t length)
    {
        const sf2::SampleHeader& s = m_bank.samples[i];
        // PlainWaveform sets points, depth, rate, root key, tuning and loop; only the path is
        // added here.
        WaveformOut w = PlainWaveform(m_bank, i, m_cut.bits24);
        w.path = m_folder + "/" + m_files.make(sf2::NameText(s.name), ".wav");
        // The text keeps the bank's own rate where the file has a stand-in,
        // so that the sample still comes back as it was.
        const bool fileHoldsRate = FileHoldsRate(s.sampleRate);
        m_waveforms.push_back(w);
        m_out += "File = " + Quote(w.path) + " ; " + std::to_string(s.sampleRate) + " Hz, " +
                 std::to_string(length) + " points\n";
        // The header's rate goes to the text when FileHoldsRate rejects it, since the file then
        // carries kGapFileRate.
        if (!fileHoldsRate)
            m_out += "Rate = " + std::to_string(s.sampleRate) +
                     " ; an audio file cannot hold this rate: the file says " +
                     std::to_string(kGapFileRate) + " Hz\n";
        if (cut.position)
            m_out += "Position = " + std::to_string(*cut.position) +
                     " ; the bank keeps the sample data in another order\n";
        return 0 <= loopStart && loopStart <= loopEnd && loopEnd <= length;
    }

    // A sample with no file of its own: data in ROM, or shared with another.
    void writeFixedPlace(const sf2::SampleHeader& s)
    {
        const bool compressed = sf2::IsCompressed(s);
        // ROM is tested first, so a ROM sample reads "in ROM" even when it is also flagged
        // compressed.
        const char* where = (s.sampleType & sf2::kSampleRom) ? "in ROM"
                            : compressed                     ? "bytes shared with another sample"
                                                             : "points shared with another sample";
        // The raw header positions are written, in bytes for compressed samples and in points for
        // others.
        m_out += "Start = " + std::to_string(s.start) + " ; " + where +
                 "\nEnd = " + std::to_string(s.end) + "\nRate = " + std::to_string(s.sampleRate) +
                 "\n";
    }

    // What follows a sample's data: a gap file, or a count of zeros when it
    // differs from the usual.
    void writeDataAfter(const sf2::SampleHeader& s, const Gap& gap, std::uint32_t usualBytesAfter)
    {
        const bool compressed = sf2::IsCompressed(s);
        const std::uint32_t bytes = gap.end - gap.first;
        // A stream's gap is counted in bytes and compared with usualBytesAfter from CutData; a
        // plain sample's gap on points is compared with commonZeroPoints.
        if (compressed) {
            if (!gap.zero)
                m_out += "DataAfter = " +
                         gapFile(gap, std::string(sf2::NameText(s.name)) + " after", s.sampleRate) +
                         "\n";
            else if (bytes != usualBytesAfter)
                m_out += "ZeroBytesAfter = " + std::to_string(bytes) + "\n";
        } else if (!OnPoints(gap))
            m_out += "ZeroBytesAfter = " + std::to_string(bytes) + "\n";
        else if (!gap.zero)
            m_out += "DataAfter = " +
                     gapFile(gap, std::string(sf2::NameText(s.name)) + " after", s.sampleRate) +
                     "\n";
        else if (bytes / 2 != m_cut.commonZeroPoints)
            m_out += "ZeroPointsAfter = " + std::to_string(bytes / 2) + "\n";
    }

    struct Analysis {
        // One slot per generator in each zone, empty where nothing is noted; writeZones indexes it
        // in the same shape.
        std::vector<std::vector<std::string>> notes; // per zone, per generator
    };

    // Unused generators: those whose removal changes nothing. A generator set
    // again later in the same zone is overridden; in a local zone one equal to
    // what the global zone (or else the default) gives; in a global zone one
    // that every local zone sets again. Ranges and the zone's instrument or
    // sample select rather than set a value and are never reported.
    // The three rules above in one walk over the zones, which they share;
    // long, but one rule follows the other.
    Analysis analyse(const std::vector<sf2::ZoneView>& zones, sf2::Level level, bool localSwitch,
                     bool globalSwitch, std::size_t& localCount, std::size_t& globalCount)
    {
        Analysis a;
        a.notes.resize(zones.size());
        for (std::size_t z = 0; z < zones.size(); ++z)
            a.notes[z].resize(zones[z].generators.size());
        // A first zone without an instrument or sample generator is the global zone.
        const bool hasGlobal = !zones.empty() && !sf2::HasTarget(zones[0].generators, level);
        // Only plain signed and unsigned amounts are judged; ranges, targets and unknown operators
        // are skipped.
        auto considered = [&](const sf2::Generator& g) {
            const sf2::GeneratorInfo* info = sf2::FindGenerator(g.oper);
            return info && (info->kind == sf2::AmountKind::Signed ||
                            info->kind == sf2::AmountKind::Unsigned);
        };
        auto setLater = [](std::span<const sf2::Generator> gens, std::size_t i) {
            for (std::size_t j = i + 1; j < gens.size(); ++j) {
                if (gens[j].oper == gens[i].oper)
                    return true;
            }
            return false;
        };
        // The last setting of an operator is the one in effect, so that is the value compared.
        auto lastValue = [](std::span<const sf2::Generator> gens,
                            std::uint16_t oper) -> std::optional<std::uint16_t> {
            std::optional<std::uint16_t> value;
            for (const sf2::Generator& g : gens) {
                if (g.oper == oper)
                    value = g.amount;
            }
            return value;
        };
        std::vector<std::size_t> locals;
        // Only zones with a target count as local; a zone without one after the first gets no
        // notes.
        for (std::size_t z = hasGlobal ? 1 : 0; z < zones.size(); ++z) {
            if (sf2::HasTarget(zones[z].generators, level))
                locals.push_back(z);
        }
        if (localSwitch) {
            for (std::size_t z : locals) {
                auto gens = zones[z].generators;
                for (std::size_t i = 0; i < gens.size(); ++i) {
                    if (!considered(gens[i]))
                        continue;
                    std::string note;
                    // A later setting in the same zone overrides this one, whatever its value.
                    if (setLater(gens, i)) {
                        note = "unused: set again below";
                    } else {
                        const sf2::GeneratorInfo& info = *sf2::FindGenerator(gens[i].oper);
                        auto global =
                            hasGlobal ? lastValue(zones[0].generators, gens[i].oper) : std::nullopt;
                        // Values are compared through AmountValue, so the signed reading decides
                        // equality, not the raw bits.
                        const std::int32_t have = global ? sf2::AmountValue(&info, *global)
                                                         : sf2::DefaultValue(info, level);
                        if (sf2::AmountValue(&info, gens[i].amount) == have)
                            note = global ? "unused: the global zone has the same"
                                          : "unused: the default";
                    }
                    if (!note.empty()) {
                        a.notes[z][i] = note;
                        // The counts are references into m_unused, so they add up across all
                        // instruments or all presets.
                        ++localCount;
                    }
                }
            }
        }
        if (globalSwitch && hasGlobal) {
            auto gens = zones[0].generators;
            for (std::size_t i = 0; i < gens.size(); ++i) {
                if (!considered(gens[i]))
                    continue;
                std::string note;
                if (setLater(gens, i)) {
                    note = "unused: set again below";
                } else if (locals.empty()) {
                    note = "unused: no zone follows";
                } else if (std::all_of(locals.begin(), locals.end(), [&](std::size_t z) {
                               return lastValue(zones[z].generators, gens[i].oper).has_value();
                           })) {
                    note = "unused: every zone sets it again";
                }
                if (!note.empty()) {
                    a.notes[0][i] = note;
                    ++globalCount;
                }
            }
        }
        return a;
    }

    void writeZones(const std::vector<sf2::ZoneView>& zones, sf2::Level level, bool addGlobal,
                    const Analysis& analysis)
    {
        // The number of valid targets, passed to CheckZone, excludes the terminal record.
        const std::size_t targets =
            level == sf2::Level::Instrument ? m_sampleNames.size() : m_instrumentNames.size();
        // With addGlobal, an empty global zone is written when the bank has none.
        if (addGlobal && (zones.empty() || sf2::HasTarget(zones[0].generators, level)))
            m_out += "Global Zone\n";
        for (std::size_t z = 0; z < zones.size(); ++z) {
            const auto gens = zones[z].generators;
            const bool global = z == 0 && !sf2::HasTarget(gens, level);
            std::string header = global ? "Global Zone" : "Zone";
            // A zone with a problem, or whose generators do not already stand in FormatOrder's
            // order, is marked verbatim so the lines are kept as they stand.
            auto problem = CheckZone(gens, level, global, targets);
            const auto ordered = FormatOrder(gens, level);
            const bool inOrder = std::equal(ordered.begin(), ordered.end(), gens.begin(),
                                            [](const sf2::Generator& a, const sf2::Generator& b) {
                                                return a.oper == b.oper && a.amount == b.amount;
                                            });
            if (problem)
                header += " verbatim ; " + problem->message + ": kept as the bank has it";
            else if (!inOrder)
                header += " verbatim ; out of the format's order: kept as the bank has it";
            m_out += header + "\n";
            // Generators are written in the bank's order, with notes from the analysis.
            for (std::size_t i = 0; i < gens.size(); ++i)
                writeGenerator(gens[i], level, analysis.notes[z][i]);
            for (const sf2::Modulator& m : zones[z].modulators)
                m_out += "    Modulator = " + ModulatorText(m) + "\n";
        }
    }

    // Written straight into the text: a bank has tens of thousands of
    // generator lines, and the temporaries of each cost more than its bytes.
    void writeGenerator(const sf2::Generator& g, sf2::Level level, const std::string& unused)
    {
        const sf2::GeneratorInfo* info = sf2::FindGenerator(g.oper);
        // Unknown operators fall to the default branch and are written by GeneratorName with their
        // raw amount.
        const sf2::AmountKind kind = info ? info->kind : sf2::AmountKind::Unused;
        m_out += "    ";
        if (info)
            m_out += info->name;
        else
            m_out += GeneratorName(g.oper);
        m_out += " = ";
        std::string note;
        switch (kind) {
        case sf2::AmountKind::Range:
            // The low byte is written first: amount 32548 (127 × 256 + 36) writes 36-127.
            AppendNumber(g.amount & 0xFF);
            m_out += '-';
            AppendNumber(g.amount >> 8);
            break;
        case sf2::AmountKind::Instrument:
            m_out += Reference(m_instrumentNames, m_instrumentOccurrence, g.amount);
            break;
        case sf2::AmountKind::Sample:
            m_out += Reference(m_sampleNames, m_sampleOccurrence, g.amount);
            break;
        default:
            AppendNumber(sf2::AmountValue(info, g.amount));
            note = ValueNote(g.oper, sf2::AmountValue(info, g.amount), level);
        }
        // The unused note follows the value note, separated by a comma.
        if (!unused.empty())
            note = note.empty() ? unused : note + ", " + unused;
        if (!note.empty()) {
            m_out += " ; ";
            m_out += note;
        }
        m_out += '\n';
    }

    // Appends the decimal text without a temporary string; 16 chars hold any int32, whose longest
    // form is 11.
    void AppendNumber(std::int32_t value)
    {
        char digits[16];
        m_out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    }

    void writeInstrument(std::size_t i)
    {
        const sf2::InstrumentHeader& h = m_bank.instruments[i];
        m_out += "\n[Instrument " + QuoteName(h.name) + "]";
        if (m_instrumentOccurrence[i] > 1)
            m_out += " ; referred to as " + Reference(m_instrumentNames, m_instrumentOccurrence, i);
        m_out += "\n";
        auto zones = sf2::ZonesOf(m_bank, sf2::Level::Instrument, i);
        // Instrument counts go to zone and globalZone, preset counts below to layer and
        // globalLayer.
        auto analysis =
            analyse(zones, sf2::Level::Instrument, m_options.unusedZoneGenerators,
                    m_options.unusedGlobalZoneGenerators, m_unused.zone, m_unused.globalZone);
        writeZones(zones, sf2::Level::Instrument, m_options.addGlobalZone, analysis);
    }

    void writePreset(std::size_t i)
    {
        const sf2::PresetHeader& h = m_bank.presets[i];
        // Presets are titled by bank:preset and the name; library, genre and morphology are
        // written only when non-zero.
        m_out += "\n[Preset " + std::to_string(h.bank) + ":" + std::to_string(h.preset) + " " +
                 QuoteName(h.name) + "]\n";
        if (h.library != 0)
            m_out += "Library = " + std::to_string(h.library) + "\n";
        if (h.genre != 0)
            m_out += "Genre = " + std::to_string(h.genre) + "\n";
        if (h.morphology != 0)
            m_out += "Morphology = " + std::to_string(h.morphology) + "\n";
        auto zones = sf2::ZonesOf(m_bank, sf2::Level::Preset, i);
        auto analysis =
            analyse(zones, sf2::Level::Preset, m_options.unusedLayerGenerators,
                    m_options.unusedGlobalLayerGenerators, m_unused.layer, m_unused.globalLayer);
        writeZones(zones, sf2::Level::Preset, m_options.addGlobalLayer, analysis);
    }

    void writeTerminals()
    {
        // The last record of each list is written only where it differs from zeros or the usual
        // terminal name; when nothing differs the section is left out.
        std::string lines;
        auto number = [&](const char* key, std::int64_t value) {
            if (value != 0)
                lines += std::string(key) + " = " + std::to_string(value) + "\n";
        };
        auto name = [&](const char* key, const sf2::Name& value, const sf2::Name& usual) {
            if (value != usual)
                lines += std::string(key) + " = " + QuoteName(value) + "\n";
        };
        auto modulator = [&](const char* key, const std::vector<sf2::Modulator>& list) {
            if (list.empty())
                return;
            const sf2::Modulator& m = list.back();
            // Written when any field is non-zero, as a whole modulator.
            if (m.source || m.destination || m.amount || m.amountSource || m.transform)
                lines += std::string(key) + " = " + ModulatorText(m) + "\n";
        };
        auto generator = [&](const char* key, const std::vector<sf2::Generator>& list) {
            // A generator is written as raw operator and amount numbers, since the record belongs
            // to no zone.
            if (!list.empty() && (list.back().oper || list.back().amount))
                lines += std::string(key) + " = " + std::to_string(list.back().oper) + " " +
                         std::to_string(list.back().amount) + "\n";
        };
        if (!m_bank.presets.empty()) {
            const sf2::PresetHeader& p = m_bank.presets.back();
            name("PresetName", p.name, sf2::kEndOfPresets);
            number("PresetNumber", p.preset);
            number("PresetBank", p.bank);
            number("PresetLibrary", p.library);
            number("PresetGenre", p.genre);
            number("PresetMorphology", p.morphology);
        }
        modulator("PresetModulator", m_bank.presetModulators);
        generator("PresetGenerator", m_bank.presetGenerators);
        if (!m_bank.instruments.empty())
            name("InstrumentName", m_bank.instruments.back().name, sf2::kEndOfInstruments);
        modulator("InstrumentModulator", m_bank.instrumentModulators);
        generator("InstrumentGenerator", m_bank.instrumentGenerators);
        if (!m_bank.samples.empty()) {
            const sf2::SampleHeader& s = m_bank.samples.back();
            name("SampleName", s.name, sf2::kEndOfSamples);
            number("SampleStart", s.start);
            number("SampleEnd", s.end);
            number("SampleLoopStart", s.loopStart);
            number("SampleLoopEnd", s.loopEnd);
            number("SampleRate", s.sampleRate);
            number("SampleRootKey", s.originalKey);
            number("SamplePitchCorrection", s.pitchCorrection);
            number("SampleLink", s.sampleLink);
            number("SampleType", s.sampleType);
        }
        if (!lines.empty())
            m_out += "\n[Terminal Records] ; the list ends as the bank has them\n" + lines;
    }

    const sf2::Bank& m_bank;
    const DecompileOptions& m_options;
    DataCut m_cut;
    std::string m_folder;
    // All gap and sample file names come from this one namer.
    FileNamer m_files;
    std::vector<sf2::Name> m_sampleNames, m_instrumentNames;
    std::vector<std::size_t> m_sampleOccurrence, m_instrumentOccurrence;
    std::string m_out;
    std::vector<WaveformOut> m_waveforms;
    // Filled through analyse's reference parameters and returned by run.
    UnusedCounts m_unused;
};

} // namespace

bool FileHoldsRate(std::uint32_t rate)
{
    // Zero and rates above kMaxFileRate are rejected.
    return rate > 0 && rate <= kMaxFileRate;
}

// Describes a plain sample's WAV: the point range from the header, with the loop and pitch data a
// file can carry.
WaveformOut PlainWaveform(const sf2::Bank& bank, std::size_t index, bool bits24)
{
    const sf2::SampleHeader& s = bank.samples[index];
    WaveformOut w;
    w.firstPoint = s.start;
    w.endPoint = s.end;
    w.bits24 = bits24;
    w.sampleRate = FileHoldsRate(s.sampleRate) ? s.sampleRate : kGapFileRate;
    w.sample = index;
    // A root key outside 0 to 127 is written to the file as 60.
    w.rootKey = s.originalKey <= 127 ? s.originalKey : 60;
    w.fineTune = s.pitchCorrection;
    const std::int64_t loopStart = std::int64_t{s.loopStart} - s.start;
    const std::int64_t loopEnd = std::int64_t{s.loopEnd} - s.start;
    const std::int64_t length = s.end >= s.start ? s.end - s.start : 0;
    // The file gets a loop only when it is non-empty and inside the sample, e.g. start 1000, loop
    // 1200 to 1800, end 2000 gives 200 to 800.
    if (loopStart >= 0 && loopStart < loopEnd && loopEnd <= length)
        w.loop = {static_cast<std::uint32_t>(loopStart), static_cast<std::uint32_t>(loopEnd)};
    return w;
}

DecompileResult Decompile(const sf2::Bank& bank, const DecompileOptions& options,
                          std::string_view baseName, const WaveformsKnown& known)
{
    // The Writer is a temporary, and run moves its text and records into the result.
    return Writer(bank, options, baseName).run(known);
}

} // namespace veldran::text
