/*
 * Builds the main window from the shared twips table and acts as the controls interface that
 * forms::Form1Behaviour reads and drives. The constructor walks the table in order. It creates
 * each control under its parent, places it through TwipsScale, links the tab order, and records it
 * in m_controls and, by kind, in m_buttons or m_fields. Only after that does it fit the font and
 * start Timer1. From then on, each timer tick and each button click goes to the behaviour, which
 * reaches the widgets only through the overrides below, indexed by the control's table position.
 */
#include "form1.h"

#include "about_form.h"
#include "classic_style.h"
#include "launch_tool.h"
#include "qt_text.h"
#include "resources.h"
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

#include <limits>
#include <string>
#include <string_view>

namespace veldran {

using forms::Kind;

Form1::Form1()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                           Qt::MSWindowsFixedSizeDialogHint),
      m_behaviour(*this, [](std::string_view line) { LaunchTool(line); })
{
    const forms::Form& form = forms::Form1();
    setObjectName(ToQString(form.name));
    setWindowTitle(ToQString(form.caption));
    setWindowIcon(veldran::windowIcon()); // the resource, not QWidget::windowIcon()
    setAttribute(Qt::WA_DeleteOnClose);

    const TwipsScale scale = TwipsScale::of(this);
    setFixedSize(scale.size(form.width, form.height));
    // Setting the font before any control exists means the controls are first laid out at the size
    // the fitting starts from.
    setFont(LargestDialogFont(this));

    QWidget* previous = nullptr;
    for (std::size_t i = 0; i < form.controls.size(); ++i) {
        const forms::Control& spec = form.controls[i];
        // A parent is looked up among controls already built, so the table must list each frame
        // before the controls inside it.
        QWidget* parent = spec.parent == forms::kOnWindow ? this : m_controls[spec.parent];
        QWidget* control = MakeControl(static_cast<Id>(i), spec, parent);
        control->setObjectName(ToQString(spec.name));
        if (spec.kind == Kind::Frame || spec.kind == Kind::CheckBox)
            control->setStyle(ClassicStyle::instance());
        control->setGeometry(scale.rect(spec.left, spec.top, spec.width, spec.height));
        if (!spec.tooltip.empty())
            control->setToolTip(ToQString(spec.tooltip));
        if (spec.traits.hidden)
            control->hide();
        // Only controls that take focus are linked, in table order, so Tab follows the table's
        // sequence.
        if (control->focusPolicy() != Qt::NoFocus) {
            if (previous)
                setTabOrder(previous, control);
            previous = control;
        }
        m_controls[i] = control;
    }

    // This must come after every control has its geometry, because fitting measures each caption
    // against that geometry.
    ApplyFittingDialogFont(this);

    m_timer1 = new QTimer(this);
    m_timer1->setObjectName(QStringLiteral("Timer1"));
    m_timer1->setTimerType(Qt::PreciseTimer);
    m_timer1->setInterval(forms::kTimerPeriodMs);
    // Each tick rewrites every enabled state from the radio buttons; SetEnabled makes an unchanged
    // state cost nothing.
    connect(m_timer1, &QTimer::timeout, this, [this] { m_behaviour.ApplyMode(); });
    m_timer1->start();
}

Form1::~Form1() = default;

QWidget* Form1::MakeControl(Id id, const forms::Control& spec, QWidget* parent)
{
    const QString text = ToQString(spec.text);
    const std::size_t at = forms::Index(id);
    switch (spec.kind) {
    case Kind::Frame:
        return new QGroupBox(text, parent);
    case Kind::Radio:
        // Only radio and check boxes go into m_buttons, so IsChecked may be called for those kinds
        // alone.
        m_buttons[at] = new QRadioButton(text, parent);
        m_buttons[at]->setChecked(spec.traits.checked);
        return m_buttons[at];
    case Kind::CheckBox:
        m_buttons[at] = new QCheckBox(text, parent);
        m_buttons[at]->setChecked(spec.traits.checked);
        return m_buttons[at];
    case Kind::Button: {
        auto* button = new QPushButton(text, parent);
        // Enter or Esc pressed elsewhere in the window must start nothing.
        button->setAutoDefault(false);
        button->setDefault(false);
        connect(button, &QPushButton::clicked, this, [this, id] { m_behaviour.Clicked(id); });
        return button;
    }
    case Kind::TextField:
        m_fields[at] = new QLineEdit(text, parent);
        // As long as the toolkit allows: the default of 32767 characters would
        // cut a line built from a long file field.
        m_fields[at]->setMaxLength(std::numeric_limits<int>::max());
        return m_fields[at];
    case Kind::Picture: {
        // The table's text is not used for a picture; the label shows only the banner image.
        auto* picture = new QLabel(parent);
        picture->setPixmap(QPixmap::fromImage(veldran::bannerImage()));
        picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return picture;
    }
    case Kind::Label:
        break;
    }
    return new QLabel(text, parent);
}

bool Form1::IsChecked(Id control) const
{
    return m_buttons[forms::Index(control)]->isChecked();
}

bool Form1::IsEnabled(Id control) const
{
    return m_controls[forms::Index(control)]->isEnabled();
}

void Form1::SetEnabled(Id control, bool enabled)
{
    // Returns at once when nothing changes, so every tick may write every state.
    m_controls[forms::Index(control)]->setEnabled(enabled);
}

std::string Form1::Text(Id field) const
{
    // toStdString yields UTF-8, the reverse of ToQString, so the behaviour gets the field's text
    // back in the table's encoding.
    return m_fields[forms::Index(field)]->text().toStdString();
}

void Form1::SetText(Id field, std::string_view text)
{
    m_fields[forms::Index(field)]->setText(ToQString(text));
}

void Form1::CreateAbout()
{
    // The About window has no parent; once it is destroyed, m_about reads null, and AboutExists
    // lets the behaviour create it again.
    m_about = new AboutForm(windowIcon());
}

void Form1::ShowAboutWindow()
{
    m_about->show();
}

void Form1::showEvent(QShowEvent* event)
{
    // Only shows the program requests are centred; spontaneous ones from the window system, such
    // as restoring the window, leave it where it stands.
    if (!event->spontaneous())
        CentreOnScreen(this);
    QWidget::showEvent(event);
}

} // namespace veldran
