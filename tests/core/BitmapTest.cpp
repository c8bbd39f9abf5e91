// The bitmap's PNG decoding on images built here byte by byte (every colour type the back end might
// serve), on damaged and foreign data, and its transparent clearing.
#include "core/Bitmap.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace {

// Assembles small PNG files from raw rows with zlib, so that colour types, depths and single kinds
// of damage can be given to TBitmap without sample files. PutU32 writes the big-endian numbers,
// PutChunk wraps data into checksummed chunks and MakePNG strings the chunks together. The tests
// decode the result and compare size and pixels, the latter as 0xRRGGBBAA numbers. Others send a
// picture through the bitmap's own encoder first, or check that refused data leaves the earlier
// picture as it was.
void PutU32(std::string& Out, std::uint32_t Value) {
    for (int Shift = 24; Shift >= 0; Shift -= 8)
        Out.push_back(static_cast<char>(Value >> Shift));
}

// The length counts Data alone, while the checksum covers type and data together, hence the joined
// Body. An empty IEND therefore has length 0 but still carries a checksum over its four letters.
void PutChunk(std::string& Out, const std::string& Type, const std::string& Data) {
    PutU32(Out, static_cast<std::uint32_t>(Data.size()));
    const std::string Body = Type + Data;
    Out += Body;
    PutU32(Out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(Body.data()), Body.size())));
}

// A PNG of the given colour type and depth from raw rows (each without its filter byte).
std::string MakePNG(std::uint32_t Width, std::uint32_t Height, int Depth, int ColourType, const std::string& Rows,
                    std::size_t RowBytes, const std::string& Palette = {}, const std::string& Transparency = {}) {
    std::string Raw;
    for (std::uint32_t Row = 0; Row < Height; ++Row) {
        Raw.push_back('\0'); // filter: none
        // RowBytes is the packed length of one row: two RGBA pixels take 8 bytes, two 2-bit
        // palette indices fit into 1.
        Raw += Rows.substr(Row * RowBytes, RowBytes);
    }
    // compressBound gives the worst case. compress then replaces Size with the length really used,
    // and the resize drops the unused tail, which would otherwise end up inside IDAT.
    uLongf Size = compressBound(Raw.size());
    std::string Packed(Size, '\0');
    compress(reinterpret_cast<Bytef*>(Packed.data()), &Size, reinterpret_cast<const Bytef*>(Raw.data()), Raw.size());
    Packed.resize(Size);
    std::string Header;
    PutU32(Header, Width);
    PutU32(Header, Height);
    Header += {static_cast<char>(Depth), static_cast<char>(ColourType), 0, 0, 0};
    std::string Png = "\x89PNG\r\n\x1a\n";
    PutChunk(Png, "IHDR", Header);
    // The order matters: PLTE comes before tRNS, and both come before IDAT.
    if (!Palette.empty())
        PutChunk(Png, "PLTE", Palette);
    if (!Transparency.empty())
        PutChunk(Png, "tRNS", Transparency);
    PutChunk(Png, "IDAT", Packed);
    PutChunk(Png, "IEND", "");
    return Png;
}

TBytes Bytes(const std::string& Text) {
    return BytesOf(Text);
}

// Name becomes part of the generated test's name, so it must be unique and hold only letters,
// digits or underscores.
struct DecodeCase {
    const char* Name;
    std::string Png;
    std::uint32_t TopLeft, BottomRight; // 0xRRGGBBAA
};

class BitmapDecoding : public ::testing::TestWithParam<DecodeCase> {};

} // namespace

TEST_P(BitmapDecoding, ConvertsEveryColourTypeToRGBA) {
    TBitmap Bitmap;
    ASSERT_TRUE(Bitmap.LoadFromBytes(Bytes(GetParam().Png)));
    EXPECT_EQ(Bitmap.Width(), 2);
    EXPECT_EQ(Bitmap.Height(), 2);
    EXPECT_EQ(Bitmap.Pixels().size(), 16u);
    EXPECT_EQ(Bitmap.Pixel(0, 0), GetParam().TopLeft);
    EXPECT_EQ(Bitmap.Pixel(1, 1), GetParam().BottomRight);
}

// The explicit string lengths are needed because the data contain zero bytes, where a plain
// literal would be cut off. In TwoBitPalette the byte 0x10 holds the indices 0 and 1 for the top
// row and 0x40 holds 1 and 0 for the bottom one, so both checked corners show entry 0, opaque
// black. In PaletteWithTransparency both corners are entry 0 too, whose alpha of 0 gives
// 0x11223300.
INSTANTIATE_TEST_SUITE_P(
    ColourTypes, BitmapDecoding,
    ::testing::Values(
        DecodeCase{"RGBA",
                   MakePNG(2, 2, 8, 6, std::string("\xff\x00\x00\xff\x00\xff\x00\x80\x00\x00\xff\x00\x10\x20\x30\x40", 16), 8),
                   0xFF0000FF, 0x10203040},
        DecodeCase{"RGB", MakePNG(2, 2, 8, 2, std::string("\xff\x00\x00\x00\xff\x00\x00\x00\xff\x01\x02\x03", 12), 6), 0xFF0000FF,
                   0x010203FF},
        DecodeCase{"Grey", MakePNG(2, 2, 8, 0, std::string("\x00\x40\x80\xff", 4), 2), 0x000000FF, 0xFFFFFFFF},
        DecodeCase{"PaletteWithTransparency",
                   MakePNG(2, 2, 8, 3, std::string("\x00\x01\x01\x00", 4), 2, std::string("\x11\x22\x33\x44\x55\x66", 6),
                           std::string("\x00", 1)),
                   0x11223300, 0x11223300},
        DecodeCase{"TwoBitPalette",
                   MakePNG(2, 2, 2, 3, std::string("\x10\x40", 2), 1, std::string("\x00\x00\x00\xff\xff\xff", 6)), 0x000000FF,
                   0x000000FF}),
    [](const ::testing::TestParamInfo<DecodeCase>& Info) { return std::string(Info.param.Name); });

