/*
 * Turns a parsed text bank into the layout of its smpl data and then streams that data. LayOut
 * orders the samples, and a Placer lays each waveform and the zeros around it as DataPieces,
 * keeping a byte cursor. PlaceHeader and ShareHeader then set each header's start, end and loop
 * from those byte ranges. FindSharedPoints, ShareWaveform and SplitWaveform rewrite the layout for
 * samples that point into another sample's data. StreamSampleData replays the pieces through a
 * SampleDataEncoder; the smpl callback fills a shared LowByteStore, so it must run before the sm24
 * callback, which replays that store.
 */
#include "sf2/words.h"
#include "text/conversion.h"
#include "text/layout.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

namespace veldran::text {

namespace {

// The INFO ids of the version, the sound engine and the bank name.
constexpr sf2::FourCC kIfil{'i', 'f', 'i', 'l'};
constexpr sf2::FourCC kIsng{'i', 's', 'n', 'g'};
constexpr sf2::FourCC kInam{'I', 'N', 'A', 'M'};

// The version is the text's ifil only when options.version asks for it and the text has one;
// otherwise the bank writes its own. Without options.info the list is just version, engine and
// name. With it, the text's chunks keep their order, with ifil swapped for the chosen version, and
// the version goes first when the text has none.
std::vector<sf2::InfoChunk> MakeInfo(const ParsedText& parsed, const CompileOptions& options,
                                     bool bits24, bool compressed)
{
    const auto& textInfo = parsed.bank.info;
    const auto fromText = std::find_if(textInfo.begin(), textInfo.end(),
                                       [](const sf2::InfoChunk& c) { return c.id == kIfil; });
    // Compressed samples need version 3, which players read as SF3.
    const sf2::InfoChunk own =
        compressed ? sf2::VersionChunk(3, 1) : sf2::VersionChunk(2, bits24 ? 4 : 1);
    // For example, a compressed bank whose text gives version 2.01 fails the check below (data[0]
    // is 2), so it gets 3.1.
    sf2::InfoChunk version = options.version && fromText != textInfo.end() ? *fromText : own;
    if (compressed && !(version.data.size() == 4 && version.data[0] == 3 && version.data[1] == 0))
        version = own;
    std::vector<sf2::InfoChunk> info;
    if (!options.info) {
        info.push_back(version);
        info.push_back(sf2::TextChunk(kIsng, "EMU8000"));
        info.push_back(sf2::TextChunk(kInam, options.bankName));
        return info;
    }
    if (fromText == textInfo.end())
        info.push_back(version);
    // As written, even without a Name: a bank read without INAM must come
    // back without it.
    for (const sf2::InfoChunk& chunk : textInfo)
        info.push_back(chunk.id == kIfil ? version : chunk);
    return info;
}

// The sum is taken in 64 bits so that it cannot wrap. For example, start 1000 with relative -1200
// gives -200, which throws; any result above UINT32_MAX also throws.
std::uint32_t Position(std::int64_t start, std::int64_t relative, std::size_t line)
{
    const std::int64_t p = start + relative;
    if (p < 0 || p > std::int64_t(std::numeric_limits<std::uint32_t>::max()))
        throw TextError(line, "the loop point falls outside the sample data");
    return static_cast<std::uint32_t>(p);
}

// Appends a piece to the list, joining zero runs of the same unit that
// follow each other.
void AddPiece(std::vector<DataPiece>& pieces, const DataPiece& piece)
{
    // An empty zero run adds nothing.
    if (!piece.waveform && piece.points == 0 && piece.bytes == 0)
        return;
    // Only zero runs merge; a waveform piece always gets its own entry, even when it repeats the
    // last one.
    if (!piece.waveform && !pieces.empty() && !pieces.back().waveform) {
        DataPiece& last = pieces.back();
        // A points run joins a points run while the sum fits 32 bits: {points 100} then {points
        // 46} become {points 146}. A points run never joins a bytes run.
        if (piece.bytes == 0 && last.bytes == 0 &&
            last.points <= std::numeric_limits<std::uint32_t>::max() - piece.points) {
            last.points += piece.points;
            return;
        }
        if (piece.points == 0 && last.points == 0 &&
            last.bytes <= std::numeric_limits<std::uint32_t>::max() - piece.bytes) {
            last.bytes += piece.bytes;
            return;
        }
    }
    pieces.push_back(piece);
}

// Room flushes the encoder's block to the sink each time this many points fill it.
constexpr std::size_t kBlockPoints = 1 << 17; // 256 KiB of smpl per hand-over

} // namespace

namespace {

// The waveforms' data and the zeros between them laid end to end in smpl, as
// the text orders them; counts bytes, so that streams need not fill whole
// points.
class Placer {
  public:
    // Holds references only: layout, shapes and pieces must outlive the placer. With gaps off, no
    // zeros are laid except the trailing zero points of plain samples.
    Placer(const ParsedText::Layout& layout, const std::vector<WaveformShape>& shapes, bool gaps,
           std::vector<DataPiece>& pieces)
        : m_layout(layout), m_shapes(shapes), m_gaps(gaps), m_pieces(pieces)
    {
    }

