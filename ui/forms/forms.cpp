#include "forms.h"

#include "catalogue.h"
#include "veldran_version.h"

#include <array>
#include <stdexcept>

namespace veldran::forms {
namespace {

using F = Form1Control;
using A = AboutControl;

// The selected first radio button of its group; the field never shown.
constexpr Traits kSelectedFirst{.opensGroup = true, .checked = true};
constexpr Traits kHidden{.hidden = true};

constexpr std::size_t In(F frame)
{
    return Index(frame);
}

// The catalogue's switch of a check box of Form1.
constexpr const Switch& SwitchOf(F box)
{
    for (const Switch& s : kSwitches) {
        if (ControlOf(s.checkBox) == box)
            return s;
    }
    throw std::logic_error("a check box of Form1 has no switch in the catalogue");
}

// A file field starts with the text its mode gives it.
constexpr std::string_view InitialText(ModeControl field)
{
    return field == kDecompileInfo.fileField ? kDecompileInfo.initialFileText
                                             : kCompileInfo.initialFileText;
}

// Keyed by the enumeration, so that the order of the lines below is free; the
// names are the object names a front end gives its controls.
constexpr std::array<Control, kForm1Controls> MakeForm1Controls()
{
    std::array<Control, kForm1Controls> t{};
    const auto set = [&t](F id, std::string_view name, Kind kind, std::size_t parent, int left,
                          int top, int width, int height, std::string_view text = {},
                          std::string_view tooltip = {}, Traits traits = {}) {
        t[Index(id)] = {name, kind, parent, left, top, width, height, text, tooltip, traits};
    };
    // A switch's check box: caption and tooltip come from the catalogue's
    // switch of that box; a box with no switch does not compile.
    const auto box = [&set](F id, std::string_view name, F frame, int left, int top, int width,
                            int height) {
        const Switch& s = SwitchOf(id);
        set(id, name, Kind::CheckBox, In(frame), left, top, width, height, s.caption, s.tooltip);
    };
    set(F::Frame1, "Frame1", Kind::Frame, kOnWindow, 120, 480, 3615, 1335, "Decompile");
    set(F::Frame2, "Frame2", Kind::Frame, kOnWindow, 120, 1920, 3615, 975, "Compile");
    set(F::Option1, "Option1", Kind::Radio, kOnWindow, 120, 120, 1095, 255, "Decompile",
        "Decompiling Mode", kSelectedFirst);
    set(F::Option2, "Option2", Kind::Radio, kOnWindow, 1200, 120, 855, 255, "Compile",
        "Compiling Mode");
    box(F::Check1, "Check1", F::Frame1, 240, 240, 855, 255);
    box(F::Check2, "Check2", F::Frame1, 240, 600, 855, 255);
    box(F::Check3, "Check3", F::Frame1, 960, 240, 855, 255);
    box(F::Check4, "Check4", F::Frame1, 960, 600, 855, 195);
    box(F::Check5, "Check5", F::Frame1, 1680, 240, 855, 255);
    box(F::Check6, "Check6", F::Frame1, 1680, 600, 855, 195);
    box(F::Check7, "Check7", F::Frame1, 2400, 240, 615, 255);
    set(F::Frame3, "Frame3", Kind::Frame, kOnWindow, 120, 3000, 1935, 615, "Resample");
    box(F::Check8, "Check8", F::Frame3, 240, 240, 855, 255);
    box(F::Check9, "Check9", F::Frame3, 1200, 240, 615, 255);
    box(F::Check10, "Check10", F::Frame2, 240, 240, 495, 255);
    box(F::Check11, "Check11", F::Frame2, 960, 240, 495, 255);
    set(F::Command2, "Command2", Kind::Button, kOnWindow, 3360, 3240, 255, 255, "?", "Info");
    set(F::Command1, "Command1", Kind::Button, kOnWindow, 2400, 3120, 855, 375, "Run",
        "Run Decompile or Compile");
    set(F::CompileBox, "CompileBox", Kind::TextField, In(F::Frame2), 120, 600, 3375, 285,
        InitialText(ModeControl::CompileBox), "The text file that will compile the Soundfont");
    set(F::DecompileBox, "DecompileBox", Kind::TextField, In(F::Frame1), 120, 960, 3375, 285,
        InitialText(ModeControl::DecompileBox), "The Soundfont to Decompile");
    set(F::Text1, "Text1", Kind::TextField, kOnWindow, 120, 2760, 3615, 285, {}, {}, kHidden);
    set(F::Image1, "Image1", Kind::Picture, kOnWindow, 2160, 120, 1500, 255, {}, VELDRAN_HOMEPAGE);
    return t;
}

constexpr std::array<Control, kAboutControls> MakeAboutControls()
{
    std::array<Control, kAboutControls> t{};
    const auto label = [&t](A id, std::string_view name, int left, int top, int width, int height,
                            std::string_view text) {
        t[Index(id)] = {name, Kind::Label, kOnWindow, left, top, width, height, text, {}, {}};
    };
    t[Index(A::OKButton)] = {"OKButton", Kind::Button, kOnWindow, 2400, 1680,
                             1215,       375,          "OK",      {},   {}};
    label(A::Label1, "Label1", 0, 120, 6015, 255, "VELDRAN");
    label(A::Label3, "Label3", 0, 720, 6015, 255, "veldran.exe by the VELDRAN project");
    label(A::Label4, "Label4", 840, 960, 4335, 615,
          "VELDRAN is a DOS based with line syntax and this is a windows shell for this program. "
          "VELDRAN Windows Shell v1.0 Dozizo has nothing to do with the original author.");
    label(A::Label5, "Label5", 0, 2280, 6015, 495,
          "VELDRAN Windows Shell v1.0 Dozizo\nwritten by the VELDRAN project");
    label(A::Label6, "Label6", 0, 2760, 6015, 255,
          "veldran.exe SoundFont 2 converter: the VELDRAN project");
    return t;
}

constexpr auto kForm1Table = MakeForm1Controls();
constexpr auto kAboutTable = MakeAboutControls();

// Every entry set, under a name of its own, and every parent a frame.
template <std::size_t N> constexpr bool IsComplete(const std::array<Control, N>& table)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (table[i].name.empty())
            return false;
        for (std::size_t j = i + 1; j < N; ++j) {
            if (table[i].name == table[j].name)
                return false;
        }
        const std::size_t parent = table[i].parent;
        if (parent != kOnWindow && (parent >= N || table[parent].kind != Kind::Frame))
            return false;
    }
    return true;
}
static_assert(IsComplete(kForm1Table));
static_assert(IsComplete(kAboutTable));

