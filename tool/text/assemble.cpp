#include "text/conversion.h"
#include "text/layout.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

namespace veldran::text {

namespace {

constexpr sf2::FourCC kIfil{'i', 'f', 'i', 'l'};
constexpr sf2::FourCC kIsng{'i', 's', 'n', 'g'};
constexpr sf2::FourCC kInam{'I', 'N', 'A', 'M'};
constexpr std::size_t kMaxInfoText = 255; // INFO strings hold 256 bytes with their zero

sf2::InfoChunk Version(std::uint16_t major, std::uint16_t minor)
{
    return {kIfil,
            {std::uint8_t(major), std::uint8_t(major >> 8), std::uint8_t(minor),
             std::uint8_t(minor >> 8)}};
}

sf2::InfoChunk Text(sf2::FourCC id, std::string_view text)
{
    text = text.substr(0, kMaxInfoText);
    sf2::InfoChunk chunk{id, std::vector<std::uint8_t>(text.begin(), text.end())};
    // Zero-terminated and padded to an even size, as the format asks.
    chunk.data.resize(text.size() % 2 == 1 ? text.size() + 1 : text.size() + 2, 0);
    return chunk;
}

std::vector<sf2::InfoChunk> MakeInfo(const ParsedText& parsed, const CompileOptions& options,
                                     bool bits24)
{
    const auto& textInfo = parsed.bank.info;
    const auto fromText = std::find_if(textInfo.begin(), textInfo.end(),
                                       [](const sf2::InfoChunk& c) { return c.id == kIfil; });
    const sf2::InfoChunk version =
        options.version && fromText != textInfo.end() ? *fromText : Version(2, bits24 ? 4 : 1);
    std::vector<sf2::InfoChunk> info;
    if (!options.info) {
        info.push_back(version);
        info.push_back(Text(kIsng, "EMU8000"));
        info.push_back(Text(kInam, options.bankName));
        return info;
    }
    if (fromText == textInfo.end())
        info.push_back(version);
    // As written, even without a Name: a bank read without INAM must come
    // back without it.
    for (const sf2::InfoChunk& chunk : textInfo)
        info.push_back(chunk.id == kIfil && !options.version ? version : chunk);
    return info;
}

std::uint32_t Position(std::int64_t start, std::int64_t relative, std::size_t line)
{
    const std::int64_t p = start + relative;
    if (p < 0 || p > std::int64_t(std::numeric_limits<std::uint32_t>::max()))
        throw TextError(line, "the loop point falls outside the sample data");
    return static_cast<std::uint32_t>(p);
}

// Appends a piece to the list, joining zero runs that follow each other.
void AddPiece(std::vector<DataPiece>& pieces, std::optional<std::size_t> waveform,
              std::uint32_t points)
{
    if (!waveform && points == 0)
        return;
    if (!waveform && !pieces.empty() && !pieces.back().waveform &&
        pieces.back().points <= std::numeric_limits<std::uint32_t>::max() - points) {
        pieces.back().points += points;
        return;
    }
    pieces.push_back({waveform, points});
}

constexpr std::size_t kBlockPoints = 1 << 17; // 256 KiB of smpl per hand-over

} // namespace

LaidOutBank LayOut(const ParsedText& parsed, const std::vector<WaveformShape>& shapes,
                   const CompileOptions& options)
{
    if (!parsed.layout || shapes.size() != parsed.waveforms.size())
        throw std::invalid_argument("LayOut needs one shape for each waveform of the text");
    const ParsedText::Layout& layout = *parsed.layout;
    const bool bits24 =
        layout.depth24 || layout.sm24Extra ||
        std::any_of(shapes.begin(), shapes.end(), [](const WaveformShape& w) { return w.bits24; });
    LaidOutBank laid;
    sf2::Bank& bank = laid.bank;
    bank = parsed.bank;
    bank.smpl.clear();
    bank.sm24.clear();
    bank.hasSm24 = bits24;
    bank.info = MakeInfo(parsed, options, bits24);

    std::uint64_t total = layout.before ? 0 : layout.zeroPointsBefore;
    for (const WaveformShape& w : shapes)
        total += w.points;
    for (const SampleLayout& s : layout.samples) {
        if (s.waveform && !s.after)
            total += s.zeroPointsAfter;
    }
    // Sample positions are 32-bit: a bank cannot address more points. The
    // sum is an upper bound of what is laid out, so positions below fit.
    if (total > std::numeric_limits<std::uint32_t>::max())
        throw TextError(0, "the sample data passes 4 294 967 295 points, more than a bank "
                           "can address");

    std::uint32_t cursor = 0;
    const auto add = [&](std::optional<std::size_t> waveform, std::uint32_t points) {
        AddPiece(laid.pieces, waveform, points);
        cursor += points;
    };
    if (layout.before)
        add(*layout.before, shapes[*layout.before].points);
    else
        add(std::nullopt, layout.zeroPointsBefore);
    // Samples with a Position go first, in its order; the others follow in
    // the order of the text.
    std::vector<std::size_t> order(layout.samples.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const auto& pa = layout.samples[a].position;
        const auto& pb = layout.samples[b].position;
        return pa && (!pb || *pa < *pb);
    });
    for (std::size_t i : order) {
        const SampleLayout& s = layout.samples[i];
        sf2::SampleHeader& h = bank.samples[i];
        std::int64_t loopStart = s.loopStart, loopEnd = s.loopEnd;
        if (s.waveform) {
            const WaveformShape& w = shapes[*s.waveform];
            h.start = cursor;
            add(*s.waveform, w.points);
            h.end = cursor;
            h.sampleRate = s.rate.value_or(w.sampleRate);
            if (w.loop) {
                loopStart = w.loop->first;
                loopEnd = w.loop->second;
            }
            const std::int64_t length = h.end - h.start;
            if (s.checkLoop && !(0 <= loopStart && loopStart <= loopEnd && loopEnd <= length))
                throw TextError(s.loopLine, "the loop " + std::to_string(loopStart) + "-" +
                                                std::to_string(loopEnd) +
                                                " does not lie within the sample's " +
                                                std::to_string(length) + " points");
            if (s.after)
                add(*s.after, shapes[*s.after].points);
            else
                add(std::nullopt, s.zeroPointsAfter);
        }
        h.loopStart = Position(h.start, loopStart, s.loopLine);
        h.loopEnd = Position(h.start, loopEnd, s.loopLine);
    }
    laid.points = cursor;
    if (bits24) {
        if (layout.sm24Extra)
            laid.sm24Tail = *layout.sm24Extra;
        else if (laid.points % 2 == 1)
            laid.sm24Tail.push_back(0); // the chunk's size is rounded up to even
    }
    return laid;
}

