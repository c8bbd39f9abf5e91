// One server of the game page's list: its preview, name and description, a monitoring lamp with the online
// count, and, while its client downloads, a progress bar with a pause/resume button and a stop button.
// The panel paints all of its parts itself (one widget per server keeps a long list cheap to build and to
// scroll) and decides on its own which inner button a press belongs to. It holds no flow logic: the window
// sets what it shows and receives its clicks through the callbacks.
#pragma once
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>

class QPropertyAnimation;

// The look every panel copies: where its parts lie inside it, their fonts and colours, and the picture it
// shows until the server brings its own preview. The window fills one from its layout.
struct TServerPanelSample {
    QRect Panel{5, 5, 305, 68}; // the first panel; panel n lies n × (height + VerticalGap) lower
    QRect Preview{8, 7, 79, 54};
    QRect Name{98, 11, 201, 17};
    QRect Info{98, 29, 201, 17};
    QRect ProgressBar{128, 51, 168, 6};
    QRect Lamp{292, 5, 8, 8};
    QRect MonitoringInfo{215, 0, 71, 17};
    QRect PauseButton{99, 50, 9, 9};
    QRect StopButton{112, 50, 9, 9};
    QFont NameFont;
    QFont InfoFont;
    QFont MonitoringFont;
    QColor TextColor{0xFF, 0xFF, 0xFF};
    QImage DefaultPreview;
    // The preview's shadow (black, no distance) and the glows of the lamp and the buttons.
    double PreviewShadowOpacity = 0.5;
    double GlowOpacity = 0.9;
};

// Which inner button the last press of the mouse started on.
enum INTERNAL_CONTROL_TYPE { ctlNone, ctlPauseButton, ctlStopButton };

enum SERVER_PANEL_VIEW { SERVER_PANEL_VIEW_DISABLED, SERVER_PANEL_VIEW_NORMAL, SERVER_PANEL_VIEW_SELECTED };

class TServerPanel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal PanelOpacity READ PanelOpacity WRITE SetPanelOpacity)
    Q_PROPERTY(QColor LampFillColor READ LampColor WRITE SetLampFillColor)
    Q_PROPERTY(qreal LampGlowOpacity READ LampGlowOpacity WRITE SetLampGlowOpacity)
