#include "about_form.h"

#include "forms.h"
#include "qt_text.h"
#include "window_layout.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>

namespace veldran {

AboutForm::AboutForm(const QIcon& icon)
    : QWidget(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                           Qt::MSWindowsFixedSizeDialogHint)
{
    const forms::Form& form = forms::AboutForm();
    setObjectName(ToQString(form.name));
    setWindowTitle(ToQString(form.caption));
    setWindowIcon(icon);
    setAttribute(Qt::WA_DeleteOnClose);
    // Qt::Tool keeps the window out of the task bar, and Qt clears
    // WA_QuitOnClose for tool windows, which would let the program quit while
    // this window is still open after the main window has closed. It counts
    // as a window of its own here.
    setAttribute(Qt::WA_QuitOnClose, true);

    const TwipsScale scale = TwipsScale::of(this);
    setFixedSize(scale.size(form.width, form.height));
    setFont(LargestDialogFont(this));

    // OKButton and the labels; the labels never take the focus.
    for (const forms::Control& spec : form.controls) {
        QWidget* control = nullptr;
        if (spec.kind == forms::Kind::Button) {
            m_okButton = new QPushButton(ToQString(spec.text), this);
            connect(m_okButton, &QPushButton::clicked, this, &QWidget::close);
            control = m_okButton;
        } else {
            auto* label = new QLabel(ToQString(spec.text), this);
            label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
            label->setWordWrap(true);
            control = label;
        }
        control->setObjectName(ToQString(spec.name));
        control->setGeometry(scale.rect(spec.left, spec.top, spec.width, spec.height));
    }

    ApplyFittingDialogFont(this);
    m_okButton->setFocus();
}

void AboutForm::showEvent(QShowEvent* event)
{
    // Every About window is a fresh one, so this centres it each time it is
    // opened; a window shown again after being minimised keeps its place.
    if (!event->spontaneous())
        CentreOnScreen(this);
    QWidget::showEvent(event);
}

} // namespace veldran
