// Pictures the tests make and compare: a PNG of one colour, what a PNG decodes to, and whether two PNGs show
// the same pixels (the back end keeps an uploaded image as it encoded it anew, not byte for byte).
#pragma once
#include "core/Bitmap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

// A small PNG whose pixels are all Colour (0xRRGGBBAA), and the bitmap it decodes to.
inline std::string SolidPNG(int Width, int Height, std::uint32_t Colour) {
    TBitmap Bitmap(Width, Height);
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X)
            Bitmap.SetPixel(X, Y, Colour);
    TBytes Png;
    EXPECT_TRUE(Bitmap.SaveToBytes(Png));
    return TextOf(Png);
}

inline TBitmap DecodedPNG(const std::string& Png) {
    TBitmap Bitmap;
    EXPECT_TRUE(Bitmap.LoadFromBytes(BytesOf(Png)));
    return Bitmap;
}

inline bool SamePixels(const std::string& PngA, const std::string& PngB) {
    TBitmap A, B;
    return A.LoadFromBytes(BytesOf(PngA)) && B.LoadFromBytes(BytesOf(PngB)) && A == B;
}
