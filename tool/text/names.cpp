/*
 * Turns arbitrary bytes into quoted text and back, and turns sample names into file name
 * components. Quote escapes each byte so that Unquote restores exactly the same bytes, and
 * QuoteName trims a name field's trailing zeros before quoting. SafeStem strips separators,
 * control bytes, edge dots and spaces, and reserved device names from one component.
 * FileNamer::make then adds the extension and numbers any repeat of a name it has already handed
 * out, comparing in lower case.
 */
#include "text/names.h"
#include "text/lexing.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace veldran::text {

namespace {

char HexDigit(unsigned v)
{
    // The mask keeps only the low four bits, so a caller may pass a whole byte or its shifted high
    // half.
    return "0123456789ABCDEF"[v & 0xF];
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // -1 marks a character that is not a hex digit. Unquote rejects \x when either following
    // character gives it.
    return -1;
}

bool IsReservedDeviceName(std::string_view stem)
{
    // Windows reserves these names whatever extension follows them.
    const std::string base = Lowered(stem.substr(0, stem.find('.')));
    // Spaces before the dot are ignored too, so "nul .txt" still counts as reserved.
    std::string trimmed = base;
    while (!trimmed.empty() && trimmed.back() == ' ')
        trimmed.pop_back();
    static constexpr std::array<std::string_view, 4> kFixed{"con", "prn", "aux", "nul"};
    for (std::string_view name : kFixed) {
        if (trimmed == name)
            return true;
    }
    // COM1 to COM9 and LPT1 to LPT9 need exactly four characters with a digit from 1 to 9 last, so
    // "com0" and "com10" pass.
    return trimmed.size() == 4 && (trimmed.starts_with("com") || trimmed.starts_with("lpt")) &&
           trimmed[3] >= '1' && trimmed[3] <= '9';
}

} // namespace

std::string Quote(std::span<const std::uint8_t> bytes)
{
    std::string text = "\"";
    for (std::uint8_t b : bytes) {
        // The quote and the backslash are escaped first so that Unquote never reads them as the
        // string's end or as an escape. A byte 0x07 becomes \x07, from HexDigit(0) and then
        // HexDigit(7).
        if (b == '"' || b == '\\') {
            text += '\\';
            text += static_cast<char>(b);
        } else if (b >= 0x20 && b < 0x7F) {
            text += static_cast<char>(b);
        } else {
            text += "\\x";
            text += HexDigit(b >> 4);
            text += HexDigit(b);
        }
    }
    text += '"';
    return text;
}

std::string Quote(std::string_view bytes)
{
    return Quote(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string QuoteName(const sf2::Name& name)
{
    // Only trailing zeros are dropped. A zero followed by other bytes keeps everything up to the
    // last non-zero byte.
    std::size_t used = name.size();
    while (used > 0 && name[used - 1] == 0)
        --used;
    return Quote(std::span(name.data(), used));
}

std::vector<std::uint8_t> Unquote(std::string_view text, std::size_t& pos)
{
    if (pos >= text.size() || text[pos] != '"')
        throw std::invalid_argument("expected a quoted string");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(std::min<std::size_t>(text.size() - pos, 64)); // grown once, if at all
    ++pos;
    while (true) {
        if (pos >= text.size())
            throw std::invalid_argument("a quoted string has no closing quote");
        const char c = text[pos++];
        if (c == '"')
            return bytes;
        if (c != '\\') {
            bytes.push_back(static_cast<std::uint8_t>(c));
            continue;
        }
        if (pos >= text.size())
            throw std::invalid_argument("a quoted string has no closing quote");
        const char e = text[pos++];
        if (e == '"' || e == '\\') {
            bytes.push_back(static_cast<std::uint8_t>(e));
        } else if (e == 'x') {
            // Each digit is checked before it is used, so text that ends after \x or after one
            // digit gives -1 and the error. Example: \x0a gives 0 * 16 + 10 = 10, and pos then
            // skips both digits.
            const int hi = pos < text.size() ? HexValue(text[pos]) : -1;
            const int lo = pos + 1 < text.size() ? HexValue(text[pos + 1]) : -1;
            if (hi < 0 || lo < 0)
                throw std::invalid_argument("\\x must be followed by two hex digits");
            bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
            pos += 2;
        } else {
            throw std::invalid_argument(std::string("unknown escape \\") + e +
                                        " (use \\\\, \\\" or \\xHH)");
        }
    }
}

std::string SafeStem(std::string_view stem)
{
    std::string safe;
    for (char c : stem) {
        const auto b = static_cast<unsigned char>(c);
        const bool forbidden = b < 0x20 || b >= 0x7F || c == '/' || c == '\\' || c == ':' ||
                               c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|';
        // Two dots in a row never appear, so no component can read as "..".
        if (c == '.' && !safe.empty() && safe.back() == '.')
            continue;
        // Each forbidden byte becomes one underscore. Only repeated dots shorten the name.
        safe += forbidden ? '_' : c;
    }
    // A leading dot hides the file on POSIX systems; trailing dots and spaces
    // are dropped by Windows, which would make two names collide.
    std::size_t first = 0;
    while (first < safe.size() && (safe[first] == '.' || safe[first] == ' '))
        ++first;
    // Example: "..con" keeps one dot after the repeated dot is skipped, loses that dot here to
    // become "con", and then becomes "con_" below.
    safe.erase(0, first);
    while (!safe.empty() && (safe.back() == '.' || safe.back() == ' '))
        safe.pop_back();
    if (safe.empty())
        safe = "sample";
    // The underscore goes before the first dot, so "con.x" becomes "con_.x", which
    // IsReservedDeviceName no longer matches.
    if (IsReservedDeviceName(safe))
        safe.insert(safe.find('.') == std::string::npos ? safe.size() : safe.find('.'), "_");
    return safe;
}

std::string FileNamer::make(std::string_view stem, std::string_view extension)
{
    const std::string base = SafeStem(stem);
    std::string name = base + std::string(extension);
    // Names are compared in lower case, so "Piano" after "piano.wav" becomes "Piano (2).wav", then
    // "(3)" and so on. The number always goes before the extension.
    for (int n = 2; m_taken.count(Lowered(name)) != 0; ++n)
        name = base + " (" + std::to_string(n) + ")" + std::string(extension);
    m_taken.insert(Lowered(name));
    return name;
}

} // namespace veldran::text