// The kind a mode-bound control must have in the window: the switches' boxes
// are check boxes, the modes' file fields text fields, the rest frames.
constexpr Kind KindOf(ModeControl control)
{
    for (const Switch& s : kSwitches) {
        if (s.checkBox == control)
            return Kind::CheckBox;
    }
    if (control == kDecompileInfo.fileField || control == kCompileInfo.fileField)
        return Kind::TextField;
    return Kind::Frame;
}

// The join of the mode rules with the table: each mode-bound control stands
// on a control of its own and of its kind, and every check box of the window
// is a switch's.
constexpr bool ModeControlsJoinTheTable()
{
    std::array<bool, kForm1Controls> taken{};
    for (std::size_t m = 0; m < kModeControls; ++m) {
        const auto control = static_cast<ModeControl>(m);
        const std::size_t at = Index(ControlOf(control));
        if (taken[at] || kForm1Table[at].kind != KindOf(control))
            return false;
        taken[at] = true;
    }
    for (std::size_t i = 0; i < kForm1Controls; ++i) {
        if (kForm1Table[i].kind == Kind::CheckBox && !taken[i])
            return false;
    }
    return true;
}
static_assert(ModeControlsJoinTheTable());

// The other controls Form1Behaviour reads, of the kinds Form1Controls serves.
static_assert(kForm1Table[Index(F::Option1)].kind == Kind::Radio);
static_assert(kForm1Table[Index(F::Text1)].kind == Kind::TextField);
static_assert(kForm1Table[Index(F::Command1)].kind == Kind::Button);
static_assert(kForm1Table[Index(F::Command2)].kind == Kind::Button);

} // namespace

const Form& Form1()
{
    static constexpr Form form{"Form1",    "VELDRAN Windows Shell v1.0", 3855, 3735, true,
                               kForm1Table};
    return form;
}

const Form& AboutForm()
{
    static constexpr Form form{"AboutForm", "About", 6030, 3195, false, kAboutTable};
    return form;
}

TwipsRect WindowRect(const Form& form, const Control& control)
{
    TwipsRect rect{control.left, control.top, control.width, control.height};
    if (control.parent != kOnWindow) {
        const TwipsRect frame = WindowRect(form, form.controls[control.parent]);
        rect.left += frame.left;
        rect.top += frame.top;
    }
    return rect;
}

} // namespace veldran::forms
