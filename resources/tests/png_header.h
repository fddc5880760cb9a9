#pragma once

#include <QString>

#include <optional>

namespace veldran::test {

// What a PNG file says about itself in its IHDR chunk; QImage hides this once
// it has converted the pixels to one of its own formats.
struct PngHeader {
    quint32 width = 0;
    quint32 height = 0;
    int bitDepth = 0;
    int colourType = 0; // 2 = RGB, 3 = palette, 6 = RGBA
};

// Reads the header of the PNG at path (a file or a ":/" resource); nothing if
// the file is missing or is no PNG.
std::optional<PngHeader> readPngHeader(const QString& path);

} // namespace veldran::test