TEST(Bitmap, RoundTripsThroughItsOwnPNG) {
    TBitmap Source(3, 2);
    // An alpha of 0x78 would expose a round trip that drops alpha or scales the colours by it, and
    // the 3 by 2 size one that swaps the sides.
    Source.SetPixel(0, 0, 0x12345678);
    Source.SetPixel(2, 1, 0xFFFFFFFF);
    TBytes Png;
    ASSERT_TRUE(Source.SaveToBytes(Png));
    TBitmap Copy;
    ASSERT_TRUE(Copy.LoadFromBytes(Png));
    EXPECT_EQ(Copy, Source);
}

TEST(Bitmap, RefusesWhatIsNotACompletePNGAndStaysUnchanged) {
    TBitmap Original(4, 4);
    Original.SetPixel(1, 1, 0xABCDEF01);
    TBytes Good;
    ASSERT_TRUE(Original.SaveToBytes(Good));

    std::string Huge = MakePNG(1, 1, 8, 0, std::string(1, '\0'), 1);
    Huge[16] = '\x01'; // width 16777217 in the header (the IHDR CRC is fixed below)
    {
        // After the 8-byte signature come 4 bytes of length and 4 of type, so the 13 header bytes
        // start at 16, their checksum at 29 and the next chunk at 33. With the checksum made to
        // match again, only the width is left as a reason to refuse.
        std::string Fixed = Huge.substr(0, 8);
        std::string Header = Huge.substr(16, 13);
        PutChunk(Fixed, "IHDR", Header);
        Huge = Fixed + Huge.substr(33);
    }
    std::string BadCRC = MakePNG(2, 2, 8, 0, std::string("\x00\x40\x80\xff", 4), 2);
    BadCRC[29] ^= 0x01; // IHDR's checksum

    // The first 33 bytes are the signature and the whole IHDR, so with IEND added each chunk is
    // well formed and only the image data is absent.
    std::string NoImageData = MakePNG(2, 2, 8, 0, std::string("\x00\x40\x80\xff", 4), 2).substr(0, 33);
    PutChunk(NoImageData, "IEND", "");

    const std::vector<std::pair<const char*, TBytes>> Rejected = {
        {"empty", {}},
        {"jpeg", Bytes(std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00", 14) + std::string(200, 'x'))},
        {"html", Bytes("<html><body>404 Not Found</body></html>")},
        {"signature only", Bytes("\x89PNG\r\n\x1a\n")},
        {"truncated", TBytes(Good.begin(), Good.begin() + Good.size() / 2)},
        {"no image data", Bytes(NoImageData)},
        {"bad header checksum", Bytes(BadCRC)},
        {"side beyond the limit", Bytes(Huge)},
    };
    for (const auto& [Name, Data] : Rejected) {
        // Starting from a painted copy reveals a decoder that clears or partly fills its target
        // before it fails.
        TBitmap Bitmap = Original;
        EXPECT_FALSE(Bitmap.LoadFromBytes(Data)) << Name;
        EXPECT_EQ(Bitmap, Original) << Name;
    }
}

TEST(Bitmap, ClearMakesEveryPixelTransparentAndKeepsTheSize) {
    TBitmap Bitmap;
    TBytes Png;
    TBitmap Painted(64, 32);
    for (int X = 0; X < 64; ++X)
        Painted.SetPixel(X, X / 2, 0x808080FF);
    ASSERT_TRUE(Painted.SaveToBytes(Png));
    ASSERT_TRUE(Bitmap.LoadFromBytes(Png));
    Bitmap.Clear();
    EXPECT_EQ(Bitmap, TBitmap(64, 32));
}

TEST(Bitmap, SizesOutsideTheLimitGiveAnEmptyImage) {
    // The bitmap starts with a picture, so a refused size must also drop what was there.
    TBitmap Bitmap(2, 2);
    EXPECT_FALSE(Bitmap.SetSize(-1, 5));
    EXPECT_TRUE(Bitmap.IsEmpty());
    EXPECT_FALSE(Bitmap.SetSize(TBitmap::MaxSide + 1, 1));
    EXPECT_TRUE(Bitmap.IsEmpty());
    EXPECT_TRUE(Bitmap.SetSize(79, 54));
    EXPECT_EQ(Bitmap.Pixels().size(), 79u * 54u * 4u);
    EXPECT_EQ(Bitmap.Pixel(79, 0), 0u); // outside reads as 0
}

TEST(Bitmap, LoadsFromAFileAndNotFromAMissingOne) {
    TTempDir Dir;
    TBitmap Source(1, 1);
    Source.SetPixel(0, 0, 0x01020304);
    TBytes Png;
    ASSERT_TRUE(Source.SaveToBytes(Png));
    const auto Path = Dir.Write("a.png", TextOf(Png));
    TBitmap Bitmap;
    EXPECT_TRUE(Bitmap.LoadFromFile(Path.string()));
    EXPECT_EQ(Bitmap, Source);
    EXPECT_FALSE(Bitmap.LoadFromFile((Dir.Path() / "missing.png").string()));
    EXPECT_FALSE(Bitmap.LoadFromFile(Dir.Str())); // a folder
}
