#include "classic_style.h"

#include "window_layout.h"

#include <QApplication>
#include <QGroupBox>
#include <QPainter>
#include <QPointer>
#include <QStyleOptionGroupBox>
#include <QWidget>
#include <qdrawutil.h>

#include <algorithm>

namespace veldran {
namespace {

constexpr int kLowestCheckBoxTwips = 195;
constexpr int kCaptionIndentTwips = 105;

// Where a frame's caption goes: on the top line, a little in from the left,
// with a pixel of air on either side that the line keeps clear of.
QRect CaptionRect(const QRect& frame, const QFontMetrics& metrics, const QString& title,
                  const QWidget* widget)
{
    if (title.isEmpty())
        return {};
    const int indent = widget ? TwipsScale::of(widget).x(kCaptionIndentTwips) : 7;
    return {frame.left() + indent, frame.top(),
            metrics.horizontalAdvance(title, Qt::TextShowMnemonic) + 2, metrics.height()};
}

} // namespace

ClassicStyle* ClassicStyle::instance()
{
    static QPointer<ClassicStyle> style;
    if (!style) {
        style = new ClassicStyle;
        style->setParent(qApp);
    }
    return style;
}

int ClassicStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                              const QWidget* widget) const
{
    const int base = QProxyStyle::pixelMetric(metric, option, widget);
    if (widget && (metric == PM_IndicatorWidth || metric == PM_IndicatorHeight))
        return std::min(base, TwipsScale::of(widget).y(kLowestCheckBoxTwips));
    return base;
}

void ClassicStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                 QPainter* painter, const QWidget* widget) const
{
    // The base style would add its own top margin for the caption; this
    // frame line runs where subControlRect put it, through the middle of the
    // caption, which the base style has already clipped out.
    if (element == PE_FrameGroupBox) {
        const auto* frame = qobject_cast<const QGroupBox*>(widget);
        const QRect caption =
            frame ? CaptionRect(frame->rect(), option->fontMetrics, frame->title(), widget)
                  : QRect();
        painter->save();
        painter->setClipRegion(QRegion(option->rect.adjusted(-1, -1, 1, 1)) - caption);
        qDrawShadeRect(painter, option->rect, option->palette, true, 1, 0);
        painter->restore();
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

QRect ClassicStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                   SubControl subControl, const QWidget* widget) const
{
    QRect rect = QProxyStyle::subControlRect(control, option, subControl, widget);
    if (control != CC_GroupBox)
        return rect;
    // The base style draws the frame around what is left of the label's
    // rectangle, so moving the line is enough.
    const int half = option->fontMetrics.height() / 2;
    switch (subControl) {
    case SC_GroupBoxLabel:
        if (const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option))
            return CaptionRect(option->rect, option->fontMetrics, box->text, widget)
                .adjusted(1, 0, -1, 0);
        return rect;
    case SC_GroupBoxFrame:
        return option->rect.adjusted(0, half, 0, 0);
    default:
        return rect;
    }
}

} // namespace veldran