    // What the text puts before the first sample.
    void Before()
    {
        if (!m_gaps)
            return;
        // A `before` waveform takes the place of the zeros; otherwise an explicit byte count wins
        // over zero points, at 2 bytes a point.
        if (m_layout.before)
            Add(*m_layout.before);
        else
            Zeros(m_layout.zeroBytesBefore.value_or(2 * std::uint64_t(m_layout.zeroPointsBefore)));
    }

    // Places the waveform of sample `s` and what follows it; returns where
    // the waveform's data starts and ends, in bytes.
    std::pair<std::uint32_t, std::uint32_t> Sample(const SampleLayout& s)
    {
        const WaveformShape& w = m_shapes[*s.waveform];
        // The pad goes in before `first` is read, so that a plain sample starts on an even byte
        // and first / 2 is its exact point index. Add's own pad would come too late: it would
        // leave `first` one byte early.
        if (!w.compressed && m_cursor % 2 == 1)
            Zeros(1);
        const std::uint32_t first = m_cursor;
        Add(*s.waveform);
        const std::uint32_t end = m_cursor;
        // An `after` waveform replaces the zeros. Without gaps a compressed sample is followed by
        // nothing.
        if (m_gaps) {
            if (s.after)
                Add(*s.after);
            else
                Zeros(ZerosAfter(s, w));
        } else if (!w.compressed) {
            // A plain sample among streams still gets the zero points that
            // players read past its end.
            Zeros(2 * std::uint64_t{kFormatZeroPoints});
        }
        return {first, end};
    }

    // The bytes laid so far, which is the smpl size once every sample is placed.
    std::uint32_t cursor() const { return m_cursor; }

    // Zeros after a sample, in bytes.
    static std::uint64_t ZerosAfter(const SampleLayout& s, const WaveformShape& w)
    {
        // An explicit byte count wins. A stream gets no zero points unless the text gave it its
        // own; otherwise it is 2 bytes a point, so 46 points are 92 bytes.
        if (s.zeroBytesAfter)
            return *s.zeroBytesAfter;
        if (w.compressed && !s.ownZeroPoints)
            return 0;
        return 2 * std::uint64_t(s.zeroPointsAfter);
    }

  private:
    void Zeros(std::uint64_t count)
    {
        // An even count at an even cursor is recorded as points (92 bytes at byte 1000 become 46
        // points). Any other count is recorded as raw bytes, so a single pad byte is a bytes run
        // of 1.
        if (count % 2 == 0 && m_cursor % 2 == 0)
            AddPiece(m_pieces, {std::nullopt, static_cast<std::uint32_t>(count / 2), 0});
        else
            AddPiece(m_pieces, {std::nullopt, 0, static_cast<std::uint32_t>(count)});
        m_cursor += static_cast<std::uint32_t>(count);
    }

