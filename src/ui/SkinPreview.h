// The player's figure on the game page: the skin and cloak on a small 3D figure of boxes that the player turns
// by dragging with the left button, zooms with the wheel and sets back with the middle button.
//
// Drawn with QPainter alone: every face is a textured quad mapped onto its projection with a projective
// transform, boxes are drawn far to near with back faces culled, textures are sampled nearest-neighbour and
// faces are filled without anti-aliasing (smoothed edges would leave seams between neighbouring faces).
//
// Scene units: X to the right, Y downwards, Z away from the viewer; one skin pixel is 0.375 units. The camera
// looks along +Z from (0, 0.8, CameraZ) with a 45° vertical angle of view; the figure stands at Z = 15.
#pragma once
#include <QImage>
#include <QPointF>
#include <QVector3D>
#include <QWidget>

#include <array>

class TBitmap;

// The boxes of the figure, in drawing order of the 64 x 32 layout (the helmet after the body), then the cloak
// and the outer layer of a 64 x 64 skin.
enum SKIN_PART {
    SKIN_PART_HEAD,
    SKIN_PART_TORSO,
    SKIN_PART_LEFT_ARM,
    SKIN_PART_RIGHT_ARM,
    SKIN_PART_LEFT_LEG,
    SKIN_PART_RIGHT_LEG,
    SKIN_PART_HELMET,
    SKIN_PART_CLOAK,
    SKIN_PART_JACKET,
    SKIN_PART_LEFT_SLEEVE,
    SKIN_PART_RIGHT_SLEEVE,
    SKIN_PART_LEFT_TROUSER,
    SKIN_PART_RIGHT_TROUSER,
    SKIN_PART_COUNT
};

// The six faces of a box. Left is the box's +X side (the figure's own left), Right its -X side.
enum SKIN_FACE { SKIN_FACE_FRONT, SKIN_FACE_BACK, SKIN_FACE_LEFT, SKIN_FACE_RIGHT, SKIN_FACE_TOP, SKIN_FACE_BOTTOM };
constexpr int SkinFaceCount = 6;

// RGBA bitmap of the core -> premultiplied ARGB image; a null image for an empty bitmap.
QImage ImageFromBitmap(const TBitmap& Bitmap);

class TSkinPreview : public QWidget {
    Q_OBJECT
public:
    explicit TSkinPreview(QWidget* Parent = nullptr);

    // The viewport's size in the layout.
    static constexpr int ViewportWidth = 163;
    static constexpr int ViewportHeight = 306;

    // Pose and camera.
    static constexpr double StartYaw = 25;  // degrees about Y after a login and a middle click
    static constexpr double CloakTilt = -7; // degrees about X: the cloak hangs back from the shoulders
    static constexpr double StartCameraZ = -6.5;
    static constexpr double FarthestCameraZ = -16.5; // what the wheel can reach from the start
    static constexpr double NearestCameraZ = -2.5;

    // Rotation of the whole figure in degrees about X, Y and Z (applied Z first, then X, then Y, so that a
    // vertical drag tilts the figure about the screen's horizontal whatever its turn about Y).
    QVector3D Rotation() const { return FRotation; }
    void SetRotation(QVector3D Degrees);
    // Rotation cleared, then StartYaw about Y; the camera stays where it is.
    void ResetPose();
    double CameraZ() const { return FCameraZ; }
    void SetCameraZ(double Z);

    // Puts the player's skin or cloak on the figure; an empty bitmap or null image does nothing. A skin of 64 x
    // 64 (any square skin) also gets its own left limbs, the outer layer and, where its unused arm pixels are
    // transparent, 3-pixel arms. Higher resolutions scale the regions (width / 64 per skin pixel).
    void DrawSkin(const TBitmap& Skin);
    void DrawSkin(const QImage& Skin);
    void DrawCloak(const TBitmap& Cloak);
    void DrawCloak(const QImage& Cloak);
    // Every face transparent again (the figure shows nothing until the next DrawSkin / DrawCloak).
    void ClearTextures();

    bool IsHelmetVisible() const { return FHelmetVisible; }
    void SetHelmetVisible(bool Visible);
    bool IsCloakVisible() const { return FCloakVisible; }
    void SetCloakVisible(bool Visible);
    // The last skin has 3-pixel arms.
    bool HasSlimArms() const { return FSlimArms; }

    // The window sets this when its popup menu opens: the next move with the left button held only takes
    // the pointer's position, so the figure does not jump by the distance travelled while the menu was open.
    bool IsPopup() const { return FIsPopup; }
    void SetIsPopup(bool IsPopup) { FIsPopup = IsPopup; }

    // A face's texture: the skin region magnified to about 10 x 10 texels per skin pixel (null before a skin).
    const QImage& FaceTexture(SKIN_PART Part, SKIN_FACE Face) const { return FTextures[Part][Face]; }

    // Draws the figure into Painter over a Size area (logical pixels); the background is left as it is.
    void Render(QPainter& Painter, QSizeF Size) const;
    // The figure on a transparent image of the widget's size at the given device pixel ratio.
    QImage RenderImage(qreal Scale = 1) const;

    QSize sizeHint() const override { return {ViewportWidth, ViewportHeight}; }

protected:
    void paintEvent(QPaintEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void wheelEvent(QWheelEvent* Event) override;

private:
    void SetSkinTextures(const QImage& Skin);
    void TexturesChanged();

    std::array<std::array<QImage, SkinFaceCount>, SKIN_PART_COUNT> FTextures;
    std::array<std::array<QRect, SkinFaceCount>, SKIN_PART_COUNT> FPainted; // the texels that show, per face
    QVector3D FRotation;
    double FCameraZ = StartCameraZ;
    QPointF FLastPoint;
    bool FIsPopup = false;
    bool FHelmetVisible = true;
    bool FCloakVisible = true;
    bool FSlimArms = false;
};
