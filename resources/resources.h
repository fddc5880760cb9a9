#pragma once

#include <QIcon>
#include <QImage>

namespace veldran {

// Paths in the Qt resource system. The resource data is linked into every
// program that links veldran::resources and registers itself at start-up, so
// these paths work without an explicit initialisation call.
inline constexpr char kIconPath[] = ":/veldran/icon.png";     // 32 x 32, 256 colours
inline constexpr char kBannerPath[] = ":/veldran/banner.png"; // 100 x 17, 24-bit

// The icon of both windows: the 32 x 32, 256-colour picture, with the larger
// drawings of the same icon for places that show it bigger (task switchers).
QIcon windowIcon();

// The banner picture shown at its natural size in the main window.
QImage bannerImage();

} // namespace veldran