    // A compressed stream is laid at whatever byte the cursor is on and counted in bytes. Plain
    // data is counted in points. StreamSampleData tells the two apart by whether the piece's byte
    // count is zero.
    void Add(std::size_t waveform)
    {
        const WaveformShape& w = m_shapes[waveform];
        if (w.compressed) {
            AddPiece(m_pieces, {waveform, 0, w.bytes});
            m_cursor += w.bytes;
            return;
        }
        if (m_cursor % 2 == 1)
            Zeros(1); // plain points lie on whole points
        AddPiece(m_pieces, {waveform, w.points, 0});
        m_cursor += 2 * w.points;
    }

    const ParsedText::Layout& m_layout;
    const std::vector<WaveformShape>& m_shapes;
    bool m_gaps;
    std::vector<DataPiece>& m_pieces;
    // Bytes from the start of smpl.
    std::uint32_t m_cursor = 0; // bytes
};

// Samples with a Position go first, in its order; the others follow in the
// order of the text.
std::vector<std::size_t> PlacingOrder(const ParsedText::Layout& layout)
{
    // Begins with the text's order; the stable sort keeps that order among equal positions and
    // among unpositioned samples. For example, positions {none, 5, 2} give the order 2, 1, 0.
    std::vector<std::size_t> order(layout.samples.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const auto& pa = layout.samples[a].position;
        const auto& pb = layout.samples[b].position;
        return pa && (!pb || *pa < *pb);
    });
    return order;
}

// A 24-bit plain waveform cannot go beside compressed ones: a bank holds
// its low bytes for every point or for none.
void CheckDepths(const ParsedText& parsed, const std::vector<WaveformShape>& shapes,
                 const CompileOptions& options)
{
    for (std::size_t w = 0; w < shapes.size(); ++w) {
        // A waveform that belongs to no sample is checked only when -z is off.
        const bool laid = parsed.waveforms[w].sample || !options.compress;
        if (laid && shapes[w].bits24 && !shapes[w].compressed)
            throw TextError(parsed.waveforms[w].line,
                            "a 24-bit waveform cannot share a bank with compressed samples "
                            "(compress it with -z, or make it 16-bit)");
    }
}

// Sample positions are 32-bit: a bank cannot address more bytes (nor, for
// plain data, more points; twice as many bytes are refused too). One more
// byte is counted for each pad a plain waveform may need: an upper bound of
// what is laid out.
void CheckSize(const ParsedText::Layout& layout, const std::vector<WaveformShape>& shapes,
               bool gaps)
{
    // Each shape counts its data plus one possible pad byte. For example, a plain waveform of 1000
    // points counts 2001, and a 500-byte stream counts 501.
    std::uint64_t total = 0;
    for (const WaveformShape& w : shapes)
        total += (w.compressed ? w.bytes : 2 * std::uint64_t(w.points)) + 1;
    // A `before` waveform adds nothing here, since its data is already counted among the shapes.
    if (gaps && !layout.before)
        total += layout.zeroBytesBefore.value_or(2 * std::uint64_t(layout.zeroPointsBefore));
    for (const SampleLayout& s : layout.samples) {
        if (gaps && s.waveform && !s.after)
            total += Placer::ZerosAfter(s, shapes[*s.waveform]);
        else if (!gaps && s.waveform && !shapes[*s.waveform].compressed)
            total += 2 * std::uint64_t{kFormatZeroPoints};
    }
    if (total > std::numeric_limits<std::uint32_t>::max())
        throw TextError(0, "the sample data passes 4 294 967 295 bytes, more than a bank "
                           "can address");
}

// Sets the header of a sample with a waveform, placed at bytes [first, end):
// a compressed sample is placed by bytes and loops in its decoded points; a
// plain one is placed and loops by points.
void PlaceHeader(const SampleLayout& s, const WaveformShape& w,
                 std::pair<std::uint32_t, std::uint32_t> bytes, sf2::SampleHeader& h)
{
    // Placer keeps plain data on even bytes, so halving gives exact point indices.
    h.start = w.compressed ? bytes.first : bytes.first / 2;
    h.end = w.compressed ? bytes.second : bytes.second / 2;
    // The compression bit follows the waveform's shape, whatever the text's header said.
    h.sampleType = w.compressed
                       ? static_cast<std::uint16_t>(h.sampleType | sf2::kSampleCompressed)
                       : static_cast<std::uint16_t>(h.sampleType & ~sf2::kSampleCompressed);
    h.sampleRate = s.rate.value_or(w.sampleRate);
    std::int64_t loopStart = s.loopStart, loopEnd = s.loopEnd;
    // A loop the waveform carries itself replaces the loop the text gives.
    if (w.loop) {
        loopStart = w.loop->first;
        loopEnd = w.loop->second;
    }
    // The loop is checked against points, which are the decoded points for a stream, not its
    // bytes.
    const std::int64_t length = w.points;
    if (s.checkLoop && !(0 <= loopStart && loopStart <= loopEnd && loopEnd <= length))
        throw TextError(s.loopLine,
                        "the loop " + std::to_string(loopStart) + "-" + std::to_string(loopEnd) +
                            " does not lie within the sample's " + std::to_string(length) +
                            (w.compressed ? " decoded points" : " points"));
    // Plain loops are absolute points in smpl, so they are offset by the start. Compressed loops
    // count from the decoded sample's start. For example, a plain sample at point 5000 with loop
    // 100-900 gets 5100-5900.
    const std::int64_t origin = w.compressed ? 0 : h.start;
    h.loopStart = Position(origin, loopStart, s.loopLine);
    h.loopEnd = Position(origin, loopEnd, s.loopLine);
}

// A sample that shares the data of another takes its place (and its
// compression); its loop is its own, counted the same way.
void ShareHeader(const SampleLayout& s, const sf2::SampleHeader& owner, sf2::SampleHeader& h)
{
    // The owner's header must already be placed; LayOut runs this in a second pass for that
    // reason.
    h.start = owner.start;
    h.end = owner.end;
    h.sampleType = static_cast<std::uint16_t>((h.sampleType & ~sf2::kSampleCompressed) |
                                              (owner.sampleType & sf2::kSampleCompressed));
    const std::int64_t origin = sf2::IsCompressed(h) ? 0 : h.start;
    h.loopStart = Position(origin, s.loopStart, s.loopLine);
    h.loopEnd = Position(origin, s.loopEnd, s.loopLine);
}

} // namespace

