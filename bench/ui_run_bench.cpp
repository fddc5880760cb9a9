// Time from a click on Run to the tool process started, and the cost of one
// tick of the mode timer. The tool is /bin/true under the name veldran.exe in
// a temporary folder put first on PATH; LaunchTool returns once it has
// started, so the click's duration is the time to the started process.
#include "form1.h"
#include "launch_tool.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTimerEvent>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QTemporaryDir bin;
    if (!QFile::link(QStringLiteral("/bin/true"), bin.filePath(QStringLiteral("veldran.exe")))) {
        std::fprintf(stderr, "cannot place the tool\n");
        return 1;
    }
    qputenv("PATH", QFile::encodeName(bin.path()) + ':' + qgetenv("PATH"));

    auto* window = new veldran::Form1;
    window->show();
    QApplication::processEvents();
    auto* run = window->findChild<QPushButton*>(QStringLiteral("Command1"));

    constexpr int kClicks = 300;
    std::vector<double> clicks;
    for (int i = 0; i < kClicks; ++i) {
        const auto start = Clock::now();
        run->click();
        clicks.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        QApplication::processEvents();
    }
    std::printf("run click to tool started, %d clicks: median %.3f ms, p95 %.3f ms, max %.3f ms "
                "(goal < 5 ms)\n",
                kClicks, Percentile(clicks, 0.5), Percentile(clicks, 0.95),
                Percentile(clicks, 1.0));

    // The launcher alone on the same line, in the same process: what is left
    // of a click beyond it is the Run action's own work.
    const std::string line =
        run->window()->findChild<QLineEdit*>(QStringLiteral("Text1"))->text().toStdString();
    std::vector<double> launches;
    for (int i = 0; i < kClicks; ++i) {
        const auto start = Clock::now();
        veldran::LaunchTool(line);
        launches.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        QApplication::processEvents();
    }
    std::printf("LaunchTool alone on \"%s\": median %.3f ms, p95 %.3f ms\n", line.c_str(),
                Percentile(launches, 0.5), Percentile(launches, 0.95));

    // A tick as the event loop delivers it: the timer's event, its signal
    // and the behaviour's writes.
    auto* timer1 = window->findChild<QTimer*>(QStringLiteral("Timer1"));
    QTimerEvent tick(timer1->timerId());
    constexpr int kTicks = 200000;
    const auto start = Clock::now();
    for (int i = 0; i < kTicks; ++i)
        QCoreApplication::sendEvent(timer1, &tick);
    const double perTick =
        std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kTicks;
    std::printf("one tick of the mode timer (16 unchanged enabled states): %.0f ns\n", perTick);
    delete window;
    return 0;
}
