/*
 * Writes and reads the [Info] lines of the text and the one-line form of a modulator. Known
 * four-character chunk ids map to key names through kInfoKeys. Version fields are written as
 * major.minor, other fields as quoted text (with a size when the stored size is unusual or the
 * bytes cannot be text), and unknown ids as Chunk "id". ParseInfo and ParseModulator reverse
 * InfoLine and ModulatorText and throw std::invalid_argument with a message. ParseInteger is
 * shared with other readers through the header.
 */
#include "text/info.h"
#include "sf2/words.h"
#include "text/generators.h"
#include "text/lexing.h"
#include "text/names.h"

#include <array>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace veldran::text {

namespace {

struct InfoKey {
    const char* id;
    std::string_view key;
    // Version chunks are read only when they hold exactly four bytes; any other size is written as
    // bytes.
    bool version; // two 16-bit numbers, major and minor
};

constexpr std::array<InfoKey, 11> kInfoKeys{{
    {"ifil", "Version", true},
    {"isng", "SoundEngine", false},
    {"INAM", "Name", false},
    {"irom", "ROM", false},
    {"iver", "ROMVersion", true},
    {"ICRD", "Date", false},
    {"IENG", "Engineers", false},
    {"IPRD", "Product", false},
    {"ICOP", "Copyright", false},
    {"ICMT", "Comment", false},
    {"ISFT", "Software", false},
}};

// The form the format asks for: the text, a terminating zero, and one more
// zero when that makes the size odd.
std::size_t UsualSize(std::size_t textLength)
{
    // The result is always even. "abc" (3) gives 4, and "ab" (2) gives 4: two bytes of text, a
    // terminator and one pad byte.
    return textLength % 2 == 1 ? textLength + 1 : textLength + 2;
}

// The text runs up to the first zero byte. Any nonzero byte after it means the value cannot
// round-trip as text, so all the data is written as bytes. A value that is only text with an
// unusual size keeps it, for example "\"abc\" size 6".
std::string StringValue(const std::vector<std::uint8_t>& data)
{
    std::size_t length = 0;
    while (length < data.size() && data[length] != 0)
        ++length;
    bool zeroTail = true;
    for (std::size_t i = length; i < data.size(); ++i)
        zeroTail = zeroTail && data[i] == 0;
    const std::string quoted = Quote(std::span(data.data(), length));
    if (!zeroTail)
        return "bytes " + Quote(data);
    if (data.size() == UsualSize(length))
        return quoted;
    return quoted + " size " + std::to_string(data.size());
}

std::vector<std::uint8_t> ParseStringValue(std::string_view value)
{
    value = Trim(value);
    // "bytes" counts only when a space, tab or quote follows it; otherwise the value is read as
    // ordinary text and must then start with a quote.
    const bool raw = value.starts_with("bytes") && value.size() > 5 &&
                     (value[5] == ' ' || value[5] == '\t' || value[5] == '"');
    if (raw)
        value = Trim(value.substr(5));
    if (value.empty() || value.front() != '"')
        throw std::invalid_argument("text is written in double quotes, e.g. \"My Bank\"");
    std::size_t pos = 0;
    // `pos` is where the quoted part ends, so anything after it is checked as a trailing size or
    // as stray text.
    std::vector<std::uint8_t> bytes = Unquote(value, pos);
    std::string_view rest = Trim(value.substr(pos));
    if (raw) {
        if (!rest.empty())
            throw std::invalid_argument("unexpected '" + std::string(rest) + "' after the bytes");
        return bytes;
    }
    // Without a size, the value gets the usual terminator and padding, which mirrors StringValue.
    std::size_t size = UsualSize(bytes.size());
    if (!rest.empty()) {
        if (!rest.starts_with("size"))
            throw std::invalid_argument("unexpected '" + std::string(rest) + "' after the text");
        // A size is capped at 2^24 bytes, may not cut off the text, and any extra bytes are filled
        // with zeros.
        size = static_cast<std::size_t>(ParseInteger(Trim(rest.substr(4)), 0, 1 << 24, "size"));
        if (size < bytes.size())
            throw std::invalid_argument("size " + std::to_string(size) +
                                        " is smaller than the text");
    }
    bytes.resize(size, 0);
    return bytes;
}

// Empty parts are kept, so "a,,b" gives three parts and the caller's count check catches a missing
// field.
std::vector<std::string_view> SplitCommas(std::string_view text)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ',') {
            parts.push_back(Trim(text.substr(start, i - start)));
            start = i + 1;
        }
    }
    return parts;
}

} // namespace

