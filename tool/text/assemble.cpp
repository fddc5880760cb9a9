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
    const sf2::InfoChunk version = options.version && fromText != textInfo.end()
                                       ? *fromText
                                       : Version(2, bits24 ? 4 : 1);
    std::vector<sf2::InfoChunk> info;
    if (!options.info) {
        info.push_back(version);
        info.push_back(Text(kIsng, "EMU8000"));
        info.push_back(Text(kInam, options.bankName));
        return info;
    }
    if (fromText == textInfo.end())
        info.push_back(version);
    for (const sf2::InfoChunk& chunk : textInfo)
        info.push_back(chunk.id == kIfil ? version : chunk);
    // A bank must have a name; the text may have dropped it.
    if (std::none_of(info.begin(), info.end(), [](const auto& c) { return c.id == kInam; }))
        info.push_back(Text(kInam, options.bankName));
    return info;
}

class DataWriter {
public:
    DataWriter(sf2::Bank& bank, bool bits24) : m_bank(bank), m_bits24(bits24) {}

    std::uint32_t cursor() const { return static_cast<std::uint32_t>(m_points); }

    void audio(const Audio& a)
    {
        reserveMore(a.points.size());
        std::uint8_t* hi = m_bank.smpl.data() + 2 * m_points;
        std::uint8_t* lo = m_bits24 ? m_bank.sm24.data() + m_points : nullptr;
        if (a.bits24) {
            for (std::int32_t v : a.points) {
                const auto u = static_cast<std::uint32_t>(v);
                *hi++ = static_cast<std::uint8_t>(u >> 8);
                *hi++ = static_cast<std::uint8_t>(u >> 16);
                if (lo)
                    *lo++ = static_cast<std::uint8_t>(u);
            }
        } else {
            for (std::int32_t v : a.points) {
                const auto u = static_cast<std::uint32_t>(v);
                *hi++ = static_cast<std::uint8_t>(u);
                *hi++ = static_cast<std::uint8_t>(u >> 8);
                if (lo)
                    *lo++ = 0;
            }
        }
        m_points += a.points.size();
    }

    void zeros(std::uint64_t count)
    {
        reserveMore(count);
        std::memset(m_bank.smpl.data() + 2 * m_points, 0, 2 * count);
        if (m_bits24)
            std::memset(m_bank.sm24.data() + m_points, 0, count);
        m_points += count;
    }

    void finish() { m_bank.smpl.resize(2 * m_points); if (m_bits24) m_bank.sm24.resize(m_points); }

private:
    void reserveMore(std::uint64_t count)
    {
        // Sample positions are 32-bit: a bank cannot hold more points.
        if (m_points + count > std::numeric_limits<std::uint32_t>::max())
            throw TextError(0, "the sample data passes 4 294 967 295 points, more than a bank "
                               "can address");
        const std::size_t need = m_points + count;
        if (m_bank.smpl.size() < 2 * need)
            m_bank.smpl.resize(std::max<std::size_t>(2 * need, m_bank.smpl.size() * 3 / 2));
        if (m_bits24 && m_bank.sm24.size() < need)
            m_bank.sm24.resize(std::max<std::size_t>(need, m_bank.sm24.size() * 3 / 2));
    }

    sf2::Bank& m_bank;
    bool m_bits24;
    std::uint64_t m_points = 0;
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
    const bool bits24 = layout.depth24 || layout.sm24Extra ||
                        std::any_of(audio.begin(), audio.end(), [](const Audio& a) {
                            return a.bits24;
                        });
    sf2::Bank bank = parsed.bank;
    bank.hasSm24 = bits24;
    bank.info = MakeInfo(parsed, options, bits24);

    std::uint64_t total = 0;
    for (const Audio& a : audio)
        total += a.points.size();
    bank.smpl.reserve(2 * total + 2 * 64 * (layout.samples.size() + 1));

    DataWriter data(bank, bits24);
    if (layout.before)
        data.audio(audio[*layout.before]);
    else
        data.zeros(layout.zeroPointsBefore);
    for (std::size_t i = 0; i < layout.samples.size(); ++i) {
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
    data.finish();
    if (bits24) {
        if (layout.sm24Extra)
            bank.sm24.insert(bank.sm24.end(), layout.sm24Extra->begin(), layout.sm24Extra->end());
        else if (bank.sm24.size() % 2 == 1)
            bank.sm24.push_back(0); // the chunk's size is rounded up to even
    }
    return bank;
}

} // namespace veldran::text