SampleDataEncoder::SampleDataEncoder(bool bits24, sf2::ByteSink smplSink, sf2::ByteSink lowSink)
    : m_bits24(bits24), m_sink(std::move(smplSink)), m_lowSink(std::move(lowSink)),
      m_block(kBlockPoints)
{
}

void SampleDataEncoder::KeepLow()
{
    if (m_lowSink && !m_low.empty()) {
        m_lowSink(m_low);
        m_low.clear();
    }
}

std::span<std::int16_t> SampleDataEncoder::Room()
{
    if (m_used == m_block.size())
        Flush();
    return std::span(m_block).subspan(m_used);
}

void SampleDataEncoder::Commit(std::size_t points)
{
    if (points > m_block.size() - m_used)
        throw std::logic_error("more points committed than there was room for");
    m_used += points;
    m_written += points;
    if (m_bits24)
        m_low.insert(m_low.end(), points, 0); // 16-bit points have no low byte
}

void SampleDataEncoder::Put(std::span<const std::int32_t> points, bool bits24)
{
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
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(room.size(), points));
        std::fill_n(room.begin(), n, std::int16_t{0});
        Commit(n);
        points -= n;
    }
}

void SampleDataEncoder::Flush()
{
    if (m_used == 0)
        return;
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

namespace {

// Low bytes held in memory, for Assemble and small banks.
class HeldLowBytes : public LowByteStore {
  public:
    void Clear() override { m_bytes.clear(); }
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
    if (!store)
        store = std::make_shared<HeldLowBytes>();
    sf2::SampleData data;
    data.smplSize = 2 * laid.points;
    data.sm24Size = laid.bank.hasSm24 ? laid.points + laid.sm24Tail.size() : 0;
    data.smpl = [&laid, waveform = std::move(waveform), store](const sf2::ByteSink& sink) {
        store->Clear();
        SampleDataEncoder encoder(laid.bank.hasSm24, sink,
                                  [&store](std::span<const std::uint8_t> low) { store->Append(low); });
        for (const DataPiece& piece : laid.pieces) {
            if (!piece.waveform) {
                encoder.Zeros(piece.points);
                continue;
            }
            const std::uint64_t before = encoder.written();
            waveform(*piece.waveform, piece.points, encoder);
            if (encoder.written() - before != piece.points)
                throw std::runtime_error(
                    "a waveform gave " + std::to_string(encoder.written() - before) +
                    " points where " + std::to_string(piece.points) + " were laid out");
        }
        encoder.Flush();
    };
    data.sm24 = [&laid, store](const sf2::ByteSink& sink) {
        store->Replay(sink);
        if (!laid.sm24Tail.empty())
            sink(laid.sm24Tail);
    };
    return data;
}

sf2::Bank Assemble(const ParsedText& parsed, std::vector<Audio> audio,
                   const CompileOptions& options)
{
    if (!parsed.layout || audio.size() != parsed.waveforms.size())
        throw std::invalid_argument("Assemble needs one Audio for each waveform of the text");
    std::vector<WaveformShape> shapes;
    shapes.reserve(audio.size());
    for (const Audio& a : audio)
        shapes.push_back({static_cast<std::uint32_t>(std::min<std::size_t>(
                              a.points.size(), std::numeric_limits<std::uint32_t>::max())),
                          a.sampleRate, a.bits24, a.loop});
    const LaidOutBank laid = LayOut(parsed, shapes, options);
    const sf2::SampleData data = StreamSampleData(
        laid, [&audio](std::size_t index, std::uint32_t, SampleDataEncoder& encoder) {
            encoder.Put(audio[index].points, audio[index].bits24);
        });
    sf2::Bank bank = laid.bank;
    bank.smpl.reserve(static_cast<std::size_t>(data.smplSize));
    data.smpl([&bank](std::span<const std::uint8_t> piece) {
        bank.smpl.insert(bank.smpl.end(), piece.begin(), piece.end());
    });
    if (bank.hasSm24) {
        bank.sm24.reserve(static_cast<std::size_t>(data.sm24Size));
        data.sm24([&bank](std::span<const std::uint8_t> piece) {
            bank.sm24.insert(bank.sm24.end(), piece.begin(), piece.end());
        });
    }
    return bank;
}

} // namespace veldran::text
