#include "about_form.h"

#include "window_layout.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>

namespace veldran {
namespace {

struct LabelSpec {
    const char* name;
    int left, top, width, height; // twips
    const char* text;
};

// In tab order; the labels never take the focus, so the order only documents
// the layout.
constexpr LabelSpec kLabels[] = {
    {"Label1", 0, 120, 6015, 255, "VELDRAN"},
    {"Label3", 0, 720, 6015, 255, "veldran.exe by the VELDRAN project"},
    {"Label4", 840, 960, 4335, 615,
     "VELDRAN is a DOS based with line syntax and this is a windows shell for this program. "
     "VELDRAN Windows Shell v1.0 Dozizo has nothing to do with the original author."},
    {"Label5", 0, 2280, 6015, 495,
     "VELDRAN Windows Shell v1.0 Dozizo\nwritten by the VELDRAN project"},
    {"Label6", 0, 2760, 6015, 255, "veldran.exe SoundFont 2 converter: the VELDRAN project"},
};

} // namespace

AboutForm::AboutForm(const QIcon& icon)
    : QWidget(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                           Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(QStringLiteral("About"));
    setWindowIcon(icon);
    setAttribute(Qt::WA_DeleteOnClose);
    // Qt::Tool keeps the window out of the task bar, and Qt clears
    // WA_QuitOnClose for tool windows, which would let the program quit while
    // this window is still open after the main window has closed. It counts
    // as a window of its own here.
    setAttribute(Qt::WA_QuitOnClose, true);

    const TwipsScale scale = TwipsScale::of(this);
    setFixedSize(scale.size(6030, 3195));
    setFont(LargestDialogFont(this));

    m_okButton = new QPushButton(QStringLiteral("OK"), this);
    m_okButton->setObjectName(QStringLiteral("OKButton"));
    m_okButton->setGeometry(scale.rect(2400, 1680, 1215, 375));
    connect(m_okButton, &QPushButton::clicked, this, &QWidget::close);

    for (const LabelSpec& spec : kLabels) {
        auto* label = new QLabel(QString::fromUtf8(spec.text), this);
        label->setObjectName(QString::fromLatin1(spec.name));
        label->setGeometry(scale.rect(spec.left, spec.top, spec.width, spec.height));
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        label->setWordWrap(true);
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
