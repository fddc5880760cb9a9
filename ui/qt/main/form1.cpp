#include "form1.h"

#include "about_form.h"
#include "classic_style.h"
#include "command_line.h"
#include "launch_tool.h"
#include "resources.h"
#include "veldran_version.h"
#include "window_layout.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace veldran {
namespace {

enum class Kind { Frame, Radio, CheckBox, Button, TextField, Picture };

struct ControlSpec {
    std::string_view name;
    Kind kind;
    std::string_view parent;      // empty: directly on the window
    int left, top, width, height; // twips, from the parent's top-left corner
    const char* text;             // nullptr for a switch: the catalogue holds it
    const char* tooltip;          // nullptr for a switch; "" for none
};

// In tab order. Frame3 stands on the window below Frame2, not inside it.
constexpr ControlSpec kControls[] = {
    {"Frame1", Kind::Frame, {}, 120, 480, 3615, 1335, "Decompile", ""},
    {"Frame2", Kind::Frame, {}, 120, 1920, 3615, 975, "Compile", ""},
    {"Option1", Kind::Radio, {}, 120, 120, 1095, 255, "Decompile", "Decompiling Mode"},
    {"Option2", Kind::Radio, {}, 1200, 120, 855, 255, "Compile", "Compiling Mode"},
    {"Check1", Kind::CheckBox, "Frame1", 240, 240, 855, 255, nullptr, nullptr},
    {"Check2", Kind::CheckBox, "Frame1", 240, 600, 855, 255, nullptr, nullptr},
    {"Check3", Kind::CheckBox, "Frame1", 960, 240, 855, 255, nullptr, nullptr},
    {"Check4", Kind::CheckBox, "Frame1", 960, 600, 855, 195, nullptr, nullptr},
    {"Check5", Kind::CheckBox, "Frame1", 1680, 240, 855, 255, nullptr, nullptr},
    {"Check6", Kind::CheckBox, "Frame1", 1680, 600, 855, 195, nullptr, nullptr},
    {"Check7", Kind::CheckBox, "Frame1", 2400, 240, 615, 255, nullptr, nullptr},
    {"Frame3", Kind::Frame, {}, 120, 3000, 1935, 615, "Resample", ""},
    {"Check8", Kind::CheckBox, "Frame3", 240, 240, 855, 255, nullptr, nullptr},
    {"Check9", Kind::CheckBox, "Frame3", 1200, 240, 615, 255, nullptr, nullptr},
    {"Check10", Kind::CheckBox, "Frame2", 240, 240, 495, 255, nullptr, nullptr},
    {"Check11", Kind::CheckBox, "Frame2", 960, 240, 495, 255, nullptr, nullptr},
    {"Command2", Kind::Button, {}, 3360, 3240, 255, 255, "?", "Info"},
    {"Command1", Kind::Button, {}, 2400, 3120, 855, 375, "Run", "Run Decompile or Compile"},
    {"CompileBox", Kind::TextField, "Frame2", 120, 600, 3375, 285, "*.txt",
     "The text file that will compile the Soundfont"},
    {"DecompileBox", Kind::TextField, "Frame1", 120, 960, 3375, 285, "*.sf2",
     "The Soundfont to Decompile"},
    {"Text1", Kind::TextField, {}, 120, 2760, 3615, 285, "", ""},
    {"Image1", Kind::Picture, {}, 2160, 120, 1500, 255, "", VELDRAN_HOMEPAGE},
};

const Switch& SwitchOf(std::string_view checkBox)
{
    const auto switches = allSwitches();
    const auto found = std::find_if(switches.begin(), switches.end(),
                                    [checkBox](const Switch& s) { return s.checkBox == checkBox; });
    if (found == switches.end())
        throw std::logic_error("a check box of the window has no switch in the catalogue");
    return *found;
}

QString ToQString(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QPushButton* MakeButton(const QString& caption, QWidget* parent)
{
    auto* button = new QPushButton(caption, parent);
    // Enter or Esc pressed elsewhere in the window must start nothing.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

QWidget* MakeControl(const ControlSpec& spec, QWidget* parent)
{
    const QString text = spec.text ? QString::fromUtf8(spec.text) : QString();
    switch (spec.kind) {
    case Kind::Frame:
        return new QGroupBox(text, parent);
    case Kind::Radio:
        return new QRadioButton(text, parent);
    case Kind::CheckBox: {
        const Switch& sw = SwitchOf(spec.name);
        auto* box = new QCheckBox(ToQString(sw.caption), parent);
        box->setToolTip(ToQString(sw.tooltip));
        return box;
    }
    case Kind::Button:
        return MakeButton(text, parent);
    case Kind::TextField:
        return new QLineEdit(text, parent);
    case Kind::Picture: {
        auto* picture = new QLabel(parent);
        picture->setPixmap(QPixmap::fromImage(veldran::bannerImage()));
        picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return picture;
    }
    }
    return nullptr;
}

} // namespace

Form1::Form1()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                           Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("VELDRAN Windows Shell v1.0"));
    setWindowIcon(veldran::windowIcon()); // the resource, not QWidget::windowIcon()
    setAttribute(Qt::WA_DeleteOnClose);

