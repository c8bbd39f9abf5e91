// The window's frame, drawn once per size and display scale: the soft drop shadow around the content and
// the content's rounded dark background. The window paints the picture and its controls lie on top.
#pragma once
#include <QPixmap>
#include <QRect>
#include <QRegion>
#include <QSize>

// Size: the whole (translucent) window; Content: the part the background fills, the shadow falls around it.
QPixmap DrawWindowFrame(QSize Size, QRect Content, qreal Scale);

// Blurs the alpha channel of a premultiplied ARGB image in place with three box passes each way (close to
// a Gaussian of about the radius). Colour channels are set to black: the picture is a shadow.
void BlurShadow(QImage& Image, int Radius);

// The content's rounded outline as a region of a window of Size, for a desktop that cannot show the shadow.
QRegion WindowContentMask(QSize Size, QRect Content);