LaidOutBank LayOut(const ParsedText& parsed, const std::vector<WaveformShape>& shapes,
                   const CompileOptions& options)
{
    // Precondition: a layout, and shapes matching the waveforms index for index.
    if (!parsed.layout || shapes.size() != parsed.waveforms.size())
        throw std::invalid_argument("LayOut needs one shape for each waveform of the text");
    const ParsedText::Layout& layout = *parsed.layout;
    // Any compressed shape makes the whole bank compressed, which is what CheckDepths guards.
    const bool compressed = std::any_of(shapes.begin(), shapes.end(),
                                        [](const WaveformShape& w) { return w.compressed; });
    if (compressed)
        CheckDepths(parsed, shapes, options);
    // sm24 is written only when nothing is compressed and -z is off.
    const bool bits24 = !compressed && !options.compress &&
                        (layout.depth24 || layout.sm24Extra ||
                         std::any_of(shapes.begin(), shapes.end(),
                                     [](const WaveformShape& w) { return w.bits24; }));
    LaidOutBank laid;
    sf2::Bank& bank = laid.bank;
    bank = parsed.bank;
    // Drops any stored data carried over from the parsed bank, since the data is rebuilt from the
    // pieces.
    bank.stored = {};
    bank.hasSm24 = bits24;
    bank.sampleDataUnpadded = layout.unpadded && !options.compress;
    bank.info = MakeInfo(parsed, options, bits24, compressed);

    // Zeros before and between samples; -z leaves them out.
    const bool gaps = !options.compress;
    // Rejects an oversized bank before any piece is laid.
    CheckSize(layout, shapes, gaps);
    Placer placer(layout, shapes, gaps, laid.pieces);
    placer.Before();
    for (std::size_t i : PlacingOrder(layout)) {
        const SampleLayout& s = layout.samples[i];
        sf2::SampleHeader& h = bank.samples[i];
        // A sample with neither a waveform nor sameAs keeps the header's start and end. Only its
        // loop is rebased onto them.
        if (s.waveform) {
            PlaceHeader(s, shapes[*s.waveform], placer.Sample(s), h);
        } else if (!s.sameAs) {
            // Fixed positions, as the text gives them.
            const std::int64_t origin = sf2::IsCompressed(h) ? 0 : h.start;
            h.loopStart = Position(origin, s.loopStart, s.loopLine);
            h.loopEnd = Position(origin, s.loopEnd, s.loopLine);
        }
    }
    // Done after all placement, so that an owner placed later in PlacingOrder is still ready.
    for (std::size_t i = 0; i < layout.samples.size(); ++i) {
        if (const auto& owner = layout.samples[i].sameAs)
            ShareHeader(layout.samples[i], bank.samples[*owner], bank.samples[i]);
    }
    laid.smplBytes = placer.cursor();
    // For an odd byte count this rounds down.
    laid.points = placer.cursor() / 2;
    // sm24 holds one low byte per point. An odd point count gets one pad byte (1001 points, 1 pad)
    // unless the text supplies its own trailing bytes.
    if (bits24) {
        if (layout.sm24Extra)
            laid.sm24Tail = *layout.sm24Extra;
        else if (laid.points % 2 == 1)
            laid.sm24Tail.push_back(0); // the chunk's size is rounded up to even
    }
    return laid;
}

