/*
 * Turns the raw bytes of a text file into the text the reader parses. UTF-16 that starts with a
 * byte order mark is converted into UTF-8 in the caller's `storage`; any other bytes are returned
 * as a view over the input itself. UTF-32, broken UTF-16 and zero bytes throw TextError with a
 * line number, which is 0 when no line can be named. The returned view points either into
 * `storage` or into `bytes`, so the caller must keep whichever it came from alive.
 */
#include "text/encoding.h"

#include "text/conversion.h"

#include <algorithm>
#include <initializer_list>

namespace veldran::text {

namespace {

// Writes one code point as 1 to 4 UTF-8 bytes, chosen by its size. For example, U+00E9 becomes
// 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The line that the converted text has reached, for messages.
std::size_t LineOf(const std::string& convertedSoFar)
{
    return 1 +
           static_cast<std::size_t>(std::count(convertedSoFar.begin(), convertedSoFar.end(), '\n'));
}

// UTF-16 after its byte order mark, into UTF-8.
std::string FromUtf16(std::span<const std::uint8_t> bytes, bool bigEndian)
{
    if (bytes.size() % 2 != 0)
        throw TextError(0, "the text is UTF-16 and its last character is cut off (an odd "
                           "number of bytes)");
    const auto unit = [&](std::size_t i) {
        const char16_t first = bytes[2 * i], second = bytes[2 * i + 1];
        // Joins bytes 2i and 2i+1 in the order the mark gave, so FE FF decodes as big-endian.
        return static_cast<char16_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
    };
    std::string out;
    out.reserve(bytes.size() / 2);
    const std::size_t units = bytes.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        const char16_t u = unit(i);
        // A high surrogate counts as a pair only when a low surrogate follows it. For example,
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 &&
            unit(i + 1) <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
            // Skips the low half, which the pair has already used.
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            throw TextError(LineOf(out), "the text is UTF-16 and holds half of a character "
                                         "(a lone surrogate)");
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

bool StartsWith(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix)
{
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

} // namespace

std::string_view DecodeText(std::span<const std::uint8_t> bytes, std::string& storage)
{
    // UTF-32's marks first: the little-endian one begins like UTF-16's.
    if (StartsWith(bytes, {0xFF, 0xFE, 0x00, 0x00}) || StartsWith(bytes, {0x00, 0x00, 0xFE, 0xFF}))
        throw TextError(0, "the text is UTF-32, which cannot be read; save it as UTF-8 or UTF-16");
    if (StartsWith(bytes, {0xFF, 0xFE}) || StartsWith(bytes, {0xFE, 0xFF})) {
        // The mark is dropped. FE FF is big-endian, and FF FE is little-endian.
        storage = FromUtf16(bytes.subspan(2), bytes[0] == 0xFE);
        return storage;
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The line number counts the newlines before the first zero byte.
    if (const std::size_t zero = text.find('\0'); zero != std::string_view::npos)
        throw TextError(
            1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + zero, '\n')),
            "a zero byte, which no text holds: UTF-16 saved without its byte order mark? Save "
            "the text as UTF-8, or as UTF-16 with its mark");
    return text;
}

} // namespace veldran::text
