// A picture of the header (or any vector picture of the window): drawn from an SVG resource at any
// display scale, clickable, and, when asked, glowing white while the pointer is over it.
#pragma once
#include <QWidget>

class QGraphicsDropShadowEffect;
class QSvgRenderer;

class TGlowImage : public QWidget {
    Q_OBJECT
public:
    // Resource is the SVG's path (":/ui/close.svg"); Glow: a white glow while the pointer is over it.
    TGlowImage(const QString& Resource, bool Glow, QWidget* Parent);

    // Softness of the glow as the layout gives it (0..1 of the picture's size).
    static constexpr double GlowSoftness = 0.47;
    bool IsGlowing() const;

signals:
    void Clicked();

protected:
    void paintEvent(QPaintEvent* Event) override;
    void enterEvent(QEnterEvent* Event) override;
    void leaveEvent(QEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;

private:
    QSvgRenderer* FRenderer;                    // owned through QObject parenthood
    QGraphicsDropShadowEffect* FGlow = nullptr; // owned by the widget once set; null without glow
};