std::vector<SharedPoints> FindSharedPoints(const ParsedText& parsed,
                                           const std::vector<WaveformShape>& shapes)
{
    if (!parsed.layout || shapes.size() != parsed.waveforms.size())
        throw std::invalid_argument("FindSharedPoints needs one shape for each waveform");
    const ParsedText::Layout& layout = *parsed.layout;
    // Where the text's own layout puts each waveform's sample, in the unit
    // of its Start and End: points, or bytes for a stream.
    std::vector<DataPiece> pieces;
    // Gaps are forced on because this is the text's own layout, not the compile's; the pieces are
    // thrown away.
    Placer placer(layout, shapes, true, pieces);
    placer.Before();
    struct Range {
        std::size_t sample;
        std::uint32_t first, end;
    };
    std::vector<Range> ranges;
    for (std::size_t i : PlacingOrder(layout)) {
        const SampleLayout& s = layout.samples[i];
        if (!s.waveform)
            continue;
        const auto [first, end] = placer.Sample(s);
        // Ranges are converted to the header's unit: bytes for a stream, points for plain data.
        const std::uint32_t unit = shapes[*s.waveform].compressed ? 1 : 2;
        ranges.push_back({i, first / unit, end / unit});
    }
    std::vector<SharedPoints> shared;
    for (std::size_t i = 0; i < layout.samples.size(); ++i) {
        const SampleLayout& s = layout.samples[i];
        const sf2::SampleHeader& h = parsed.bank.samples[i];
        // Samples with their own waveform, and ROM samples, are not looked up.
        if (s.waveform || (h.sampleType & sf2::kSampleRom))
            continue;
        // Takes the first range of the same kind (stream or plain) that holds all of [start, end].
        const auto within = std::find_if(ranges.begin(), ranges.end(), [&](const Range& r) {
            const bool stream = shapes[*layout.samples[r.sample].waveform].compressed;
            return stream == sf2::IsCompressed(h) && r.first <= h.start && h.start <= h.end &&
                   h.end <= r.end;
        });
        if (within == ranges.end())
            throw TextError(s.line, "the sample's Start and End lie within no other sample's "
                                    "data, which this compile moves: give it a File of its own");
        const std::size_t waveform = *layout.samples[within->sample].waveform;
        // Offsets are relative to the owner's data, and the flag marks a full cover. For example,
        // range 2000-3000 and header 2100-2500 give 100, 500 and false.
        shared.push_back({i, waveform, h.start - within->first, h.end - within->first,
                          h.start == within->first && h.end == within->end});
    }
    return shared;
}

