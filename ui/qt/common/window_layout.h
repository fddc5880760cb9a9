#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

class QScreen;
class QWidget;

namespace veldran {

// The windows are drawn in twips (1/1440 inch). Going through the screen's
// logical DPI keeps their proportions at any DPI or scale factor; at 96 DPI
// 15 twips make one pixel, so the table's values land on whole pixels there.
class TwipsScale {
  public:
    TwipsScale(qreal dpiX, qreal dpiY) : m_dpiX(dpiX), m_dpiY(dpiY) {}
    // The scale of the screen the widget is on (the primary screen before it
    // is shown).
    static TwipsScale of(const QWidget* widget);

    int x(int twips) const;
    int y(int twips) const;
    QSize size(int width, int height) const { return {x(width), y(height)}; }
    // Edges and extents are converted separately so that a control keeps the
    // size the table gives it wherever it stands.
    QRect rect(int left, int top, int width, int height) const
    {
        return {x(left), y(top), x(width), y(height)};
    }

  private:
    qreal m_dpiX;
    qreal m_dpiY;
};

// Places a top-level window in the middle of the available area of its screen.
void CentreOnScreen(QWidget* window);

// Sets on `window` the platform's dialog font at the largest size, up to the
// 8 points the layouts were drawn for, at which every caption in the window
// shows whole; below a legible minimum it stops trying and keeps that.
void ApplyFittingDialogFont(QWidget* window);

// The first size ApplyFittingDialogFont tries: the platform's dialog font at
// 8 points, or at the platform's size if that is smaller. A window that sets
// it before creating its controls spares them being measured and laid out at
// the application's font first, only to be laid out again when the fitting
// starts.
QFont LargestDialogFont(const QWidget* window);

} // namespace veldran
