// Form1 as the Qt front end renders and wires it: its controls from the
// table, Timer1 and the buttons reaching the behaviour, the line reaching the
// real launcher. The behaviour's rules are tested in ui/forms/tests.
#include "command_tables.h"
#include "form1.h"
#include "forms.h"
#include "mode_rules.h"
#include "qt_text.h"
#include "standin_fixture.h"
#include "veldran_version.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <memory>

using namespace veldran;

namespace {

// Form1 deletes itself when closed; the tests own it until then.
struct WindowDeleter {
    // The tests never close the window, so the unique_ptr stays its only owner, and deleting the
    // window also deletes its controls and Timer1.
    void operator()(Form1* window) const { delete window; }
};
using Window = std::unique_ptr<Form1, WindowDeleter>;

template <typename T = QWidget> T* control(const QWidget* window, const char* name)
{
    // This searches every descendant, so controls inside frames are found too. A missing name
    // aborts the whole run rather than letting a test dereference null.
    auto* found = window->findChild<T*>(QString::fromLatin1(name));
    if (!found)
        qFatal("no control named %s", name);
    return found;
}

// The object name of a mode-bound control.
std::string Name(ModeControl control)
{
    // Form1 gives each control its table name as object name, so this name finds the widget bound
    // to a mode control.
    return std::string(forms::Form1().controls[forms::Index(forms::ControlOf(control))].name);
}

// Keeps PATH free of any converter for the lifetime of the object.
class NoConverterOnPath {
  public:
    // PATH is pointed at a single empty temporary directory, so the launcher cannot find a
    // converter; the destructor restores the saved value.
    NoConverterOnPath() : m_oldPath(qgetenv("PATH"))
    {
        qputenv("PATH", QFile::encodeName(m_empty.path()));
    }
    ~NoConverterOnPath() { qputenv("PATH", m_oldPath); }

  private:
    QTemporaryDir m_empty;
    QByteArray m_oldPath;
};

} // namespace

class UiMainTests : public QObject {
    Q_OBJECT

  private slots:
    void initialState();
    void buttonsPictureTimerAndFocusChain();
    void geometryAt96Dpi_data();
    void geometryAt96Dpi();
    void captionsFit();
    void timerAppliesTheSelectedMode();
    void runStartsTheComposedLine();
    void runWithoutConverterKeepsTheLine();
    void longLineIsNotCut();
    void keysInFileFieldsStartNothing();
};

void UiMainTests::initialState()
{
    Window window(new Form1);

    // Before the first tick every control is enabled.
    for (QWidget* child : window->findChildren<QWidget*>())
        QVERIFY2(child->isEnabled(), qPrintable(child->objectName()));

    QCOMPARE(window->windowTitle(), QStringLiteral("VELDRAN Windows Shell v1.0"));
    QVERIFY(!window->windowIcon().isNull());
    // setFixedSize pins both minimum and maximum size to the client size from the table.
    QCOMPARE(window->minimumSize(), window->maximumSize());
    const Qt::WindowFlags flags = window->windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QCOMPARE(window->windowType(), Qt::Window);

    auto* option1 = control<QRadioButton>(window.get(), "Option1");
    auto* option2 = control<QRadioButton>(window.get(), "Option2");
    QVERIFY(option1->isChecked());
    QVERIFY(!option2->isChecked());
    QCOMPARE(option1->toolTip(), QStringLiteral("Decompiling Mode"));
    QCOMPARE(option2->toolTip(), QStringLiteral("Compiling Mode"));

    // Captions and tooltips as written out apart from the catalogue.
    for (const auto& sw : testing_tables::kSwitches) {
        // Each switch is found by its table name, then compared with captions and tooltips kept in
        // the test tables.
        auto* box = control<QCheckBox>(window.get(), Name(sw.checkBox).c_str());
        QVERIFY(!box->isChecked());
        QCOMPARE(box->text(), ToQString(sw.caption));
        QCOMPARE(box->toolTip(), ToQString(sw.tooltip));
        // In a frame of its mode: Decompile's, or Compile's and Resample.
        const QString frame = box->parentWidget()->objectName();
        QVERIFY2(sw.mode == Mode::Decompile
                     ? frame == QLatin1String("Frame1")
                     : frame == QLatin1String("Frame2") || frame == QLatin1String("Frame3"),
                 qPrintable(box->objectName() + QLatin1String(" in ") + frame));
    }
    // Equal counts mean no check box exists beyond the switches listed.
    QCOMPARE(window->findChildren<QCheckBox*>().size(),
             qsizetype(std::size(testing_tables::kSwitches)));
    QCOMPARE(control<QLineEdit>(window.get(), "DecompileBox")->text(), QStringLiteral("*.sf2"));
    QCOMPARE(control<QLineEdit>(window.get(), "CompileBox")->text(), QStringLiteral("*.txt"));
    QVERIFY(control<QLineEdit>(window.get(), "Text1")->text().isEmpty());
    QCOMPARE(control<QLineEdit>(window.get(), "CompileBox")->toolTip(),
             QStringLiteral("The text file that will compile the Soundfont"));
    QCOMPARE(control<QLineEdit>(window.get(), "DecompileBox")->toolTip(),
             QStringLiteral("The Soundfont to Decompile"));

    // Frame3 stands on the window, outside the Compile frame.
    QCOMPARE(control(window.get(), "Frame3")->parentWidget(), window.get());
    QCOMPARE(control(window.get(), "Check8")->parentWidget(), control(window.get(), "Frame3"));
    QCOMPARE(control(window.get(), "Check10")->parentWidget(), control(window.get(), "Frame2"));
    QCOMPARE(control(window.get(), "DecompileBox")->parentWidget(),
             control(window.get(), "Frame1"));
    QCOMPARE(control<QGroupBox>(window.get(), "Frame3")->title(), QStringLiteral("Resample"));
}