void ShareWaveform(ParsedText& parsed, const SharedPoints& shared)
{
    // The layout is copied before the change, so anyone still holding the old shared layout does
    // not see it.
    auto layout = std::make_shared<ParsedText::Layout>(*parsed.layout);
    layout->samples[shared.sample].sameAs = parsed.waveforms[shared.waveform].sample;
    parsed.layout = std::move(layout);
}

std::size_t SplitWaveform(ParsedText& parsed, const SharedPoints& shared)
{
    // The new waveform copies the owner's entry but is cut to [first, end) and tied to this
    // sample. Its index, which is returned, is the next free one.
    auto layout = std::make_shared<ParsedText::Layout>(*parsed.layout);
    SampleLayout& s = layout->samples[shared.sample];
    const std::size_t index = parsed.waveforms.size();
    s.waveform = index;
    // The loop stays as the bank had it, checked or not: the text could not
    // say otherwise for a sample without a file.
    s.checkLoop = false;
    WaveformIn waveform = parsed.waveforms[shared.waveform];
    waveform.line = s.line;
    waveform.sample = shared.sample;
    waveform.range = std::pair{shared.first, shared.end};
    parsed.waveforms.push_back(waveform);
    parsed.layout = std::move(layout);
    return index;
}

void LayOutAsBuilt(ParsedText& parsed, bool namedSf3)
{
    auto layout = std::make_shared<ParsedText::Layout>();
    // The last header is not a sample, as in RequireContents; an empty list gives zero samples.
    const std::size_t samples = parsed.bank.samples.empty() ? 0 : parsed.bank.samples.size() - 1;
    layout->samples.resize(samples);
    layout->namedSf3 = namedSf3;
    for (std::size_t w = 0; w < parsed.waveforms.size(); ++w) {
        // A waveform whose sample index is out of range is skipped.
        if (const auto& sample = parsed.waveforms[w].sample; sample && *sample < samples)
            layout->samples[*sample].waveform = w;
    }
    for (std::size_t i = 0; i < samples; ++i) {
        SampleLayout& s = layout->samples[i];
        // Every sample must end up with a waveform, or this throws.
        if (!s.waveform)
            throw std::invalid_argument("a built bank's sample has no waveform");
        s.line = s.loopLine = parsed.waveforms[*s.waveform].line;
        s.loopStart = parsed.bank.samples[i].loopStart;
        s.loopEnd = parsed.bank.samples[i].loopEnd;
    }
    parsed.layout = std::move(layout);
}

bool NamedSf3(const ParsedText& parsed)
{
    return parsed.layout && parsed.layout->namedSf3;
}

