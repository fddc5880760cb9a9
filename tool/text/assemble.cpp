#include "text/conversion.h"
#include "text/layout.h"

#include <algorithm>
#include <cstring>
#include <limits>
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

// Appends points to smpl (and sm24) within capacity reserved up front, so that
// the data is written once, without a zero fill before it.
class DataWriter {
  public:
    DataWriter(sf2::Bank& bank, bool bits24, std::uint64_t points) : m_bank(bank), m_bits24(bits24)
    {
        // Sample positions are 32-bit: a bank cannot address more points.
        if (points > std::numeric_limits<std::uint32_t>::max())
            throw TextError(0, "the sample data passes 4 294 967 295 points, more than a bank "
                               "can address");
        m_bank.smpl.clear();
        m_bank.sm24.clear();
        m_bank.smpl.reserve(2 * points);
        if (m_bits24)
            m_bank.sm24.reserve(points + 1);
    }

    std::uint32_t cursor() const { return static_cast<std::uint32_t>(m_bank.smpl.size() / 2); }

    void audio(const Audio& a)
    {
        constexpr std::size_t kBlock = 4096;
        std::uint8_t hi[2 * kBlock];
        std::uint8_t lo[kBlock];
        const unsigned shift = a.bits24 ? 8 : 0;
        for (std::size_t done = 0; done < a.points.size(); done += kBlock) {
            const std::size_t n = std::min(kBlock, a.points.size() - done);
            const std::int32_t* p = a.points.data() + done;
            for (std::size_t i = 0; i < n; ++i) {
                const auto u = static_cast<std::uint32_t>(p[i]);
                hi[2 * i] = static_cast<std::uint8_t>(u >> shift);
                hi[2 * i + 1] = static_cast<std::uint8_t>(u >> (shift + 8));
                lo[i] = a.bits24 ? static_cast<std::uint8_t>(u) : 0;
            }
            m_bank.smpl.insert(m_bank.smpl.end(), hi, hi + 2 * n);
            if (m_bits24)
                m_bank.sm24.insert(m_bank.sm24.end(), lo, lo + n);
        }
    }

    void zeros(std::uint32_t count)
    {
        m_bank.smpl.insert(m_bank.smpl.end(), 2 * std::size_t(count), 0);
        if (m_bits24)
            m_bank.sm24.insert(m_bank.sm24.end(), count, 0);
    }

  private:
    sf2::Bank& m_bank;
    bool m_bits24;
};

std::uint32_t Position(std::int64_t start, std::int64_t relative, std::size_t line)
{
    const std::int64_t p = start + relative;
    if (p < 0 || p > std::int64_t(std::numeric_limits<std::uint32_t>::max()))
        throw TextError(line, "the loop point falls outside the sample data");
    return static_cast<std::uint32_t>(p);
}

} // namespace

sf2::Bank Assemble(const ParsedText& parsed, std::vector<Audio> audio,
                   const CompileOptions& options)
{
    if (!parsed.layout || audio.size() != parsed.waveforms.size())
        throw std::invalid_argument("Assemble needs one Audio for each waveform of the text");
    const ParsedText::Layout& layout = *parsed.layout;
    const bool bits24 =
        layout.depth24 || layout.sm24Extra ||
        std::any_of(audio.begin(), audio.end(), [](const Audio& a) { return a.bits24; });
    sf2::Bank bank = parsed.bank;
    bank.hasSm24 = bits24;
    bank.info = MakeInfo(parsed, options, bits24);

    std::uint64_t total = layout.before ? 0 : layout.zeroPointsBefore;
    for (const Audio& a : audio)
        total += a.points.size();
    for (const SampleLayout& s : layout.samples) {
        if (s.waveform && !s.after)
            total += s.zeroPointsAfter;
    }
    DataWriter data(bank, bits24, total);
    if (layout.before)
        data.audio(audio[*layout.before]);
    else
        data.zeros(layout.zeroPointsBefore);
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
            const Audio& a = audio[*s.waveform];
            h.start = data.cursor();
            data.audio(a);
            h.end = data.cursor();
            h.sampleRate = a.sampleRate;
            if (a.loop) {
                loopStart = a.loop->first;
                loopEnd = a.loop->second;
            }
            const std::int64_t length = h.end - h.start;
            if (s.checkLoop && !(0 <= loopStart && loopStart <= loopEnd && loopEnd <= length))
                throw TextError(s.loopLine, "the loop " + std::to_string(loopStart) + "-" +
                                                std::to_string(loopEnd) +
                                                " does not lie within the sample's " +
                                                std::to_string(length) + " points");
            if (s.after)
                data.audio(audio[*s.after]);
            else
                data.zeros(s.zeroPointsAfter);
        }
        h.loopStart = Position(h.start, loopStart, s.loopLine);
        h.loopEnd = Position(h.start, loopEnd, s.loopLine);
    }
    if (bits24) {
        if (layout.sm24Extra)
            bank.sm24.insert(bank.sm24.end(), layout.sm24Extra->begin(), layout.sm24Extra->end());
        else if (bank.sm24.size() % 2 == 1)
            bank.sm24.push_back(0); // the chunk's size is rounded up to even
    }
    return bank;
}

} // namespace veldran::text