void UiMainTests::buttonsPictureTimerAndFocusChain()
{
    Window window(new Form1);
    for (const char* name : {"Command1", "Command2"}) {
        auto* button = control<QPushButton>(window.get(), name);
        QVERIFY(!button->isDefault());
        QVERIFY(!button->autoDefault());
    }
    QCOMPARE(control<QPushButton>(window.get(), "Command1")->text(), QStringLiteral("Run"));
    QCOMPARE(control<QPushButton>(window.get(), "Command1")->toolTip(),
             QStringLiteral("Run Decompile or Compile"));
    QCOMPARE(control<QPushButton>(window.get(), "Command2")->text(), QStringLiteral("?"));
    QCOMPARE(control<QPushButton>(window.get(), "Command2")->toolTip(), QStringLiteral("Info"));

    auto* image = control<QLabel>(window.get(), "Image1");
    // This matches Image1's geometry at 96 DPI, so the banner fills its label exactly.
    QCOMPARE(image->pixmap().size(), QSize(100, 17));
    QCOMPARE(image->toolTip(), QStringLiteral(VELDRAN_HOMEPAGE));

    auto* timer = window->findChild<QTimer*>(QStringLiteral("Timer1"));
    QVERIFY(timer);
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 1);
    QCOMPARE(timer->timerType(), Qt::PreciseTimer);

    // Showing the window runs showEvent, which centres it, and gives the focus chain its final
    // order.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // The focus chain follows the table's tab indices. Which of its members
    // Tab stops at is the platform's business: Qt skips the disabled and the
    // hidden ones and the unchecked radio button of the group.
    const QStringList expected{
        "Frame1",  "Frame2",  "Option1",  "Option2",  "Check1",     "Check2",       "Check3",
        "Check4",  "Check5",  "Check6",   "Check7",   "Frame3",     "Check8",       "Check9",
        "Check10", "Check11", "Command2", "Command1", "CompileBox", "DecompileBox", "Text1"};
    QStringList chain;
    // Image1 takes no focus, so Form1 never passes it to setTabOrder; its place in the chain is
    // not compared.
    for (QWidget* widget = window->nextInFocusChain(); widget != window.get();
         widget = widget->nextInFocusChain()) {
        if (widget->objectName() != QLatin1String("Image1"))
            chain << widget->objectName();
    }
    QCOMPARE(chain, expected);

    // Text1 is hidden by its table traits but still holds the composed line.
    QVERIFY(!control(window.get(), "Text1")->isVisible());
    QCOMPARE(window->geometry().center(), window->screen()->availableGeometry().center());
}

void UiMainTests::geometryAt96Dpi_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("expected");
    // Twips / 15, relative to the parent; frames hold their children.
    QTest::newRow("Form1 client") << "Form1" << QRect(0, 0, 257, 249);
    QTest::newRow("Frame1") << "Frame1" << QRect(8, 32, 241, 89);
    QTest::newRow("Frame3") << "Frame3" << QRect(8, 200, 129, 41);
    QTest::newRow("Option2") << "Option2" << QRect(80, 8, 57, 17);
    // 195 twips give 13 pixels, the height ClassicStyle caps the indicators to.
    QTest::newRow("Check4, lower box") << "Check4" << QRect(64, 40, 57, 13);
    QTest::newRow("Check9 in Frame3") << "Check9" << QRect(80, 16, 41, 17);
    QTest::newRow("Check11 in Frame2") << "Check11" << QRect(64, 16, 33, 17);
    QTest::newRow("DecompileBox") << "DecompileBox" << QRect(8, 64, 225, 19);
    QTest::newRow("Command1") << "Command1" << QRect(160, 208, 57, 25);
    QTest::newRow("Command2") << "Command2" << QRect(224, 216, 17, 17);
    QTest::newRow("Image1") << "Image1" << QRect(144, 8, 100, 17);
}

