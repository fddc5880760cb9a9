// One window for the shell's benchmarks, started as a child process:
//   bench_ui_window shell|minimal|minimal-text [--exit-when-shown]
// "shell" opens the main window as the program does; "minimal" a bare Qt
// window with a 1 ms precise timer that does nothing, the baseline;
// "minimal-text" the same with one line of text, so that it pays, like any
// window with a caption, for loading the font database. With
// --exit-when-shown it prints CLOCK_MONOTONIC in nanoseconds at the first
// paint of the window and exits at once.
#include "form1.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

class ExitWhenShown : public QObject {
  protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            std::printf("%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
            std::fflush(stdout);
            std::_Exit(0);
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const bool shell = std::strcmp(argv[1], "shell") == 0;
    const bool exitWhenShown = argc > 2 && std::strcmp(argv[2], "--exit-when-shown") == 0;

    ExitWhenShown filter;
    QWidget* window = nullptr;
    if (shell) {
        window = new veldran::Form1;
    } else {
        window = new QWidget;
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->resize(257, 249);
        auto* timer = new QTimer(window);
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(1);
        QObject::connect(timer, &QTimer::timeout, window, [] {});
        timer->start();
        if (std::strcmp(argv[1], "minimal-text") == 0)
            (new QLabel(QStringLiteral("VELDRAN"), window))->move(8, 8);
    }
    if (exitWhenShown)
        window->installEventFilter(&filter);
    window->show();
    return app.exec();
}
