#include "form1.h"
#include "veldran_version.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral(VELDRAN_PRODUCT_NAME));
    QApplication::setApplicationVersion(QStringLiteral(VELDRAN_VERSION));

    // Form1 deletes itself when closed; the loop ends when the last window,
    // this one or an About window that outlived it, has closed.
    auto* form = new veldran::Form1;
    form->show();
    return app.exec();
}
