// Form1Behaviour against a fake window: controls held in arrays, every
// enabled-state write recorded, and a launcher that records the lines it is
// handed.
#include "command_tables.h"
#include "form1_behaviour.h"
#include "forms.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace veldran::forms {
namespace {

using F = Form1Control;
using testing_tables::LineCase;

class FakeForm1 : public Form1Controls {
  public:
    FakeForm1()
    {
        // As a front end starts: every control enabled, Option1 selected,
        // the file fields with their table texts.
        m_enabled.fill(true);
        for (std::size_t i = 0; i < kForm1Controls; ++i)
            m_text[i] = std::string(Form1().controls[i].text);
        m_checked[Index(F::Option1)] = true;
    }

    bool IsChecked(F control) const override { return m_checked[Index(control)]; }
    bool IsEnabled(F control) const override { return m_enabled[Index(control)]; }
    void SetEnabled(F control, bool enabled) override
    {
        writes.emplace_back(control, enabled);
        m_enabled[Index(control)] = enabled;
    }
    std::string Text(F field) const override { return m_text[Index(field)]; }
    void SetText(F field, std::string_view text) override
    {
        // A field that holds only so much keeps the beginning.
        m_text[Index(field)] = std::string(text.substr(0, capacity));
    }
    bool AboutExists() const override { return aboutExists; }
    void CreateAbout() override
    {
        ++aboutsCreated;
        aboutExists = true;
    }
    void ShowAboutWindow() override { ++aboutsShown; }

    // The radio buttons as the user leaves them: one of the two selected.
    void Select(Mode mode) { m_checked[Index(F::Option1)] = mode == Mode::Decompile; }
    void Tick(F box) { m_checked[Index(box)] = true; }

    std::vector<std::pair<F, bool>> writes;
    std::size_t capacity = std::numeric_limits<std::size_t>::max();
    bool aboutExists = false;
    int aboutsCreated = 0;
    int aboutsShown = 0;

  private:
    std::array<bool, kForm1Controls> m_checked{};
    std::array<bool, kForm1Controls> m_enabled{};
    std::array<std::string, kForm1Controls> m_text;
};

class Form1Rules : public testing::Test {
  protected:
    // Puts `mode` in force as a tick of Timer1 does.
    void InForce(Mode mode)
    {
        window.Select(mode);
        behaviour.ApplyMode();
    }
    void Run() { behaviour.Clicked(F::Command1); }

    FakeForm1 window;
    std::vector<std::string> launched;
    Form1Behaviour behaviour{window, [this](std::string_view line) {
                                 launched.emplace_back(line);
                             }};
};

class Form1Run : public Form1Rules, public testing::WithParamInterface<LineCase> {};

TEST_P(Form1Run, StartsTheComposedLineAndKeepsItInText1)
{
    const LineCase& c = GetParam();
    InForce(c.mode);
    for (const ModeControl box : c.ticked)
        window.Tick(ControlOf(box));
    window.SetText(ControlOf(modeInfo(c.mode).fileField), c.fileText);
    Run();
    EXPECT_EQ(window.Text(F::Text1), c.line);
    EXPECT_EQ(launched, std::vector{c.line});
}

INSTANTIATE_TEST_SUITE_P(Table, Form1Run, testing::ValuesIn(testing_tables::kLineCases),
                         [](const testing::TestParamInfo<LineCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(Form1Rules, EachTickWritesEveryModeBoundControlInOrder)
{
    const std::vector<std::pair<F, bool>> decompile = {
        {F::Frame1, true},       {F::Frame2, false},     {F::Frame3, false}, {F::Check10, false},
        {F::Check11, false},     {F::Check1, true},      {F::Check2, true},  {F::Check3, true},
        {F::Check4, true},       {F::Check5, true},      {F::Check6, true},  {F::Check7, true},
        {F::DecompileBox, true}, {F::CompileBox, false}, {F::Check8, false}, {F::Check9, false}};
    std::vector<std::pair<F, bool>> compile = decompile;
    for (auto& [control, enabled] : compile)
        enabled = !enabled;
    std::swap(compile[0], compile[1]); // the mode's own frame first, enabled

    for (const Mode mode : {Mode::Decompile, Mode::Compile, Mode::Compile}) {
        window.writes.clear();
        InForce(mode);
        EXPECT_EQ(window.writes, mode == Mode::Decompile ? decompile : compile);
    }
}

// The radio buttons change what the next tick applies; Run composes for the
// mode the last tick applied.
TEST_F(Form1Rules, RunBeforeTheNextTickUsesTheModeInForce)
{
    InForce(Mode::Decompile);
    window.Select(Mode::Compile);
    Run();
    InForce(Mode::Compile);
    window.Select(Mode::Decompile);
    Run();
    EXPECT_EQ(launched, (std::vector<std::string>{"veldran.exe d *.sf2", "veldran.exe c *.txt"}));
}

TEST_F(Form1Rules, BoxesOfTheOtherModeKeepTheirTickAndAreNotRead)
{
    InForce(Mode::Decompile);
    window.Tick(F::Check1);
    InForce(Mode::Compile);
    window.Tick(F::Check10);
    Run();
    InForce(Mode::Decompile);
    Run();
    EXPECT_EQ(launched,
              (std::vector<std::string>{"veldran.exe c -i *.txt", "veldran.exe d -ulg *.sf2"}));
    EXPECT_TRUE(window.IsChecked(F::Check10));
}

// A Text1 that cuts the line leaves itself empty and starts the empty line,
// which the launcher refuses: a cut line is never started.
TEST_F(Form1Rules, ALineText1CannotHoldWholeIsNotStarted)
{
    InForce(Mode::Decompile);
    window.capacity = 16;
    Run();
    EXPECT_EQ(window.Text(F::Text1), "");
    EXPECT_EQ(launched, std::vector<std::string>{""});

    window.capacity = std::numeric_limits<std::size_t>::max();
    const std::string file(40000, 'x');
    window.SetText(F::DecompileBox, file);
    Run();
    EXPECT_EQ(window.Text(F::Text1), "veldran.exe d " + file);
}

TEST_F(Form1Rules, ALauncherThatThrowsLeavesTheLine)
{
    Form1Behaviour throwing(window, [](std::string_view) { throw std::runtime_error("refused"); });
    InForce(Mode::Decompile);
    EXPECT_NO_THROW(throwing.Clicked(F::Command1));
    EXPECT_EQ(window.Text(F::Text1), "veldran.exe d *.sf2");
}

TEST_F(Form1Rules, OnlyTheButtonsAct)
{
    for (std::size_t i = 0; i < kForm1Controls; ++i) {
        const auto control = static_cast<F>(i);
        if (control != F::Command1 && control != F::Command2)
            behaviour.Clicked(control);
    }
    EXPECT_TRUE(launched.empty());
    EXPECT_EQ(window.aboutsShown, 0);
    EXPECT_TRUE(window.writes.empty());
}

TEST_F(Form1Rules, QuestionMarkKeepsOneAboutWindow)
{
    behaviour.Clicked(F::Command2);
    behaviour.Clicked(F::Command2);
    EXPECT_EQ(window.aboutsCreated, 1);
    EXPECT_EQ(window.aboutsShown, 2);
    window.aboutExists = false; // closed with OK
    behaviour.Clicked(F::Command2);
    EXPECT_EQ(window.aboutsCreated, 2);
    EXPECT_TRUE(launched.empty());
}

} // namespace
} // namespace veldran::forms
