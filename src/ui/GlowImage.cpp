/*
 * Draws a named picture fitted into the widget, reports left clicks and switches a glow effect
 * with the pointer. The effect exists only when the constructor was asked for it, so its users
 * check for null, and its enabled flag is the only record of the glowing state.
 */
#include "ui/GlowImage.h"

#include "ui/Pictures.h"

#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>

TGlowImage::TGlowImage(const QString& Picture, bool Glow, QWidget* Parent) : QWidget(Parent), FPicture(Picture) {
    setAttribute(Qt::WA_Hover);
    if (Glow) {
        // A shadow without offset is a glow; it stays disabled until the pointer comes.
        FGlow = new QGraphicsDropShadowEffect(this);
        FGlow->setOffset(0, 0);
        FGlow->setColor(Qt::white);
        FGlow->setBlurRadius(20 * GlowSoftness);
        FGlow->setEnabled(false);
        setGraphicsEffect(FGlow);
    }
}

bool TGlowImage::IsGlowing() const {
    return FGlow != nullptr && FGlow->isEnabled();
}

void TGlowImage::paintEvent(QPaintEvent*) {
    QPainter Painter(this);
    // Keep the picture's proportions, centred in the widget.
    QSizeF Size = PictureSize(FPicture);
    // A 40 x 20 picture in a 30 x 30 widget becomes 30 x 15, with 7.5 free above and below.
    Size.scale(size(), Qt::KeepAspectRatio);
    const QRectF Target((width() - Size.width()) / 2, (height() - Size.height()) / 2, Size.width(), Size.height());
    DrawPicture(Painter, FPicture, Target);
}

void TGlowImage::enterEvent(QEnterEvent* Event) {
    if (FGlow)
        FGlow->setEnabled(true);
    QWidget::enterEvent(Event);
}

void TGlowImage::leaveEvent(QEvent* Event) {
    if (FGlow)
        FGlow->setEnabled(false);
    QWidget::leaveEvent(Event);
}

void TGlowImage::mouseReleaseEvent(QMouseEvent* Event) {
    // Qt sends the release to the widget that was pressed, even when the pointer has left it; such
    // a release is no click.
    if (Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint()))
        emit Clicked();
    QWidget::mouseReleaseEvent(Event);
}
