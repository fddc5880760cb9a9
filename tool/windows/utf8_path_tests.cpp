// The converter's UTF-8 names become the same UTF-16 paths on Windows, and
// back, whatever the standard library does with narrow strings by itself.
#include "cli/utf8_path.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace veldran::cli {
namespace {

namespace fs = std::filesystem;

TEST(Utf8Path, NamesCrossToUtf16AndBack)
{
    const struct {
        std::string utf8;
        std::wstring wide;
    } cases[] = {
        {"piano.sf2", L"piano.sf2"},
        {"Fl\xc3\xbcgel \xce\xa9.sf2", L"Fl\u00fcgel \u03a9.sf2"},
        {"\xe5\xa4\xaa\xe9\xbc\x93\\\xf0\x9f\x8e\xb9.wav", L"\u592a\u9f13\\\U0001F3B9.wav"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PathFromUtf8(c.utf8).wstring(), c.wide) << c.utf8;
        EXPECT_EQ(Utf8(fs::path(c.wide)), c.utf8) << c.utf8;
    }
}

TEST(Utf8Path, AFileNamedInUtf8IsFoundByItsUtf16Name)
{
    const fs::path folder = fs::temp_directory_path();
    const std::wstring wide = (folder / L"veldran-\u03a9-test.sf2").wstring();
    std::FILE* f = _wfopen(wide.c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_TRUE(fs::exists(PathFromUtf8(Utf8(folder) + "\\veldran-\xce\xa9-test.sf2")));
    fs::remove(fs::path(wide));
}

} // namespace
} // namespace veldran::cli
