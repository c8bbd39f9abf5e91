// A picture of the header (or any picture of the window, ui/Pictures.h): drawn sharp at any display scale,
// clickable, and, when asked, glowing white while the pointer is over it.
#pragma once
#include <QWidget>

class QGraphicsDropShadowEffect;

class TGlowImage : public QWidget {
    Q_OBJECT
public:
    // Picture is the picture's name ("close"); Glow: a white glow while the pointer is over it.
    TGlowImage(const QString& Picture, bool Glow, QWidget* Parent);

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
    QString FPicture;
    QGraphicsDropShadowEffect* FGlow = nullptr; // owned by the widget once set; null without glow
};
