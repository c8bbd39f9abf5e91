// The skin figure: face textures cut from the skin layout, the figure's pose under the mouse and the wheel, and
// what a player sees: the figure is rendered offscreen and pixels are read where known faces must appear.
#include "support/TestPaths.h"

#include "core/Bitmap.h"
#include "core/BuiltInImages.h"
#include "ui/SkinPreview.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <random>

namespace {

// ---- Skins drawn for the tests --------------------------------------------------------------------------------

QImage BlankSkin(int Width, int Height) {
    QImage Skin(Width, Height, QImage::Format_ARGB32);
    Skin.fill(Qt::transparent);
    return Skin;
}

void Fill(QImage& Skin, QRect Region, QRgb Colour) {
    for (int Y = Region.top(); Y <= Region.bottom(); ++Y)
        for (int X = Region.left(); X <= Region.right(); ++X)
            Skin.setPixel(X, Y, Colour);
}

// Every pixel a different opaque colour, so that any misplaced, flipped or shifted region shows.
QImage NoiseSkin(int Width, int Height) {
    QImage Skin = BlankSkin(Width, Height);
    std::mt19937 Random(7);
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X)
            Skin.setPixel(X, Y, 0xFF000000u | (Random() & 0xFFFFFFu));
    return Skin;
}

// Colours of the regions the pixel tests look at.
constexpr QRgb HeadFrontOuter = 0xFF102030; // the head front's left half: the figure's right cheek
constexpr QRgb HeadFrontInner = 0xFF203040; // its right half
constexpr QRgb HeadLeft = 0xFF304050;
constexpr QRgb HeadRight = 0xFF405060;
constexpr QRgb HeadTop = 0xFF506070;
constexpr QRgb TorsoFront = 0xFF607080;
constexpr QRgb TorsoBack = 0xFF708090;
constexpr QRgb ArmFront = 0xFF8090A0;
constexpr QRgb ArmOuter = 0xFF90A0B0;
constexpr QRgb LegFront = 0xFFA0B0C0;
constexpr QRgb LegBottom = 0xFFB0C0D0;
constexpr QRgb HelmetFront = 0xFFC01010;
constexpr QRgb CloakOuter = 0xFF10C010;
constexpr QRgb Filler = 0xFF777777;

// A 64 x 32 skin: the body grey, the regions above in their colours (positions of the 64 x 32 layout), the
// helmet layer transparent.
QImage RegionSkin() {
    QImage Skin = BlankSkin(64, 32);
    Fill(Skin, QRect(0, 0, 32, 16), Filler);
    Fill(Skin, QRect(0, 16, 56, 16), Filler);
    Fill(Skin, QRect(8, 8, 4, 8), HeadFrontOuter);
    Fill(Skin, QRect(12, 8, 4, 8), HeadFrontInner);
    Fill(Skin, QRect(16, 8, 8, 8), HeadLeft);
    Fill(Skin, QRect(0, 8, 8, 8), HeadRight);
    Fill(Skin, QRect(8, 0, 8, 8), HeadTop);
    Fill(Skin, QRect(20, 20, 8, 12), TorsoFront);
    Fill(Skin, QRect(32, 20, 8, 12), TorsoBack);
    Fill(Skin, QRect(44, 20, 4, 12), ArmFront);
    Fill(Skin, QRect(40, 20, 4, 12), ArmOuter);
    Fill(Skin, QRect(4, 20, 4, 12), LegFront);
    Fill(Skin, QRect(8, 16, 4, 4), LegBottom);
    return Skin;
}

QImage RegionCloak() {
    QImage Cloak = BlankSkin(64, 32);
    Fill(Cloak, QRect(0, 0, 22, 17), Filler);
    Fill(Cloak, QRect(1, 1, 10, 16), CloakOuter);
    return Cloak;
}

// ---- Looking at the figure ------------------------------------------------------------------------------------

constexpr QSize Viewport(TSkinPreview::ViewportWidth, TSkinPreview::ViewportHeight);

