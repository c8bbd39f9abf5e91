// The pictures compiled into the core: each decodes at the size its users expect, the skin paints every
// face the 3D figure maps, and the compiled bytes are the PNG files kept in resources/images.
#include "core/BuiltInImages.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

struct ImageCase {
    const char* Name;
    const char* File;
    int Width, Height;
};

const ImageCase Images[] = {
    {"DEFAULT_SKIN", "default_skin.png", 64, 32},         {"DEFAULT_CLOAK", "default_cloak.png", 64, 32},
    {"PREVIEW_CLASSIC", "preview_classic.png", 79, 54},   {"PREVIEW_INDUSTRIAL", "preview_industrial.png", 79, 54},
    {"PREVIEW_MAGIC", "preview_magic.png", 79, 54},       {"PREVIEW_MINIGAMES", "preview_minigames.png", 79, 54},
    {"PREVIEW_SKYBLOCK", "preview_skyblock.png", 79, 54},
};

// True when every pixel of the rectangle is opaque (Opaque) or fully transparent (!Opaque).
bool AllAlpha(const TBitmap& Bitmap, int X, int Y, int W, int H, bool Opaque) {
    for (int Row = Y; Row < Y + H; ++Row)
        for (int Col = X; Col < X + W; ++Col)
            if (((Bitmap.Pixel(Col, Row) & 0xFF) == 0xFF) != Opaque)
                return false;
    return true;
}

} // namespace

TEST(BuiltInImages, EachDecodesAtItsSizeAndMatchesItsResourceFile) {
    std::vector<std::string> Expected;
    for (const auto& Image : Images) {
        Expected.emplace_back(Image.Name);
        TBitmap Bitmap;
        ASSERT_TRUE(LoadBuiltInImage(Image.Name, Bitmap)) << Image.Name;
        EXPECT_EQ(Bitmap.Width(), Image.Width) << Image.Name;
        EXPECT_EQ(Bitmap.Height(), Image.Height) << Image.Name;
        const TBuiltInImage* Compiled = FindBuiltInImage(Image.Name);
        ASSERT_NE(Compiled, nullptr);
        const std::string File = ReadFileText(TestPaths::SourceDir() / "resources" / "images" / Image.File);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(Compiled->Data), Compiled->Size), File)
            << Image.File << " and the compiled bytes differ";
    }
    std::vector<std::string> Names = BuiltInImageNames();
    std::sort(Names.begin(), Names.end());
    std::sort(Expected.begin(), Expected.end());
    EXPECT_EQ(Names, Expected);
}

TEST(BuiltInImages, NamesMatchExactly) {
    TBitmap Bitmap(2, 2);
    for (const char* Name : {"preview_magic", "PREVIEW_MAGIC ", "", "img/x.png", "PREVIEW"}) {
        EXPECT_EQ(FindBuiltInImage(Name), nullptr) << Name;
        EXPECT_FALSE(LoadBuiltInImage(Name, Bitmap)) << Name;
    }
    EXPECT_EQ(Bitmap, TBitmap(2, 2));
}

TEST(BuiltInImages, DefaultSkinFollowsThePlayerTextureLayout) {
    TBitmap Skin;
    ASSERT_TRUE(LoadBuiltInImage("DEFAULT_SKIN", Skin));
    // Faces of the head (8x8x8 at 0,0), body (8x12x4 at 16,16), arm (4x12x4 at 40,16) and leg (4x12x4 at
    // 0,16): top and bottom in the first row, right, front, left and back in the second, all painted.
    struct Box {
        int U, V, W, H, D;
    };
    for (const Box& B : {Box{0, 0, 8, 8, 8}, Box{16, 16, 8, 12, 4}, Box{40, 16, 4, 12, 4}, Box{0, 16, 4, 12, 4}}) {
        EXPECT_TRUE(AllAlpha(Skin, B.U + B.D, B.V, 2 * B.W, B.D, true)) << B.U << "," << B.V;
        EXPECT_TRUE(AllAlpha(Skin, B.U, B.V + B.D, 2 * (B.D + B.W), B.H, true)) << B.U << "," << B.V;
    }
    // The corners no box uses stay empty, and the hat layer does not cover the face.
    EXPECT_TRUE(AllAlpha(Skin, 0, 0, 8, 8, false));
    EXPECT_TRUE(AllAlpha(Skin, 24, 0, 8, 8, false));
    EXPECT_TRUE(AllAlpha(Skin, 56, 16, 8, 16, false));
    EXPECT_FALSE(AllAlpha(Skin, 40, 8, 8, 8, true));
}