bool RateFromText(const ParsedText& parsed, std::size_t waveform)
{
    const auto& sample = parsed.waveforms[waveform].sample;
    // True only when the text's layout gave an explicit rate for the waveform's sample.
    return sample && parsed.layout && *sample < parsed.layout->samples.size() &&
           parsed.layout->samples[*sample].rate;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>>
TextLoop(const ParsedText& parsed, std::size_t waveform, std::uint32_t points)
{
    const auto& sample = parsed.waveforms[waveform].sample;
    if (!sample || !parsed.layout || *sample >= parsed.layout->samples.size())
        return std::nullopt;
    const SampleLayout& s = parsed.layout->samples[*sample];
    // A loop outside [0, points] gives no loop at all. For example, with 1000 points a loop of
    // 200-1200 returns nothing.
    if (!(0 <= s.loopStart && s.loopStart <= s.loopEnd && s.loopEnd <= std::int64_t{points}))
        return std::nullopt;
    return std::pair{static_cast<std::uint32_t>(s.loopStart),
                     static_cast<std::uint32_t>(s.loopEnd)};
}

// One block of kBlockPoints 16-bit points is allocated here and reused for the encoder's whole
// run.
SampleDataEncoder::SampleDataEncoder(bool bits24, sf2::ByteSink smplSink, sf2::ByteSink lowSink)
    : m_bits24(bits24), m_sink(std::move(smplSink)), m_lowSink(std::move(lowSink)),
      m_block(kBlockPoints)
{
}

void SampleDataEncoder::KeepLow()
{
    // Called after each flush, so the low bytes reach their sink in the same point order as smpl.
    // With no low sink they stay in m_low.
    if (m_lowSink && !m_low.empty()) {
        m_lowSink(m_low);
        m_low.clear();
    }
}

std::span<std::int16_t> SampleDataEncoder::Room()
{
    // Only a full block is flushed; otherwise the room left in the current block is returned.
    if (m_used == m_block.size())
        Flush();
    return std::span(m_block).subspan(m_used);
}

void SampleDataEncoder::Commit(std::size_t points)
{
    // Throws when a caller commits more points than Room gave it.
    if (points > m_block.size() - m_used)
        throw std::logic_error("more points committed than there was room for");
    m_used += points;
    m_written += points;
    if (m_bits24)
        m_low.insert(m_low.end(), points, 0); // 16-bit points have no low byte
}

void SampleDataEncoder::Put(std::span<const std::int32_t> points, bool bits24)
{
    // A 24-bit point sends its top 16 bits to smpl and its low byte to sm24. For example, 0x123456
    // gives 0x1234 and 0x56, and -1 gives -1 and 0xFF.
    const unsigned shift = bits24 ? 8 : 0;
    while (!points.empty()) {
        const std::span<std::int16_t> room = Room();
        const std::size_t n = std::min(room.size(), points.size());
        for (std::size_t i = 0; i < n; ++i)
            room[i] = static_cast<std::int16_t>(static_cast<std::uint32_t>(points[i]) >> shift);
        m_used += n;
        m_written += n;
        if (m_bits24) {
            const std::size_t at = m_low.size();
            m_low.resize(at + n);
            for (std::size_t i = 0; i < n; ++i)
                m_low[at + i] = bits24 ? static_cast<std::uint8_t>(points[i]) : 0;
        }
        points = points.subspan(n);
    }
}

void SampleDataEncoder::Zeros(std::uint64_t points)
{
    while (points > 0) {
        const std::span<std::int16_t> room = Room();
        // Zeros are written one block's room at a time, so a long run never needs more than the
        // block.
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(room.size(), points));
        std::fill_n(room.begin(), n, std::int16_t{0});
        Commit(n);
        points -= n;
    }
}

void SampleDataEncoder::PutBytes(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        return;
    // Points still in the block go first, keeping file order. Raw bytes get no low bytes and are
    // counted apart from points.
    Flush();
    m_sink(bytes);
    m_rawBytes += bytes.size();
}

void SampleDataEncoder::ZeroBytes(std::uint64_t count)
{
    // Zero bytes are written in chunks of at most 4096 from one static buffer.
    static const std::array<std::uint8_t, 4096> kZeros{};
    while (count > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, kZeros.size()));
        PutBytes(std::span(kZeros).first(n));
        count -= n;
    }
}

void SampleDataEncoder::Flush()
{
    if (m_used == 0)
        return;
    // The file is little-endian, so on big-endian hosts each point is byte-swapped in place before
    // writing.
    if constexpr (std::endian::native != std::endian::little) {
        for (std::size_t i = 0; i < m_used; ++i) {
            const auto u = static_cast<std::uint16_t>(m_block[i]);
            m_block[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(u << 8 | u >> 8));
        }
    }
    // The points' own bytes, now in file order.
    m_sink(std::span(reinterpret_cast<const std::uint8_t*>(m_block.data()), 2 * m_used));
    m_used = 0;
    KeepLow();
}

