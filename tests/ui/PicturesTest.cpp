// The window's pictures come as PNG renditions made at build time: the one chosen must cover the pixels it
// is drawn into (a smaller one would be blurred up), the largest serves beyond that, a name is not taken
// for the start of another's, and drawn at a scale that has its rendition the picture is that rendition,
// pixel for pixel.
#include "ui/Pictures.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

TEST(Pictures, TheRenditionCoversTheTargetsPixels) {
    struct TCase {
        const char* Name;
        QSizeF Pixels;
        int ExpectedWidth; // 0: no picture
    };
    const TCase Cases[] = {
        {"close", QSizeF(20, 20), 20},                                 // 100 %: the picture's own size
        {"close", QSizeF(25, 25), 25},                                 // 125 %
        {"close", QSizeF(31, 31), 35},                                 // between 150 % and 175 %: the larger one
        {"close", QSizeF(40, 40), 40},                                 // 200 %
        {"close", QSizeF(100, 100), 60},                               // beyond 300 %: the largest there is
        {"logo", QSizeF(144, 144), 144},                               // the 96-pixel mark drawn at 72 pixels and 200 %
        {"header", QSizeF(540, 42), 540},                              // wide: both directions count
        {"header", QSizeF(540, 43), 675}, {"clos", QSizeF(20, 20), 0}, // not the start of "close"
        {"", QSizeF(20, 20), 0},
    };
    for (const TCase& Case : Cases) {
        const QPixmap Rendition = PictureRendition(QString::fromLatin1(Case.Name), Case.Pixels);
        EXPECT_EQ(Rendition.width(), Case.ExpectedWidth) << Case.Name << " at " << Case.Pixels.width();
        if (!Rendition.isNull()) {
            EXPECT_DOUBLE_EQ(Rendition.width() / Rendition.devicePixelRatio(),
                             PictureSize(QString::fromLatin1(Case.Name)).width())
                << Case.Name;
        }
    }
    EXPECT_EQ(PictureSize(QStringLiteral("close")), QSizeF(20, 20));
    EXPECT_TRUE(PictureSize(QStringLiteral("clos")).isEmpty());
    EXPECT_TRUE(PictureIcon(QStringLiteral("clos")).isNull());
    EXPECT_EQ(PictureIcon(QStringLiteral("user")).availableSizes().size(), 7);
}

TEST(Pictures, DrawnAtARenditionsScaleThePictureIsThatRendition) {
    for (const double Scale : {1.0, 1.5, 2.0}) {
        QImage Canvas(QSize(20, 20) * Scale, QImage::Format_ARGB32_Premultiplied);
        Canvas.setDevicePixelRatio(Scale);
        Canvas.fill(Qt::transparent);
        {
            QPainter Painter(&Canvas);
            DrawPicture(Painter, QStringLiteral("close"), QRectF(0, 0, 20, 20));
        }
        QImage Expected = PictureRendition(QStringLiteral("close"), QSizeF(20, 20) * Scale)
                              .toImage()
                              .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        Canvas.setDevicePixelRatio(1);
        Expected.setDevicePixelRatio(1);
        EXPECT_EQ(Canvas, Expected) << "at " << Scale;
    }
}

} // namespace
