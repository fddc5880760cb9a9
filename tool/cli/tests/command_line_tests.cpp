/*
 * Tests ParseArguments on its own, without running the program. Verbs and switches are matched in
 * any letter case, switches come before the files, and everything from the first file on is a
 * file. -p and -z may be followed by a number. A help or version switch given before any file
 * makes the parser ignore the rest of the line. Every line in kRejectedLines must throw
 * UsageError. A PrintTo for vector<string> in namespace std lets gtest show a rejected line as it
 * was typed.
 */
#include "cli/command_line.h"

#include "rejected_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veldran::cli {
namespace {

// Takes the vector by value so that a braced list of string literals can be passed straight in.
Arguments Parse(std::vector<std::string> args)
{
    return ParseArguments(args);
}

TEST(CommandLine, DecompileSwitchesInAnyOrderAndCase)
{
    // Switch letters match in any case, and the switches in any order: -ulg, -uzg, -ugzg and -uglg
    // each set one of the four unused-generator flags, and -agl and -agz set the two added
    // globals.
    const Arguments a =
        Parse({"d", "-NW", "-Agz", "-ulg", "-UZG", "-ugzg", "-uglG", "-agl", "x.sf2"});
    EXPECT_EQ(a.verb, Verb::Decompile);
    EXPECT_TRUE(a.noWaveforms);
    EXPECT_TRUE(a.decompile.unusedLayerGenerators);
    EXPECT_TRUE(a.decompile.unusedZoneGenerators);
    EXPECT_TRUE(a.decompile.unusedGlobalZoneGenerators);
    EXPECT_TRUE(a.decompile.unusedGlobalLayerGenerators);
    EXPECT_TRUE(a.decompile.addGlobalLayer);
    EXPECT_TRUE(a.decompile.addGlobalZone);
    EXPECT_EQ(a.files, std::vector<std::string>{"x.sf2"});
}

TEST(CommandLine, CompileSwitchesAndFilesInOrder)
{
    // Files are not joined here: "My" and "Bank.txt" stay two entries, in the order given.
    const Arguments a = Parse({"C", "-nb", "-V", "-I", "a.txt", "My", "Bank.txt"});
    EXPECT_EQ(a.verb, Verb::Compile);
    EXPECT_TRUE(a.info);
    EXPECT_TRUE(a.version);
    EXPECT_TRUE(a.noBackup);
    EXPECT_FALSE(a.pitchHeadroom);
    EXPECT_EQ(a.files, (std::vector<std::string>{"a.txt", "My", "Bank.txt"}));
}

TEST(CommandLine, EverythingAfterTheFirstFileIsAFile)
{
    // From a.sf2 on, every argument is a file, so -nw is a name and noWaveforms stays false.
    const Arguments a = Parse({"d", "a.sf2", "-nw"});
    EXPECT_FALSE(a.noWaveforms);
    EXPECT_EQ(a.files, (std::vector<std::string>{"a.sf2", "-nw"}));
}

struct PitchCase {
    const char* argument;
    int halftones;
};

void PrintTo(const PitchCase& c, std::ostream* os)
{
    *os << c.argument;
}

class PitchSwitch : public testing::TestWithParam<PitchCase> {};

TEST_P(PitchSwitch, GivesHalftones)
{
    const Arguments a = Parse({"c", GetParam().argument, "x.txt"});
    ASSERT_TRUE(a.pitchHeadroom);
    EXPECT_EQ(*a.pitchHeadroom, GetParam().halftones);
}

// -p alone, or with xx in any case, gives 3 halftones; a number after it is taken as it stands,
// from 0 to 127 here.
INSTANTIATE_TEST_SUITE_P(Forms, PitchSwitch,
                         testing::Values(PitchCase{"-p", 3}, PitchCase{"-pxx", 3},
                                         PitchCase{"-pXX", 3}, PitchCase{"-PxX", 3},
                                         PitchCase{"-p0", 0}, PitchCase{"-p5", 5},
                                         PitchCase{"-P12", 12}, PitchCase{"-p127", 127}));

TEST(CommandLine, CompressTakesAQualityFromZeroToTen)
{
    const std::vector<std::pair<const char*, int>> forms{
        {"-z", kDefaultCompressQuality}, {"-Z", 3}, {"-z0", 0}, {"-z6", 6}, {"-z10", 10}};
    for (const auto& [argument, quality] : forms) {
        const Arguments a = Parse({"c", argument, "x.txt"});
        ASSERT_TRUE(a.compressQuality) << argument;
        EXPECT_EQ(*a.compressQuality, quality) << argument;
    }
    // Without -z the quality stays empty rather than holding a default.
    EXPECT_FALSE(Parse({"c", "x.txt"}).compressQuality);
}

TEST(CommandLine, QuietGoesWithEveryVerb)
{
    const std::vector<std::vector<std::string>> lines{
        {"d", "-q", "a.sf2"}, {"d", "-sfz", "-Q", "a.sf2"},  {"c", "-z", "-q", "a.txt"},
        {"l", "-q", "a.sf2"}, {"x", "-q", "-each", "a.sf2"}, {"m", "-q", "o.sf2", "a.sf2"}};
    for (const auto& line : lines)
        EXPECT_TRUE(Parse(line).quiet) << line[0];
    EXPECT_FALSE(Parse({"d", "a.sf2"}).quiet);
}

// The usage or the version, asked for before any file: whatever else the
// line holds is not looked at.
TEST(CommandLine, AsksForUsageOrVersion)
{
    struct Case {
        std::vector<std::string> args;
        Ask ask;
        Verb verb;
    };
    const std::vector<Case> cases{
        {{"--help"}, Ask::Usage, Verb::Decompile},
        {{"/?", "x"}, Ask::Usage, Verb::Decompile},
        {{"--VERSION"}, Ask::Version, Verb::Decompile},
        {{"c", "-z", "-h"}, Ask::VerbUsage, Verb::Compile},
        {{"m", "-r", "-l", "-?"}, Ask::VerbUsage, Verb::Merge},
        {{"x", "/?", "-bad"}, Ask::VerbUsage, Verb::Extract},
        {{"d", "a.sf2", "--help"}, Ask::Work, Verb::Decompile},
    };
    for (const Case& c : cases) {
        const Arguments a = Parse(c.args);
        EXPECT_EQ(a.ask, c.ask) << c.args[0];
        EXPECT_EQ(a.verb, c.verb) << c.args[0];
    }
}

} // namespace
} // namespace veldran::cli

namespace std {
// Shows a rejected command line as typed.
void PrintTo(const vector<string>& args, ostream* os)
{
    // It sits in namespace std so that argument-dependent lookup finds it for the
    // std::vector<std::string> each Rejected case holds.
    for (const auto& a : args)
        *os << a << ' ';
}
} // namespace std

namespace veldran::cli {
namespace {

class Rejected : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(Rejected, IsAUsageError)
{
    EXPECT_THROW(ParseArguments(GetParam()), UsageError);
}

INSTANTIATE_TEST_SUITE_P(Lines, Rejected, testing::ValuesIn(test::kRejectedLines));

} // namespace
} // namespace veldran::cli
