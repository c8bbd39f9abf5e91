/*
 * Lays out the labels and the graph and turns each measurement into texts, colours and a flash of
 * the frequency label. A timer tick goes to the monitor first; if it measured, the labels take the
 * new reading. The graph reads the monitor's histories itself and only needs a repaint. The two
 * animations write the frequency label's FontColor and GlowOpacity properties, whose setters
 * repaint the text or update the glow effect.
 */
#include "ui/HardwareMonitorPanel.h"

#include "ui/ApplicationFonts.h"
#include "ui/HardwareGraph.h"

#include <QFontMetrics>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPropertyAnimation>

#include <utility>

namespace {

constexpr double LabelFontSize = 14;
constexpr int RowHeight = 22;
constexpr int RowGap = 8;
constexpr qreal FrequencyGlowSoftness = 0.3;

QString OneDecimal(double Value) {
    return QString::number(Value, 'f', 1);
}

} // namespace

QString LoadText(std::int32_t Load) {
    return QString::number(Load) + QLatin1Char('%');
}

QString FrequencyText(std::uint32_t MHz) {
    return OneDecimal(float(MHz) / 1024.0f) + QStringLiteral(" ГГц");
}

QString FreeMemoryText(float MB) {
    if (MB > 1024)
        return OneDecimal(MB / 1024) + QStringLiteral(" Гб");
    return OneDecimal(MB) + QStringLiteral(" Мб");
}

QRgb LoadColor(std::int64_t Load, QRgb Current) {
    if (Load < 0 || Load > 100)
        return Current;
    // The limits are tested upwards, so each test needs only its upper end: 56 fails here and
    // turns amber below.
    if (Load <= 55)
        return LoadWhite;
    if (Load <= 75)
        return LoadAmber;
    return LoadRed;
}

// ---- TGlowLabel ---------------------------------------------------------------------------------------------

TGlowLabel::TGlowLabel(const QString& Text, QColor Color, Qt::Alignment Alignment, QWidget* Parent)
    : QWidget(Parent), FText(Text), FFontColor(Color), FAlignment(Alignment) {
    // The blur radius in SetGlowColor and the size in sizeHint are both worked out from this font.
    setFont(UIFont(CalibriLightFamily, LabelFontSize));
    setAttribute(Qt::WA_NoSystemBackground);
}

void TGlowLabel::SetText(const QString& Text) {
    if (Text == FText)
        return;
    FText = Text;
    update();
}

void TGlowLabel::SetFontColor(QColor Color) {
    FFontColor = Color;
    update();
}

void TGlowLabel::SetGlowColor(QColor Color, qreal Softness) {
    if (!FGlow) {
        // Created without a parent, as setGraphicsEffect makes the widget its owner.
        FGlow = new QGraphicsDropShadowEffect;
        FGlow->setOffset(0, 0);
        setGraphicsEffect(FGlow);
    }
    // Softness 0.3 on a font of 14 pixels gives a blur radius of 8.4. The font must be sized in
    // pixels, since Qt reports a pixelSize of -1 for one sized in points.
    FGlow->setBlurRadius(Softness * 2 * font().pixelSize());
    FGlowColor = Color;
    ApplyGlow();
}

void TGlowLabel::SetGlowOpacity(qreal Opacity) {
    // Kept even while there is no effect; the first SetGlowColor then applies it.
    FGlowOpacity = Opacity;
    ApplyGlow();
}

void TGlowLabel::ApplyGlow() {
    if (!FGlow)
        return;
    QColor Color = FGlowColor;
    // The product goes only to the effect, and FGlowColor keeps its own alpha. Otherwise each step
    // of a fade would multiply the result of the step before.
    Color.setAlphaF(FGlowColor.alphaF() * FGlowOpacity);
    FGlow->setColor(Color);
    // At zero alpha the effect is switched off, so the label paints without a needless blur.
    FGlow->setEnabled(Color.alpha() > 0);
}

QSize TGlowLabel::sizeHint() const {
    const QFontMetrics Metrics(font());
    return {Metrics.horizontalAdvance(FText), Metrics.height()};
}

void TGlowLabel::paintEvent(QPaintEvent*) {
    QPainter Painter(this);
    Painter.setRenderHint(QPainter::TextAntialiasing);
    Painter.setPen(FFontColor);
    Painter.drawText(rect(), int(FAlignment), FText);
}

// ---- THardwareMonitorPanel ---------------------------------------------------------------------------------