// Where a point of the scene lands in the viewport: the camera looks along +Z from (0, 0.8, CameraZ) with a 45°
// vertical angle of view. Points are given in scene units after the figure's turn (the figure stands at Z = 15).
QPoint Project(QVector3D Point, double CameraZ = TSkinPreview::StartCameraZ) {
    const double Focal = Viewport.height() / 2.0 / std::tan(22.5 * std::numbers::pi / 180);
    const double Depth = Point.z() - CameraZ;
    return QPoint(int(std::floor(Viewport.width() / 2.0 + Focal * Point.x() / Depth)),
                  int(std::floor(Viewport.height() / 2.0 + Focal * (Point.y() - 0.8) / Depth)));
}

class SkinFigure : public ::testing::Test {
protected:
    SkinFigure() { Figure.resize(Viewport); }

    QRgb PixelAt(QVector3D Point) const { return qUnpremultiply(Figure.RenderImage().pixel(Project(Point))); }

    void Press(Qt::MouseButton Button, QPointF Where) {
        QMouseEvent Event(QEvent::MouseButtonPress, Where, Figure.mapToGlobal(Where), Button, Button, Qt::NoModifier);
        QApplication::sendEvent(&Figure, &Event);
    }
    void DragTo(QPointF Where) {
        QMouseEvent Event(QEvent::MouseMove, Where, Figure.mapToGlobal(Where), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&Figure, &Event);
    }
    void Wheel(int Delta) {
        const QPointF Where(80, 150);
        QWheelEvent Event(Where, Figure.mapToGlobal(Where), QPoint(), QPoint(0, Delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(&Figure, &Event);
    }

    TSkinPreview Figure;
};

std::string Hex(QRgb Colour) {
    char Text[16];
    std::snprintf(Text, sizeof Text, "%08X", Colour);
    return Text;
}

// Colours equal within Tolerance per channel (the outer layers and the cloak are drawn at 99 % opacity).
::testing::AssertionResult Near(QRgb Actual, QRgb Expected, int Tolerance = 0) {
    const QColor A = QColor::fromRgba(Actual), E = QColor::fromRgba(Expected);
    if (std::abs(A.red() - E.red()) <= Tolerance && std::abs(A.green() - E.green()) <= Tolerance &&
        std::abs(A.blue() - E.blue()) <= Tolerance && std::abs(A.alpha() - E.alpha()) <= Tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel " << Hex(Actual) << ", expected " << Hex(Expected);
}

// ---- Textures -------------------------------------------------------------------------------------------------

TEST_F(SkinFigure, FaceTexturesHaveTenTexelsPerSkinPixelAtAnyResolution) {
    const QImage Small = NoiseSkin(64, 32);
    Figure.DrawSkin(Small);
    std::array<std::array<QImage, SkinFaceCount>, SKIN_PART_COUNT> SmallTextures;
    for (int Part = 0; Part < SKIN_PART_COUNT; ++Part)
        for (int Face = 0; Face < SkinFaceCount; ++Face)
            SmallTextures[Part][Face] = Figure.FaceTexture(SKIN_PART(Part), SKIN_FACE(Face));

    for (int Face = 0; Face < SkinFaceCount; ++Face) {
        EXPECT_EQ(SmallTextures[SKIN_PART_HEAD][Face].size(), QSize(80, 80)) << Face;
        EXPECT_EQ(SmallTextures[SKIN_PART_HELMET][Face].size(), QSize(80, 80)) << Face;
    }
    EXPECT_EQ(SmallTextures[SKIN_PART_TORSO][SKIN_FACE_FRONT].size(), QSize(80, 120));
    EXPECT_EQ(SmallTextures[SKIN_PART_RIGHT_ARM][SKIN_FACE_FRONT].size(), QSize(40, 120));
    EXPECT_EQ(SmallTextures[SKIN_PART_LEFT_ARM][SKIN_FACE_FRONT].size(), QSize(40, 120));
    EXPECT_EQ(SmallTextures[SKIN_PART_RIGHT_LEG][SKIN_FACE_TOP].size(), QSize(40, 40));
    // A 64 x 32 skin has no outer layer beyond the helmet.
    EXPECT_TRUE(SmallTextures[SKIN_PART_JACKET][SKIN_FACE_FRONT].isNull());

    // The same picture at twice the resolution gives the same textures, texel for texel.
    Figure.DrawSkin(Small.scaled(128, 64, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    for (int Part = 0; Part < SKIN_PART_COUNT; ++Part)
        for (int Face = 0; Face < SkinFaceCount; ++Face)
            EXPECT_TRUE(Figure.FaceTexture(SKIN_PART(Part), SKIN_FACE(Face)) == SmallTextures[Part][Face])
                << "part " << Part << " face " << Face;
}

TEST_F(SkinFigure, TexturesAreTheSkinRegionsMagnifiedWithoutSmoothing) {
    const QImage Skin = NoiseSkin(64, 32);
    Figure.DrawSkin(Skin);
    // Head front (8, 8), torso back (32, 20), right leg's outer side (0, 20), helmet top (40, 0).
    struct Case {
        SKIN_PART Part;
        SKIN_FACE Face;
        QPoint Origin;
    };
    for (const Case& C : {Case{SKIN_PART_HEAD, SKIN_FACE_FRONT, {8, 8}}, Case{SKIN_PART_TORSO, SKIN_FACE_BACK, {32, 20}},
                          Case{SKIN_PART_RIGHT_LEG, SKIN_FACE_RIGHT, {0, 20}}, Case{SKIN_PART_HELMET, SKIN_FACE_TOP, {40, 0}}}) {
        const QImage& Texture = Figure.FaceTexture(C.Part, C.Face);
        ASSERT_FALSE(Texture.isNull());
        for (int Y = 0; Y < Texture.height(); Y += 3)
            for (int X = 0; X < Texture.width(); X += 3)
                ASSERT_EQ(Texture.pixel(X, Y), Skin.pixel(C.Origin + QPoint(X / 10, Y / 10)))
                    << "part " << C.Part << " face " << C.Face << " texel " << X << "," << Y;
    }
}

TEST_F(SkinFigure, LeftLimbsOfAnOldSkinAreTheRightOnesInAMirror) {
    Figure.DrawSkin(NoiseSkin(64, 32));
    for (auto [Left, Right] :
         {std::pair{SKIN_PART_LEFT_ARM, SKIN_PART_RIGHT_ARM}, std::pair{SKIN_PART_LEFT_LEG, SKIN_PART_RIGHT_LEG}}) {
        for (SKIN_FACE Face : {SKIN_FACE_FRONT, SKIN_FACE_BACK, SKIN_FACE_TOP, SKIN_FACE_BOTTOM})
            EXPECT_TRUE(Figure.FaceTexture(Left, Face) == Figure.FaceTexture(Right, Face).mirrored(true, false)) << Face;
        // The outer side of one is the outer side of the other.
        EXPECT_TRUE(Figure.FaceTexture(Left, SKIN_FACE_LEFT) == Figure.FaceTexture(Right, SKIN_FACE_RIGHT).mirrored(true, false));
        EXPECT_TRUE(Figure.FaceTexture(Left, SKIN_FACE_RIGHT) == Figure.FaceTexture(Right, SKIN_FACE_LEFT).mirrored(true, false));
    }
}

TEST_F(SkinFigure, SkinsComeFromTheCoreBitmapWithTheirColours) {
    TBitmap Skin(64, 32);
    Skin.SetPixel(8, 8, 0x11223380); // RGBA, half transparent
    Skin.SetPixel(9, 8, 0xFF0000FF);
    Figure.DrawSkin(Skin);
    const QImage& Front = Figure.FaceTexture(SKIN_PART_HEAD, SKIN_FACE_FRONT);
    EXPECT_TRUE(Near(qUnpremultiply(Front.pixel(5, 5)), qRgba(0x11, 0x22, 0x33, 0x80), 2)); // premultiplied on the way
    EXPECT_EQ(Front.pixel(15, 5), qRgba(0xFF, 0x00, 0x00, 0xFF));
    EXPECT_EQ(qAlpha(Front.pixel(25, 5)), 0);

    // An empty bitmap changes nothing.
    Figure.DrawSkin(TBitmap());
    EXPECT_EQ(Figure.FaceTexture(SKIN_PART_HEAD, SKIN_FACE_FRONT).pixel(15, 5), qRgba(0xFF, 0x00, 0x00, 0xFF));
}

TEST_F(SkinFigure, ImagesSmallerThanTheLayoutShowWhatLiesInsideThem) {
    // The old 22 x 17 cloak format holds the whole cloak layout.
    QImage Cape = BlankSkin(22, 17);
    Fill(Cape, QRect(0, 0, 22, 17), Filler);
    Fill(Cape, QRect(1, 1, 10, 16), CloakOuter);
    Figure.DrawCloak(Cape);
    const QImage& Front = Figure.FaceTexture(SKIN_PART_CLOAK, SKIN_FACE_FRONT);
    EXPECT_EQ(Front.size(), QSize(100, 160));
    EXPECT_EQ(Front.pixel(50, 80), CloakOuter);

    // A 32 x 16 "skin" holds the head's regions and nothing of the body: the figure shows a head alone.
    Figure.DrawSkin(RegionSkin().copy(0, 0, 32, 16));
    Figure.SetCloakVisible(false);
    EXPECT_EQ(Figure.FaceTexture(SKIN_PART_TORSO, SKIN_FACE_FRONT).size(), QSize(80, 120));
    Figure.SetRotation(QVector3D(0, 0, 0));
    EXPECT_TRUE(Near(PixelAt({-0.75f, -3.75f, 13.5f}), HeadFrontOuter));
    EXPECT_EQ(qAlpha(PixelAt({0, 0, 14.25f})), 0);
}

// ---- Pose -----------------------------------------------------------------------------------------------------

TEST_F(SkinFigure, DraggingTurnsOneDegreePerPixel) {
    EXPECT_EQ(Figure.Rotation(), QVector3D(0, 25, 0));
    Press(Qt::LeftButton, {100, 100});
    DragTo({85, 100});
    DragTo({70, 100});
    EXPECT_EQ(Figure.Rotation(), QVector3D(0, 55, 0));

    // The middle button sets the start pose back.
    Press(Qt::MiddleButton, {70, 100});
    EXPECT_EQ(Figure.Rotation(), QVector3D(0, 25, 0));
}

struct TiltCase {
    float Yaw;
    QVector3D Expected; // after dragging 10 pixels up
};
class SkinFigureTilt : public SkinFigure, public ::testing::WithParamInterface<TiltCase> {};

// A vertical drag tilts about the screen's horizontal: about X when the figure faces the viewer, about Z when
// it is turned sideways.
TEST_P(SkinFigureTilt, VerticalDragSplitsBetweenXAndZByTheTurn) {
    Figure.SetRotation(QVector3D(0, GetParam().Yaw, 0));
    Press(Qt::LeftButton, {80, 150});
    DragTo({80, 140});
    const QVector3D Rotation = Figure.Rotation();
    EXPECT_NEAR(Rotation.x(), GetParam().Expected.x(), 1e-4);
    EXPECT_NEAR(Rotation.y(), GetParam().Expected.y(), 1e-4);
    EXPECT_NEAR(Rotation.z(), GetParam().Expected.z(), 1e-4);
}
INSTANTIATE_TEST_SUITE_P(Turns, SkinFigureTilt,
                         ::testing::Values(TiltCase{0, {-10, 0, 0}}, TiltCase{90, {0, 90, -10}},
                                           TiltCase{60, {-5, 60, -8.660254f}}, TiltCase{180, {10, 180, 0}}));

TEST_F(SkinFigure, FirstMoveAfterAPopupOnlyTakesThePointer) {
    Press(Qt::LeftButton, {100, 100});
    Figure.SetIsPopup(true);
    DragTo({70, 100});
    EXPECT_EQ(Figure.Rotation(), QVector3D(0, 25, 0));
    EXPECT_FALSE(Figure.IsPopup());
    DragTo({60, 100});
    EXPECT_EQ(Figure.Rotation(), QVector3D(0, 35, 0));
}

TEST_F(SkinFigure, WheelMovesTheCameraBetweenItsLimits) {
    for (int Step = 0; Step < 10; ++Step)
        Wheel(-120);
    EXPECT_DOUBLE_EQ(Figure.CameraZ(), -16.5);
    Wheel(0);
    EXPECT_DOUBLE_EQ(Figure.CameraZ(), -16.5);

    TSkinPreview Other;
    for (int Step = 0; Step < 5; ++Step) {
        const QPointF Where(80, 150);
        QWheelEvent Event(Where, Where, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&Other, &Event);
    }
    EXPECT_DOUBLE_EQ(Other.CameraZ(), -2.5);
}

// ---- What the player sees -------------------------------------------------------------------------------------

struct ViewCase {
    const char* What;
    QVector3D Rotation;
    QVector3D Point; // in the scene, after the turn
    QRgb Colour;
};
class SkinFigureView : public SkinFigure, public ::testing::WithParamInterface<ViewCase> {};

TEST_P(SkinFigureView, ShowsTheFaceTurnedToTheViewer) {
    Figure.DrawSkin(RegionSkin());
    Figure.SetRotation(GetParam().Rotation);
    EXPECT_TRUE(Near(PixelAt(GetParam().Point), GetParam().Colour)) << GetParam().What;
}

// Scene points worked out by hand from the figure's boxes (head at (0, -3.75) with side 3, torso 3 x 4.5 x 1.5,
// arms at x = -+2.25, legs at x = -+0.75, y = 4.5, all at Z = 15).
INSTANTIATE_TEST_SUITE_P(
    Angles, SkinFigureView,
    ::testing::Values(ViewCase{"facing: torso front", {0, 0, 0}, {0, 0, 14.25f}, TorsoFront},
                      ViewCase{
                          "facing: the right cheek on the viewer's left", {0, 0, 0}, {-0.75f, -3.75f, 13.5f}, HeadFrontOuter},
                      ViewCase{"facing: the left cheek on the viewer's right", {0, 0, 0}, {0.75f, -3.75f, 13.5f}, HeadFrontInner},
                      ViewCase{"facing: right arm front", {0, 0, 0}, {-2.25f, 0, 14.25f}, ArmFront},
                      ViewCase{"facing: left arm front (mirrored)", {0, 0, 0}, {2.25f, 0, 14.25f}, ArmFront},
                      ViewCase{"facing: right leg front", {0, 0, 0}, {-0.75f, 4.5f, 14.25f}, LegFront},
                      ViewCase{"start pose: torso front", {0, 25, 0}, {-0.317f, 0, 14.32f}, TorsoFront},
                      ViewCase{"turned +90: head's left side", {0, 90, 0}, {0, -3.75f, 13.5f}, HeadLeft},
                      ViewCase{"turned +90: left arm's outer side", {0, 90, 0}, {0, 0, 12}, ArmOuter},
                      ViewCase{"turned -90: head's right side", {0, -90, 0}, {0, -3.75f, 13.5f}, HeadRight},
                      ViewCase{"turned -90: right arm's outer side", {0, -90, 0}, {0, 0, 12}, ArmOuter},
                      ViewCase{"from behind: torso back", {0, 180, 0}, {0, 0, 14.25f}, TorsoBack},
                      ViewCase{"tilted towards the viewer: head top", {40, 0, 0}, {0, -4.022f, 11.625f}, HeadTop},
                      ViewCase{"tilted away: right leg bottom", {-40, 0, 0}, {-0.75f, 5.171f, 10.661f}, LegBottom}));

TEST_F(SkinFigure, CloakHangsBehindTheTorso) {
    Figure.DrawSkin(RegionSkin());
    Figure.DrawCloak(RegionCloak());
    Figure.SetRotation(QVector3D(0, 180, 0));
    EXPECT_TRUE(Near(PixelAt({0, 0, 14.25f}), CloakOuter, 3));
    // From the front the torso hides it.
    Figure.SetRotation(QVector3D(0, 0, 0));
    EXPECT_TRUE(Near(PixelAt({0, 0, 14.25f}), TorsoFront));

    Figure.SetCloakVisible(false);
    Figure.SetRotation(QVector3D(0, 180, 0));
    EXPECT_TRUE(Near(PixelAt({0, 0, 14.25f}), TorsoBack));
}

TEST_F(SkinFigure, HelmetToggleHidesTheHatLayer) {
    QImage Skin = RegionSkin();
    Fill(Skin, QRect(40, 8, 8, 8), HelmetFront);
    Figure.DrawSkin(Skin);
    Figure.SetRotation(QVector3D(0, 0, 0));
    const QVector3D Cheek(-0.75f, -3.75f, 13.5f);
    // The hat is a size larger than the head: it also covers a strip beside the head.
    const QVector3D BesideHead(-1.65f, -3.75f, 13.125f);
    EXPECT_TRUE(Near(PixelAt(Cheek), HelmetFront, 3));
    EXPECT_TRUE(Near(PixelAt(BesideHead), HelmetFront, 3));
    EXPECT_TRUE(Figure.IsHelmetVisible());

    Figure.SetHelmetVisible(false);
    EXPECT_TRUE(Near(PixelAt(Cheek), HeadFrontOuter));
    EXPECT_EQ(qAlpha(PixelAt(BesideHead)), 0);
}

TEST_F(SkinFigure, NewSkinShowsItsOwnLeftLimbsAndTheJacketOverTheTorso) {
    constexpr QRgb Jacket = 0xFF2060C0, LeftArmFront = 0xFFC06020, LeftLegFront = 0xFF20C060;
    QImage Skin = BlankSkin(64, 64);
    QPainter(&Skin).drawImage(0, 0, RegionSkin()); // the upper half as in the old layout
    Fill(Skin, QRect(16, 48, 32, 16), Filler);
    Fill(Skin, QRect(36, 52, 4, 12), LeftArmFront);
    Fill(Skin, QRect(20, 52, 4, 12), LeftLegFront);
    Fill(Skin, QRect(20, 36, 4, 12), Jacket); // the jacket's front, right half of the figure only
    Figure.DrawSkin(Skin);
    Figure.SetRotation(QVector3D(0, 0, 0));

    EXPECT_TRUE(Near(PixelAt({-0.75f, 0, 14.2f}), Jacket, 3));
    EXPECT_TRUE(Near(PixelAt({0.75f, 0, 14.25f}), TorsoFront));
    EXPECT_TRUE(Near(PixelAt({2.25f, 0, 14.25f}), LeftArmFront));
    EXPECT_TRUE(Near(PixelAt({-2.25f, 0, 14.25f}), ArmFront));
    EXPECT_TRUE(Near(PixelAt({0.75f, 4.5f, 14.25f}), LeftLegFront));
    EXPECT_FALSE(Figure.HasSlimArms());
}

struct ArmCase {
    const char* What;
    bool SlimPixelsTransparent;
    int FrontWidth;
    bool OuterStripCovered; // the outermost quarter of a four-pixel arm
};
class SkinFigureArms : public SkinFigure, public ::testing::WithParamInterface<ArmCase> {};

TEST_P(SkinFigureArms, ArmsAreSlimWhenTheUnusedArmPixelsAreTransparent) {
    QImage Skin = BlankSkin(64, 64);
    Fill(Skin, QRect(40, 16, 16, 16), ArmFront);
    Fill(Skin, QRect(32, 48, 16, 16), ArmFront);
    if (GetParam().SlimPixelsTransparent)
        for (QRect Unused : {QRect(50, 16, 2, 4), QRect(54, 20, 2, 12), QRect(42, 48, 2, 4), QRect(46, 52, 2, 12)})
            Fill(Skin, Unused, 0);
    Figure.DrawSkin(Skin);
    Figure.SetRotation(QVector3D(0, 0, 0));

    EXPECT_EQ(Figure.HasSlimArms(), GetParam().SlimPixelsTransparent);
    EXPECT_EQ(Figure.FaceTexture(SKIN_PART_RIGHT_ARM, SKIN_FACE_FRONT).width(), GetParam().FrontWidth);
    EXPECT_EQ(Figure.FaceTexture(SKIN_PART_LEFT_ARM, SKIN_FACE_FRONT).width(), GetParam().FrontWidth);
    // Both kinds keep the inner side against the torso.
    EXPECT_TRUE(Near(PixelAt({-1.7f, 0, 14.25f}), ArmFront));
    EXPECT_TRUE(Near(PixelAt({1.7f, 0, 14.25f}), ArmFront));
    EXPECT_EQ(qAlpha(PixelAt({-2.85f, 0, 14.25f})) != 0, GetParam().OuterStripCovered);
    EXPECT_EQ(qAlpha(PixelAt({2.85f, 0, 14.25f})) != 0, GetParam().OuterStripCovered);
}
INSTANTIATE_TEST_SUITE_P(Kinds, SkinFigureArms,
                         ::testing::Values(ArmCase{"classic", false, 40, true}, ArmCase{"slim", true, 30, false}));

// ---- Pictures for a person to look at --------------------------------------------------------------------------

// A 64 x 64 skin with everything the new layout has: slim arms, a hooded jacket in the outer layer, rolled-up
// sleeves, trousers with boots on the outer layer, own left limbs (a watch on the left wrist).
QImage DrawnNewSkin() {
    QImage Skin = BlankSkin(64, 64);
    QPainter Painter(&Skin);
    auto Box = [&](int U, int V, int W, int H, int D, QColor Side, QColor Front, QColor Top) {
        Painter.fillRect(U + D, V, W, D, Top);                          // top
        Painter.fillRect(U + D + W, V, W, D, Top.darker(130));          // bottom
        Painter.fillRect(U, V + D, D, H, Side);                         // right
        Painter.fillRect(U + D, V + D, W, H, Front);                    // front
        Painter.fillRect(U + D + W, V + D, D, H, Side);                 // left
        Painter.fillRect(U + 2 * D + W, V + D, W, H, Side.darker(115)); // back
    };
    const QColor SkinTone(0xe8, 0xb0, 0x8c), Hair(0x5a, 0x36, 0x1e), Shirt(0xf2, 0xf2, 0xf2), Trousers(0x2e, 0x3f, 0x6e),
        JacketColour(0xc8, 0x3a, 0x2e), Boots(0x3a, 0x2a, 0x20);
    // Head: face, hair on top and at the back; eyes and a mouth.
    Box(0, 0, 8, 8, 8, SkinTone.darker(108), SkinTone, Hair);
    Painter.fillRect(24, 8, 8, 8, Hair);
    Painter.fillRect(0, 8, 8, 3, Hair);
    Painter.fillRect(16, 8, 8, 3, Hair);
    Painter.fillRect(8, 8, 8, 2, Hair);
    Painter.fillRect(9, 12, 2, 1, Qt::white);
    Painter.fillRect(10, 12, 1, 1, QColor(0x2a, 0x6a, 0xc8));
    Painter.fillRect(13, 12, 2, 1, Qt::white);
    Painter.fillRect(13, 12, 1, 1, QColor(0x2a, 0x6a, 0xc8));
    Painter.fillRect(10, 14, 4, 1, QColor(0xa0, 0x50, 0x40));
    // Torso: a white shirt; slim arms in skin tone; trousers.
    Box(16, 16, 8, 12, 4, Shirt.darker(106), Shirt, Shirt);
    Box(40, 16, 3, 12, 4, SkinTone.darker(108), SkinTone, Shirt);
    Box(32, 48, 3, 12, 4, SkinTone.darker(108), SkinTone, Shirt);
    Painter.fillRect(36, 60, 3, 1, QColor(0x20, 0x20, 0x20)); // the watch on the left wrist
    Box(0, 16, 4, 12, 4, Trousers.darker(110), Trousers, Trousers);
    Box(16, 48, 4, 12, 4, Trousers.darker(110), Trousers, Trousers);
    // Outer layer: an open jacket, sleeves to the elbow, boots.
    Box(16, 32, 8, 12, 4, JacketColour.darker(110), JacketColour, JacketColour);
    Painter.setCompositionMode(QPainter::CompositionMode_Clear);
    Painter.fillRect(22, 36, 4, 12, Qt::transparent); // open at the front: the shirt shows
    Painter.fillRect(20, 32, 16, 4, Qt::transparent); // no top or bottom
    Painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    Box(40, 32, 3, 5, 4, JacketColour.darker(110), JacketColour, JacketColour);
    Box(48, 48, 3, 5, 4, JacketColour.darker(110), JacketColour, JacketColour);
    Painter.setCompositionMode(QPainter::CompositionMode_Clear);
    Painter.fillRect(40, 32, 16, 4, Qt::transparent);
    Painter.fillRect(48, 48, 16, 4, Qt::transparent);
    Painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // Boots: the lowest four rows of both trouser legs all round.
    Painter.fillRect(0, 44, 16, 4, Boots);
    Painter.fillRect(0, 60, 16, 4, Boots);
    Painter.end();
    return Skin;
}

void SaveSheet(const QString& Name, const QImage& Skin, const QImage& Cloak, qreal Scale) {
    constexpr std::array<float, 4> Yaws{25, 115, 205, 295};
    // A third row tilted as a vertical drag tilts the figure at a turn (X by the tilt's cosine, Z by its sine):
    // from above at 25° and 205°, from below at 60° and 250°.
    auto Tilted = [](float Tilt, float Yaw) {
        const double Radians = Yaw * std::numbers::pi / 180;
        return QVector3D(float(Tilt * std::cos(Radians)), Yaw, float(Tilt * std::sin(Radians)));
    };
    const std::array<QVector3D, 4> Tilts{Tilted(30, 25), Tilted(-35, 60), Tilted(30, 205), Tilted(-30, 250)};
    QImage Sheet((QSizeF(Viewport.width() * 4, Viewport.height() * 3) * Scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    Sheet.setDevicePixelRatio(Scale);
    Sheet.fill(QColor(0x16, 0x1b, 0x25)); // the skin panel over the window's background
    QPainter Painter(&Sheet);
    TSkinPreview Figure;
    Figure.resize(Viewport);
    Figure.DrawSkin(Skin);
    Figure.DrawCloak(Cloak);
    for (int Row = 0; Row < 3; ++Row) {
        Figure.SetHelmetVisible(Row != 1);
        for (std::size_t Column = 0; Column < Yaws.size(); ++Column) {
            Figure.SetRotation(Row < 2 ? QVector3D(0, Yaws[Column], 0) : Tilts[Column]);
            Painter.drawImage(QPointF(Column * Viewport.width(), Row * Viewport.height()), Figure.RenderImage(Scale));
        }
    }
    Painter.end();
    const auto Folder = TestPaths::BinaryDir() / "screenshots";
    std::filesystem::create_directories(Folder);
    const auto Path = Folder / QStringLiteral("%1-%2.png").arg(Name).arg(qRound(Scale * 100)).toStdString();
    ASSERT_TRUE(Sheet.save(QString::fromStdString(Path.string()))) << Path;
}

// Four turns (25°, 115°, 205°, 295°) with the helmet (first row) and without (second row), and four tilted
// poses, at the display scales of 100 % and 200 %.
TEST(SkinFigureScreenshots, DefaultSkinAndANewSkinFromFourSides) {
    TBitmap Skin, Cloak;
    ASSERT_TRUE(LoadBuiltInImage("DEFAULT_SKIN", Skin));
    ASSERT_TRUE(LoadBuiltInImage("DEFAULT_CLOAK", Cloak));
    for (qreal Scale : {1.0, 2.0}) {
        SaveSheet(QStringLiteral("figure-default"), ImageFromBitmap(Skin), ImageFromBitmap(Cloak), Scale);
        SaveSheet(QStringLiteral("figure-64x64"), DrawnNewSkin(), ImageFromBitmap(Cloak), Scale);
    }
}

} // namespace
