#pragma once

// What Form1 and AboutForm do, apart from drawing: ApplyMode on each tick of
// Timer1, the clicks on Run and "?", and the single life of the About window.
// A front end hands in its controls through Form1Controls and the launcher
// that starts a command line.

#include "forms.h"

#include <functional>
#include <string>
#include <string_view>

namespace veldran::forms {

class Form1Controls {
  public:
    // Asked only of the radio buttons and check boxes.
    virtual bool IsChecked(Form1Control control) const = 0;
    virtual bool IsEnabled(Form1Control control) const = 0;
    virtual void SetEnabled(Form1Control control, bool enabled) = 0;
    // Asked only of the text fields. Texts are UTF-8.
    virtual std::string Text(Form1Control field) const = 0;
    virtual void SetText(Form1Control field, std::string_view text) = 0;

    // The About window: whether one exists now, making a new one (hidden),
    // and showing the one that exists.
    virtual bool AboutExists() const = 0;
    virtual void CreateAbout() = 0;
    virtual void ShowAboutWindow() = 0;

  protected:
    ~Form1Controls() = default;
};

// Starts a command line; whatever becomes of it is not reported.
using Launcher = std::function<void(std::string_view commandLine)>;

class Form1Behaviour {
  public:
    Form1Behaviour(Form1Controls& controls, Launcher launch);

    // Tick of Timer1: writes the enabled state of every mode-bound control for
    // the mode Option1 selects, in the order of EnabledStates, changed or not.
    void ApplyMode();
    // A click on a control: Command1 runs the command, Command2 shows About;
    // any other control does nothing here.
    void Clicked(Form1Control control);

  private:
    void RunCommand();
    void ShowAbout();
    std::string ComposeLine() const;

    Form1Controls& m_controls;
    Launcher m_launch;
};

} // namespace veldran::forms
