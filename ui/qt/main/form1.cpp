#include "form1.h"

#include "about_form.h"
#include "classic_style.h"
#include "forms.h"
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
namespace {

using forms::Kind;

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

QWidget* MakeControl(const forms::Control& spec, QWidget* parent)
{
    const QString text = ToQString(spec.text);
    switch (spec.kind) {
    case Kind::Frame:
        return new QGroupBox(text, parent);
    case Kind::Radio:
        return new QRadioButton(text, parent);
    case Kind::CheckBox:
        return new QCheckBox(text, parent);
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
    case Kind::Label:
        break;
    }
    return nullptr;
}

} // namespace

Form1::Form1()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                           Qt::MSWindowsFixedSizeDialogHint)
{
    const forms::Form& form = forms::Form1();
    setObjectName(ToQString(form.name));
    setWindowTitle(ToQString(form.caption));
    setWindowIcon(veldran::windowIcon()); // the resource, not QWidget::windowIcon()
    setAttribute(Qt::WA_DeleteOnClose);

    const TwipsScale scale = TwipsScale::of(this);
    setFixedSize(scale.size(form.width, form.height));
    setFont(LargestDialogFont(this));

    QWidget* previous = nullptr;
    for (const forms::Control& spec : form.controls) {
        QWidget* parent = spec.parent.empty() ? this : m_controls[forms::IndexOf(form, spec.parent)];
        QWidget* control = MakeControl(spec, parent);
        control->setObjectName(ToQString(spec.name));
        if (spec.kind == Kind::Frame || spec.kind == Kind::CheckBox)
            control->setStyle(ClassicStyle::instance());
        control->setGeometry(scale.rect(spec.left, spec.top, spec.width, spec.height));
        if (!spec.tooltip.empty())
            control->setToolTip(ToQString(spec.tooltip));
        if (control->focusPolicy() != Qt::NoFocus) {
            if (previous)
                setTabOrder(previous, control);
            previous = control;
        }
        m_controls.push_back(control);
    }
    const auto controls = [this, &form](std::string_view name) {
        return m_controls[forms::IndexOf(form, name)];
    };

    static_cast<QRadioButton*>(controls("Option1"))->setChecked(true);
    auto* text1 = static_cast<QLineEdit*>(controls("Text1"));
    text1->hide();
    // The default limit of 32767 characters would silently cut a line built
    // from a long file field, and the cut line would be the one started.
    text1->setMaxLength(std::numeric_limits<int>::max());

    connect(static_cast<QPushButton*>(controls("Command1")), &QPushButton::clicked, this,
            &Form1::RunCommand);
    connect(static_cast<QPushButton*>(controls("Command2")), &QPushButton::clicked, this,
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
    m_behaviour.ApplyMode();
}

void Form1::RunCommand()
{
    m_behaviour.RunCommand();
}

void Form1::ShowAbout()
{
    m_behaviour.ShowAbout();
}

bool Form1::IsChecked(std::size_t control) const
{
    return static_cast<const QAbstractButton*>(m_controls[control])->isChecked();
}

bool Form1::IsEnabled(std::size_t control) const
{
    return m_controls[control]->isEnabled();
}

void Form1::SetEnabled(std::size_t control, bool enabled)
{
    // Returns at once when nothing changes, so every tick may write every state.
    m_controls[control]->setEnabled(enabled);
}

std::string Form1::Text(std::size_t control) const
{
    return static_cast<const QLineEdit*>(m_controls[control])->text().toStdString();
}

void Form1::SetText(std::size_t control, std::string_view text)
{
    static_cast<QLineEdit*>(m_controls[control])->setText(ToQString(text));
}

void Form1::CreateAbout()
{
    m_about = new AboutForm(windowIcon());
}

void Form1::ShowAboutWindow()
{
    m_about->show();
}

void Form1::showEvent(QShowEvent* event)
{
    if (!event->spontaneous())
        CentreOnScreen(this);
    QWidget::showEvent(event);
}

} // namespace veldran
