#include "ui/SkinPreview.h"

#include "core/Bitmap.h"

#include <QMatrix4x4>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QTransform>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

namespace {

constexpr float PixelUnits = 0.375f;    // one skin pixel in scene units
constexpr float OuterGrowth = 0.09375f; // a quarter pixel: how far the body's outer layer stands off each side
constexpr float FigureZ = 15;
constexpr float CameraY = 0.8f;
constexpr double AngleOfView = 45; // degrees, vertical
constexpr double OuterOpacity = 0.99;
constexpr int TexelsPerPixel = 10; // a face texture has about this many texels per skin pixel
constexpr double BandRows = 60;    // device rows of one fill (see Render)

// A rectangle in pixels of a 64-pixel-wide skin.
struct TRegion {
    int X, Y, W, H;
};

// The regions of a box W x H x D (in skin pixels) whose layout starts at (U, V):
//
//          D     W     W
//       +-----+-----+-----+
//     D |     | top | bot |
//       +-----+-----+-----+-----+
//     H |right|front|left |back |
//       +-----+-----+-----+-----+
//          D     W     D     W
//
// The right side is the figure's right (-X), so the four sides wrap round the box in order.
std::array<TRegion, SkinFaceCount> BoxRegions(int U, int V, int W, int H, int D) {
    std::array<TRegion, SkinFaceCount> Regions{};
    Regions[SKIN_FACE_FRONT] = {U + D, V + D, W, H};
    Regions[SKIN_FACE_BACK] = {U + 2 * D + W, V + D, W, H};
    Regions[SKIN_FACE_LEFT] = {U + D + W, V + D, D, H};
    Regions[SKIN_FACE_RIGHT] = {U, V + D, D, H};
    Regions[SKIN_FACE_TOP] = {U + D, V, W, D};
    Regions[SKIN_FACE_BOTTOM] = {U + D + W, V, W, D};
    return Regions;
}

// Where each box stands in the figure (its centre) and how large it is, in scene units.
struct TBoxShape {
    QVector3D Position;
    QVector3D Size;
};

TBoxShape BoxShape(SKIN_PART Part, bool Slim) {
    // Slim arms keep their inner side against the torso and lose a pixel on the outside.
    const float ArmWidth = Slim ? 3 * PixelUnits : 1.5f;
    const float ArmX = 1.5f + ArmWidth / 2;
    const QVector3D Outer(2 * OuterGrowth, 2 * OuterGrowth, 2 * OuterGrowth);
    switch (Part) {
    case SKIN_PART_HEAD:
        return {{0, -3.75f, 0}, {3, 3, 3}};
    case SKIN_PART_HELMET:
        return {{0, -3.75f, 0}, {3.75f, 3.75f, 3.75f}};
    case SKIN_PART_TORSO:
        return {{0, 0, 0}, {3, 4.5f, 1.5f}};
    case SKIN_PART_JACKET:
        return {{0, 0, 0}, QVector3D(3, 4.5f, 1.5f) + Outer};
    case SKIN_PART_RIGHT_ARM:
        return {{-ArmX, 0, 0}, {ArmWidth, 4.5f, 1.5f}};
    case SKIN_PART_RIGHT_SLEEVE:
        return {{-ArmX, 0, 0}, QVector3D(ArmWidth, 4.5f, 1.5f) + Outer};
    case SKIN_PART_LEFT_ARM:
        return {{ArmX, 0, 0}, {ArmWidth, 4.5f, 1.5f}};
    case SKIN_PART_LEFT_SLEEVE:
        return {{ArmX, 0, 0}, QVector3D(ArmWidth, 4.5f, 1.5f) + Outer};
    case SKIN_PART_RIGHT_LEG:
        return {{-0.75f, 4.5f, 0}, {1.5f, 4.5f, 1.5f}};
    case SKIN_PART_RIGHT_TROUSER:
        return {{-0.75f, 4.5f, 0}, QVector3D(1.5f, 4.5f, 1.5f) + Outer};
    case SKIN_PART_LEFT_LEG:
        return {{0.75f, 4.5f, 0}, {1.5f, 4.5f, 1.5f}};
    case SKIN_PART_LEFT_TROUSER:
        return {{0.75f, 4.5f, 0}, QVector3D(1.5f, 4.5f, 1.5f) + Outer};
    case SKIN_PART_CLOAK:
        return {{0, 0.75f, 0.9375f}, {3.75f, 6, 0.375f}};
    case SKIN_PART_COUNT:
        break;
    }
    return {};
}

// The box's own placement in the figure: a translation, and for the cloak a half turn about Y (its front
// faces backwards) and the tilt about its top edge.
QMatrix4x4 BoxPlacement(SKIN_PART Part, bool Slim) {
    QMatrix4x4 Matrix;
    Matrix.translate(BoxShape(Part, Slim).Position);
    if (Part == SKIN_PART_CLOAK) {
        Matrix.rotate(180, 0, 1, 0);
        Matrix.translate(0, -3, 0);
        Matrix.rotate(TSkinPreview::CloakTilt, 1, 0, 0);
        Matrix.translate(0, 3, 0);
    }
    return Matrix;
}

// The corners of a face in the order of its texture's corners (top left, top right, bottom right, bottom
// left) for a box of half sizes A, B, C, and the face's outward normal. Sides run round the box as the skin
// layout does: the left side's texture goes from front to back, the right side's from back to front; top and
// bottom both have the texture's top row at the back (the bottom is seen from below, so it appears mirrored
// front to back, as in the game).
struct TFaceCorners {
    std::array<QVector3D, 4> Corners;
    QVector3D Normal;
};

TFaceCorners FaceCorners(SKIN_FACE Face, float A, float B, float C) {
    switch (Face) {
    case SKIN_FACE_FRONT:
        return {{{{-A, -B, -C}, {A, -B, -C}, {A, B, -C}, {-A, B, -C}}}, {0, 0, -1}};
    case SKIN_FACE_BACK:
        return {{{{A, -B, C}, {-A, -B, C}, {-A, B, C}, {A, B, C}}}, {0, 0, 1}};
    case SKIN_FACE_LEFT:
        return {{{{A, -B, -C}, {A, -B, C}, {A, B, C}, {A, B, -C}}}, {1, 0, 0}};
    case SKIN_FACE_RIGHT:
        return {{{{-A, -B, C}, {-A, -B, -C}, {-A, B, -C}, {-A, B, C}}}, {-1, 0, 0}};
    case SKIN_FACE_TOP:
        return {{{{-A, -B, C}, {A, -B, C}, {A, -B, -C}, {-A, -B, -C}}}, {0, -1, 0}};
    case SKIN_FACE_BOTTOM:
        return {{{{-A, B, C}, {A, B, C}, {A, B, -C}, {-A, B, -C}}}, {0, 1, 0}};
    }
    return {};
}

// A part of the figure together with the outer layer around it: they are ordered as one, inner box first.
struct TUnit {
    SKIN_PART Base;
    std::optional<SKIN_PART> Shell;
};

constexpr std::array<TUnit, 7> Units{{
    {SKIN_PART_HEAD, SKIN_PART_HELMET},
    {SKIN_PART_TORSO, SKIN_PART_JACKET},
    {SKIN_PART_LEFT_ARM, SKIN_PART_LEFT_SLEEVE},
    {SKIN_PART_RIGHT_ARM, SKIN_PART_RIGHT_SLEEVE},
    {SKIN_PART_LEFT_LEG, SKIN_PART_LEFT_TROUSER},
    {SKIN_PART_RIGHT_LEG, SKIN_PART_RIGHT_TROUSER},
    {SKIN_PART_CLOAK, std::nullopt},
}};

// A box in the scene: its corners and its six outward face planes.
struct TSceneBox {
    std::array<QVector3D, 8> Corners;
    std::array<QVector3D, SkinFaceCount> Normals;
    std::array<QVector3D, SkinFaceCount> FacePoints; // a point of each face's plane
    QVector3D Centre;
};

TSceneBox SceneBox(const QMatrix4x4& Matrix, QVector3D Size) {
    TSceneBox Box;
    const QVector3D Half = Size / 2;
    int Index = 0;
    for (float X : {-Half.x(), Half.x()})
        for (float Y : {-Half.y(), Half.y()})
            for (float Z : {-Half.z(), Half.z()})
                Box.Corners[Index++] = Matrix.map(QVector3D(X, Y, Z));
    for (int Face = 0; Face < SkinFaceCount; ++Face) {
        const TFaceCorners Local = FaceCorners(static_cast<SKIN_FACE>(Face), Half.x(), Half.y(), Half.z());
        Box.Normals[Face] = Matrix.mapVector(Local.Normal).normalized();
        Box.FacePoints[Face] = Matrix.map(Local.Corners[0]);
    }
    Box.Centre = Matrix.map(QVector3D());
    return Box;
}

// When one of the two boxes has a face plane with the other box wholly outside it, the box on the camera's
// side of that plane is the nearer one and is drawn last: +1 when Second goes after First, -1 when First goes
// after Second, 0 when no face plane separates them. Tolerance: the tilted cloak dips a hair into the head's box.
int PlaneOrder(const TSceneBox& First, const TSceneBox& Second, QVector3D Camera) {
    constexpr float Tolerance = 0.05f;
    auto Separates = [&](const TSceneBox& Owner, const TSceneBox& Other, int Face) {
        for (const QVector3D& Corner : Other.Corners)
            if (QVector3D::dotProduct(Owner.Normals[Face], Corner - Owner.FacePoints[Face]) < -Tolerance)
                return false;
        return true;
    };
    for (int Face = 0; Face < SkinFaceCount; ++Face) {
        if (Separates(First, Second, Face))
            return QVector3D::dotProduct(First.Normals[Face], Camera - First.FacePoints[Face]) > 0 ? 1 : -1;
        if (Separates(Second, First, Face))
            return QVector3D::dotProduct(Second.Normals[Face], Camera - Second.FacePoints[Face]) > 0 ? -1 : 1;
    }
    return 0;
}

QImage ScaledRegion(const QImage& Source, QRect Rect, double Magnification) {
    const QSize Size(qRound(Rect.width() * Magnification), qRound(Rect.height() * Magnification));
    if (Size.isEmpty())
        return {};
    // Pixels of the rectangle outside the image come out transparent.
    return Source.copy(Rect).scaled(Size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

// Scale of a skin or cloak image against the 64-pixel-wide layout: whole pixels per layout pixel, at least 1
// (a smaller image shows what lies inside it), and the texture magnification that gives about 10 texels per
// layout pixel at any resolution.
struct TImageScale {
    int X = 1;
    int Y = 1;
    double Magnification = TexelsPerPixel;
};

TImageScale ImageScale(const QImage& Image) {
    TImageScale Scale;
    Scale.X = std::max(1, Image.width() / 64);
    Scale.Y = std::max(1, Image.width() == Image.height() ? Image.height() / 64 : Image.height() / 32);
    Scale.Magnification = double(TexelsPerPixel) / std::max(1, (Scale.X + Scale.Y) / 2);
    return Scale;
}

std::array<QImage, SkinFaceCount> BoxTextures(const QImage& Image, const TImageScale& Scale,
                                              const std::array<TRegion, SkinFaceCount>& Regions) {
    std::array<QImage, SkinFaceCount> Textures;
    for (int Face = 0; Face < SkinFaceCount; ++Face) {
        const TRegion& R = Regions[Face];
        Textures[Face] =
            ScaledRegion(Image, QRect(R.X * Scale.X, R.Y * Scale.Y, R.W * Scale.X, R.H * Scale.Y), Scale.Magnification);
    }
    return Textures;
}

// The left limbs of a 64 x 32 skin are the right ones seen in a mirror: every texture flipped left to right,
// and the outer and inner sides trade places.
std::array<QImage, SkinFaceCount> Mirrored(const std::array<QImage, SkinFaceCount>& Textures) {
    std::array<QImage, SkinFaceCount> Result;
    for (int Face = 0; Face < SkinFaceCount; ++Face)
        Result[Face] = Textures[Face].mirrored(true, false);
    std::swap(Result[SKIN_FACE_LEFT], Result[SKIN_FACE_RIGHT]);
    return Result;
}

// The smallest rectangle holding every texel that is not fully transparent; empty for a null or clear image.
QRect PaintedRect(const QImage& Image) {
    int Left = Image.width(), Right = -1, Top = Image.height(), Bottom = -1;
    for (int Y = 0; Y < Image.height(); ++Y) {
        const QRgb* Row = reinterpret_cast<const QRgb*>(Image.constScanLine(Y));
        for (int X = 0; X < Image.width(); ++X)
            if (qAlpha(Row[X]) != 0) {
                Left = std::min(Left, X);
                Right = std::max(Right, X);
                Top = std::min(Top, Y);
                Bottom = Y;
            }
    }
    return Right < 0 ? QRect() : QRect(QPoint(Left, Top), QPoint(Right, Bottom));
}

bool IsTransparent(const QImage& Image, QRect Rect) {
    for (int Y = Rect.top(); Y <= Rect.bottom(); ++Y)
        for (int X = Rect.left(); X <= Rect.right(); ++X)
            if (qAlpha(Image.pixel(X, Y)) != 0)
                return false;
    return true;
}

// A 64 x 64 skin drawn for 3-pixel arms leaves the last two columns of each arm's back and bottom unpainted.
bool DetectSlimArms(const QImage& Skin, const TImageScale& Scale) {
    for (const QRect& Unused : {QRect(50, 16, 2, 4), QRect(54, 20, 2, 12), QRect(42, 48, 2, 4), QRect(46, 52, 2, 12)}) {
        const QRect Scaled(Unused.x() * Scale.X, Unused.y() * Scale.Y, Unused.width() * Scale.X, Unused.height() * Scale.Y);
        if (!Skin.rect().contains(Scaled) || !IsTransparent(Skin, Scaled))
            return false;
    }
    return true;
}

} // namespace

QImage ImageFromBitmap(const TBitmap& Bitmap) {
    if (Bitmap.IsEmpty())
        return {};
    const QImage View(Bitmap.Pixels().data(), Bitmap.Width(), Bitmap.Height(), Bitmap.Width() * 4, QImage::Format_RGBA8888);
    return View.convertToFormat(QImage::Format_ARGB32_Premultiplied); // a copy: the bitmap may change later
}

TSkinPreview::TSkinPreview(QWidget* Parent) : QWidget(Parent) {
    setObjectName(QStringLiteral("Viewport3D"));
    setAttribute(Qt::WA_NoSystemBackground); // transparent: the panel behind shows through
    ResetPose();
}

void TSkinPreview::SetRotation(QVector3D Degrees) {
    FRotation = Degrees;
    update();
}

void TSkinPreview::ResetPose() {
    SetRotation(QVector3D(0, float(StartYaw), 0));
}

void TSkinPreview::SetCameraZ(double Z) {
    FCameraZ = Z;
    update();
}

void TSkinPreview::DrawSkin(const TBitmap& Skin) {
    DrawSkin(ImageFromBitmap(Skin));
}

void TSkinPreview::DrawSkin(const QImage& Skin) {
    if (Skin.isNull())
        return;
    SetSkinTextures(Skin.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    TexturesChanged();
}

void TSkinPreview::SetSkinTextures(const QImage& Skin) {
    const TImageScale Scale = ImageScale(Skin);
    // A square skin has the 64 x 64 layout: its own left limbs and an outer layer over every part.
    const bool Square = Skin.width() == Skin.height();
    FSlimArms = Square && DetectSlimArms(Skin, Scale);
    const int Arm = FSlimArms ? 3 : 4;

    auto Set = [&](SKIN_PART Part, const std::array<TRegion, SkinFaceCount>& Regions) {
        FTextures[Part] = BoxTextures(Skin, Scale, Regions);
    };
    Set(SKIN_PART_HEAD, BoxRegions(0, 0, 8, 8, 8));
    Set(SKIN_PART_HELMET, BoxRegions(32, 0, 8, 8, 8));
    Set(SKIN_PART_TORSO, BoxRegions(16, 16, 8, 12, 4));
    Set(SKIN_PART_RIGHT_ARM, BoxRegions(40, 16, Arm, 12, 4));
    Set(SKIN_PART_RIGHT_LEG, BoxRegions(0, 16, 4, 12, 4));
    if (Square) {
        Set(SKIN_PART_LEFT_ARM, BoxRegions(32, 48, Arm, 12, 4));
        Set(SKIN_PART_LEFT_LEG, BoxRegions(16, 48, 4, 12, 4));
        Set(SKIN_PART_JACKET, BoxRegions(16, 32, 8, 12, 4));
        Set(SKIN_PART_RIGHT_SLEEVE, BoxRegions(40, 32, Arm, 12, 4));
        Set(SKIN_PART_LEFT_SLEEVE, BoxRegions(48, 48, Arm, 12, 4));
        Set(SKIN_PART_RIGHT_TROUSER, BoxRegions(0, 32, 4, 12, 4));
        Set(SKIN_PART_LEFT_TROUSER, BoxRegions(0, 48, 4, 12, 4));
    } else {
        FTextures[SKIN_PART_LEFT_ARM] = Mirrored(FTextures[SKIN_PART_RIGHT_ARM]);
        FTextures[SKIN_PART_LEFT_LEG] = Mirrored(FTextures[SKIN_PART_RIGHT_LEG]);
        for (SKIN_PART Part :
             {SKIN_PART_JACKET, SKIN_PART_RIGHT_SLEEVE, SKIN_PART_LEFT_SLEEVE, SKIN_PART_RIGHT_TROUSER, SKIN_PART_LEFT_TROUSER})
            FTextures[Part] = {};
    }
}

void TSkinPreview::DrawCloak(const TBitmap& Cloak) {
    DrawCloak(ImageFromBitmap(Cloak));
}

void TSkinPreview::DrawCloak(const QImage& Cloak) {
    if (Cloak.isNull())
        return;
    const QImage Image = Cloak.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    FTextures[SKIN_PART_CLOAK] = BoxTextures(Image, ImageScale(Image), BoxRegions(0, 0, 10, 16, 1));
    TexturesChanged();
}

void TSkinPreview::ClearTextures() {
    for (auto& Part : FTextures)
        Part = {};
    FSlimArms = false;
    TexturesChanged();
}

void TSkinPreview::TexturesChanged() {
    for (int Part = 0; Part < SKIN_PART_COUNT; ++Part)
        for (int Face = 0; Face < SkinFaceCount; ++Face)
            FPainted[Part][Face] = PaintedRect(FTextures[Part][Face]);
    update();
}

void TSkinPreview::SetHelmetVisible(bool Visible) {
    FHelmetVisible = Visible;
    update();
}

void TSkinPreview::SetCloakVisible(bool Visible) {
    FCloakVisible = Visible;
    update();
}

void TSkinPreview::Render(QPainter& Painter, QSizeF Size) const {
    if (Size.isEmpty())
        return;
    QMatrix4x4 Model;
    Model.translate(0, 0, FigureZ);
    Model.rotate(FRotation.y(), 0, 1, 0);
    Model.rotate(FRotation.x(), 1, 0, 0);
    Model.rotate(FRotation.z(), 0, 0, 1);
    const QVector3D Camera(0, CameraY, float(FCameraZ));
    const double Focal = Size.height() / 2 / std::tan(AngleOfView / 2 * std::numbers::pi / 180);
    const QPointF Centre(Size.width() / 2, Size.height() / 2);

    auto Shown = [this](SKIN_PART Part) {
        return (Part != SKIN_PART_HELMET || FHelmetVisible) && (Part != SKIN_PART_CLOAK || FCloakVisible);
    };

    // Far to near: a unit goes after every unit it must cover.
    std::array<TSceneBox, Units.size()> Boxes;
    for (std::size_t I = 0; I < Units.size(); ++I)
        Boxes[I] = SceneBox(Model * BoxPlacement(Units[I].Base, FSlimArms), BoxShape(Units[I].Base, FSlimArms).Size);
    std::array<std::array<bool, Units.size()>, Units.size()> Before{}; // Before[A][B]: A is drawn before B
    for (std::size_t A = 0; A < Units.size(); ++A)
        for (std::size_t B = A + 1; B < Units.size(); ++B) {
            int Order = PlaneOrder(Boxes[A], Boxes[B], Camera);
            if (Order == 0) // not separable by a face: the nearer centre goes last
                Order = (Boxes[B].Centre - Camera).lengthSquared() < (Boxes[A].Centre - Camera).lengthSquared() ? 1 : -1;
            (Order > 0 ? Before[A][B] : Before[B][A]) = true;
        }
    std::array<std::size_t, Units.size()> Order{};
    std::array<bool, Units.size()> Placed{};
    for (std::size_t Step = 0; Step < Units.size(); ++Step) {
        // The farthest unit whose predecessors are all placed; the farthest of all if a cycle leaves none.
        std::optional<std::size_t> Best, Fallback;
        auto Farther = [&](std::size_t I, std::optional<std::size_t> Than) {
            return !Than || (Boxes[I].Centre - Camera).lengthSquared() > (Boxes[*Than].Centre - Camera).lengthSquared();
        };
        for (std::size_t I = 0; I < Units.size(); ++I) {
            if (Placed[I])
                continue;
            bool Ready = true;
            for (std::size_t J = 0; J < Units.size(); ++J)
                if (!Placed[J] && Before[J][I])
                    Ready = false;
            if (Ready && Farther(I, Best))
                Best = I;
            if (Farther(I, Fallback))
                Fallback = I;
        }
        Order[Step] = Best ? *Best : *Fallback;
        Placed[Order[Step]] = true;
    }

    Painter.save();
    Painter.setRenderHint(QPainter::Antialiasing, false);
    Painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const QTransform Base = Painter.transform();
    const qreal Scale = Painter.device() ? Painter.device()->devicePixelRatioF() * std::max(Base.m11(), Base.m22()) : 1;
    const double BaseOpacity = Painter.opacity();

    auto DrawBox = [&](SKIN_PART Part) {
        const QMatrix4x4 Matrix = Model * BoxPlacement(Part, FSlimArms);
        const QVector3D Half = BoxShape(Part, FSlimArms).Size / 2;
        Painter.setOpacity(
            BaseOpacity * (Part == SKIN_PART_HELMET || Part == SKIN_PART_CLOAK || Part >= SKIN_PART_JACKET ? OuterOpacity : 1.0));
        for (int Face = 0; Face < SkinFaceCount; ++Face) {
            const QImage& Texture = FTextures[Part][Face];
            const QRect& Painted = FPainted[Part][Face];
            if (Painted.isEmpty())
                continue; // nothing to see: a null texture, or the parts of the outer layer a skin leaves empty
            const TFaceCorners Local = FaceCorners(static_cast<SKIN_FACE>(Face), Half.x(), Half.y(), Half.z());
            const QVector3D First = Matrix.map(Local.Corners[0]);
            if (QVector3D::dotProduct(Matrix.mapVector(Local.Normal), Camera - First) <= 0)
                continue; // seen from behind
            QPolygonF Projected;
            for (const QVector3D& Corner : Local.Corners) {
                const QVector3D View = Matrix.map(Corner) - Camera;
                if (View.z() < 0.1f)
                    return; // at or behind the camera: the wheel keeps the figure far from this
                Projected << Centre + QPointF(View.x(), View.y()) * (Focal / View.z());
            }
            const QPolygonF Source{{QPointF(0, 0), QPointF(Texture.width(), 0), QPointF(Texture.width(), Texture.height()),
                                    QPointF(0, Texture.height())}};
            QTransform Mapping;
            if (!QTransform::quadToQuad(Source, Projected, Mapping))
                continue; // seen edge on
            Painter.setTransform(Mapping * Base);
            // Only the texels that show (a hat that is only a brim costs a brim), in bands of at most BandRows
            // device rows: Qt hands a fill of more rows to its thread pool, and for faces this small the
            // hand-over costs more than the fill itself. Bands share their edges under one transform, so they
            // join without a seam.
            const double Rows = (Projected.boundingRect().height() + 1) * Scale * Painted.height() / Texture.height();
            const int Bands = std::clamp(int(std::ceil(Rows / BandRows)), 1, Painted.height());
            for (int Band = 0; Band < Bands; ++Band) {
                const int Top = Painted.top() + Painted.height() * Band / Bands;
                const int Bottom = Painted.top() + Painted.height() * (Band + 1) / Bands;
                const QRectF Strip(Painted.left(), Top, Painted.width(), Bottom - Top);
                Painter.drawImage(Strip, Texture, Strip);
            }
        }
    };
    for (std::size_t Index : Order) {
        const TUnit& Unit = Units[Index];
        if (Shown(Unit.Base))
            DrawBox(Unit.Base);
        if (Unit.Shell && Shown(*Unit.Shell))
            DrawBox(*Unit.Shell);
    }
    Painter.restore();
}

QImage TSkinPreview::RenderImage(qreal Scale) const {
    QImage Image((QSizeF(size()) * Scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    Image.setDevicePixelRatio(Scale);
    Image.fill(Qt::transparent);
    QPainter Painter(&Image);
    Render(Painter, size());
    return Image;
}

void TSkinPreview::paintEvent(QPaintEvent*) {
    QPainter Painter(this);
    Render(Painter, size());
}

void TSkinPreview::mousePressEvent(QMouseEvent* Event) {
    if (Event->button() == Qt::LeftButton) {
        FLastPoint = Event->position(); // a drag turns from where the button went down
    } else if (Event->button() == Qt::MiddleButton) {
        ResetPose();
    } else {
        QWidget::mousePressEvent(Event);
        return;
    }
    Event->accept();
}

void TSkinPreview::mouseMoveEvent(QMouseEvent* Event) {
    const QPointF Point = Event->position();
    if ((Event->buttons() & Qt::LeftButton) && FIsPopup) {
        FIsPopup = false;
    } else if (Event->buttons() & Qt::LeftButton) {
        // One degree per pixel. A vertical drag tilts about the screen's horizontal: split between X and Z by
        // the turn about Y just made.
        const double DX = FLastPoint.x() - Point.x();
        const double DY = FLastPoint.y() - Point.y();
        if (DX == 0 && DY == 0) {
            FLastPoint = Point;
            return;
        }
        QVector3D Angles = FRotation;
        Angles.setY(float(Angles.y() + DX));
        const double Yaw = Angles.y() * std::numbers::pi / 180;
        Angles.setX(float(Angles.x() - DY * std::cos(Yaw)));
        Angles.setZ(float(Angles.z() - DY * std::sin(Yaw)));
        SetRotation(Angles);
    }
    FLastPoint = Point;
}

void TSkinPreview::wheelEvent(QWheelEvent* Event) {
    // One unit per wheel event, between FarthestCameraZ and NearestCameraZ.
    const int Delta = Event->angleDelta().y();
    if (Delta < 0 && FCameraZ > FarthestCameraZ + 0.5)
        SetCameraZ(FCameraZ - 1);
    else if (Delta > 0 && FCameraZ < NearestCameraZ - 0.5)
        SetCameraZ(FCameraZ + 1);
    Event->accept();
}
