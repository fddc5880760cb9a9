#include "window_layout.h"

#include "forms.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>

namespace veldran {
namespace {

constexpr qreal kTwipsPerInch = 1440.0;

// The classic dialog font the layouts were drawn for, and the smallest size
// worth trying before accepting a clipped caption.
constexpr qreal kDesignPointSize = forms::kDesignPointSize;
constexpr qreal kSmallestPointSize = forms::kSmallestPointSize;
constexpr qreal kPointStep = forms::kPointStep;

// The part of `widget`'s width, from its left edge, up to the first visible
// sibling that overlaps it from the right. The layouts let controls overlap
// their right-hand neighbours a little, so a caption must fit in this part,
// not in the whole width.
int UncoveredWidth(const QWidget* widget)
{
    const QRect own = widget->geometry();
    const QWidget* parent = widget->parentWidget();
    if (!parent)
        return own.width();
    int width = own.width();
    for (const QObject* child : parent->children()) {
        const auto* sibling = qobject_cast<const QWidget*>(child);
        if (!sibling || sibling == widget || sibling->isWindow() || !sibling->isVisibleTo(parent))
            continue;
        const QRect other = sibling->geometry();
        // A neighbour on the left is the one that must keep clear: its caption
        // ends before this control begins.
        if (other.left() <= own.left() || !other.intersects(own))
            continue;
        width = std::min(width, other.left() - own.left());
    }
    return width;
}

// The style's own place for the caption, after the indicator and its spacing.
// The size hint would also count a margin for the focus frame, which may
// overlap a neighbour like the rest of the box.
bool IndicatorCaptionFits(const QAbstractButton* box, bool radio)
{
    QStyleOptionButton option;
    option.initFrom(box);
    option.text = box->text();
    const QRect contents = box->style()->subElementRect(
        radio ? QStyle::SE_RadioButtonContents : QStyle::SE_CheckBoxContents, &option, box);
    const QFontMetrics metrics = box->fontMetrics();
    return contents.left() + metrics.horizontalAdvance(box->text()) <= UncoveredWidth(box) &&
           metrics.height() <= box->height();
}

bool ButtonCaptionFits(const QPushButton* button)
{
    const QFontMetrics metrics = button->fontMetrics();
    const QStyle* style = button->style();
    const int margin = style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
    const int frame = style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
    return metrics.horizontalAdvance(button->text()) + margin <= button->width() &&
           metrics.height() <= button->height() - 2 * frame;
}

bool LabelCaptionFits(const QLabel* label)
{
    if (label->text().isEmpty())
        return true;
    if (label->wordWrap())
        return label->heightForWidth(label->width()) <= label->height();
    return label->sizeHint().width() <= label->width() &&
           label->sizeHint().height() <= label->height();
}

// Whether the caption of `widget` shows whole at its size and place with its
// current font; widgets without a caption fit.
bool CaptionFits(const QWidget* widget)
{
    if (const auto* box = qobject_cast<const QAbstractButton*>(widget);
        box && (qobject_cast<const QCheckBox*>(box) || qobject_cast<const QRadioButton*>(box))) {
        return IndicatorCaptionFits(box, qobject_cast<const QRadioButton*>(box) != nullptr);
    }
    if (const auto* button = qobject_cast<const QPushButton*>(widget))
        return ButtonCaptionFits(button);
    if (const auto* frame = qobject_cast<const QGroupBox*>(widget))
        return frame->minimumSizeHint().width() <= frame->width();
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return LabelCaptionFits(label);
    if (const auto* field = qobject_cast<const QLineEdit*>(widget))
        return field->fontMetrics().height() <= field->contentsRect().height();
    return true;
}

} // namespace

TwipsScale TwipsScale::of(const QWidget* widget)
{
    const QScreen* screen = widget->screen();
    return {screen->logicalDotsPerInchX(), screen->logicalDotsPerInchY()};
}

int TwipsScale::x(int twips) const
{
    return qRound(twips * m_dpiX / kTwipsPerInch);
}

int TwipsScale::y(int twips) const
{
    return qRound(twips * m_dpiY / kTwipsPerInch);
}

void CentreOnScreen(QWidget* window)
{
    const QRect area = window->screen()->availableGeometry();
    QRect frame(QPoint(), window->frameGeometry().size());
    frame.moveCenter(area.center());
    window->move(frame.topLeft());
}

QFont LargestDialogFont(const QWidget* window)
{
    QFont font = QApplication::font(window);
    const qreal platformSize = font.pointSizeF() > 0 ? font.pointSizeF() : kDesignPointSize;
    font.setPointSizeF(std::min(platformSize, kDesignPointSize));
    return font;
}

void ApplyFittingDialogFont(QWidget* window)
{
    QFont font = LargestDialogFont(window);
    const auto allFit = [window] {
        const auto widgets = window->findChildren<QWidget*>();
        return std::all_of(widgets.begin(), widgets.end(), [window](const QWidget* widget) {
            return !widget->isVisibleTo(window) || CaptionFits(widget);
        });
    };
    for (qreal size = font.pointSizeF();; size -= kPointStep) {
        font.setPointSizeF(size);
        window->setFont(font);
        if (size - kPointStep < kSmallestPointSize || allFit())
            return;
    }
}

} // namespace veldran
