/*
 * Qt Test suite for the About window that Form1's Command2 button opens. Each test builds a Form1,
 * presses Command2, and finds the About window among the application's top-level widgets. The
 * checks cover its flags, attributes, geometry at 96 DPI, label texts and focus. They also check
 * that a second press reuses the open window, that OK destroys it so the next press builds a new
 * centred one, and that Command1 still works while it is open. Quitting with the last window is
 * checked in a separate driver process, which runs its own event loop.
 */
#include "about_form.h"
#include "form1.h"
#include "standin_fixture.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <memory>

using namespace veldran;

namespace {

// Window deletes Form1 at scope end even when a QVERIFY returns early from the test.
struct WindowDeleter {
    void operator()(QWidget* window) const { delete window; }
};
using Window = std::unique_ptr<Form1, WindowDeleter>;

// The About window has no parent widget, so it is found by scanning the top-level widgets rather
// than with findChild on Form1.
QList<AboutForm*> AboutWindows()
{
    QList<AboutForm*> found;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* about = qobject_cast<AboutForm*>(widget))
            found << about;
    }
    return found;
}

// The About window open now; the tests open at most one.
AboutForm* CurrentAbout()
{
    const QList<AboutForm*> windows = AboutWindows();
    return windows.isEmpty() ? nullptr : windows.front();
}

QPushButton* OkButton(const AboutForm* about)
{
    return about->findChild<QPushButton*>(QStringLiteral("OKButton"));
}

void PressQuestionMark(Form1* window)
{
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("Command2")), Qt::LeftButton);
}

// Compares the frame's centre with the centre of the screen's available area, allowing a Manhattan
// distance of 2 pixels for rounding; the move by (37, 23) below gives 60 and fails.
bool IsCentred(const QWidget* window)
{
    const QPoint offset =
        window->frameGeometry().center() - window->screen()->availableGeometry().center();
    return offset.manhattanLength() <= 2;
}

} // namespace

class UiAboutTests : public QObject {
    Q_OBJECT

  private slots:
    void aboutWindow();
    void questionMarkTwiceGivesOneWindow();
    void okThenQuestionMarkGivesAFreshCentredWindow();
    void runWorksWithAboutOpen();
    void programEndsWithTheLastWindow_data();
    void programEndsWithTheLastWindow();
    // About windows outlive the main window by design; none may leak into
    // the next test.
    void cleanup();
};

void UiAboutTests::cleanup()
{
    for (AboutForm* about : AboutWindows())
        delete about;
}

