#include "forms.h"

#include "catalogue.h"
#include "veldran_version.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace veldran::forms {
namespace {

using namespace std::string_view_literals;

// A switch's caption and tooltip come from the catalogue.
Control SwitchBox(std::string_view name, std::string_view parent, int left, int top, int width,
                  int height)
{
    const auto switches = allSwitches();
    const auto found = std::find_if(switches.begin(), switches.end(),
                                    [name](const Switch& s) { return s.checkBox == name; });
    if (found == switches.end())
        throw std::logic_error("a check box of the window has no switch in the catalogue");
    return {name, Kind::CheckBox, parent, left, top, width, height, found->caption, found->tooltip};
}

// In tab order. Frame3 stands on the window below Frame2, not inside it.
std::vector<Control> Form1Controls()
{
    return {
        {"Frame1", Kind::Frame, {}, 120, 480, 3615, 1335, "Decompile", {}},
        {"Frame2", Kind::Frame, {}, 120, 1920, 3615, 975, "Compile", {}},
        {"Option1", Kind::Radio, {}, 120, 120, 1095, 255, "Decompile", "Decompiling Mode"},
        {"Option2", Kind::Radio, {}, 1200, 120, 855, 255, "Compile", "Compiling Mode"},
        SwitchBox("Check1", "Frame1", 240, 240, 855, 255),
        SwitchBox("Check2", "Frame1", 240, 600, 855, 255),
        SwitchBox("Check3", "Frame1", 960, 240, 855, 255),
        SwitchBox("Check4", "Frame1", 960, 600, 855, 195),
        SwitchBox("Check5", "Frame1", 1680, 240, 855, 255),
        SwitchBox("Check6", "Frame1", 1680, 600, 855, 195),
        SwitchBox("Check7", "Frame1", 2400, 240, 615, 255),
        {"Frame3", Kind::Frame, {}, 120, 3000, 1935, 615, "Resample", {}},
        SwitchBox("Check8", "Frame3", 240, 240, 855, 255),
        SwitchBox("Check9", "Frame3", 1200, 240, 615, 255),
        SwitchBox("Check10", "Frame2", 240, 240, 495, 255),
        SwitchBox("Check11", "Frame2", 960, 240, 495, 255),
        {"Command2", Kind::Button, {}, 3360, 3240, 255, 255, "?", "Info"},
        {"Command1", Kind::Button, {}, 2400, 3120, 855, 375, "Run", "Run Decompile or Compile"},
        {"CompileBox", Kind::TextField, "Frame2", 120, 600, 3375, 285, "*.txt",
         "The text file that will compile the Soundfont"},
        {"DecompileBox", Kind::TextField, "Frame1", 120, 960, 3375, 285, "*.sf2",
         "The Soundfont to Decompile"},
        {"Text1", Kind::TextField, {}, 120, 2760, 3615, 285, {}, {}},
        {"Image1", Kind::Picture, {}, 2160, 120, 1500, 255, {}, VELDRAN_HOMEPAGE},
    };
}

// OKButton first, then the labels; only OKButton takes the focus.
constexpr Control kAboutControls[] = {
    {"OKButton", Kind::Button, {}, 2400, 1680, 1215, 375, "OK", {}},
    {"Label1", Kind::Label, {}, 0, 120, 6015, 255, "VELDRAN", {}},
    {"Label3", Kind::Label, {}, 0, 720, 6015, 255, "veldran.exe by the VELDRAN project", {}},
    {"Label4", Kind::Label, {}, 840, 960, 4335, 615,
     "VELDRAN is a DOS based with line syntax and this is a windows shell for this program. "
     "VELDRAN Windows Shell v1.0 Dozizo has nothing to do with the original author.",
     {}},
    {"Label5", Kind::Label, {}, 0, 2280, 6015, 495,
     "VELDRAN Windows Shell v1.0 Dozizo\nwritten by the VELDRAN project", {}},
    {"Label6", Kind::Label, {}, 0, 2760, 6015, 255,
     "veldran.exe SoundFont 2 converter: the VELDRAN project", {}},
};

} // namespace

const Form& Form1()
{
    static const std::vector<Control> controls = Form1Controls();
    static const Form form{"Form1", "VELDRAN Windows Shell v1.0", 3855, 3735, true, controls};
    return form;
}

const Form& AboutForm()
{
    static const Form form{"AboutForm", "About", 6030, 3195, false, kAboutControls};
    return form;
}

std::size_t IndexOf(const Form& form, std::string_view name)
{
    const auto found = std::find_if(form.controls.begin(), form.controls.end(),
                                    [name](const Control& c) { return c.name == name; });
    if (found == form.controls.end())
        throw std::out_of_range(std::string(form.name) + " has no control " + std::string(name));
    return static_cast<std::size_t>(found - form.controls.begin());
}

TwipsRect WindowRect(const Form& form, const Control& control)
{
    TwipsRect rect{control.left, control.top, control.width, control.height};
    if (!control.parent.empty()) {
        const TwipsRect frame = WindowRect(form, form.controls[IndexOf(form, control.parent)]);
        rect.left += frame.left;
        rect.top += frame.top;
    }
    return rect;
}

} // namespace veldran::forms