std::int64_t ParseInteger(std::string_view text, std::int64_t min, std::int64_t max,
                          std::string_view what)
{
    text = Trim(text);
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    if (i == text.size())
        throw std::invalid_argument(std::string(what) + " must be a whole number, not '" +
                                    std::string(text) + "'");
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            throw std::invalid_argument(std::string(what) + " must be a whole number, not '" +
                                        std::string(text) + "'");
        value = value * 10 + (text[i] - '0');
        // Accumulation stops past 2^40, so the value cannot overflow 64 bits; such a value lies
        // outside every range used in this file.
        if (value > (std::int64_t(1) << 40))
            break;
    }
    if (negative)
        value = -value;
    if (value < min || value > max)
        throw std::invalid_argument(std::string(what) + " " + std::string(text) +
                                    " is out of range (" + std::to_string(min) + " to " +
                                    std::to_string(max) + ")");
    return value;
}

std::string InfoLine(const sf2::InfoChunk& chunk)
{
    const InfoKey* known = nullptr;
    for (const InfoKey& k : kInfoKeys) {
        // Ids are compared as four raw bytes, not as zero-terminated strings.
        if (std::memcmp(k.id, chunk.id.data(), 4) == 0)
            known = &k;
    }
    std::string key;
    if (known) {
        key = std::string(known->key);
    } else {
        key = "Chunk " + Quote(std::string_view(chunk.id.data(), 4));
    }
    const auto& d = chunk.data;
    // The four bytes are two little-endian 16-bit numbers, so 02 00 01 00 gives major 2 and minor
    // 1.
    if (known && known->version && d.size() == 4) {
        return key + " = " +
               sf2::VersionText(static_cast<std::uint16_t>(d[0] | (d[1] << 8)),
                                static_cast<std::uint16_t>(d[2] | (d[3] << 8)));
    }
    if (known && known->version)
        return key + " = bytes " + Quote(d);
    return key + " = " + StringValue(d);
}

sf2::InfoChunk ParseInfo(std::string_view key, std::string_view value)
{
    key = Trim(key);
    value = Trim(value);
    sf2::InfoChunk chunk{};
    const InfoKey* known = nullptr;
    for (const InfoKey& k : kInfoKeys) {
        // The key is matched with SameWord, the same rule used for source and generator words.
        if (SameWord(k.key, key))
            known = &k;
    }
    if (known) {
        std::memcpy(chunk.id.data(), known->id, 4);
    } else if (key.starts_with("Chunk")) {
        std::size_t pos = 0;
        std::string_view quoted = Trim(key.substr(5));
        const std::vector<std::uint8_t> id = Unquote(quoted, pos);
        // The id must be exactly four bytes, with nothing after the closing quote.
        if (id.size() != 4 || pos != quoted.size())
            throw std::invalid_argument("a chunk id is four characters in quotes");
        std::memcpy(chunk.id.data(), id.data(), 4);
    } else {
        throw std::invalid_argument("unknown [Info] field '" + std::string(key) + "'");
    }
    // A version may still be given as "bytes ..." so that a chunk of the wrong size round-trips.
    // Otherwise the value is split at the first dot, so "2.01" gives major 2 and minor 1.
    if (known && known->version && !value.starts_with("bytes")) {
        const std::size_t dot = value.find('.');
        if (dot == std::string_view::npos)
            throw std::invalid_argument(std::string(known->key) +
                                        " is written major.minor, e.g. 2.01");
        const auto major = ParseInteger(value.substr(0, dot), 0, 65535, "the major version");
        const auto minor = ParseInteger(value.substr(dot + 1), 0, 65535, "the minor version");
        chunk.data =
            sf2::VersionChunk(static_cast<std::uint16_t>(major), static_cast<std::uint16_t>(minor))
                .data;
        return chunk;
    }
    chunk.data = ParseStringValue(value);
    return chunk;
}

std::string ModulatorText(const sf2::Modulator& m)
{
    return DescribeSource(m.source) + " -> " + DescribeDestination(m.destination) + ", " +
           std::to_string(m.amount) + ", " + DescribeSource(m.amountSource) + ", " +
           DescribeTransform(m.transform);
}

sf2::Modulator ParseModulator(std::string_view text)
{
    const std::size_t arrow = text.find("->");
    const std::string usage =
        "a modulator is written 'source -> destination, amount, amount source, transform'";
    if (arrow == std::string_view::npos)
        throw std::invalid_argument(usage);
    // The source is the text before the first "->". The four comma-separated parts after it are
    // the destination, amount, amount source and transform.
    const auto parts = SplitCommas(text.substr(arrow + 2));
    if (parts.size() != 4)
        throw std::invalid_argument(usage);
    sf2::Modulator m;
    std::string error;
    // Each parser fills `error` before returning nullopt, so the exception carries the message of
    // the field that failed.
    auto need = [&](auto value) {
        if (!value)
            throw std::invalid_argument(error);
        return *value;
    };
    m.source = need(ParseSource(Trim(text.substr(0, arrow)), error));
    m.destination = need(ParseDestination(parts[0], error));
    // The amount is a signed 16-bit field, hence the -32768 to 32767 range.
    m.amount = static_cast<std::int16_t>(ParseInteger(parts[1], -32768, 32767, "the amount"));
    m.amountSource = need(ParseSource(parts[2], error));
    m.transform = need(ParseTransform(parts[3], error));
    return m;
}

} // namespace veldran::text