void UiAboutTests::aboutWindow()
{
    Window main(new Form1);
    main->show();
    PressQuestionMark(main.get());
    AboutForm* about = CurrentAbout();
    QVERIFY(about);
    QVERIFY(QTest::qWaitForWindowExposed(about));

    QCOMPARE(about->windowTitle(), QStringLiteral("About"));
    QVERIFY(!about->parentWidget());
    QCOMPARE(about->windowIcon().cacheKey(), main->windowIcon().cacheKey());
    QCOMPARE(about->windowType(), Qt::Tool); // kept out of the task bar
    QVERIFY(
        !(about->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QVERIFY(about->windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(about->testAttribute(Qt::WA_QuitOnClose));
    QVERIFY(about->testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(about->minimumSize(), about->maximumSize());
    QVERIFY(IsCentred(about));
    // At 96 DPI, which ctest sets up.
    QCOMPARE(about->screen()->logicalDotsPerInchX(), 96.0);
    // These sizes are the table's twips divided by 15, which is 1440 twips per inch at 96 DPI:
    // 6030/15 = 402 and 3195/15 = 213; the OK button's 2400, 1680, 1215 and 375 give 160, 112, 81
    // and 25.
    QCOMPARE(about->size(), QSize(402, 213));
    QCOMPARE(OkButton(about)->geometry(), QRect(160, 112, 81, 25));
    QCOMPARE(about->findChild<QLabel*>(QStringLiteral("Label4"))->geometry(),
             QRect(56, 64, 289, 41));

    QCOMPARE(about->findChild<QLabel*>(QStringLiteral("Label1"))->text(),
             QStringLiteral("VELDRAN"));
    QCOMPARE(about->findChild<QLabel*>(QStringLiteral("Label4"))->text(),
             QStringLiteral("VELDRAN is a DOS based with line syntax and this is a windows shell "
                            "for this program. VELDRAN Windows Shell v1.0 Dozizo has nothing to do "
                            "with the original author."));
    for (const QLabel* label : about->findChildren<QLabel*>()) {
        QVERIFY(label->wordWrap());
        QVERIFY(label->alignment() & Qt::AlignHCenter);
        // Every line of every label shows whole.
        QVERIFY2(label->heightForWidth(label->width()) <= label->height(),
                 qPrintable(label->objectName()));
        QCOMPARE(label->focusPolicy(), Qt::NoFocus);
    }
    // The constructor gives OKButton the focus, so it must hold it once the window is active.
    about->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(about));
    QCOMPARE(QApplication::focusWidget(), OkButton(about));
    QCOMPARE(OkButton(about)->text(), QStringLiteral("OK"));
}

void UiAboutTests::questionMarkTwiceGivesOneWindow()
{
    Window main(new Form1);
    main->show();
    PressQuestionMark(main.get());
    QPointer<AboutForm> first = CurrentAbout();
    PressQuestionMark(main.get());
    QCOMPARE(AboutWindows().size(), 1);
    QCOMPARE(CurrentAbout(), first.data());
    QVERIFY(first->isVisible());
    // The main window is not blocked.
    QVERIFY(!QApplication::activeModalWidget());
}

void UiAboutTests::okThenQuestionMarkGivesAFreshCentredWindow()
{
    Window main(new Form1);
    main->show();
    PressQuestionMark(main.get());
    QPointer<AboutForm> first = CurrentAbout();
    QVERIFY(QTest::qWaitForWindowExposed(first));
    // Moving the first window off centre makes the later centring check prove that showEvent
    // placed a new window rather than reusing the moved one.
    first->move(first->pos() + QPoint(37, 23));
    QVERIFY(!IsCentred(first));

    QTest::mouseClick(OkButton(first), Qt::LeftButton);
    // QTRY_VERIFY polls because a close with WA_DeleteOnClose deletes the widget later from the
    // event loop; the QPointer turns null only then.
    QTRY_VERIFY(!first); // destroyed, not just hidden
    QVERIFY(AboutWindows().isEmpty());

    PressQuestionMark(main.get());
    AboutForm* second = CurrentAbout();
    QVERIFY(second);
    QVERIFY(QTest::qWaitForWindowExposed(second));
    QVERIFY(IsCentred(second));

    second->close(); // the close box does the same as OK
    QTRY_VERIFY(AboutWindows().isEmpty());
    QVERIFY(!CurrentAbout());
}

void UiAboutTests::runWorksWithAboutOpen()
{
    standin::Fixture converter;
    Window main(new Form1);
    main->show();
    PressQuestionMark(main.get());
    QVERIFY(QTest::qWaitForWindowExposed(CurrentAbout()));
    QTest::mouseClick(main->findChild<QPushButton*>(QStringLiteral("Command1")), Qt::LeftButton);
    // Exactly one record means Command1 started the converter once while About stayed open.
    const auto records = converter.waitForRecords(1);
    QCOMPARE(records.size(), std::size_t(1));
    QVERIFY(CurrentAbout()->isVisible());
}

void UiAboutTests::programEndsWithTheLastWindow_data()
{
    QTest::addColumn<QString>("order");
    QTest::addColumn<QStringList>("steps");
    // With About open, closing Form1 alone must not quit, since About keeps WA_QuitOnClose; the
    // program ends with 0 only when the last window closes, and never reaches "timeout".
    QTest::newRow("main window alone") << "main-only" << QStringList{"first-closed", "quit 0"};
    QTest::newRow("main window first, then OK")
        << "main-first" << QStringList{"about-open",     "first-closed",  "still-running",
                                       "main-destroyed", "second-closed", "quit 0"};
    QTest::newRow("About's close box first, then the main window")
        << "about-first" << QStringList{"about-open",      "first-closed",  "still-running",
                                        "about-destroyed", "second-closed", "quit 0"};
}

void UiAboutTests::programEndsWithTheLastWindow()
{
    QFETCH(QString, order);
    QFETCH(QStringList, steps);
    QProcess driver;
    driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    driver.start(QStringLiteral(VELDRAN_CLOSE_ORDER_DRIVER), {order});
    // The 10-second wait outlasts the driver's own 3-second timer, so an event loop that keeps
    // running shows up as "timeout" and exit code 3 rather than as a failed wait.
    QVERIFY(driver.waitForFinished(10000));
    const QString output = QString::fromLocal8Bit(driver.readAllStandardOutput());
    // SkipEmptyParts drops the empty piece after the final newline, so the list holds only the
    // printed steps.
    QCOMPARE(output.split(QLatin1Char('\n'), Qt::SkipEmptyParts), steps);
    QCOMPARE(driver.exitStatus(), QProcess::NormalExit);
    QCOMPARE(driver.exitCode(), 0);
}

QTEST_MAIN(UiAboutTests)
#include "ui_about_tests.moc"
