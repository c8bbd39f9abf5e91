// The graph of the settings page: a grid, the memory load as a glowing green line and over it the processor
// load as a glowing blue line with a translucent fill, the newest value at the right edge. Both outlines are
// built anew from the two histories on every paint; the history scrolls left by one point per tick.
#pragma once
#include "ui/StackCapacitor.h"

#include <QColor>
#include <QPainterPath>
#include <QPixmap>
#include <QWidget>

// The outline of one history in a Size area: from just left of the bottom-left corner through one point per
// entry (entry i at x = i * width / (count - 1), load v at y = height * (100 - v) / 100), down the right edge,
// along the bottom and up the left edge to the first entry, closed.
QPainterPath LoadPath(const TStackCapacitor<float>& History, QSizeF Size);

class THardwareGraph : public QWidget {
    Q_OBJECT
public:
    // The histories belong to the monitor, which outlives the graph.
    THardwareGraph(const TStackCapacitor<float>& CPUStack, const TStackCapacitor<float>& RAMStack, QWidget* Parent);

    static constexpr int GraphWidth = 370;
    static constexpr int GraphHeight = 105;
    static constexpr int GridSpacing = 8;
    static inline const QColor GridColor = QColor::fromRgba(0x64FFFFFF);
    static inline const QColor CPUFill = QColor::fromRgba(0x3F15B6FF);
    static inline const QColor CPUStroke = QColor::fromRgba(0xFF09D5FF);
    static inline const QColor CPUGlow = QColor::fromRgba(0xFE1AC1FF);
    static inline const QColor RAMStroke = QColor::fromRgba(0xFF21F000);
    static inline const QColor RAMGlow = QColor::fromRgba(0xFF00FF09);

    QSize sizeHint() const override { return {GraphWidth, GraphHeight}; }

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    void DrawGrid(QPainter& Painter) const;

    const TStackCapacitor<float>& FCPUStack; // owned by the monitor
    const TStackCapacitor<float>& FRAMStack;
    QPixmap FGrid; // the grid, drawn once per size and scale
};
