// A clickable label: "Регистрация" on the login page and "Выйти из аккаунта" in the header. With a hover
// colour it animates its text from its normal colour to the hover colour while the pointer is over it,
// and back when the pointer leaves.
#pragma once
#include <QColor>
#include <QLabel>

class QPropertyAnimation;

class TLinkLabel : public QLabel {
    Q_OBJECT
    Q_PROPERTY(QColor TextColor READ TextColor WRITE SetTextColor)
public:
    TLinkLabel(const QString& Text, QColor Normal, QWidget* Parent);

    // Animates to Hover in DurationMs while the pointer is over the label.
    void SetHoverColor(QColor Hover, int DurationMs);

    QColor TextColor() const { return FTextColor; }
    void SetTextColor(QColor Color);

signals:
    void Clicked();

protected:
    void enterEvent(QEnterEvent* Event) override;
    void leaveEvent(QEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;

private:
    void AnimateTo(QColor Target);
    void ApplyColor();

    QColor FNormal;
    QColor FHover;
    QColor FTextColor;
    int FDurationMs = 0;
    QPropertyAnimation* FAnimation = nullptr; // owned through QObject parenthood; null without hover colour
};
