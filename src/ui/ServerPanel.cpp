/*
 * Paints a server panel from plain state fields and turns mouse events into callbacks. Setters
 * store a value and ask for a repaint; paintEvent later draws the panel back to front from those
 * fields. Three property animations feed the same setters to fade the background and blink the
 * lamp, so code that sets such a value directly stops the animation first. A press records which
 * inner button it began on, and the release decides by that record which callback runs.
 */
#include "ui/ServerPanel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QRadialGradient>
#include <QStringList>

#include <algorithm>

namespace {

// The two symbols of the pause/resume button in a unit square, drawn stretched over the button.
const char* const PauseSymbol = "M0,0 L0.375,0 L0.375,1 L0,1 L0,0 M0.625,1 L0.625,0 L1,0 L1,1 L0.625,1";
const char* const ResumeSymbol = "M0,0 L0,1 L1,0.5 L0,0";

// A path of "M x,y" and "L x,y" commands in the unit square, stretched over Box.
QPainterPath UnitPath(const char* Commands, const QRectF& Box) {
    QPainterPath Path;
    const QStringList Words = QString::fromLatin1(Commands).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& Word : Words) {
        // Drops the command letter and maps the pair into Box. With Box at (99, 50) and 9 by 9,
        // "L0.375,1" becomes (102.375, 59). A word without exactly two coordinates is skipped.
        const QStringList XY = Word.mid(1).split(QLatin1Char(','));
        if (XY.size() != 2)
            continue;
        const QPointF Point(Box.left() + XY[0].toDouble() * Box.width(), Box.top() + XY[1].toDouble() * Box.height());
        if (Word.startsWith(QLatin1Char('M'))) {
            // Closes the figure before this one, so the two bars of the pause symbol become
            // separate closed shapes. On the first move the path is still empty and nothing is
            // closed.
            Path.closeSubpath();
            Path.moveTo(Point);
        } else {
            Path.lineTo(Point);
        }
    }
    Path.closeSubpath();
    return Path;
}

// The panel's own colours: a dark card, teal when chosen (the window's accent).
const QColor CardFill(0x1a, 0x21, 0x2e);
const QColor CardBorder(0x2c, 0x34, 0x46);
const QColor SelectedFill(0x17, 0x33, 0x38);
const QColor SelectedBorder(0x3c, 0xc2, 0xb2);
const QColor ProgressTrack(0xff, 0xff, 0xff, 0x22);
const QColor ProgressStart(0x3c, 0xc2, 0xb2);
const QColor ProgressEnd(0x5f, 0xe0, 0xcf);
constexpr qreal CardRadius = 6;
constexpr qreal DisabledButtonOpacity = 0.35;

