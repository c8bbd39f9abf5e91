#include "ui/LinkLabel.h"

#include <QMouseEvent>
#include <QPropertyAnimation>

#include <algorithm>
#include <cmath>

TLinkLabel::TLinkLabel(const QString& Text, QColor Normal, QWidget* Parent)
    : QLabel(Text, Parent), FNormal(Normal), FTextColor(Normal) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    ApplyColor();
}

void TLinkLabel::SetHoverColor(QColor Hover, int DurationMs) {
    FHover = Hover;
    FDurationMs = DurationMs;
    FAnimation = new QPropertyAnimation(this, "TextColor", this);
}

void TLinkLabel::SetTextColor(QColor Color) {
    FTextColor = Color;
    ApplyColor();
}

void TLinkLabel::ApplyColor() {
    QPalette Palette = palette();
    Palette.setColor(QPalette::WindowText, FTextColor);
    // A disabled link fades like the other controls of its page.
    QColor Disabled = FTextColor;
    Disabled.setAlphaF(0.4);
    Palette.setColor(QPalette::Disabled, QPalette::WindowText, Disabled);
    setPalette(Palette);
}

void TLinkLabel::AnimateTo(QColor Target) {
    if (!FAnimation)
        return;
    // From wherever the colour is now, so a quick leave turns back smoothly. The whole way takes the full
    // duration; part of it takes its share.
    FAnimation->stop();
    const QColor From = FTextColor;
    const QColor Other = Target == FHover ? FNormal : FHover;
    auto Distance = [](QColor A, QColor B) {
        return std::abs(A.redF() - B.redF()) + std::abs(A.greenF() - B.greenF()) + std::abs(A.blueF() - B.blueF());
    };
    const double Whole = Distance(Other, Target);
    const double Share = Whole > 0 ? std::min(1.0, Distance(From, Target) / Whole) : 0.0;
    FAnimation->setStartValue(From);
    FAnimation->setEndValue(Target);
    FAnimation->setDuration(std::max(1, static_cast<int>(FDurationMs * Share)));
    FAnimation->start();
}

void TLinkLabel::enterEvent(QEnterEvent* Event) {
    AnimateTo(FHover);
    QLabel::enterEvent(Event);
}

void TLinkLabel::leaveEvent(QEvent* Event) {
    AnimateTo(FNormal);
    QLabel::leaveEvent(Event);
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* Event) {
    if (Event->button() == Qt::LeftButton && isEnabled() && rect().contains(Event->position().toPoint()))
        emit Clicked();
    QLabel::mouseReleaseEvent(Event);
}

void TLinkLabel::hideEvent(QHideEvent* Event) {
    // A label hidden with the pointer over it gets no leave: it shows its normal colour when it comes back.
    if (FAnimation) {
        FAnimation->stop();
        SetTextColor(FNormal);
    }
    QLabel::hideEvent(Event);
}
