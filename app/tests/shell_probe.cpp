// Loaded into the real veldran-shell with LD_PRELOAD by app_tests: once the
// program has made its QApplication, the probe watches for the main window,
// closes the windows in the order that VELDRAN_SHELL_PROBE names, and prints
// what it saw, one step a line:
//   main-only   close the main window
//   about-last  open About with "?", close the main window, then About
// A step that is never reached is missing from the output; "timeout" means no
// visible main window came, or the program outlived its last window.
#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>

namespace {

void Say(const char* step)
{
    std::printf("%s\n", step);
    std::fflush(stdout);
}

QWidget* ShownWindow(const QString& title)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->windowTitle() == title && widget->windowHandle() &&
            widget->windowHandle()->isExposed())
            return widget;
    }
    return nullptr;
}

// Calls `step` every 10 ms until it returns true.
template <typename Step> void Poll(Step step)
{
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [timer, step] {
        if (step()) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
}

void Start()
{
    const QByteArray order = qgetenv("VELDRAN_SHELL_PROBE");
    if (order.isEmpty())
        return;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { Say("quit"); });
    QTimer::singleShot(5000, qApp, [] {
        Say("timeout");
        QCoreApplication::exit(3);
    });

    Poll([order] {
        QWidget* main = ShownWindow(QStringLiteral("VELDRAN Windows Shell v1.0"));
        if (!main)
            return false;
        Say("main-shown");
        if (order == "main-only") {
            main->close();
            Say("main-closed");
            return true;
        }
        main->findChild<QPushButton*>(QStringLiteral("Command2"))->click();
        Poll([main = QPointer<QWidget>(main)] {
            QWidget* about = ShownWindow(QStringLiteral("About"));
            if (!about)
                return false;
            Say("about-shown");
            main->close();
            Say("main-closed");
            // Still running a while later: the About window keeps the program.
            QTimer::singleShot(300, qApp, [about = QPointer<QWidget>(about)] {
                Say("still-running");
                if (about)
                    about->close();
                Say("about-closed");
            });
            return true;
        });
        return true;
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(Start)
