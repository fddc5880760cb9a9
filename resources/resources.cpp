#include "resources.h"

namespace veldran {

QIcon windowIcon()
{
    QIcon icon(QString::fromLatin1(kIconPath));
    for (const int size : {48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/veldran/icon-%1.png").arg(size), QSize(size, size));
    return icon;
}

QImage bannerImage()
{
    return QImage(QString::fromLatin1(kBannerPath));
}

} // namespace veldran
