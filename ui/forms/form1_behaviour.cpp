#include "form1_behaviour.h"

#include "command_line.h"
#include "mode_rules.h"

#include <algorithm>
#include <array>
#include <utility>

namespace veldran::forms {
namespace {

using F = Form1Control;

// The mode rules' writes resolved to Form1's controls, per mode.
using Writes = std::array<std::pair<F, bool>, kModeControls>;

constexpr Writes WritesOf(Mode mode)
{
    Writes writes{};
    const auto states = EnabledStates(mode);
    for (std::size_t i = 0; i < states.size(); ++i)
        writes[i] = {ControlOf(states[i].control), states[i].enabled};
    return writes;
}

constexpr Writes kDecompileWrites = WritesOf(Mode::Decompile);
constexpr Writes kCompileWrites = WritesOf(Mode::Compile);

} // namespace

Form1Behaviour::Form1Behaviour(Form1Controls& controls, Launcher launch)
    : m_controls(controls), m_launch(std::move(launch))
{
}

void Form1Behaviour::ApplyMode()
{
    const Mode mode = SelectedMode(m_controls.IsChecked(F::Option1));
    for (const auto& [control, enabled] :
         mode == Mode::Decompile ? kDecompileWrites : kCompileWrites)
        m_controls.SetEnabled(control, enabled);
}

void Form1Behaviour::Clicked(Form1Control control)
{
    switch (control) {
    case F::Command1:
        RunCommand();
        break;
    case F::Command2:
        ShowAbout();
        break;
    default:
        break;
    }
}

// The line for the mode the timer last applied, not the one the radio
// buttons ask for now.
std::string Form1Behaviour::ComposeLine() const
{
    const ModeInfo& info = modeInfo(ModeInForce(m_controls.IsEnabled(F::DecompileBox)));
    std::array<bool, kSwitches.size()> ticked{};
    std::transform(info.switches.begin(), info.switches.end(), ticked.begin(),
                   [this](const Switch& s) { return m_controls.IsChecked(ControlOf(s.checkBox)); });
    return BuildCommandLine(info.mode, std::span(ticked).first(info.switches.size()),
                            m_controls.Text(ControlOf(info.fileField)));
}

void Form1Behaviour::RunCommand()
{
    // Nothing of this action is ever reported: a line that cannot be composed
    // or stored whole leaves Text1 empty, and the empty line is still handed
    // on, to fail quietly in the launcher.
    std::string started;
    try {
        m_controls.SetText(F::Text1, {});
        const std::string line = ComposeLine();
        m_controls.SetText(F::Text1, line);
        // The line started is the one Text1 holds, read back; a field that
        // cut it must not start the cut line.
        started = m_controls.Text(F::Text1);
        if (started != line) {
            started.clear();
            m_controls.SetText(F::Text1, {});
        }
    } catch (...) {
        started.clear();
    }
    try {
        m_launch(started);
    } catch (...) {
        // A launcher that throws is no different from one that fails.
    }
}

void Form1Behaviour::ShowAbout()
{
    if (!m_controls.AboutExists())
        m_controls.CreateAbout();
    m_controls.ShowAboutWindow();
}

} // namespace veldran::forms
