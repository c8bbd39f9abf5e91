#include "ui/HardwareGraph.h"

#include "ui/FrameShadow.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// The glow's spread in device-independent pixels: the layout's softness of 0.08 on a graph this size.
constexpr qreal GlowRadius = 4;

// Draws an image at the top left in bands of at most BandRows device rows: Qt hands a blend of more rows to
// its thread pool, and for an image this small waking the pool costs more than the blend itself.
constexpr int BandRows = 60;
void DrawInBands(QPainter& Painter, const QImage& Image) {
    const qreal Scale = Image.devicePixelRatio();
    for (int Top = 0; Top < Image.height(); Top += BandRows)
        Painter.drawImage(QPointF(0, Top / Scale), Image,
                          QRectF(0, Top, Image.width(), std::min(BandRows, Image.height() - Top)));
}

void FillAndStroke(QPainter& Painter, const QPainterPath& Path, QColor Fill, QColor Stroke) {
    Painter.setRenderHint(QPainter::Antialiasing);
    if (Fill.alpha() > 0)
        Painter.fillPath(Path, Fill);
    Painter.strokePath(Path, QPen(Stroke, 1));
}

// One layer of the graph with its glow: the outline filled and stroked, and behind it the layer's own shape
// blurred and coloured. The glow is soft, so it is made at the layout's own resolution whatever the display
// scale and stretched smoothly: on a dense screen that saves three quarters of the blur's work. The sharp
// layer goes straight onto the widget: an image of it would cost a clear and a blend of every pixel.
void DrawGlowingPath(QPainter& Painter, const QPainterPath& Path, QSize Size, qreal Scale, QColor Fill, QColor Stroke,
                     QColor Glow) {
    QImage Halo(Size, QImage::Format_ARGB32_Premultiplied);
    Halo.fill(Qt::transparent);
    {
        QPainter HaloPainter(&Halo);
        FillAndStroke(HaloPainter, Path, Fill, Stroke);
    }
    BlurShadow(Halo, int(std::lround(GlowRadius)));
    // The glow colour at the blurred coverage, strengthened as if laid twice over itself (a blurred one-pixel
    // line alone is too faint to read as a glow): 1 - (1 - a)^2. One pass here instead of a second blend,
    // each coverage's pixel looked up.
    std::array<QRgb, 256> GlowPixels;
    for (int Coverage = 0; Coverage < 256; ++Coverage) {
        const int Twice = 2 * Coverage - Coverage * Coverage / 255;
        GlowPixels[Coverage] =
            Twice == 0 ? 0 : qPremultiply(qRgba(Glow.red(), Glow.green(), Glow.blue(), Glow.alpha() * Twice / 255));
    }
    const int Width = Halo.width();
    for (int Y = 0; Y < Halo.height(); ++Y) {
        QRgb* Row = reinterpret_cast<QRgb*>(Halo.scanLine(Y));
        for (int X = 0; X < Width; ++X)
            Row[X] = GlowPixels[qAlpha(Row[X])];
    }
    if (Scale != 1) {
        Painter.save();
        Painter.setRenderHint(QPainter::SmoothPixmapTransform);
        Painter.drawImage(QRectF(QPointF(0, 0), QSizeF(Size)), Halo);
        Painter.restore();
    } else {
        DrawInBands(Painter, Halo);
    }
    Painter.save();
    FillAndStroke(Painter, Path, Fill, Stroke);
    Painter.restore();
}

} // namespace

QPainterPath LoadPath(const TStackCapacitor<float>& History, QSizeF Size) {
    QPainterPath Path;
    const int Count = History.Count();
    const double Width = Size.width();
    const double Height = Size.height();
    const float Step = Count > 1 ? float(Width / (Count - 1)) : 0.0f;
    auto Y = [Height](float Load) { return Height * (100 - Load) / 100; };
    Path.moveTo(-1, Height);
    for (int Index = 0; Index < Count; ++Index)
        Path.lineTo(Index * Step, Y(History[Index]));
    if (Count > 0) {
        Path.lineTo((Count - 1) * Step, Height);
        Path.lineTo(0, Height);
        Path.lineTo(0, Y(History[0]));
    }
    Path.closeSubpath();
    return Path;
}

THardwareGraph::THardwareGraph(const TStackCapacitor<float>& CPUStack, const TStackCapacitor<float>& RAMStack, QWidget* Parent)
    : QWidget(Parent), FCPUStack(CPUStack), FRAMStack(RAMStack) {
    setObjectName(QStringLiteral("PlotGrid"));
    setAttribute(Qt::WA_NoSystemBackground);
    resize(GraphWidth, GraphHeight);
}

void THardwareGraph::paintEvent(QPaintEvent*) {
    // The grid never changes: drawn once per size and scale, then only copied (the graph repaints every tick).
    const qreal Scale = devicePixelRatioF();
    if (FGrid.isNull() || FGrid.devicePixelRatio() != Scale || FGrid.deviceIndependentSize() != QSizeF(size())) {
        FGrid = QPixmap((QSizeF(size()) * Scale).toSize());
        FGrid.setDevicePixelRatio(Scale);
        FGrid.fill(Qt::transparent);
        QPainter GridPainter(&FGrid);
        DrawGrid(GridPainter);
    }
    QPainter Painter(this);
    Painter.drawPixmap(0, 0, FGrid);

    // The memory line behind, the processor area in front.
    DrawGlowingPath(Painter, LoadPath(FRAMStack, size()), size(), Scale, Qt::transparent, RAMStroke, RAMGlow);
    DrawGlowingPath(Painter, LoadPath(FCPUStack, size()), size(), Scale, CPUFill, CPUStroke, CPUGlow);
}

void THardwareGraph::DrawGrid(QPainter& Painter) const {
    // The grid runs out from the middle, so it sits symmetrically in the graph whatever its size. Hairlines:
    // one device pixel at any display scale, so a denser screen shows a finer grid, not a heavier one.
    Painter.setPen(QPen(GridColor, 0));
    const double MiddleX = width() / 2.0;
    const double MiddleY = height() / 2.0;
    for (double Offset = 0; Offset <= MiddleX; Offset += GridSpacing) {
        Painter.drawLine(QPointF(std::floor(MiddleX + Offset) + 0.5, 0), QPointF(std::floor(MiddleX + Offset) + 0.5, height()));
        if (Offset > 0)
            Painter.drawLine(QPointF(std::floor(MiddleX - Offset) + 0.5, 0),
                             QPointF(std::floor(MiddleX - Offset) + 0.5, height()));
    }
    for (double Offset = 0; Offset <= MiddleY; Offset += GridSpacing) {
        Painter.drawLine(QPointF(0, std::floor(MiddleY + Offset) + 0.5), QPointF(width(), std::floor(MiddleY + Offset) + 0.5));
        if (Offset > 0)
            Painter.drawLine(QPointF(0, std::floor(MiddleY - Offset) + 0.5),
                             QPointF(width(), std::floor(MiddleY - Offset) + 0.5));
    }
}
