#include "cli/file_names.h"

#include "cli/utf8_path.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace veldran::cli {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using test::WriteFile;

struct MatchCase {
    const char* pattern;
    const char* name;
    bool matches;
};

void PrintTo(const MatchCase& c, std::ostream* os)
{
    *os << c.pattern << " ~ " << c.name;
}

class Wildcards : public testing::TestWithParam<MatchCase> {};

TEST_P(Wildcards, Match)
{
    EXPECT_EQ(MatchesPattern(GetParam().pattern, GetParam().name), GetParam().matches)
        << GetParam().pattern << " vs " << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Wildcards,
    testing::Values(MatchCase{"*.sf2", "bank.sf2", true}, MatchCase{"*.sf2", "bank.SF2", true},
                    MatchCase{"*.SF2", "Bank.sf2", true}, MatchCase{"*.sf2", "bank.sf2.bak", false},
                    MatchCase{"*.sf2", "bank.sf", false}, MatchCase{"*", "", true},
                    MatchCase{"?", "", false}, MatchCase{"b?nk.sf2", "bank.sf2", true},
                    MatchCase{"b?nk.sf2", "bnk.sf2", false},
                    // ? is one character, not one byte
                    MatchCase{"b?nk.sf2", "b\xc3\xa4nk.sf2", true},
                    MatchCase{"*a*b*c", "xaxbxbxc", true}, MatchCase{"*a*b*c", "xaxcxb", false},
                    MatchCase{"My Bank*", "My Bank 2.sf2", true}, MatchCase{"a**b", "ab", true},
                    // a pathological pattern still answers at once
                    MatchCase{"*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                              false}));

class Rejoining : public testing::Test {
  protected:
    void SetUp() override
    {
        m_old = fs::current_path();
        fs::current_path(m_folder.path());
        for (const char* name : {"My Bank.sf2", "a.sf2", "b.sf2", "Two  Spaces.sf2", "x y z.sf2",
                                 ".hidden.sf2", "notes.txt"})
            WriteFile(m_folder / name, std::string("x"));
        fs::create_directory(m_folder / "sub dir");
        WriteFile(m_folder / "sub dir" / "c.SF2", std::string("x"));
        fs::create_directory(m_folder / "folder.sf2");
    }
    void TearDown() override { fs::current_path(m_old); }

    TempFolder m_folder;
    fs::path m_old;
};

std::vector<std::string> Describe(const std::vector<FileTarget>& targets)
{
    std::vector<std::string> out;
    for (const auto& t : targets)
        out.push_back(t.error.empty() ? t.path : "!" + t.path + ": " + t.error);
    return out;
}

TEST_F(Rejoining, JoinsWhatWasSplitAtSpaces)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(Describe(ResolveFileArguments({"My", "Bank.sf2"})), V{"My Bank.sf2"});
    EXPECT_EQ(Describe(ResolveFileArguments({"a.sf2", "My", "Bank.sf2", "b.sf2"})),
              (V{"a.sf2", "My Bank.sf2", "b.sf2"}));
    EXPECT_EQ(Describe(ResolveFileArguments({"x", "y", "z.sf2"})), V{"x y z.sf2"});
    EXPECT_EQ(Describe(ResolveFileArguments({"sub", "dir/c.SF2"})), V{"sub dir/c.SF2"});
    // Only single spaces can be put back: a double space is lost on the way.
    EXPECT_EQ(Describe(ResolveFileArguments({"Two", "Spaces.sf2"})),
              (V{"!Two: no such file", "!Spaces.sf2: no such file"}));
    // Arguments that each name a file stay apart.
    EXPECT_EQ(Describe(ResolveFileArguments({"a.sf2", "b.sf2"})), (V{"a.sf2", "b.sf2"}));
}

TEST_F(Rejoining, ExpandsPatternsAndJoinsThem)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(Describe(ResolveFileArguments({"*.sf2"})),
              (V{"My Bank.sf2", "Two  Spaces.sf2", "a.sf2", "b.sf2", "x y z.sf2"}));
    EXPECT_EQ(Describe(ResolveFileArguments({"My", "B*.SF2"})), V{"My Bank.sf2"});
    EXPECT_EQ(Describe(ResolveFileArguments({"sub", "dir/*.sf2"})), V{"sub dir/c.SF2"});
    EXPECT_EQ(Describe(ResolveFileArguments({".h*"})), V{".hidden.sf2"});
    EXPECT_EQ(Describe(ResolveFileArguments({"?.sf2", "*.txt"})),
              (V{"a.sf2", "b.sf2", "notes.txt"}));
    // A plain name that differs only in case, as DOS would take it. Windows'
    // own file system finds the file by that name, which is then kept.
#ifdef _WIN32
    EXPECT_EQ(Describe(ResolveFileArguments({"A.SF2", "my", "bank.SF2"})),
              (V{"A.SF2", "my bank.SF2"}));
#else
    EXPECT_EQ(Describe(ResolveFileArguments({"A.SF2", "my", "bank.SF2"})),
              (V{"a.sf2", "My Bank.sf2"}));
#endif
}

TEST_F(Rejoining, ReportsWhatNamesNothingAndGoesOn)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(Describe(ResolveFileArguments({"*.wav", "a.sf2"})),
              (V{"!*.wav: no file matches this pattern", "a.sf2"}));
    EXPECT_EQ(Describe(ResolveFileArguments({"missing.sf2", "b.sf2"})),
              (V{"!missing.sf2: no such file", "b.sf2"}));
    EXPECT_EQ(Describe(ResolveFileArguments({"folder.sf2"})),
              (V{"!folder.sf2: is a folder, not a file"}));
    EXPECT_EQ(Describe(ResolveFileArguments({"nowhere/*.sf2"})),
              (V{"!nowhere/*.sf2: no file matches this pattern"}));
}

