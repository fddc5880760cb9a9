/*
 * Takes width, height, bit depth and colour type straight from the first 26 bytes of a PNG. They
 * sit at fixed offsets because IHDR must come first after the signature, so tests can see how a
 * picture is stored.
 */
#include "png_header.h"

#include <QFile>

namespace veldran::test {

namespace {

quint32 bigEndian32(const QByteArray& bytes, int at)
{
    quint32 value = 0;
    // Most significant byte first: bytes 00 00 01 00 give 256.
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<quint8>(bytes[at + i]);
    return value;
}

} // namespace

std::optional<PngHeader> readPngHeader(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Signature (8), IHDR length (4) and type (4), then width, height, depth, colour type.
    const QByteArray head = file.read(26);
    if (head.size() < 26 || !head.startsWith("\x89PNG\r\n\x1a\n") || head.mid(12, 4) != "IHDR")
        return std::nullopt;
    PngHeader header;
    header.width = bigEndian32(head, 16);
    header.height = bigEndian32(head, 20);
    header.bitDepth = static_cast<quint8>(head[24]);
    header.colourType = static_cast<quint8>(head[25]);
    return header;
}

} // namespace veldran::test
