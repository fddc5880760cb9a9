#pragma once

// What Form1 and AboutForm do, apart from drawing: ApplyMode on each tick of
// Timer1, RunCommand on Run, and the single life of the About window. A front
// end hands in its controls through Form1Controls, addressed by their
// position in forms::Form1().controls.

#include "catalogue.h"
#include "mode_rules.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veldran::forms {

class Form1Controls {
  public:
    virtual bool IsChecked(std::size_t control) const = 0;
    virtual bool IsEnabled(std::size_t control) const = 0;
    virtual void SetEnabled(std::size_t control, bool enabled) = 0;
    // Texts are UTF-8.
    virtual std::string Text(std::size_t control) const = 0;
    virtual void SetText(std::size_t control, std::string_view text) = 0;

    // The About window: whether one exists now, making a new one (hidden),
    // and showing the one that exists.
    virtual bool AboutExists() const = 0;
    virtual void CreateAbout() = 0;
    virtual void ShowAboutWindow() = 0;

  protected:
    ~Form1Controls() = default;
};

class Form1Behaviour {
  public:
    explicit Form1Behaviour(Form1Controls& controls);

    // Tick of Timer1: writes the enabled state of every mode-bound control for
    // the mode Option1 selects, in the order of EnabledStates, changed or not.
    void ApplyMode();
    // Click on Command1: empties Text1, composes the line for the mode in
    // force (read from DecompileBox's enabled state) into Text1 and starts
    // the line read back from Text1. Nothing is reported.
    void RunCommand();
    // Click on Command2: at most one About window, shown without blocking.
    void ShowAbout();

  private:
    static constexpr std::size_t index(Mode mode) { return mode == Mode::Decompile ? 0 : 1; }

    Form1Controls& m_controls;
    std::size_t m_option1;
    std::size_t m_text1;
    std::size_t m_decompileBox;
    // Per mode: the writes of ApplyMode resolved to controls, in order; the
    // switch check boxes in rank order; the file field.
    std::array<std::array<std::pair<std::size_t, bool>, kModeBoundControls>, 2> m_enabledStates{};
    std::array<std::vector<std::size_t>, 2> m_switchBoxes;
    std::array<std::size_t, 2> m_fileFields{};
};

} // namespace veldran::forms