// A soft halo around a small shape: its outline stroked ever thinner in the glow colour.
void PaintGlow(QPainter& Painter, const QPainterPath& Shape, QColor Color, qreal Strength) {
    if (Color.alpha() == 0 || Strength <= 0)
        return;
    Painter.save();
    Painter.setBrush(Qt::NoBrush);
    // The strokes overlap, so the colour is densest at the outline and thins out to 4 units away,
    // half the widest pen. For an opaque colour and Strength 0.9 each layer has alpha 0.126, and
    // the four together reach about 0.42 at the outline.
    for (const qreal Width : {8.0, 6.0, 4.0, 2.5}) {
        QColor Layer = Color;
        Layer.setAlphaF(Color.alphaF() * Strength * 0.14);
        Painter.setPen(QPen(Layer, Width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        Painter.drawPath(Shape);
    }
    Painter.restore();
}

} // namespace

TServerPanel::TServerPanel(QWidget* Parent, const TServerPanelSample& Sample, int Number)
    : QWidget(Parent), FSample(Sample), FNumber(Number) {
    setObjectName(QStringLiteral("ServerPanel%1").arg(Number));
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setMouseTracking(true); // the hand over the inner buttons
    // With the default sample, panel 2 gets y = 5 + (68 + 5) * 2 = 151.
    setGeometry(Sample.Panel.x(), Sample.Panel.y() + (Sample.Panel.height() + VerticalGap) * Number, Sample.Panel.width(),
                Sample.Panel.height());
    FPreview = Sample.DefaultPreview;

    // The strings must match the Q_PROPERTY names in the header: each animation step writes
    // through that property's setter, which requests the repaint.
    FBackgroundOpacityAnimation = new QPropertyAnimation(this, "PanelOpacity", this);
    FBackgroundOpacityAnimation->setDuration(HoverAnimationMs);
    FLampColorAnimation = new QPropertyAnimation(this, "LampFillColor", this);
    FLampColorAnimation->setDuration(qRound(BlinkSeconds * 1000));
    FLampOpacityAnimation = new QPropertyAnimation(this, "LampGlowOpacity", this);
    FLampOpacityAnimation->setDuration(qRound(BlinkSeconds * 1000));
    // The glow's end points are the same for every blink, so they are set once here; Blink sets
    // the colours and durations anew.
    FLampOpacityAnimation->setStartValue(BlinkGlowStart);
    FLampOpacityAnimation->setEndValue(BlinkGlowStop);

    // These calls come after the animations are created, because SetNeutralLight reaches
    // SetLightColor, which stops two of them through their pointers.
    ShowPauseButton();
    HideDownloadPanel();
    SetNeutralLight();
    show();
}

TServerPanel::~TServerPanel() = default;

// ---- Views -----------------------------------------------------------------------------------------------

void TServerPanel::SetView(SERVER_PANEL_VIEW View, qreal Opacity, qreal HoverOpacity) {
    FView = View;
    setAttribute(Qt::WA_TransparentForMouseEvents, View == SERVER_PANEL_VIEW_DISABLED);
    // A hover fade still running would overwrite the new opacity at its next step. The repaint
    // comes from SetPanelOpacity, which acts only on a changed value; the views' rest opacities
    // 0.5, 0.7 and 1.0 differ, so a change of view shows. A new view sharing an opacity would need
    // its own update().
    FBackgroundOpacityAnimation->stop();
    FRestOpacity = Opacity;
    FHoverOpacity = HoverOpacity;
    SetPanelOpacity(Opacity);
    if (View == SERVER_PANEL_VIEW_DISABLED)
        unsetCursor();
}

void TServerPanel::SetDisabledView() {
    SetView(SERVER_PANEL_VIEW_DISABLED, DisabledOpacity, DisabledOpacity);
}

void TServerPanel::SetNormalView() {
    SetView(SERVER_PANEL_VIEW_NORMAL, NormalOpacity, NormalHoverOpacity);
}

// Rest and hover opacity are equal here, so the hover fade runs from 1.0 to 1.0 and changes
// nothing visible.
void TServerPanel::SetSelectedView() {
    SetView(SERVER_PANEL_VIEW_SELECTED, SelectedOpacity, SelectedOpacity);
}

void TServerPanel::SetPanelOpacity(qreal Opacity) {
    if (FOpacity == Opacity)
        return;
    FOpacity = Opacity;
    update();
}

void TServerPanel::AnimateOpacityTo(qreal Target) {
    // Starts from the current opacity, so a pointer that leaves halfway causes no jump: at 0.8 the
    // panel fades from 0.8 back to 0.7.
    FBackgroundOpacityAnimation->stop();
    FBackgroundOpacityAnimation->setStartValue(FOpacity);
    FBackgroundOpacityAnimation->setEndValue(Target);
    FBackgroundOpacityAnimation->start();
}

void TServerPanel::enterEvent(QEnterEvent*) {
    AnimateOpacityTo(FHoverOpacity);
}

void TServerPanel::leaveEvent(QEvent*) {
    AnimateOpacityTo(FRestOpacity);
    unsetCursor();
}

// ---- The download row --------------------------------------------------------------------------------

void TServerPanel::ShowDownloadPanel() {
    FDownloadPanelVisible = true;
    update();
}

void TServerPanel::HideDownloadPanel() {
    FDownloadPanelVisible = false;
    update();
}

void TServerPanel::EnableDownloadButtons() {
    FDownloadButtonsEnabled = true;
    update();
}

// Besides dimming the buttons this takes them out of HitTest, so a press on one then counts as a
// press on the panel itself. A press begun on a button before the call triggers nothing on
// release.
void TServerPanel::DisableDownloadButtons() {
    FDownloadButtonsEnabled = false;
    update();
}

void TServerPanel::ShowPauseButton() {
    // The path is built only when the symbol changes and reused by each paint. Both symbols fill
    // the same rectangle, so the hit test does not depend on which one is shown.
    FPausePath = UnitPath(PauseSymbol, FSample.PauseButton);
    FPauseColor = QColor::fromRgba(PauseButtonColor);
    FResumeState = false;
    update();
}

void TServerPanel::ShowResumeButton() {
    FPausePath = UnitPath(ResumeSymbol, FSample.PauseButton);
    FPauseColor = QColor::fromRgba(ResumeButtonColor);
    FResumeState = true;
    update();
}

// ---- The lamp ------------------------------------------------------------------------------------------

void TServerPanel::SetLampFillColor(QColor Color) {
    FLampColor = Color;
    // Repaints only the lamp's surroundings at each animation step. The halo reaches 6 beyond the
    // lamp's edge, so the margin of 12 covers it.
    update(FSample.Lamp.adjusted(-12, -12, 12, 12));
}

void TServerPanel::SetLampGlowOpacity(qreal Opacity) {
    FLampGlowOpacity = Opacity;
    update(FSample.Lamp.adjusted(-12, -12, 12, 12));
}

void TServerPanel::SetLightColor(QColor Color) {
    // A blink in progress would otherwise write its own colour over this one. FLampGlowOpacity is
    // left as it is; Blink sets it itself.
    FLampColorAnimation->stop();
    FLampOpacityAnimation->stop();
    FLampColor = Color;
    FLampGlowColor = Color;
    update();
}

void TServerPanel::SetNeutralLight() {
    SetLightColor(QColor::fromRgba(NeutralLampColor));
    // Must follow SetLightColor, which sets the glow to the fill colour. Alpha 0 makes paintEvent
    // leave out the halo.
    FLampGlowColor = QColor::fromRgba(0);
}

void TServerPanel::Blink(QColor StartColor, QColor StopColor, float Duration) {
    // Stops a running blink and shows the start state at once. Only the fill is animated in
    // colour, so the glow stays StartColor; after the blink the lamp rests at StopColor with glow
    // opacity 0.2. A Duration of 0.4 becomes 400 ms.
    SetLightColor(StartColor);
    FLampGlowOpacity = BlinkGlowStart;
    const int Ms = qRound(Duration * 1000);
    FLampColorAnimation->setStartValue(StartColor);
    FLampColorAnimation->setEndValue(StopColor);
    FLampColorAnimation->setDuration(Ms);
    FLampOpacityAnimation->setDuration(Ms);
    FLampColorAnimation->start();
    FLampOpacityAnimation->start();
}

void TServerPanel::BlinkGood() {
    Blink(QColor::fromRgba(GoodBlinkStart), QColor::fromRgba(GoodBlinkStop), BlinkSeconds);
}

void TServerPanel::BlinkBad() {
    Blink(QColor::fromRgba(BadBlinkStart), QColor::fromRgba(BadBlinkStop), BlinkSeconds);
}

// ---- Texts and picture -----------------------------------------------------------------------------------

void TServerPanel::SetNameText(const QString& Text) {
    if (FNameText == Text)
        return;
    FNameText = Text;
    update();
}

void TServerPanel::SetInfoText(const QString& Text) {
    if (FInfoText == Text)
        return;
    FInfoText = Text;
    update();
}

void TServerPanel::SetMonitoringText(const QString& Text) {
    if (FMonitoringText == Text)
        return;
    FMonitoringText = Text;
    update();
}

void TServerPanel::SetProgress(int Percent) {
    // Clamped before the comparison, so 150 after 100 counts as unchanged and causes no repaint.
    Percent = std::clamp(Percent, 0, 100);
    if (FProgress == Percent)
        return;
    FProgress = Percent;
    update(FSample.ProgressBar.adjusted(-1, -1, 1, 1));
}

void TServerPanel::SetPreview(const QImage& Picture) {
    FPreview = Picture;
    // Empties the cache, as ScaledPreview would otherwise keep returning the old picture at an
    // unchanged display scale.
    FScaledPreview = QPixmap();
    update();
}

const QPixmap& TServerPanel::ScaledPreview(qreal Scale) {
    // Scaled once per display scale, never while painting each frame.
    if (FScaledPreview.isNull() || FScaledPreview.devicePixelRatio() != Scale) {
        // The default 79 by 54 preview at scale 1.5 becomes 119 by 81 device pixels. Setting the
        // pixmap's device pixel ratio afterwards makes it draw at its logical size again. Without
        // a preview the result is a null pixmap, which paintEvent skips.
        const QSize Size = (QSizeF(FSample.Preview.size()) * Scale).toSize();
        FScaledPreview = FPreview.isNull()
                             ? QPixmap()
                             : QPixmap::fromImage(FPreview.scaled(Size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        if (!FScaledPreview.isNull())
            FScaledPreview.setDevicePixelRatio(Scale);
    }
    return FScaledPreview;
}

// ---- Mouse ---------------------------------------------------------------------------------------------

bool TServerPanel::OnPauseButton(QPointF Point) const {
    // Half-open bounds on fractional positions: a button at x = 99 with width 9 takes 99 up to but
    // not including 108. QRect::right() would be 107 and lose the last pixel's fraction.
    const QRect& Button = FSample.PauseButton;
    return FDownloadPanelVisible && FDownloadButtonsEnabled && Button.x() <= Point.x() &&
           Point.x() < Button.x() + Button.width() && Button.y() <= Point.y() && Point.y() < Button.y() + Button.height();
}

bool TServerPanel::OnStopButton(QPointF Point) const {
    const QRect& Button = FSample.StopButton;
    return FDownloadPanelVisible && FDownloadButtonsEnabled && Button.x() <= Point.x() &&
           Point.x() < Button.x() + Button.width() && Button.y() <= Point.y() && Point.y() < Button.y() + Button.height();
}

INTERNAL_CONTROL_TYPE TServerPanel::HitTest(QPointF Point) const {
    if (OnPauseButton(Point))
        return ctlPauseButton;
    if (OnStopButton(Point))
        return ctlStopButton;
    return ctlNone;
}

void TServerPanel::mousePressEvent(QMouseEvent* Event) {
    if (Event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(Event);
        return;
    }
    // The release acts on this record, not on where the pointer ends up.
    FControlType = HitTest(Event->position());
    // Keeps a double click whose release never arrived from swallowing the next real click.
    FSwallowRelease = false;
}

void TServerPanel::mouseReleaseEvent(QMouseEvent* Event) {
    if (Event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(Event);
        return;
    }
    const QPointF Point = Event->position();
    // FControlType keeps its value until the next press.
    if (FControlType == ctlPauseButton) {
        // Tested again because the pointer may have moved off, or the row been hidden or disabled,
        // since the press. Even then the release ends here and does not become a click on the
        // panel.
        if (OnPauseButton(Point) && FOnPauseClick)
            FOnPauseClick(*this);
        return;
    }
    if (FControlType == ctlStopButton) {
        if (OnStopButton(Point) && FOnStopClick)
            FOnStopClick(*this);
        return;
    }
    // Reads and clears the flag in one step. A double click on the panel arrives as press,
    // release, double click, release: FOnClick runs at the first release, FOnDblClick at the third
    // event, and the last release stops here.
    if (std::exchange(FSwallowRelease, false))
        return;
    // The widget that took the press also gets the release, even outside its bounds; letting go
    // there cancels the click.
    if (rect().contains(Point.toPoint()) && FOnClick)
        FOnClick(*this);
}

void TServerPanel::mouseDoubleClickEvent(QMouseEvent* Event) {
    if (Event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(Event);
        return;
    }
    // Qt sends this event in place of the second press, so the record must be set here too. Two
    // quick clicks on the pause button thus give two pause callbacks.
    FControlType = HitTest(Event->position());
    if (FControlType != ctlNone)
        return; // a second press on a button is a press, handled on release
    FSwallowRelease = true;
    if (FOnDblClick)
        FOnDblClick(*this);
}

void TServerPanel::mouseMoveEvent(QMouseEvent* Event) {
    // Moves arrive without a button held because the constructor turns on mouse tracking.
    if (HitTest(Event->position()) != ctlNone)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    QWidget::mouseMoveEvent(Event);
}

// ---- Painting ------------------------------------------------------------------------------------------

void TServerPanel::paintEvent(QPaintEvent*) {
    QPainter Painter(this);
    Painter.setRenderHint(QPainter::Antialiasing);
    Painter.setOpacity(FOpacity);

    const bool Selected = FView == SERVER_PANEL_VIEW_SELECTED;
    Painter.setPen(QPen(Selected ? SelectedBorder : CardBorder, 1));
    Painter.setBrush(Selected ? SelectedFill : CardFill);
    // The inset of half a pixel centres the 1-wide border on pixel centres, which keeps it sharp
    // and inside the widget.
    Painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), CardRadius, CardRadius);

    // The preview over a soft black shadow.
    const QRectF Preview(FSample.Preview);
    Painter.setPen(Qt::NoPen);
    // Largest ring first, each smaller one stacked on top, so the shadow darkens towards the
    // picture. At shadow opacity 0.5 the alphas are 32, 43 and 64.
    for (int Ring = 3; Ring >= 1; --Ring) {
        Painter.setBrush(QColor(0, 0, 0, qRound(255 * FSample.PreviewShadowOpacity / (Ring + 1))));
        Painter.drawRoundedRect(Preview.adjusted(-Ring, -Ring, Ring, Ring), 3 + Ring, 3 + Ring);
    }
    const QPixmap& Picture = ScaledPreview(devicePixelRatioF());
    if (!Picture.isNull()) {
        QPainterPath Clip;
        Clip.addRoundedRect(Preview, 3, 3);
        // Save and restore confine the rounded clip to the picture; otherwise the texts and the
        // lamp would be cut away by it.
        Painter.save();
        Painter.setClipPath(Clip);
        Painter.drawPixmap(FSample.Preview.topLeft(), Picture);
        Painter.restore();
    }

    // Texts, cut with an ellipsis where they do not fit.
    Painter.setPen(FSample.TextColor);
    auto DrawText = [&Painter](const QRect& Box, const QFont& Font, const QString& Text, Qt::Alignment Alignment) {
        if (Text.isEmpty())
            return;
        // The font goes first, since fontMetrics() measures with the painter's current font.
        Painter.setFont(Font);
        const QString Shown = Painter.fontMetrics().elidedText(Text, Qt::ElideRight, Box.width());
        Painter.drawText(Box, Alignment | Qt::AlignVCenter | Qt::TextSingleLine, Shown);
    };
    DrawText(FSample.Name, FSample.NameFont, FNameText, Qt::AlignLeft);
    // setOpacity replaces the former value instead of multiplying it, so the panel's own opacity
    // is worked in: a normal panel at rest draws this text at 0.7 * 0.8 = 0.56. It is put back
    // before the next text.
    Painter.setOpacity(FOpacity * 0.8);
    DrawText(FSample.Info, FSample.InfoFont, FInfoText, Qt::AlignLeft);
    Painter.setOpacity(FOpacity);
    DrawText(FSample.MonitoringInfo, FSample.MonitoringFont, FMonitoringText, Qt::AlignRight);

    // The lamp and its glow.
    const QRectF Lamp(FSample.Lamp);
    if (FLampGlowColor.alpha() > 0 && FLampGlowOpacity > 0) {
        // A lamp 8 wide gives a halo of radius 10. With GlowOpacity 0.9 a blink takes the inner
        // alpha from 0.9 down to 0.18. The outer stop is the same colour at alpha 0, so the halo
        // fades out without changing hue.
        const qreal Reach = Lamp.width() / 2 + 6;
        QRadialGradient Glow(Lamp.center(), Reach);
        QColor Inner = FLampGlowColor;
        Inner.setAlphaF(FLampGlowColor.alphaF() * FSample.GlowOpacity * FLampGlowOpacity);
        QColor Outer = FLampGlowColor;
        Outer.setAlpha(0);
        Glow.setColorAt(0.0, Inner);
        Glow.setColorAt(0.45, Inner);
        Glow.setColorAt(1.0, Outer);
        Painter.setPen(Qt::NoPen);
        Painter.setBrush(Glow);
        Painter.drawEllipse(Lamp.center(), Reach, Reach);
    }
    Painter.setPen(QPen(FLampColor.darker(140), 0.8));
    Painter.setBrush(FLampColor);
    Painter.drawEllipse(Lamp.adjusted(0.4, 0.4, -0.4, -0.4));

    if (FDownloadPanelVisible) {
        const QRectF Bar(FSample.ProgressBar);
        const qreal Radius = Bar.height() / 2;
        Painter.setPen(Qt::NoPen);
        Painter.setBrush(ProgressTrack);
        Painter.drawRoundedRect(Bar, Radius, Radius);
        if (FProgress > 0) {
            QRectF Done = Bar;
            // Never narrower than the bar is high, so the round ends keep their shape: on a bar of
            // 168 by 6, 1 percent would be 1.68 wide and is drawn as a dot of 6, while 50 percent
            // gives 84. At 0 only the track shows.
            Done.setWidth(std::max(Bar.height(), Bar.width() * FProgress / 100.0));
            QLinearGradient Fill(Done.topLeft(), Done.topRight());
            Fill.setColorAt(0, ProgressStart);
            Fill.setColorAt(1, ProgressEnd);
            Painter.setBrush(Fill);
            Painter.drawRoundedRect(Done, Radius, Radius);
        }
        PaintButtons(Painter);
    }
}

void TServerPanel::PaintButtons(QPainter& Painter) {
    Painter.save();
    if (!FDownloadButtonsEnabled)
        Painter.setOpacity(FOpacity * DisabledButtonOpacity);
    // The glow comes first, so the solid symbol covers the strokes' inner halves. PaintGlow
    // restores the painter, hence pen and brush are set after it.
    PaintGlow(Painter, FPausePath, FPauseColor, FSample.GlowOpacity);
    Painter.setPen(Qt::NoPen);
    Painter.setBrush(FPauseColor);
    Painter.drawPath(FPausePath);

    QPainterPath Stop;
    Stop.addRect(QRectF(FSample.StopButton));
    const QColor StopColor = QColor::fromRgba(StopButtonColor);
    PaintGlow(Painter, Stop, StopColor, FSample.GlowOpacity);
    Painter.setPen(Qt::NoPen);
    Painter.setBrush(StopColor);
    Painter.drawPath(Stop);
    Painter.restore();
}
