// Starts the real veldran-shell, as a user does, and drives its windows
// through a probe loaded into it (shell_probe.cpp): main must show the window
// and keep running until the last window, the main one or About, is closed.
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

class AppTests : public QObject {
    Q_OBJECT

  private slots:
    void programShowsTheWindowAndEndsWithTheLast_data();
    void programShowsTheWindowAndEndsWithTheLast();
};

void AppTests::programShowsTheWindowAndEndsWithTheLast_data()
{
    QTest::addColumn<QString>("order");
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("main window closed")
        << "main-only" << QStringList{"main-shown", "main-closed", "quit"};
    QTest::newRow("About closed last")
        << "about-last" << QStringList{"main-shown",    "about-shown",  "main-closed",
                                       "still-running", "about-closed", "quit"};
}

void AppTests::programShowsTheWindowAndEndsWithTheLast()
{
    QFETCH(QString, order);
    QFETCH(QStringList, steps);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(VELDRAN_SHELL_PROBE));
    environment.insert(QStringLiteral("VELDRAN_SHELL_PROBE"), order);
    QProcess shell;
    shell.setProcessEnvironment(environment);
    shell.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    shell.start(QStringLiteral(VELDRAN_SHELL), {});
    QVERIFY2(shell.waitForFinished(20000), "the shell did not end");
    const QString output = QString::fromLocal8Bit(shell.readAllStandardOutput());
    QCOMPARE(output.split(QLatin1Char('\n'), Qt::SkipEmptyParts), steps);
    QCOMPARE(shell.exitStatus(), QProcess::NormalExit);
    QCOMPARE(shell.exitCode(), 0);
}

QTEST_MAIN(AppTests)
#include "app_tests.moc"
