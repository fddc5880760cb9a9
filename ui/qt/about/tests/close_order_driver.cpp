// Starts the shell's windows as the program does, then closes them in the
// order given on the command line and prints what happened, one step a line:
//   main-only    close Form1 with no About window open
//   main-first   open About, close Form1, then press OK on About
//   about-first  open About, close it with its close box, then close Form1
// A step that is never reached is missing from the output; "timeout" means the
// event loop outlived the last window.
#include "about_form.h"
#include "form1.h"

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

void Say(const char* step)
{
    std::printf("%s\n", step);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const char* order = argc > 1 ? argv[1] : "";

    QPointer<veldran::Form1> form = new veldran::Form1;
    form->show();
    QPointer<veldran::AboutForm> about;

    auto closeMain = [&form] {
        form->close();
    };
    auto closeAbout = [&about] {
        about->close();
    };
    auto okAbout = [&about] {
        about->findChild<QPushButton*>(QStringLiteral("OKButton"))->click();
    };

    QTimer::singleShot(50, &app, [&] {
        if (std::strcmp(order, "main-only") == 0) {
            closeMain();
            Say("first-closed");
            return;
        }
        form->findChild<QPushButton*>(QStringLiteral("Command2"))->click();
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* found = qobject_cast<veldran::AboutForm*>(window))
                about = found;
        }
        if (about && about->isVisible())
            Say("about-open");
        if (std::strcmp(order, "main-first") == 0)
            closeMain();
        else
            closeAbout();
        Say("first-closed");
    });
    QTimer::singleShot(300, &app, [&] {
        Say("still-running");
        if (std::strcmp(order, "main-first") == 0) {
            if (!form)
                Say("main-destroyed");
            okAbout();
        } else {
            if (!about)
                Say("about-destroyed");
            closeMain();
        }
        Say("second-closed");
    });
    QTimer::singleShot(3000, &app, [] {
        Say("timeout");
        QCoreApplication::exit(3);
    });

    const int result = app.exec();
    std::printf("quit %d\n", result);
    return result;
}
