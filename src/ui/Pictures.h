// The window's pictures. Each is drawn as an SVG (resources/ui/<Name>.svg) and turned into PNG renditions at
// the display scales Windows and Linux desktops use when the program is built (":/ui/<Name>.png" at 1x,
// ":/ui/<Name>@<Scale>x.png" at the others);
// here the rendition that fits the target's pixels is chosen and drawn, so a picture stays sharp at any
// display scale without an SVG renderer in the program.
#pragma once
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QString>

class QPainter;

// The picture's own size in device-independent pixels (that of its 1x rendition); empty for an unknown name.
QSizeF PictureSize(const QString& Name);

// The rendition of at least Pixels device pixels in both directions, or the largest there is; null for an
// unknown name. Its device pixel ratio is set to the rendition's scale.
QPixmap PictureRendition(const QString& Name, QSizeF Pixels);

// Draws the picture into Target (in the painter's coordinates), smoothly scaled from the rendition that fits
// the painter's device pixel ratio.
void DrawPicture(QPainter& Painter, const QString& Name, const QRectF& Target);

// An icon holding every rendition, for Qt's own widgets (line edit actions, menus, the window's icon).
QIcon PictureIcon(const QString& Name);