public:
    using TOnClick = std::function<void(TServerPanel& Panel)>;

    static constexpr int VerticalGap = 5;
    static constexpr qreal DisabledOpacity = 0.5;
    static constexpr qreal NormalOpacity = 0.7;
    static constexpr qreal NormalHoverOpacity = 0.95; // reached while the pointer is over a normal panel
    static constexpr qreal SelectedOpacity = 1.0;
    static constexpr int HoverAnimationMs = 150;
    static constexpr QRgb NeutralLampColor = 0xFFDDDDDD;
    static constexpr QRgb GoodBlinkStart = 0xFF00FF00;
    static constexpr QRgb GoodBlinkStop = 0xFF00AA00;
    static constexpr QRgb BadBlinkStart = 0xFFFF0000;
    static constexpr QRgb BadBlinkStop = 0xFFAA0000;
    static constexpr float BlinkSeconds = 0.4f;
    static constexpr qreal BlinkGlowStart = 1.0; // the lamp's glow fades from here ...
    static constexpr qreal BlinkGlowStop = 0.2;  // ... to here while the lamp changes colour
    static constexpr QRgb PauseButtonColor = 0xFFFFE506;
    static constexpr QRgb ResumeButtonColor = 0xFF00FF00;
    static constexpr QRgb StopButtonColor = 0xFFFF0000;

    // Create: the panel of client Number inside Parent, placed below the panels before it.
    TServerPanel(QWidget* Parent, const TServerPanelSample& Sample, int Number);
    ~TServerPanel() override;

    int Number() const { return FNumber; }
    void SetOnClick(TOnClick OnClick) { FOnClick = std::move(OnClick); }
    void SetOnDblClick(TOnClick OnDblClick) { FOnDblClick = std::move(OnDblClick); }
    void SetOnPauseClick(TOnClick OnPauseClick) { FOnPauseClick = std::move(OnPauseClick); }
    void SetOnStopClick(TOnClick OnStopClick) { FOnStopClick = std::move(OnStopClick); }

    // Views. A disabled panel lets the mouse through (no clicks, no menu, no pointer-over change).
    void SetDisabledView();
    void SetNormalView();
    void SetSelectedView();
    SERVER_PANEL_VIEW View() const { return FView; }

    // The download row: the progress bar and the two buttons.
    void ShowDownloadPanel();
    void HideDownloadPanel();
    void EnableDownloadButtons();
    void DisableDownloadButtons();
    void ShowPauseButton();
    void ShowResumeButton();
    bool DownloadPanelVisible() const { return FDownloadPanelVisible; }
    bool DownloadButtonsEnabled() const { return FDownloadButtonsEnabled; }
    bool ResumeState() const { return FResumeState; } // the button shows the resume symbol

    // The monitoring lamp.
    void SetLightColor(QColor Color); // fill and glow
    void SetNeutralLight();           // neutral fill, no glow
    // The fill goes from StartColor to StopColor in Duration seconds while the glow keeps StartColor and
    // fades from BlinkGlowStart to BlinkGlowStop.
    void Blink(QColor StartColor, QColor StopColor, float Duration);
    void BlinkGood();
    void BlinkBad();
    QColor LampColor() const { return FLampColor; }
    QColor LampGlowColor() const { return FLampGlowColor; }
    qreal LampGlowOpacity() const { return FLampGlowOpacity; }

    // What the panel shows.
    void SetNameText(const QString& Text);
    void SetInfoText(const QString& Text);
    void SetMonitoringText(const QString& Text);
    void SetProgress(int Percent); // 0..100
    void SetPreview(const QImage& Picture);
    const QString& NameText() const { return FNameText; }
    const QString& InfoText() const { return FInfoText; }
    const QString& MonitoringText() const { return FMonitoringText; }
    int Progress() const { return FProgress; }
    qreal PanelOpacity() const { return FOpacity; }
    INTERNAL_CONTROL_TYPE ControlType() const { return FControlType; }
    // The inner buttons' places in the panel's coordinates.
    const QRect& PauseButtonRect() const { return FSample.PauseButton; }
    const QRect& StopButtonRect() const { return FSample.StopButton; }

    void SetPanelOpacity(qreal Opacity);
    void SetLampFillColor(QColor Color);
    void SetLampGlowOpacity(qreal Opacity);

protected:
    void paintEvent(QPaintEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void enterEvent(QEnterEvent* Event) override;
    void leaveEvent(QEvent* Event) override;

private:
    // A point lies on a button when the button is shown and enabled and the point is inside its square.
    bool OnPauseButton(QPointF Point) const;
    bool OnStopButton(QPointF Point) const;
    INTERNAL_CONTROL_TYPE HitTest(QPointF Point) const;
    void SetView(SERVER_PANEL_VIEW View, qreal Opacity, qreal HoverOpacity);
    void AnimateOpacityTo(qreal Target);
    void PaintButtons(QPainter& Painter);
    const QPixmap& ScaledPreview(qreal Scale);

    TServerPanelSample FSample;
    int FNumber;
    TOnClick FOnClick;
    TOnClick FOnDblClick;
    TOnClick FOnPauseClick;
    TOnClick FOnStopClick;
    INTERNAL_CONTROL_TYPE FControlType = ctlNone;
    bool FSwallowRelease = false; // the release that ends a double click is not a click of its own
    bool FResumeState = false;

    SERVER_PANEL_VIEW FView = SERVER_PANEL_VIEW_NORMAL;
    qreal FOpacity = NormalOpacity;
    qreal FRestOpacity = NormalOpacity;       // of the view, with the pointer away
    qreal FHoverOpacity = NormalHoverOpacity; // of the view, with the pointer over it
    bool FDownloadPanelVisible = false;
    bool FDownloadButtonsEnabled = true;
    QColor FLampColor;
    QColor FLampGlowColor;
    qreal FLampGlowOpacity = 1.0;
    QString FNameText;
    QString FInfoText;
    QString FMonitoringText;
    int FProgress = 0;
    QImage FPreview;
    QPixmap FScaledPreview; // FPreview at the display scale it was last painted at
    QPainterPath FPausePath;
    QColor FPauseColor;

    // Owned through QObject parenthood.
    QPropertyAnimation* FBackgroundOpacityAnimation;
    QPropertyAnimation* FLampColorAnimation;
    QPropertyAnimation* FLampOpacityAnimation;
};
