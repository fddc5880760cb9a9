/*
 * Checks the catalogue and BuildCommandLine against the literal tables in command_tables.h rather
 * than against the catalogue itself, and checks the mode rules against orders written here. Each
 * table row names the ticked boxes in the order ticked; the parameterised test turns them into one
 * flag per switch of the mode in rank order, so the expected lines show that rank, not tick order,
 * decides the arguments.
 */
#include "catalogue.h"
#include "command_line.h"
#include "command_tables.h"
#include "mode_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace veldran {
namespace {

using testing_tables::LineCase;

class BuildCommandLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(BuildCommandLineTest, ComposesTheExactLine)
{
    const LineCase& c = GetParam();
    // One flag per switch of the mode, in rank order, from the names ticked.
    const auto switches = modeInfo(c.mode).switches;
    // std::vector<bool> stores no contiguous bools the span could view.
    std::unique_ptr<bool[]> flags(new bool[switches.size()]);
    // A flag is set when the switch's box appears anywhere in the ticked list: for
    // RankOrderNotTickOrder, Check7 then Check1 sets flags 0 and 6, so -ulg precedes -nw.
    for (std::size_t i = 0; i < switches.size(); ++i)
        flags[i] =
            std::find(c.ticked.begin(), c.ticked.end(), switches[i].checkBox) != c.ticked.end();
    EXPECT_EQ(BuildCommandLine(c.mode, {flags.get(), switches.size()}, c.fileText), c.line);
}

// Each row's name becomes its test name, so names must be unique.
INSTANTIATE_TEST_SUITE_P(Table, BuildCommandLineTest, testing::ValuesIn(testing_tables::kLineCases),
                         [](const testing::TestParamInfo<LineCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(BuildCommandLine, RejectsFlagsOfTheWrongCount)
{
    const bool flags[7] = {};
    EXPECT_THROW(BuildCommandLine(Mode::Compile, flags, "x"), std::invalid_argument);
}

TEST(Catalogue, HoldsTheElevenSwitchesAsWrittenOut)
{
    // The size assertion stops the test before the loop could index past either array; then each
    // field is compared entry by entry.
    ASSERT_EQ(kSwitches.size(), std::size(testing_tables::kSwitches));
    for (std::size_t i = 0; i < kSwitches.size(); ++i) {
        const Switch& s = kSwitches[i];
        const testing_tables::ExpectedSwitch& e = testing_tables::kSwitches[i];
        // Failures name the switch by its caption.
        SCOPED_TRACE(e.caption);
        EXPECT_EQ(s.checkBox, e.checkBox);
        EXPECT_EQ(s.caption, e.caption);
        EXPECT_EQ(s.argument, e.argument);
        EXPECT_EQ(s.tooltip, e.tooltip);
        EXPECT_EQ(s.mode, e.mode);
        EXPECT_EQ(s.rank, e.rank);
    }
    // Each mode offers its own switches in rank order.
    for (Mode m : {Mode::Decompile, Mode::Compile}) {
        // The mode's span must list exactly that mode's table entries in table order, which is
        // rank order.
        std::vector<ModeControl> expected, offered;
        for (const auto& e : testing_tables::kSwitches) {
            if (e.mode == m)
                expected.push_back(e.checkBox);
        }
        for (const Switch& s : modeInfo(m).switches)
            offered.push_back(s.checkBox);
        EXPECT_EQ(offered, expected);
    }
    EXPECT_EQ(modeInfo(Mode::Decompile).prefix, "veldran.exe d ");
    EXPECT_EQ(modeInfo(Mode::Compile).prefix, "veldran.exe c ");
    EXPECT_EQ(modeInfo(Mode::Decompile).fileField, ModeControl::DecompileBox);
    EXPECT_EQ(modeInfo(Mode::Compile).fileField, ModeControl::CompileBox);
    EXPECT_EQ(modeInfo(Mode::Decompile).initialFileText, "*.sf2");
    EXPECT_EQ(modeInfo(Mode::Compile).initialFileText, "*.txt");
}

TEST(ModeRules, EnabledStatesFollowTheTableInWritingOrder)
{
    using enum ModeControl;
    const std::vector<ModeControl> decompileOrder = {
        Frame1, Frame2, Frame3, Check10, Check11,      Check1,     Check2, Check3,
        Check4, Check5, Check6, Check7,  DecompileBox, CompileBox, Check8, Check9};
    // Compile is expected to enable exactly the controls outside this set.
    const std::set<ModeControl> decompileOn = {Frame1, Check1, Check2, Check3,      Check4,
                                               Check5, Check6, Check7, DecompileBox};

    for (Mode m : {Mode::Decompile, Mode::Compile}) {
        std::vector<ModeControl> order;
        for (const ControlState& s : EnabledStates(m)) {
            order.push_back(s.control);
            const bool expected = decompileOn.contains(s.control) == (m == Mode::Decompile);
            EXPECT_EQ(s.enabled, expected) << static_cast<int>(s.control);
        }
        std::vector<ModeControl> expectedOrder = decompileOrder;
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
