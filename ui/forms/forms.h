#pragma once

// Form1 and AboutForm as tables, without any toolkit: every control's name,
// kind, parent, place and size in twips, text and tooltip, in tab order, and
// the window around them. The Qt and the Windows front ends both build their
// windows from these tables.

#include <cstddef>
#include <span>
#include <string_view>

namespace veldran::forms {

enum class Kind { Frame, Radio, CheckBox, Button, TextField, Picture, Label };

struct Control {
    std::string_view name;
    Kind kind;
    std::string_view parent;      // empty: directly on the window
    int left, top, width, height; // twips, from the parent's top-left corner
    std::string_view text;        // caption, initial text or label text
    std::string_view tooltip;     // empty: none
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

const Form& Form1();
const Form& AboutForm();

// The position in form.controls of the control called `name`; throws
// std::out_of_range for a name the form does not have.
std::size_t IndexOf(const Form& form, std::string_view name);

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
