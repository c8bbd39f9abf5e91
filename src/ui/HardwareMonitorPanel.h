// The hardware monitor of the settings page as one piece: "CPU: 37% (3.5 ГГц)" and "Свободно RAM: 12.7 Гб"
// above the load graph. The window places it on the page and calls HardwareMonitoringTimer from its 140 ms
// timer; the panel owns the monitor that reads the machine.
#pragma once
#include "ui/HardwareMonitor.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <cstdint>

class QGraphicsDropShadowEffect;
class QPropertyAnimation;
class THardwareGraph;

// Texts of the monitor's labels; numbers have one decimal and a point.
QString LoadText(std::int32_t Load);      // "37%"
QString FrequencyText(std::uint32_t MHz); // MHz / 1024 in ГГц: 3584 -> "3.5 ГГц"
QString FreeMemoryText(float MB);         // above 1024 MB in Гб: 1024 -> "1024.0 Мб", 1025 -> "1.0 Гб"

// The colour of a label by a load in percent: 0 to 55 white, 56 to 75 amber, 76 to 100 red; any other value
// keeps Current.
QRgb LoadColor(std::int64_t Load, QRgb Current);
inline constexpr QRgb LoadWhite = 0xFFFFFFFF;
inline constexpr QRgb LoadAmber = 0xFFDFA402;
inline constexpr QRgb LoadRed = 0xFFFF0000;

// A one-line text in its own colour (the window's style sheet does not recolour it), with an optional glow
// around the letters. FontColor and GlowOpacity can be animated.
class TGlowLabel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor FontColor READ FontColor WRITE SetFontColor)
    Q_PROPERTY(qreal GlowOpacity READ GlowOpacity WRITE SetGlowOpacity)
public:
    TGlowLabel(const QString& Text, QColor Color, Qt::Alignment Alignment, QWidget* Parent);

    QString Text() const { return FText; }
    void SetText(const QString& Text);
    QColor FontColor() const { return FFontColor; }
    void SetFontColor(QColor Color);

    // The glow exists from the first call of SetGlowColor on. Softness: the blur as a share of the font size.
    void SetGlowColor(QColor Color, qreal Softness);
    QColor GlowColor() const { return FGlowColor; }
    qreal GlowOpacity() const { return FGlowOpacity; }
    void SetGlowOpacity(qreal Opacity);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    void ApplyGlow();

    QString FText;
    QColor FFontColor;
    Qt::Alignment FAlignment;
    QColor FGlowColor;
    qreal FGlowOpacity = 1;
    QGraphicsDropShadowEffect* FGlow = nullptr; // owned by the widget once set
};

class THardwareMonitorPanel : public QWidget {
    Q_OBJECT
public:
    explicit THardwareMonitorPanel(QWidget* Parent = nullptr, THardwareSources Sources = {});

    static constexpr int PanelWidth = 370;
    static constexpr int PanelHeight = 135;
    static constexpr QRgb FrequencyStartColor = 0xFF01FE0A;
    static constexpr QRgb FrequencyRiseColor = 0xFF12FF00;
    static constexpr QRgb FrequencyFallColor = 0xFFFF0000;
    static constexpr int FrequencyColorMs = 600;
    static constexpr int FrequencyGlowMs = 400;

    // One tick of the window's timer: a measurement every eleventh tick, the graph advances every tick.
    void HardwareMonitoringTimer();

    const THardwareMonitor& Monitor() const { return FMonitor; }
    TGlowLabel* CPULoadingLabel() const { return FCPULoadingLabel; }
    TGlowLabel* CPUFrequencyLabel() const { return FCPUFrequencyLabel; }
    TGlowLabel* FreeRAMLabel() const { return FFreeRAMLabel; }
    THardwareGraph* PlotGrid() const { return FPlotGrid; }

    QSize sizeHint() const override { return {PanelWidth, PanelHeight}; }

private:
    void ShowReading(const THardwareReading& Reading);

    THardwareMonitor FMonitor;
    // Owned through QObject parenthood.
    TGlowLabel* FCPULoadingLabel = nullptr;
    TGlowLabel* FCPUFrequencyLabel = nullptr;
    TGlowLabel* FFreeRAMLabel = nullptr;
    THardwareGraph* FPlotGrid = nullptr;
    QPropertyAnimation* FCPUFrequencyColorAnimation = nullptr;
    QPropertyAnimation* FCPUFrequencyGlowAnimation = nullptr;
};
