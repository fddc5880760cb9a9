/*
 * Google Test checks of the bundled pictures and build constants. QImage checks the decoded sizes,
 * colours and alpha of the icons and banner, and readPngHeader checks how each is stored.
 * windowIcon is compared pixel for pixel with the pictures it is made from. The desktop entry and
 * the Windows ICO file are read from disk. main creates the Qt application that the icon tests
 * need before handing over to Google Test.
 */
#include "png_header.h"
#include "resources.h"
#include "veldran_version.h"

#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QSet>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using veldran::test::readPngHeader;

// Counts distinct ARGB values over all pixels; converting first makes palette, RGB and alpha
// images comparable, so a black-and-white picture gives 2.
int distinctColours(const QImage& image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QSet<QRgb> colours;
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            colours.insert(argb.pixel(x, y));
    return int(colours.size());
}

// Checks the macros generated for the build; the homepage only has to be an https address.
TEST(Version, ComesFromTheProjectVersionAsWritten)
{
    EXPECT_STREQ(VELDRAN_VERSION, "1.00");
    EXPECT_EQ(VELDRAN_VERSION_MAJOR, 1);
    EXPECT_EQ(VELDRAN_VERSION_MINOR, 0);
    EXPECT_STREQ(VELDRAN_INTERNAL_NAME, "VELDRAN Windows Shell Dozizo");
    EXPECT_STREQ(VELDRAN_PRODUCT_NAME, "VELDRAN Windows Shell");
    EXPECT_EQ(std::strncmp(VELDRAN_HOMEPAGE, "https://", 8), 0);
}

TEST(Version, DesktopEntryIsNamedAfterTheApplicationId)
{
    const QString desktopFile = QStringLiteral(VELDRAN_DESKTOP_FILE);
    // The file must be named after the app id and must name that same id as its icon; the newlines
    // around the Icon line stop a longer key or value from matching.
    EXPECT_TRUE(desktopFile.endsWith(QStringLiteral("/" VELDRAN_APP_ID ".desktop")));
    QFile file(desktopFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("\nIcon=" VELDRAN_APP_ID "\n"));
}

TEST(Icon, Is32By32InAtMost256Colours)
{
    // Loaded straight from the resource, not through windowIcon, so this checks the stored file
    // itself.
    const QImage icon(QString::fromLatin1(veldran::kIconPath));
    ASSERT_FALSE(icon.isNull()) << "resource missing: " << veldran::kIconPath;
    EXPECT_EQ(icon.size(), QSize(32, 32));
    EXPECT_LE(distinctColours(icon), 256);
    // Stored with a palette, so it stays a 256-colour image for any reader.
    const auto header = readPngHeader(QString::fromLatin1(veldran::kIconPath));
    ASSERT_TRUE(header);
    // Colour type 3 is a palette indexed with at most 8 bits, so at most 256 entries whatever a
    // reader does with them.
    EXPECT_EQ(header->colourType, 3);
    EXPECT_LE(header->bitDepth, 8);
}

TEST(Icon, WindowIconShowsThe256ColourPictureAt32Pixels)
{
    const QIcon icon = veldran::windowIcon();
    ASSERT_FALSE(icon.isNull());
    EXPECT_TRUE(icon.availableSizes().contains(QSize(32, 32)));
    // Both sides are converted to one format, because QImage equality also compares formats.
    const QImage at32 =
        icon.pixmap(QSize(32, 32)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage original = QImage(QString::fromLatin1(veldran::kIconPath))
                                .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(at32, original);
}

// The window icon is put together from the decoded pictures, and a picture
// that failed to decode would quietly be left out of it.
TEST(Icon, WindowIconHoldsEveryPictureAsDrawn)
{
    const QIcon icon = veldran::windowIcon();
    // Compared as a whole list, so a picture that failed to decode shortens it and fails here.
    EXPECT_EQ(icon.availableSizes(),
              QList<QSize>({{32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}}));
    for (const int size : {48, 64, 128, 256}) {
        const QImage drawn = QImage(QStringLiteral(":/veldran/icon-%1.png").arg(size))
                                 .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QImage shown = icon.pixmap(QSize(size, size))
                                 .toImage()
                                 .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(shown, drawn) << size << " px";
    }
}

// Parameterised over the larger icon sizes given in INSTANTIATE_TEST_SUITE_P.
class LargeIcon : public testing::TestWithParam<int> {};

TEST_P(LargeIcon, HasItsNominalSizeAndTransparentCorners)
{
    const int size = GetParam();
    const QImage icon(QStringLiteral(":/veldran/icon-%1.png").arg(size));
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.size(), QSize(size, size));
    EXPECT_TRUE(icon.hasAlphaChannel());
    // The top-left pixel must be fully transparent and the centre fully opaque; for size 48 the
    // centre is pixel (24, 24).
    EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(icon.pixel(size / 2, size / 2)), 255);
}

INSTANTIATE_TEST_SUITE_P(Desktop, LargeIcon, testing::Values(48, 64, 128, 256));

TEST(Banner, Is100By17InOpaque24BitColour)
{
    const QImage banner = veldran::bannerImage();
    ASSERT_FALSE(banner.isNull()) << "resource missing: " << veldran::kBannerPath;
    EXPECT_EQ(banner.size(), QSize(100, 17));
    // Colour type 2 at depth 8 is RGB without alpha at 8 bits a channel, the 24-bit form the
    // header promises.
    EXPECT_FALSE(banner.hasAlphaChannel());
    const auto header = readPngHeader(QString::fromLatin1(veldran::kBannerPath));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->colourType, 2);
    EXPECT_EQ(header->bitDepth, 8);
    // Not a blank strip: the lettering stands out from the background.
    EXPECT_GT(distinctColours(banner), 8);
}

TEST(WindowsIcon, HoldsTheSizesWindowsAsksFor)
{
    // Without an ICO plugin the test is skipped rather than failed.
    QImageReader reader(QStringLiteral(VELDRAN_ICO_FILE));
    if (!QImageReader::supportedImageFormats().contains("ico"))
        GTEST_SKIP() << "Qt has no ICO reader here";
    ASSERT_TRUE(reader.canRead()) << reader.errorString().toStdString();
    QSet<int> sizes;
    // Every entry must decode and be square; its width goes into a set, so repeated sizes count
    // once.
    for (int i = 0; i < reader.imageCount(); ++i) {
        ASSERT_TRUE(reader.jumpToImage(i));
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << "entry " << i << ": " << reader.errorString().toStdString();
        EXPECT_EQ(image.width(), image.height());
        sizes.insert(image.width());
    }
    // Exactly these four sizes, no more and no fewer.
    EXPECT_EQ(sizes, QSet<int>({16, 32, 48, 256}));
}

} // namespace

int main(int argc, char** argv)
{
    // QIcon needs a GUI application; these tests never show a window.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's application object comes first and takes the options it knows out of argc and argv;
    // Google Test then parses the rest.
    QGuiApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