// On Windows a backslash separates folders as a slash does: a pattern's
// folder may be written either way and stays as written, and a wildcard
// counts only after the last separator of either kind. Elsewhere a backslash
// is part of a name.
TEST_F(Rejoining, BackslashesSeparateFoldersOnWindowsOnly)
{
    using V = std::vector<std::string>;
    fs::create_directory(m_folder / "banks");
    WriteFile(m_folder / "banks" / "x.sf2", std::string("x"));
    WriteFile(m_folder / "banks" / "Y.SF2", std::string("x"));
#ifdef _WIN32
    EXPECT_TRUE(IsPattern("banks\\*.sf2"));
    EXPECT_FALSE(IsPattern("ba*ks\\x.sf2"));
    EXPECT_EQ(Describe(ResolveFileArguments({"banks\\*.sf2"})),
              (V{"banks\\Y.SF2", "banks\\x.sf2"}));
    EXPECT_EQ(Describe(ResolveFileArguments({"sub", "dir\\*.sf2"})), V{"sub dir\\c.SF2"});
    EXPECT_EQ(Describe(ResolveFileArguments({"banks\\x.sf2", "nowhere\\*.sf2"})),
              (V{"banks\\x.sf2", "!nowhere\\*.sf2: no file matches this pattern"}));
    // A whole path with its drive, as Explorer hands one over.
    const std::string folder = Utf8(fs::absolute(m_folder / "banks").make_preferred()) + "\\";
    EXPECT_EQ(Describe(ResolveFileArguments({folder + "*.sf2"})),
              (V{folder + "Y.SF2", folder + "x.sf2"}));
#else
    EXPECT_TRUE(IsPattern("ba*ks\\x.sf2"));
    EXPECT_EQ(Describe(ResolveFileArguments({"banks\\*.sf2"})),
              V{"!banks\\*.sf2: no file matches this pattern"});
#endif
}

// A plain name that two files match apart from case names neither: which
// one the user meant cannot be told. (Where the file system ignores case the
// two names are one file, which the name then names.)
TEST_F(Rejoining, APlainNameThatTwoFilesMatchApartFromCaseNamesNeither)
{
    using V = std::vector<std::string>;
    WriteFile(m_folder.path() / "twin.sf2", std::string("x"));
    WriteFile(m_folder.path() / "TWIN.SF2", std::string("y"));
    // Where the file system ignores case, the second write went to the first file.
    if (test::ReadText(m_folder.path() / "twin.sf2") == "x") {
        EXPECT_EQ(Describe(ResolveFileArguments({"Twin.sf2"})), V{"!Twin.sf2: no such file"});
        EXPECT_EQ(Describe(ResolveFileArguments({"Twin.sf2", "b.sf2"})),
                  (V{"!Twin.sf2: no such file", "b.sf2"}));
    }
    // Written as it stands, either is named.
    EXPECT_EQ(Describe(ResolveFileArguments({"twin.sf2"})), V{"twin.sf2"});
}

struct PathCase {
    const char* path;
    bool contained;
};

void PrintTo(const PathCase& c, std::ostream* os)
{
    *os << c.path;
}

class ContainedPaths : public testing::TestWithParam<PathCase> {};

TEST_P(ContainedPaths, Judged)
{
    EXPECT_EQ(IsContainedRelativePath(GetParam().path), GetParam().contained) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContainedPaths,
    testing::Values(PathCase{"bank/001 Piano.wav", true}, PathCase{"a.wav", true},
                    PathCase{"bank/\xc3\xa4.wav", true}, PathCase{"", false},
                    PathCase{"/etc/passwd", false}, PathCase{"../x.wav", false},
                    PathCase{"bank/../../x.wav", false}, PathCase{"bank/./x.wav", false},
                    PathCase{"bank//x.wav", false}, PathCase{"bank/", false},
                    PathCase{"bank\\..\\x.wav", false}, PathCase{"C:x.wav", false},
                    PathCase{"bank/CON", false}, PathCase{"bank/con.wav", false},
                    PathCase{"bank/Com1.wav", false}, PathCase{"bank/LPT9", false},
                    PathCase{"bank/console.wav", true}, PathCase{"bank/x.", false},
                    PathCase{"bank/x ", false}, PathCase{"bank/a?.wav", false},
                    PathCase{"bank/a\nb.wav", false}));

} // namespace
} // namespace veldran::cli
