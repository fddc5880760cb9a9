#pragma once

#include <QProxyStyle>

namespace veldran {

// The platform's style with the two measures that the main window's layout
// takes from the classic dialog it was drawn for: a frame's caption sits on
// the frame's top line, and a check box indicator is no taller than the
// window's lowest check boxes (195 twips). Without them the platform style
// draws the frame line through the first row of check boxes and cuts off the
// bottom of the indicators in the lower row.
class ClassicStyle : public QProxyStyle {
    Q_OBJECT

  public:
    // One instance for the whole program, owned by the application, so that
    // it outlives every widget that uses it.
    static ClassicStyle* instance();

    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                         SubControl subControl, const QWidget* widget) const override;

  private:
    ClassicStyle() = default;
};

} // namespace veldran