void UiMainTests::geometryAt96Dpi()
{
    QFETCH(QString, name);
    QFETCH(QRect, expected);
    const QScreen* screen = QGuiApplication::primaryScreen();
    // ctest clears the scaling variables; run directly, the caller must too.
    QCOMPARE(screen->logicalDotsPerInchX(), 96.0);
    QCOMPARE(screen->logicalDotsPerInchY(), 96.0);
    Window window(new Form1);
    if (name == QLatin1String("Form1"))
        QCOMPARE(QRect(QPoint(), window->size()), expected);
    else
        QCOMPARE(control(window.get(), qPrintable(name))->geometry(), expected);
}

// Measured apart from the code that chose the font: the style's own rectangle
// for the caption of each check and radio box, and the advance of its text,
// against the part of the box that no sibling covers.
void UiMainTests::captionsFit()
{
    Window window(new Form1);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    // This mirrors the fitting's uncovered width in parent coordinates. The right edge is
    // inclusive, so a covering sibling limits it to one pixel before its left edge.
    const auto uncoveredRight = [](const QWidget* widget) {
        int right = widget->geometry().right();
        for (const QWidget* sibling : widget->parentWidget()->findChildren<QWidget*>(
                 QString(), Qt::FindDirectChildrenOnly)) {
            // A neighbour on the left keeps its own caption clear of this box.
            if (sibling != widget && sibling->isVisible() && sibling->x() > widget->x() &&
                sibling->geometry().intersects(widget->geometry()))
                right = std::min(right, sibling->geometry().left() - 1);
        }
        return right;
    };
    for (QAbstractButton* box : window->findChildren<QAbstractButton*>()) {
        const bool isCheck = qobject_cast<QCheckBox*>(box);
        if (!isCheck && !qobject_cast<QRadioButton*>(box))
            continue;
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        const QRect contents = box->style()->subElementRect(
            isCheck ? QStyle::SE_CheckBoxContents : QStyle::SE_RadioButtonContents, &option, box);
        const QFontMetrics metrics = box->fontMetrics();
        // This gives the last pixel column of the caption: the box's left edge, plus the style's
        // caption offset, plus the text advance, minus one.
        const int textRight =
            box->x() + contents.left() + metrics.horizontalAdvance(box->text()) - 1;
        QVERIFY2(textRight <= uncoveredRight(box),
                 qPrintable(QStringLiteral("%1 ends at %2, free up to %3")
                                .arg(box->objectName())
                                .arg(textRight)
                                .arg(uncoveredRight(box))));
        QVERIFY2(metrics.height() <= box->height(), qPrintable(box->objectName()));
        const QRect indicator = box->style()->subElementRect(
            isCheck ? QStyle::SE_CheckBoxIndicator : QStyle::SE_RadioButtonIndicator, &option, box);
        // A box whose indicator were taller than the box would fail here; ClassicStyle's indicator
        // cap keeps the lower boxes whole.
        QVERIFY2(box->rect().contains(indicator), qPrintable(box->objectName()));
    }
    for (const char* name : {"Command1", "Command2"}) {
        auto* button = control<QPushButton>(window.get(), name);
        QVERIFY2(button->fontMetrics().horizontalAdvance(button->text()) < button->width(), name);
    }
    for (QGroupBox* frame : window->findChildren<QGroupBox*>())
        QVERIFY(frame->fontMetrics().horizontalAdvance(frame->title()) < frame->width());
}