    const TwipsScale scale = TwipsScale::of(this);
    setFixedSize(scale.size(3855, 3735));
    setFont(LargestDialogFont(this));

    std::map<std::string_view, QWidget*> controls;
    QWidget* previous = nullptr;
    for (const ControlSpec& spec : kControls) {
        QWidget* parent = spec.parent.empty() ? this : controls.at(spec.parent);
        QWidget* control = MakeControl(spec, parent);
        control->setObjectName(ToQString(spec.name));
        if (spec.kind == Kind::Frame || spec.kind == Kind::CheckBox)
            control->setStyle(ClassicStyle::instance());
        control->setGeometry(scale.rect(spec.left, spec.top, spec.width, spec.height));
        if (spec.tooltip && *spec.tooltip)
            control->setToolTip(QString::fromUtf8(spec.tooltip));
        if (control->focusPolicy() != Qt::NoFocus) {
            if (previous)
                setTabOrder(previous, control);
            previous = control;
        }
        controls.emplace(spec.name, control);
    }

    m_option1 = static_cast<QRadioButton*>(controls.at("Option1"));
    m_option1->setChecked(true);
    m_text1 = static_cast<QLineEdit*>(controls.at("Text1"));
    m_text1->hide();
    // The default limit of 32767 characters would silently cut a line built
    // from a long file field, and the cut line would be the one started.
    m_text1->setMaxLength(std::numeric_limits<int>::max());
    m_decompileBox = static_cast<QLineEdit*>(controls.at("DecompileBox"));

    for (const Mode mode : {Mode::Decompile, Mode::Compile}) {
        const ModeInfo& info = modeInfo(mode);
        for (const Switch& sw : info.switches)
            m_switchBoxes[index(mode)].push_back(static_cast<QCheckBox*>(controls.at(sw.checkBox)));
        m_fileFields[index(mode)] = static_cast<QLineEdit*>(controls.at(info.fileField));
        const auto states = EnabledStates(mode);
        std::transform(states.begin(), states.end(), m_enabledStates[index(mode)].begin(),
                       [&controls](const ControlState& state) {
                           return EnabledState{controls.at(state.control), state.enabled};
                       });
    }

    connect(static_cast<QPushButton*>(controls.at("Command1")), &QPushButton::clicked, this,
            &Form1::RunCommand);
    connect(static_cast<QPushButton*>(controls.at("Command2")), &QPushButton::clicked, this,
            &Form1::ShowAbout);

    ApplyFittingDialogFont(this);

    m_timer1 = new QTimer(this);
    m_timer1->setObjectName(QStringLiteral("Timer1"));
    m_timer1->setTimerType(Qt::PreciseTimer);
    m_timer1->setInterval(1);
    connect(m_timer1, &QTimer::timeout, this, &Form1::ApplyMode);
    m_timer1->start();
}

Form1::~Form1() = default;

void Form1::ApplyMode()
{
    // Every state is written on every tick, changed or not; setEnabled returns
    // at once when nothing changes. The frames come first so that enabling a
    // control inside a frame that is being enabled takes effect.
    const Mode mode = SelectedMode(m_option1->isChecked());
    for (const auto& [control, enabled] : m_enabledStates[index(mode)])
        control->setEnabled(enabled);
}

void Form1::RunCommand()
{
    // Nothing of this action is ever reported: a line that cannot be composed
    // or stored leaves Text1 empty, and the empty line is still handed on, to
    // fail quietly in the launcher.
    m_text1->clear();
    try {
        // The mode the timer last applied, not the one the radio buttons ask
        // for now.
        const Mode mode = ModeInForce(m_decompileBox->isEnabled());
        const auto& boxes = m_switchBoxes[index(mode)];
        // Not vector<bool>: a span needs contiguous bools.
        const auto ticked = std::make_unique<bool[]>(boxes.size());
        std::transform(boxes.begin(), boxes.end(), ticked.get(),
                       [](const QCheckBox* box) { return box->isChecked(); });
        const std::string file = m_fileFields[index(mode)]->text().toStdString();
        const std::string line =
            BuildCommandLine(mode, std::span<const bool>(ticked.get(), boxes.size()), file);
        m_text1->setText(QString::fromStdString(line));
    } catch (...) {
        m_text1->clear();
    }
    try {
        LaunchTool(m_text1->text().toStdString());
    } catch (...) {
        // A launcher that throws is no different from one that fails.
    }
}

void Form1::ShowAbout()
{
    if (!m_about)
        m_about = new AboutForm(windowIcon());
    m_about->show();
}

void Form1::showEvent(QShowEvent* event)
{
    if (!event->spontaneous())
        CentreOnScreen(this);
    QWidget::showEvent(event);
}

} // namespace veldran
