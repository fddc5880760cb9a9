// The twips layout and the font fitting that both Qt windows use, apart from
// either window.
#include "window_layout.h"

#include <QCheckBox>
#include <QTest>
#include <QWidget>

#include <utility>

using namespace veldran;

namespace {

// Where the fitting of one caption ends among the sizes it tries.
enum class Fit { Largest, Smaller, Smallest };

} // namespace

class UiCommonTests : public QObject {
    Q_OBJECT

  private slots:
    void twipsFollowTheDpi_data();
    void twipsFollowTheDpi();
    void fittedFontIsTheSameWhenSetBeforeTheControls_data();
    void fittedFontIsTheSameWhenSetBeforeTheControls();
};

void UiCommonTests::twipsFollowTheDpi_data()
{
    QTest::addColumn<qreal>("dpi");
    QTest::addColumn<QRect>("frame1");
    QTest::addColumn<QSize>("client");
    QTest::newRow("96 DPI: 15 twips a pixel") << 96.0 << QRect(8, 32, 241, 89) << QSize(257, 249);
    QTest::newRow("120 DPI") << 120.0 << QRect(10, 40, 301, 111) << QSize(321, 311);
    QTest::newRow("144 DPI") << 144.0 << QRect(12, 48, 362, 134) << QSize(386, 374);
}

void UiCommonTests::twipsFollowTheDpi()
{
    QFETCH(qreal, dpi);
    QFETCH(QRect, frame1);
    QFETCH(QSize, client);
    const TwipsScale scale(dpi, dpi);
    QCOMPARE(scale.rect(120, 480, 3615, 1335), frame1);
    QCOMPARE(scale.size(3855, 3735), client);
    // A width keeps its size wherever the control stands.
    QCOMPARE(scale.rect(960, 0, 855, 0).width(), scale.rect(240, 0, 855, 0).width());
}

void UiCommonTests::fittedFontIsTheSameWhenSetBeforeTheControls_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<Fit>("fit");
    QTest::newRow("fits at once") << QStringLiteral("-a") << Fit::Largest;
    QTest::newRow("needs a smaller size") << QStringLiteral("Decompile all") << Fit::Smaller;
    QTest::newRow("never fits") << QString(40, QLatin1Char('W')) << Fit::Smallest;
}

// The windows set the largest candidate font before building their controls,
// to spare a layout at the application font; the fitting must come out as it
// does on controls that were built at the application font.
void UiCommonTests::fittedFontIsTheSameWhenSetBeforeTheControls()
{
    QFETCH(QString, caption);
    QFETCH(Fit, fit);
    const auto fitted = [&caption](bool setFirst) {
        QWidget window;
        window.resize(200, 60);
        if (setFirst)
            window.setFont(LargestDialogFont(&window));
        auto* box = new QCheckBox(caption, &window);
        box->setGeometry(8, 8, 90, 17);
        ApplyFittingDialogFont(&window);
        return std::pair(window.font().pointSizeF(), box->font().pointSizeF());
    };
    const auto [size, boxSize] = fitted(false);
    QCOMPARE(fitted(true), std::pair(size, boxSize));
    QCOMPARE(boxSize, size);
    QWidget window;
    const qreal largest = LargestDialogFont(&window).pointSizeF();
    switch (fit) {
    case Fit::Largest:
        QCOMPARE(size, largest);
        break;
    case Fit::Smaller:
        QVERIFY(size < largest && size > 6.0);
        break;
    case Fit::Smallest:
        QCOMPARE(size, 6.0);
        break;
    }
}

QTEST_MAIN(UiCommonTests)
#include "ui_common_tests.moc"
