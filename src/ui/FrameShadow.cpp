/*
 * Paints the window's shadow and background into one pixmap and can cut the same rounded outline
 * as a mask. The shadow starts as a dark rounded rectangle whose alpha goes through alternating
 * horizontal and vertical box passes. The blur turns every colour black, so it has to run before
 * the background is painted; that also keeps the background's edge sharp.
 */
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

// Box passes from Source into Target, Average[Sum] being Sum / (2 * Radius + 1): a table, as a division per
// value was most of the blur's time (the hardware graph blurs its glow with every tick). Past the edges the
// edge value repeats.
using TAverage = std::vector<std::uint8_t>;

// Slides a window of 2 * Radius + 1 values along each row, adding the value that enters and
// subtracting the one that leaves, so the cost per pixel does not grow with the radius. Source and
// Target must be different buffers, since values behind X are still read after Out[X] is written.
void BoxRows(const std::uint8_t* Source, std::uint8_t* Target, int Width, int Height, int Radius, const TAverage& Average) {
    for (int Y = 0; Y < Height; ++Y) {
        const std::uint8_t* In = Source + static_cast<std::size_t>(Y) * Width;
        std::uint8_t* Out = Target + static_cast<std::size_t>(Y) * Width;
        int Sum = 0;
        // The first sum is the window around x = -1, which the loop below moves onto pixel 0
        // before writing. With Radius 2 it covers x = -3 to 1, clamped to 0, 0, 0, 0, 1.
        for (int X = -Radius - 1; X < Radius; ++X)
            Sum += In[std::clamp(X, 0, Width - 1)];
        for (int X = 0; X < Width; ++X) {
            Sum += In[std::min(X + Radius, Width - 1)] - In[std::max(X - Radius - 1, 0)];
            Out[X] = Average[Sum];
        }
    }
}

// The vertical pass runs along rows with one running sum per column, so it reads memory in order.
void BoxColumns(const std::uint8_t* Source, std::uint8_t* Target, int Width, int Height, int Radius, const TAverage& Average,
                std::vector<int>& Sums) {
    // Clears what the previous round left in the sums.
    Sums.assign(Width, 0);
    auto Row = [&](int Y) { return Source + static_cast<std::size_t>(std::clamp(Y, 0, Height - 1)) * Width; };
    for (int Y = -Radius - 1; Y < Radius; ++Y) {
        const std::uint8_t* In = Row(Y);
        for (int X = 0; X < Width; ++X)
            Sums[X] += In[X];
    }
    for (int Y = 0; Y < Height; ++Y) {
        const std::uint8_t* Enter = Row(Y + Radius);
        const std::uint8_t* Leave = Row(Y - Radius - 1);
        std::uint8_t* Out = Target + static_cast<std::size_t>(Y) * Width;
        for (int X = 0; X < Width; ++X) {
            Sums[X] += Enter[X] - Leave[X];
            Out[X] = Average[Sums[X]];
        }
    }
}

} // namespace

// The rows are accessed as QRgb, so the image needs 32 bits per pixel. A radius below 1 leaves it
// untouched, colours included.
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
    // Each pass takes half the radius: 12 gives 6 and a window of 13 values. Radius 1 would halve
    // to 0 and blur nothing, hence the minimum.
    const int PassRadius = std::max(1, Radius / 2);
    const int Window = 2 * PassRadius + 1;
    // The largest sum is a window full of 255, so the table needs one entry more than 255 *
    // Window: for 13 values the indices run from 0 to 3315.
    TAverage Average(static_cast<std::size_t>(255 * Window + 1));
    for (int Sum = 0; Sum <= 255 * Window; ++Sum)
        Average[Sum] = static_cast<std::uint8_t>(Sum / Window);
    std::vector<std::uint8_t> Scratch(Alpha.size());
    std::vector<int> Sums;
    for (int Pass = 0; Pass < 3; ++Pass) {
        // Rows go from Alpha to Scratch and columns back, so each round ends with its result in
        // Alpha.
        BoxRows(Alpha.data(), Scratch.data(), Width, Height, PassRadius, Average);
        BoxColumns(Scratch.data(), Alpha.data(), Width, Height, PassRadius, Average, Sums);
    }
    for (int Y = 0; Y < Height; ++Y) {
        // Black stays 0 when premultiplied, so alpha alone makes a valid premultiplied pixel.
        QRgb* Row = reinterpret_cast<QRgb*>(Image.scanLine(Y));
        for (int X = 0; X < Width; ++X)
            Row[X] = qRgba(0, 0, 0, Alpha[static_cast<std::size_t>(Y) * Width + X]);
    }
}

QPixmap DrawWindowFrame(QSize Size, QRect Content, qreal Scale) {
    QImage Image((QSizeF(Size) * Scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    Image.fill(Qt::transparent);
    {
        // The scope ends this painter before the blur changes the pixels directly and before a
        // second painter opens on the same image.
        QPainter Painter(&Image);
        Painter.setRenderHint(QPainter::Antialiasing);
        Painter.scale(Scale, Scale);
        Painter.setPen(Qt::NoPen);
        Painter.setBrush(QColor(0, 0, 0, ShadowAlpha));
        Painter.drawRoundedRect(QRectF(Content).translated(0, ShadowOffsetY), CornerRadius, CornerRadius);
    }
    // The blur counts device pixels: at scale 1.5 the radius is 18.
    BlurShadow(Image, static_cast<int>(std::lround(ShadowBlur * Scale)));
    // Set only now, because the first painter scales by itself and would otherwise scale twice.
    // The painter below gets its scale from this ratio.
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
    // The half-unit inset keeps the one-unit border wholly inside Content.
    Painter.drawRoundedRect(QRectF(Content).adjusted(0.5, 0.5, -0.5, -0.5), CornerRadius, CornerRadius);
    Painter.end();
    return QPixmap::fromImage(Image);
}

QRegion WindowContentMask(QSize Size, QRect Content) {
    QBitmap Mask(Size);
    Mask.fill(Qt::color0);
    // Drawn without antialiasing, as a bitmap pixel is either in the region or out of it.
    QPainter Painter(&Mask);
    Painter.setPen(Qt::NoPen);
    Painter.setBrush(Qt::color1);
    Painter.drawRoundedRect(QRectF(Content), CornerRadius, CornerRadius);
    Painter.end();
    return QRegion(Mask);
}
