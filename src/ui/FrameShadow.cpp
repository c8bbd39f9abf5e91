#include "ui/FrameShadow.h"

#include <QBitmap>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr qreal CornerRadius = 10;
constexpr int ShadowBlur = 12;   // device-independent pixels
constexpr int ShadowOffsetY = 4; // the light comes from above
constexpr int ShadowAlpha = 200;

// One box pass along a line of Count values Step apart. Average[Sum] is Sum / (2 * Radius + 1): a table, as
// a division per value was most of the blur's time (the hardware graph blurs its glow with every tick).
void BoxLine(std::uint8_t* Line, int Count, int Step, int Radius, std::vector<int>& Buffer,
             const std::vector<std::uint8_t>& Average) {
    Buffer.resize(Count);
    for (int Index = 0; Index < Count; ++Index)
        Buffer[Index] = Line[Index * Step];
    int Sum = 0;
    for (int Index = -Radius - 1; Index < Radius; ++Index)
        Sum += Buffer[std::clamp(Index, 0, Count - 1)];
    for (int Index = 0; Index < Count; ++Index) {
        Sum += Buffer[std::min(Index + Radius, Count - 1)] - Buffer[std::max(Index - Radius - 1, 0)];
        Line[Index * Step] = Average[Sum];
    }
}

} // namespace

void BlurShadow(QImage& Image, int Radius) {
    if (Radius < 1)
        return;
    const int Width = Image.width();
    const int Height = Image.height();
    // Alpha of a premultiplied little-endian ARGB32 pixel is its fourth byte.
    std::vector<std::uint8_t> Alpha(static_cast<std::size_t>(Width) * Height);
    for (int Y = 0; Y < Height; ++Y) {
        const QRgb* Row = reinterpret_cast<const QRgb*>(Image.constScanLine(Y));
        for (int X = 0; X < Width; ++X)
            Alpha[static_cast<std::size_t>(Y) * Width + X] = static_cast<std::uint8_t>(qAlpha(Row[X]));
    }
    std::vector<int> Buffer;
    const int PassRadius = std::max(1, Radius / 2);
    const int Window = 2 * PassRadius + 1;
    std::vector<std::uint8_t> Average(static_cast<std::size_t>(255 * Window + 1));
    for (int Sum = 0; Sum <= 255 * Window; ++Sum)
        Average[Sum] = static_cast<std::uint8_t>(Sum / Window);
    for (int Pass = 0; Pass < 3; ++Pass) {
        for (int Y = 0; Y < Height; ++Y)
            BoxLine(Alpha.data() + static_cast<std::size_t>(Y) * Width, Width, 1, PassRadius, Buffer, Average);
        for (int X = 0; X < Width; ++X)
            BoxLine(Alpha.data() + X, Height, Width, PassRadius, Buffer, Average);
    }
    for (int Y = 0; Y < Height; ++Y) {
        QRgb* Row = reinterpret_cast<QRgb*>(Image.scanLine(Y));
        for (int X = 0; X < Width; ++X)
            Row[X] = qRgba(0, 0, 0, Alpha[static_cast<std::size_t>(Y) * Width + X]);
    }
}

QPixmap DrawWindowFrame(QSize Size, QRect Content, qreal Scale) {
    QImage Image((QSizeF(Size) * Scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    Image.fill(Qt::transparent);
    {
        QPainter Painter(&Image);
        Painter.setRenderHint(QPainter::Antialiasing);
        Painter.scale(Scale, Scale);
        Painter.setPen(Qt::NoPen);
        Painter.setBrush(QColor(0, 0, 0, ShadowAlpha));
        Painter.drawRoundedRect(QRectF(Content).translated(0, ShadowOffsetY), CornerRadius, CornerRadius);
    }
    BlurShadow(Image, static_cast<int>(std::lround(ShadowBlur * Scale)));
    Image.setDevicePixelRatio(Scale);

    QPainter Painter(&Image);
    Painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath Outline;
    Outline.addRoundedRect(QRectF(Content), CornerRadius, CornerRadius);
    // A deep blue-grey from top to bottom, with a faint teal light behind the header.
    QLinearGradient Fill(Content.topLeft(), Content.bottomLeft());
    Fill.setColorAt(0, QColor(0x20, 0x27, 0x35));
    Fill.setColorAt(1, QColor(0x11, 0x15, 0x1d));
    Painter.fillPath(Outline, Fill);
    QRadialGradient Light(QPointF(Content.center().x(), Content.top()), Content.width() * 0.6);
    Light.setColorAt(0, QColor(0x3c, 0xc2, 0xb2, 34));
    Light.setColorAt(1, QColor(0x3c, 0xc2, 0xb2, 0));
    Painter.fillPath(Outline, Light);
    Painter.setPen(QPen(QColor(0x33, 0x3c, 0x50), 1));
    Painter.setBrush(Qt::NoBrush);
    Painter.drawRoundedRect(QRectF(Content).adjusted(0.5, 0.5, -0.5, -0.5), CornerRadius, CornerRadius);
    Painter.end();
    return QPixmap::fromImage(Image);
}

QRegion WindowContentMask(QSize Size, QRect Content) {
    QBitmap Mask(Size);
    Mask.fill(Qt::color0);
    QPainter Painter(&Mask);
    Painter.setPen(Qt::NoPen);
    Painter.setBrush(Qt::color1);
    Painter.drawRoundedRect(QRectF(Content), CornerRadius, CornerRadius);
    Painter.end();
    return QRegion(Mask);
}
