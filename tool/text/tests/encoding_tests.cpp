// Texts as Windows editors save them: UTF-16 with a byte order mark reads as
// the same text in UTF-8; what cannot be read fails with a line that says why.

#include "text/conversion.h"
#include "text/encoding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace veldran::text {
namespace {

std::vector<std::uint8_t> Bytes(std::string_view s)
{
    return {s.begin(), s.end()};
}

// `units` as UTF-16 bytes in the given order, after the byte order mark.
std::vector<std::uint8_t> Utf16(std::u16string_view units, bool bigEndian)
{
    std::vector<std::uint8_t> out;
    for (const char16_t u : std::u16string(1, u'\xFEFF') + std::u16string(units)) {
        const auto hi = static_cast<std::uint8_t>(u >> 8), lo = static_cast<std::uint8_t>(u);
        out.push_back(bigEndian ? hi : lo);
        out.push_back(bigEndian ? lo : hi);
    }
    return out;
}

TEST(Encoding, Utf16WithItsMarkReadsAsUtf8InBothByteOrders)
{
    // CRLF line ends, a name outside ASCII and one outside the BMP (a pair).
    const std::u16string utf16 = u"[Info]\r\nName = \"Fl\u00fcgel \u03a9 \U0001F3B9\"\r\n";
    const std::string utf8 = "[Info]\r\nName = \"Fl\xc3\xbcgel \xce\xa9 \xf0\x9f\x8e\xb9\"\r\n";
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        std::string storage;
        EXPECT_EQ(DecodeText(Utf16(utf16, bigEndian), storage), utf8);
    }
    // An empty UTF-16 text is an empty text.
    std::string storage;
    EXPECT_EQ(DecodeText(Utf16(u"", false), storage), "");
}

TEST(Encoding, EightBitTextsAreTakenAsTheyAre)
{
    // UTF-8 with or without its mark (the reader drops the mark), and bytes
    // that are not UTF-8, which quoted names may hold.
    for (const std::string& text :
         {std::string("[Info]\nName = \"x\"\n"), std::string("\xEF\xBB\xBF[Info]\r\n"),
          std::string("Name = \"Fl\xfcgel\"")}) {
        const auto bytes = Bytes(text);
        std::string storage;
        const std::string_view read = DecodeText(bytes, storage);
        EXPECT_EQ(read, text);
        EXPECT_EQ(static_cast<const void*>(read.data()), static_cast<const void*>(bytes.data()))
            << "copied";
    }
}

TEST(Encoding, UndecodableTextsFailWithALineThatSaysWhy)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::size_t line;
        const char* message; // a part of it
    };
    auto cut = Utf16(u"[Info]", false);
    cut.pop_back();
    const std::vector<Case> cases{
        {"odd length", cut, 0, "UTF-16 and its last character is cut off"},
        {"lone high surrogate", Utf16(u"a\nb\n\xD83C", false), 3, "half of a character"},
        {"lone low surrogate", Utf16(u"\xDF39x", true), 1, "half of a character"},
        {"UTF-32 little-endian", {0xFF, 0xFE, 0, 0, '[', 0, 0, 0}, 0, "UTF-32"},
        {"UTF-32 big-endian", {0, 0, 0xFE, 0xFF, 0, 0, 0, '['}, 0, "UTF-32"},
        {"UTF-16 without its mark", {'[', 0, 'I', 0, ']', 0}, 1, "UTF-16 saved without its byte"},
        {"a zero byte further down", Bytes(std::string("a\nb\n\0", 5)), 3, "a zero byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string storage;
        try {
            DecodeText(c.bytes, storage);
            ADD_FAILURE() << "read";
        } catch (const TextError& e) {
            EXPECT_EQ(e.line(), c.line);
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
        }
    }
}

} // namespace
} // namespace veldran::text
