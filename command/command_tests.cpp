/*
 * Tests command-line composition and the mode rules against values written out in this file. A
 * parameterised suite feeds BuildCommandLine one flag vector per case and compares the whole line,
 * including empty, spaced and shell-special file texts. Further tests check the wrong-count error,
 * the switch texts and ranks, the enabled state and writing order of the mode-bound controls, and
 * the two mode-reading helpers.
 */
#include "catalogue.h"
#include "command_line.h"
#include "mode_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace veldran {
namespace {

struct LineCase {
    const char* name;
    Mode mode;
    std::vector<bool> ticked; // rank order
    std::string fileText;
    std::string expected;
};

class BuildCommandLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(BuildCommandLineTest, ComposesTheExactLine)
{
    const LineCase& c = GetParam();
    // std::vector<bool> packs its bits and stores no contiguous bools, so the flags are copied
    // into a plain array the span can view.
    std::unique_ptr<bool[]> flags(new bool[c.ticked.size()]);
    std::copy(c.ticked.begin(), c.ticked.end(), flags.get());
    EXPECT_EQ(BuildCommandLine(c.mode, {flags.get(), c.ticked.size()}, c.fileText), c.expected);
}

// Shared all-off and all-on rows for each mode.
const std::vector<bool> kNoneD(7, false), kAllD(7, true);
const std::vector<bool> kNoneC(4, false), kAllC(4, true);

// Each case's name becomes its test name, so names must be unique and valid as identifiers. In
// LeadingAndTrailingSpaces the three spaces after -uzg are the argument's own space plus the
// text's two leading ones.
INSTANTIATE_TEST_SUITE_P(
    Table, BuildCommandLineTest,
    testing::Values(
        LineCase{"NothingTickedDecompile", Mode::Decompile, kNoneD, "*.sf2", "veldran.exe d *.sf2"},
        LineCase{"NothingTickedCompile", Mode::Compile, kNoneC, "*.txt", "veldran.exe c *.txt"},
        LineCase{"UlgAndNw", Mode::Decompile, {true, false, false, false, false, false, true},
                 "piano.sf2", "veldran.exe d -ulg -nw piano.sf2"},
        LineCase{"AllDecompile", Mode::Decompile, kAllD, "*.sf2",
                 "veldran.exe d -ulg -uzg -ugzg -uglg -agl -agz -nw *.sf2"},
        LineCase{"AllCompile", Mode::Compile, kAllC, "*.txt", "veldran.exe c -i -v -pxx -nb *.txt"},
        // Rank order in Compile mode is Check10, Check11, Check8, Check9.
        LineCase{"PitchAndInfo", Mode::Compile, {true, false, true, false}, "a.txt",
                 "veldran.exe c -i -pxx a.txt"},
        LineCase{"PitchAlone", Mode::Compile, {false, false, true, false}, "a.txt",
                 "veldran.exe c -pxx a.txt"},
        LineCase{"EmptyTextNothingTicked", Mode::Decompile, kNoneD, "", "veldran.exe d "},
        LineCase{"EmptyTextWithSwitch", Mode::Compile, {false, false, false, true}, "",
                 "veldran.exe c -nb "},
        LineCase{"InnerSpaces", Mode::Decompile, kNoneD, "My Bank.sf2", "veldran.exe d My Bank.sf2"},
        LineCase{"LeadingAndTrailingSpaces", Mode::Decompile, {false, true, false, false, false,
                 false, false}, "  a.sf2 ", "veldran.exe d -uzg   a.sf2 "},
        LineCase{"QuotesAndMetacharactersUntouched", Mode::Compile, kNoneC,
                 R"("x y".txt;rm *&$(z))", R"(veldran.exe c "x y".txt;rm *&$(z))"}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(BuildCommandLine, RejectsFlagsOfTheWrongCount)
{
    const bool flags[7] = {};
    EXPECT_THROW(BuildCommandLine(Mode::Compile, flags, "x"), std::invalid_argument);
}

TEST(Catalogue, HoldsElevenSwitchesWithTheirTexts)
{
    EXPECT_EQ(allSwitches().size(), 11u);
    std::set<std::string_view> boxes;
    for (const Switch& s : allSwitches()) {
        boxes.insert(s.checkBox);
        // Every argument is the flag (the caption in lower case) and one space.
        std::string flag(s.caption);
        // Lower-casing maps the caption -pXX to -pxx, so the argument rule holds for the
        // placeholder switch too.
        std::transform(flag.begin(), flag.end(), flag.begin(), ::tolower);
        EXPECT_EQ(std::string(s.argument), flag + " ") << s.checkBox;
    }
    // Eleven distinct boxes means no check box stands for two switches.
    EXPECT_EQ(boxes.size(), 11u);

    // Compile's rank order puts Check10 first and Check8 third, ahead of Check9.
    const auto c = switchesOf(Mode::Compile);
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[0].checkBox, "Check10");
    EXPECT_EQ(c[0].tooltip, "compile with [Info] part (except for \"Version\")");
    EXPECT_EQ(c[2].checkBox, "Check8");
    EXPECT_EQ(c[2].caption, "-pXX");
    EXPECT_EQ(c[3].tooltip, "doN't make Backup copies");
    // Ranks must count up from 1 within each mode, matching the index a flag vector uses.
    for (Mode m : {Mode::Decompile, Mode::Compile}) {
        int rank = 0;
        for (const Switch& s : switchesOf(m)) {
            EXPECT_EQ(s.mode, m);
            EXPECT_EQ(s.rank, ++rank);
        }
    }
    EXPECT_EQ(switchesOf(Mode::Decompile)[6].tooltip, "doN't write Waveforms");
    EXPECT_EQ(modeInfo(Mode::Decompile).initialFileText, "*.sf2");
    EXPECT_EQ(modeInfo(Mode::Compile).fileField, "CompileBox");
    EXPECT_EQ(modeInfo(Mode::Compile).frames.size(), 2u);
}

TEST(ModeRules, EnabledStatesFollowTheTableInWritingOrder)
{
    const std::vector<std::string> decompileOrder = {
        "Frame1", "Frame2", "Frame3", "Check10", "Check11", "Check1", "Check2", "Check3",
        "Check4", "Check5", "Check6", "Check7", "DecompileBox", "CompileBox", "Check8", "Check9"};
    const std::set<std::string> decompileOn = {"Frame1", "Check1", "Check2", "Check3", "Check4",
                                               "Check5", "Check6", "Check7", "DecompileBox"};

    for (Mode m : {Mode::Decompile, Mode::Compile}) {
        const auto states = EnabledStates(m);
        std::vector<std::string> order;
        for (const auto& s : states) {
            order.emplace_back(s.control);
            const bool expected = decompileOn.contains(std::string(s.control)) == (m == Mode::Decompile);
            EXPECT_EQ(s.enabled, expected) << s.control;
        }
        std::vector<std::string> expectedOrder = decompileOrder;
        if (m == Mode::Compile)
            std::swap(expectedOrder[0], expectedOrder[1]); // the mode's own frame comes first
        EXPECT_EQ(order, expectedOrder);
    }
}

TEST(ModeRules, ModeFromRadioAndFromDecompileBox)
{
    EXPECT_EQ(SelectedMode(true), Mode::Decompile);
    EXPECT_EQ(SelectedMode(false), Mode::Compile);
    EXPECT_EQ(ModeInForce(true), Mode::Decompile);
    EXPECT_EQ(ModeInForce(false), Mode::Compile);
}

} // namespace
} // namespace veldran
