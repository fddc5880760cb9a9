#include "form1_behaviour.h"

#include "command_line.h"
#include "forms.h"
#include "launch_tool.h"

#include <algorithm>
#include <memory>
#include <span>

namespace veldran::forms {

Form1Behaviour::Form1Behaviour(Form1Controls& controls)
    : m_controls(controls), m_option1(IndexOf(Form1(), "Option1")),
      m_text1(IndexOf(Form1(), "Text1")), m_decompileBox(IndexOf(Form1(), "DecompileBox"))
{
    const Form& form = Form1();
    for (const Mode mode : {Mode::Decompile, Mode::Compile}) {
        const ModeInfo& info = modeInfo(mode);
        for (const Switch& sw : info.switches)
            m_switchBoxes[index(mode)].push_back(IndexOf(form, sw.checkBox));
        m_fileFields[index(mode)] = IndexOf(form, info.fileField);
        const auto states = EnabledStates(mode);
        std::transform(states.begin(), states.end(), m_enabledStates[index(mode)].begin(),
                       [&form](const ControlState& state) {
                           return std::pair{IndexOf(form, state.control), state.enabled};
                       });
    }
}

void Form1Behaviour::ApplyMode()
{
    // The frames come first, so that a control inside a frame that is being
    // enabled is enabled after its frame.
    const Mode mode = SelectedMode(m_controls.IsChecked(m_option1));
    for (const auto& [control, enabled] : m_enabledStates[index(mode)])
        m_controls.SetEnabled(control, enabled);
}

void Form1Behaviour::RunCommand()
{
    // Nothing of this action is ever reported: a line that cannot be composed
    // or stored leaves Text1 empty, and the empty line is still handed on, to
    // fail quietly in the launcher.
    m_controls.SetText(m_text1, {});
    try {
        // The mode the timer last applied, not the one the radio buttons ask
        // for now.
        const Mode mode = ModeInForce(m_controls.IsEnabled(m_decompileBox));
        const auto& boxes = m_switchBoxes[index(mode)];
        // Not vector<bool>: a span needs contiguous bools.
        const auto ticked = std::make_unique<bool[]>(boxes.size());
        std::transform(boxes.begin(), boxes.end(), ticked.get(),
                       [this](std::size_t box) { return m_controls.IsChecked(box); });
        const std::string file = m_controls.Text(m_fileFields[index(mode)]);
        const std::string line =
            BuildCommandLine(mode, std::span<const bool>(ticked.get(), boxes.size()), file);
        m_controls.SetText(m_text1, line);
    } catch (...) {
        m_controls.SetText(m_text1, {});
    }
    try {
        // The line started is the one Text1 holds, read back.
        LaunchTool(m_controls.Text(m_text1));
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