void UiMainTests::timerAppliesTheSelectedMode()
{
    Window window(new Form1);
    const auto matches = [&window](Mode mode) {
        for (const ControlState& state : EnabledStates(mode)) {
            if (control(window.get(), Name(state.control).c_str())->isEnabled() != state.enabled)
                return false;
        }
        for (const char* name : {"Option1", "Option2", "Command1", "Command2", "Image1", "Text1"}) {
            if (!control(window.get(), name)->isEnabled())
                return false;
        }
        return true;
    };

    window->show();
    QTRY_VERIFY(matches(Mode::Decompile)); // the first ticks disable the compile side
    QTest::mouseClick(control(window.get(), "Option2"), Qt::LeftButton);
    // Radio buttons sharing a parent are exclusive, so checking Option2 unchecks Option1.
    QVERIFY(!control<QRadioButton>(window.get(), "Option1")->isChecked());
    QTRY_VERIFY(matches(Mode::Compile));
    QTest::mouseClick(control(window.get(), "Option1"), Qt::LeftButton);
    QTRY_VERIFY(matches(Mode::Decompile));
}

// A click on Run reaches the behaviour, the boxes and the file field are read
// from the window, and the line reaches the real launcher: the converter
// receives it split as Windows splits it, in the current directory.
void UiMainTests::runStartsTheComposedLine()
{
    standin::Fixture converter;
    Window window(new Form1);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTest::mouseClick(control(window.get(), "Option2"), Qt::LeftButton);
    // This waits for compile mode to be applied, because clicks on a box still disabled would be
    // ignored.
    QTRY_VERIFY(!control(window.get(), "DecompileBox")->isEnabled());
    for (const char* box : {"Check8", "Check10"})
        QTest::mouseClick(control(window.get(), box), Qt::LeftButton);
    control<QLineEdit>(window.get(), "CompileBox")
        ->setText(QStringLiteral("\"x y\".txt;rm *&$(z)"));

    QTest::mouseClick(control(window.get(), "Command1"), Qt::LeftButton);

    QCOMPARE(control<QLineEdit>(window.get(), "Text1")->text(),
             QStringLiteral("veldran.exe c -i -pxx \"x y\".txt;rm *&$(z)"));
    QVERIFY(!control(window.get(), "Text1")->isVisible());
    const auto records = converter.waitForRecords(1);
    QCOMPARE(records.size(), std::size_t(1));
    // Windows splitting drops the quotes and joins x y.txt;rm into one argument, and the space
    // before *&$(z) starts another.
    QCOMPARE(records.front().args,
             (std::vector<std::string>{"c", "-i", "-pxx", "x y.txt;rm", "*&$(z)"}));
    QCOMPARE(std::filesystem::path(records.front().cwd), std::filesystem::current_path());
}

void UiMainTests::runWithoutConverterKeepsTheLine()
{
    NoConverterOnPath noConverter;
    Window window(new Form1);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Comparing the top-level windows afterwards shows that the failed launch opened no window,
    // such as an error dialog.
    const auto windowsBefore = QApplication::topLevelWidgets();

    QTest::mouseClick(control(window.get(), "Command1"), Qt::LeftButton);
    // This gives any queued reaction to the click time to run before the checks.
    QTest::qWait(50);

    QCOMPARE(control<QLineEdit>(window.get(), "Text1")->text(),
             QStringLiteral("veldran.exe d *.sf2"));
    QCOMPARE(QApplication::topLevelWidgets(), windowsBefore);
    QVERIFY(window->isVisible());
    QVERIFY(!control(window.get(), "Text1")->isVisible());
}

void UiMainTests::longLineIsNotCut()
{
    NoConverterOnPath noConverter;
    Window window(new Form1);
    const QString file(40000, QLatin1Char('x'));
    // The field's limit is raised so it can hold 40000 characters. Text1 keeps Form1's unlimited
    // length, so the composed line must arrive whole.
    control<QLineEdit>(window.get(), "DecompileBox")->setMaxLength(50000);
    control<QLineEdit>(window.get(), "DecompileBox")->setText(file);
    control<QPushButton>(window.get(), "Command1")->click();
    QCOMPARE(control<QLineEdit>(window.get(), "Text1")->text(),
             QStringLiteral("veldran.exe d ") + file);
}

void UiMainTests::keysInFileFieldsStartNothing()
{
    standin::Fixture converter;
    Window window(new Form1);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Activating the window lets the key clicks reach the focused field as they would for a user.
    window->activateWindow();
    for (const char* name : {"DecompileBox", "CompileBox"}) {
        auto* field = control<QLineEdit>(window.get(), name);
        field->setFocus();
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
            QTest::keyClick(field, key);
    }
    // Waiting lets any launch the keys might have started show up in the fixture's records.
    QTest::qWait(200);
    QVERIFY(converter.records().empty());
    QVERIFY(control<QLineEdit>(window.get(), "Text1")->text().isEmpty());
    // Escape did not close the window.
    QVERIFY(window->isVisible());
}

QTEST_MAIN(UiMainTests)
#include "ui_main_tests.moc"
