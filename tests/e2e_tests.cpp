#include "form1.h"
#include "sf2/codec.h"
#include "sf2/testkit.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace veldran;

namespace {

template <typename T> T* control(const QWidget* window, const char* name)
{
    auto* found = window->findChild<T*>(QString::fromLatin1(name));
    if (!found)
        qFatal("no control named %s", name);
    return found;
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs the window's whole job in `folder`, the current directory, as a user
// who started the shell there would.
class InFolder {
  public:
    explicit InFolder(const QString& folder) : m_previous(QDir::currentPath())
    {
        QDir::setCurrent(folder);
    }
    ~InFolder() { QDir::setCurrent(m_previous); }

  private:
    QString m_previous;
};

} // namespace

class E2eTests : public QObject {
    Q_OBJECT

  private slots:
    void decompileThenCompileThroughTheWindow();
};

// Decompile a bank with Run, delete it, then compile it back with -i -v: the
// converter beside the shell writes the same bytes in the current directory.
void E2eTests::decompileThenCompileThroughTheWindow()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const std::vector<std::uint8_t> original =
        sf2::testkit::WriteBank(sf2::testkit::MakeExampleBank());
    const QByteArray originalBytes(reinterpret_cast<const char*>(original.data()),
                                   static_cast<qsizetype>(original.size()));
    {
        QFile bank(folder.filePath("bank.sf2"));
        QVERIFY(bank.open(QIODevice::WriteOnly));
        QCOMPARE(bank.write(originalBytes), originalBytes.size());
    }

    InFolder here(folder.path());
    auto* window = new Form1;
    std::unique_ptr<Form1> owner(window);
    window->show();

    control<QLineEdit>(window, "DecompileBox")->setText("bank.sf2");
    QTest::mouseClick(control<QPushButton>(window, "Command1"), Qt::LeftButton);
    QCOMPARE(control<QLineEdit>(window, "Text1")->text(), QString("veldran.exe d bank.sf2"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(folder.filePath("bank.txt")), 20000);
    QVERIFY(QFile::remove(folder.filePath("bank.sf2")));

    control<QRadioButton>(window, "Option2")->click();
    // Every control is enabled before a tick, so only the Decompile field
    // turning off shows that a tick has put Compile mode in force.
    QTRY_VERIFY(!control<QLineEdit>(window, "DecompileBox")->isEnabled());
    control<QCheckBox>(window, "Check10")->setChecked(true);
    control<QCheckBox>(window, "Check11")->setChecked(true);
    control<QLineEdit>(window, "CompileBox")->setText("bank.txt");
    QTest::mouseClick(control<QPushButton>(window, "Command1"), Qt::LeftButton);
    QCOMPARE(control<QLineEdit>(window, "Text1")->text(), QString("veldran.exe c -i -v bank.txt"));

    // The converter renames its output into place only when it is complete.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(folder.filePath("bank.sf2")), 20000);
    QCOMPARE(ReadAll(folder.filePath("bank.sf2")), originalBytes);
}

QTEST_MAIN(E2eTests)
#include "e2e_tests.moc"
