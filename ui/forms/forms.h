#pragma once

// Form1 and AboutForm as tables, without any toolkit: every control's name,
// kind, parent, place and size in twips, text, tooltip and the traits a
// renderer must honour, in tab order, and the window around them. Each table
// is indexed by an enumeration of its controls; the Qt and the Windows front
// ends both build their windows from these tables.

#include "catalogue.h"

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string_view>

namespace veldran::forms {

enum class Kind { Frame, Radio, CheckBox, Button, TextField, Picture, Label };

// What a renderer does for a control beyond what its kind asks.
struct Traits {
    bool hidden = false;     // never shown (the field that keeps the command line)
    bool opensGroup = false; // the first radio button of a group, which Tab stops at
    bool checked = false;    // a radio button selected at the start
};

// A control's parent when it stands directly on the window.
inline constexpr std::size_t kOnWindow = static_cast<std::size_t>(-1);

struct Control {
    std::string_view name; // object name
    Kind kind;
    std::size_t parent;           // position of its frame in the table, or kOnWindow
    int left, top, width, height; // twips, from the parent's top-left corner
    std::string_view text;        // caption, initial text or label text
    std::string_view tooltip;     // empty: none
    Traits traits;
};

// A place in twips measured from the window's client area.
struct TwipsRect {
    int left, top, width, height;
};

struct Form {
    std::string_view name;
    std::string_view caption;
    int width, height; // client area, twips
    bool inTaskBar;
    // In tab order; frames, labels and the picture are in it too but take
    // no focus.
    std::span<const Control> controls;
};

// Form1's controls in tab order, which is their order in its table. Frame3
// stands on the window below Frame2, not inside it.
enum class Form1Control : std::size_t {
    Frame1,
    Frame2,
    Option1,
    Option2,
    Check1,
    Check2,
    Check3,
    Check4,
    Check5,
    Check6,
    Check7,
    Frame3,
    Check8,
    Check9,
    Check10,
    Check11,
    Command2,
    Command1,
    CompileBox,
    DecompileBox,
    Text1,
    Image1,
};
inline constexpr std::size_t kForm1Controls = 22;

// OKButton first, then the labels; only OKButton takes the focus.
enum class AboutControl : std::size_t { OKButton, Label1, Label3, Label4, Label5, Label6 };
inline constexpr std::size_t kAboutControls = 6;

constexpr std::size_t Index(Form1Control control)
{
    return static_cast<std::size_t>(control);
}

constexpr std::size_t Index(AboutControl control)
{
    return static_cast<std::size_t>(control);
}

// Where a mode-bound control of the mode rules stands in Form1.
constexpr Form1Control ControlOf(ModeControl control)
{
    switch (control) {
    case ModeControl::Frame1:
        return Form1Control::Frame1;
    case ModeControl::Frame2:
        return Form1Control::Frame2;
    case ModeControl::Frame3:
        return Form1Control::Frame3;
    case ModeControl::Check1:
        return Form1Control::Check1;
    case ModeControl::Check2:
        return Form1Control::Check2;
    case ModeControl::Check3:
        return Form1Control::Check3;
    case ModeControl::Check4:
        return Form1Control::Check4;
    case ModeControl::Check5:
        return Form1Control::Check5;
    case ModeControl::Check6:
        return Form1Control::Check6;
    case ModeControl::Check7:
        return Form1Control::Check7;
    case ModeControl::Check8:
        return Form1Control::Check8;
    case ModeControl::Check9:
        return Form1Control::Check9;
    case ModeControl::Check10:
        return Form1Control::Check10;
    case ModeControl::Check11:
        return Form1Control::Check11;
    case ModeControl::DecompileBox:
        return Form1Control::DecompileBox;
    case ModeControl::CompileBox:
        return Form1Control::CompileBox;
    }
    // Not a constant expression: a control missing above fails the checks
    // in forms.cpp at compile time.
    throw std::logic_error("a mode-bound control has no place in Form1");
}

const Form& Form1();
const Form& AboutForm();

// Where `control` stands on the window: the offset of its frame added, for a
// front end that places a frame's controls beside the frame rather than in it.
TwipsRect WindowRect(const Form& form, const Control& control);

// Form1's Timer1 asks for this period; the platform may raise it to its own
// minimum.
inline constexpr int kTimerPeriodMs = 1;

// The point size the layouts were drawn for, and the smallest size a front end
// tries when it shrinks the font to fit every text.
inline constexpr double kDesignPointSize = 8.0;
inline constexpr double kSmallestPointSize = 6.0;
inline constexpr double kPointStep = 0.5;

} // namespace veldran::forms