THardwareMonitorPanel::THardwareMonitorPanel(QWidget* Parent, THardwareSources Sources)
    : QWidget(Parent), FMonitor(std::move(Sources)) {
    setObjectName(QStringLiteral("HardwareMonitorPanel"));
    resize(PanelWidth, PanelHeight);
    const QColor White = QColor::fromRgba(LoadWhite);
    const Qt::Alignment Left = Qt::AlignLeft | Qt::AlignVCenter;
    // The same font as the labels set for themselves, so the measured widths fit their texts.
    const QFontMetrics Metrics(UIFont(CalibriLightFamily, LabelFontSize));
    int X = 0;
    // One label after the other, each as wide as Sample.
    auto Place = [&](TGlowLabel* Label, const QString& Sample, int Gap) {
        // The width comes from the sample, not the current text, so a load going from 7% to 100%
        // does not push the labels after it.
        const int Width = Metrics.horizontalAdvance(Sample) + 2;
        Label->setGeometry(X, 0, Width, RowHeight);
        // X moves on with each call, so the calls must follow the order of the labels from left to
        // right.
        X += Width + Gap;
        return Label;
    };

    // "CPU: 37% (3.5 ГГц)" from the left edge.
    Place(new TGlowLabel(QStringLiteral("CPU:"), White, Left, this), QStringLiteral("CPU:"), 4);
    FCPULoadingLabel = Place(new TGlowLabel(LoadText(0), White, Left, this), QStringLiteral("100%"), 2);
    FCPULoadingLabel->setObjectName(QStringLiteral("CPULoadingLabel"));
    Place(new TGlowLabel(QStringLiteral("("), White, Left, this), QStringLiteral("("), 0);
    FCPUFrequencyLabel = Place(new TGlowLabel(FrequencyText(0), QColor::fromRgba(FrequencyStartColor), Qt::AlignCenter, this),
                               QStringLiteral("0.0 ГГц  "), 0);
    FCPUFrequencyLabel->setObjectName(QStringLiteral("CPUFrequencyLabel"));
    // Creates the effect that the glow animation fades. The opacity is still 1, so the label glows
    // from the start until the first flash has faded.
    FCPUFrequencyLabel->SetGlowColor(QColor::fromRgba(FrequencyRiseColor), FrequencyGlowSoftness);
    Place(new TGlowLabel(QStringLiteral(")"), White, Left, this), QStringLiteral(")"), 0);

    // "Свободно RAM: 12.7 Гб" up to the right edge.
    const int ValueWidth = Metrics.horizontalAdvance(QStringLiteral("1024.0 Мб")) + 2;
    const int CaptionWidth = Metrics.horizontalAdvance(QStringLiteral("Свободно RAM:")) + 2;
    auto* RAMCaption = new TGlowLabel(QStringLiteral("Свободно RAM:"), White, Left, this);
    // Counted back from the right edge: the value's width, a gap of 4, then the caption.
    RAMCaption->setGeometry(PanelWidth - ValueWidth - 4 - CaptionWidth, 0, CaptionWidth, RowHeight);
    FFreeRAMLabel = new TGlowLabel(FreeMemoryText(0), White, Left, this);
    FFreeRAMLabel->setObjectName(QStringLiteral("FreeRAMLabel"));
    FFreeRAMLabel->setGeometry(PanelWidth - ValueWidth, 0, ValueWidth, RowHeight);

    // The graph keeps references to the histories inside FMonitor, so no values have to be handed
    // to it later.
    FPlotGrid = new THardwareGraph(FMonitor.CPUStack(), FMonitor.RAMStack(), this);
    FPlotGrid->setGeometry(0, RowHeight + RowGap, THardwareGraph::GraphWidth, THardwareGraph::GraphHeight);

    // The animations find their properties by name at run time, so these strings must match the
    // Q_PROPERTY names of TGlowLabel.
    FCPUFrequencyColorAnimation = new QPropertyAnimation(FCPUFrequencyLabel, "FontColor", this);
    FCPUFrequencyColorAnimation->setObjectName(QStringLiteral("CPUFrequencyColorAnimation"));
    FCPUFrequencyColorAnimation->setDuration(FrequencyColorMs);
    FCPUFrequencyGlowAnimation = new QPropertyAnimation(FCPUFrequencyLabel, "GlowOpacity", this);
    FCPUFrequencyGlowAnimation->setObjectName(QStringLiteral("CPUFrequencyGlowAnimation"));
    FCPUFrequencyGlowAnimation->setDuration(FrequencyGlowMs);
    // The glow fades from full to nothing every time, so its ends are set once; the colour
    // animation gets its ends with each flash.
    FCPUFrequencyGlowAnimation->setStartValue(1.0);
    FCPUFrequencyGlowAnimation->setEndValue(0.0);
}

void THardwareMonitorPanel::HardwareMonitoringTimer() {
    if (FMonitor.Tick())
        ShowReading(FMonitor.LastReading());
    // Repainted after every tick, as the histories gain an entry even when nothing was measured.
    FPlotGrid->update();
}

void THardwareMonitorPanel::ShowReading(const THardwareReading& Reading) {
    FCPULoadingLabel->SetText(LoadText(Reading.CPULoad));
    // Passing the present colour in lets a load outside 0 to 100 leave the label as it is.
    FCPULoadingLabel->SetFontColor(QColor::fromRgba(LoadColor(Reading.CPULoad, FCPULoadingLabel->FontColor().rgba())));

    // A rise flashes green, a fall red, both fading to white; an unchanged frequency plays nothing.
    FCPUFrequencyLabel->SetText(FrequencyText(Reading.FrequencyMHz));
    // The first measurement compares with 0, so any frequency that can be read flashes green. One
    // that becomes unreadable drops to 0 and flashes red.
    if (Reading.FrequencyMHz != Reading.LastFrequencyMHz) {
        const QColor Flash =
            QColor::fromRgba(Reading.FrequencyMHz > Reading.LastFrequencyMHz ? FrequencyRiseColor : FrequencyFallColor);
        FCPUFrequencyLabel->SetGlowColor(Flash, FrequencyGlowSoftness);
        // start() does nothing on a running animation, so stopping first makes a new flash begin
        // at its full colour even during an earlier fade.
        FCPUFrequencyColorAnimation->stop();
        FCPUFrequencyColorAnimation->setStartValue(Flash);
        FCPUFrequencyColorAnimation->setEndValue(QColor::fromRgba(LoadWhite));
        FCPUFrequencyColorAnimation->start();
        FCPUFrequencyGlowAnimation->stop();
        // Starting sets the opacity back to 1, which switches on the effect that the end of the
        // last fade had disabled.
        FCPUFrequencyGlowAnimation->start();
    }

    FFreeRAMLabel->SetText(FreeMemoryText(Reading.FreeMemoryMB));
    // The text shows the free memory but the colour follows the share in use: red means that less
    // than a quarter is free.
    FFreeRAMLabel->SetFontColor(QColor::fromRgba(LoadColor(Reading.MemoryLoad, FFreeRAMLabel->FontColor().rgba())));
}