void RequireContents(const ParsedText& parsed)
{
    const sf2::Bank& bank = parsed.bank;
    std::vector<const char*> missing;
    // The last entry of each list is not counted, so fewer than two means none. With no samples
    // and no presets the message reads "the text has no [Sample] and no [Preset] section, …".
    if (bank.samples.size() < 2)
        missing.push_back("[Sample]");
    if (bank.instruments.size() < 2)
        missing.push_back("[Instrument]");
    if (bank.presets.size() < 2)
        missing.push_back("[Preset]");
    if (missing.empty())
        return;
    std::string what = "the text has no ";
    for (std::size_t i = 0; i < missing.size(); ++i)
        what += std::string(i == 0                    ? ""
                            : i + 1 == missing.size() ? " and no "
                                                      : ", no ") +
                missing[i];
    throw TextError(0, what + " section, and a bank needs at least one of each: is the text "
                              "cut off?");
}

namespace {

// Low bytes held in memory, for a bank without sm24 or a small one.
class HeldLowBytes : public LowByteStore {
  public:
    void Clear() override { m_bytes.clear(); }
    // Everything is kept in memory until Replay hands it over in a single call.
    void Append(std::span<const std::uint8_t> bytes) override
    {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    }
    void Replay(const sf2::ByteSink& sink) override
    {
        if (!m_bytes.empty())
            sink(m_bytes);
    }

  private:
    std::vector<std::uint8_t> m_bytes;
};

} // namespace

sf2::SampleData StreamSampleData(const LaidOutBank& laid, WaveformWriter waveform,
                                 std::shared_ptr<LowByteStore> store)
{
    // Without a store given, the low bytes are held in memory.
    if (!store)
        store = std::make_shared<HeldLowBytes>();
    sf2::SampleData data;
    data.smplSize = laid.smplBytes;
    // One sm24 byte per point, plus the tail LayOut chose.
    data.sm24Size = laid.bank.hasSm24 ? laid.points + laid.sm24Tail.size() : 0;
    // `laid` is captured by reference, so it must outlive the returned data. The store is shared
    // with the sm24 callback.
    data.smpl = [&laid, waveform = std::move(waveform), store](const sf2::ByteSink& sink) {
        // Cleared on every run, so a second run of smpl does not leave duplicate low bytes.
        store->Clear();
        SampleDataEncoder encoder(
            laid.bank.hasSm24, sink,
            [&store](std::span<const std::uint8_t> low) { store->Append(low); });
        for (const DataPiece& piece : laid.pieces) {
            if (!piece.waveform) {
                // A zero piece has either points or bytes; the other call writes nothing.
                encoder.Zeros(piece.points);
                encoder.ZeroBytes(piece.bytes);
                continue;
            }
            const std::uint64_t before = encoder.written();
            const std::uint64_t bytesBefore = encoder.writtenBytes();
            waveform(*piece.waveform, piece.points, encoder);
            // A stream is checked by the raw bytes it wrote, a plain waveform by its points; a
            // mismatch would shift every later header.
            if (piece.bytes != 0 && encoder.writtenBytes() - bytesBefore != piece.bytes)
                throw std::runtime_error("a compressed waveform gave " +
                                         std::to_string(encoder.writtenBytes() - bytesBefore) +
                                         " bytes where " + std::to_string(piece.bytes) +
                                         " were laid out");
            if (piece.bytes == 0 && encoder.written() - before != piece.points)
                throw std::runtime_error(
                    "a waveform gave " + std::to_string(encoder.written() - before) +
                    " points where " + std::to_string(piece.points) + " were laid out");
        }
        // Writes the last partial block and hands over its low bytes.
        encoder.Flush();
    };
    data.sm24 = [&laid, store](const sf2::ByteSink& sink) {
        // Relies on smpl having run first to fill the store.
        store->Replay(sink);
        if (!laid.sm24Tail.empty())
            sink(laid.sm24Tail);
    };
    return data;
}

} // namespace veldran::text
