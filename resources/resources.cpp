#include "resources.h"

#include <QImageReader>
#include <QPixmap>

namespace veldran {
namespace {

// Every picture here is a PNG, which Qt reads without a plugin. Named as
// such, the reader goes straight to that decoder; left to guess, it loads and
// asks every image-format plugin installed first, which costs the window
// several milliseconds before it can show.
QImage ReadPng(const QString& path)
{
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

} // namespace

QIcon windowIcon()
{
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(ReadPng(QString::fromLatin1(kIconPath))));
    for (const int size : {48, 64, 128, 256})
        icon.addPixmap(
            QPixmap::fromImage(ReadPng(QStringLiteral(":/veldran/icon-%1.png").arg(size))));
    return icon;
}

QImage bannerImage()
{
    return ReadPng(QString::fromLatin1(kBannerPath));
}

} // namespace veldran
