// An RGBA image in memory (8 bits per channel, straight alpha, rows top to bottom): the player's skin and
// cloak, the server previews. Loads PNG through libpng. Nothing here throws.
#pragma once
#include "util/Bytes.h"

#include <cstdint>
#include <string>
#include <vector>

class TBitmap {
public:
    TBitmap() = default;                              // 0 x 0
    TBitmap(std::int32_t Width, std::int32_t Height); // fully transparent

    std::int32_t Width() const { return FWidth; }
    std::int32_t Height() const { return FHeight; }
    bool IsEmpty() const { return FWidth == 0 || FHeight == 0; }
    // Width * Height * 4 bytes: R, G, B, A of each pixel, row by row from the top.
    const std::vector<std::uint8_t>& Pixels() const { return FPixels; }
    // The pixel as 0xRRGGBBAA; 0 outside the image.
    std::uint32_t Pixel(std::int32_t X, std::int32_t Y) const;
    void SetPixel(std::int32_t X, std::int32_t Y, std::uint32_t RGBA); // ignored outside the image

    // Resizes to Width x Height, every pixel fully transparent. False (and 0 x 0) when the size is negative
    // or beyond MaxSide.
    bool SetSize(std::int32_t Width, std::int32_t Height);
    // Every pixel fully transparent; the size stays.
    void Clear();

    // Decodes a PNG held in memory (any colour type, bit depth, palette or interlacing; converted to RGBA).
    // False for data that is not a complete PNG or names a side beyond MaxSide; the bitmap is then unchanged.
    bool LoadFromBytes(const TBytes& Data);
    bool LoadFromBytes(const std::uint8_t* Data, std::size_t Size);
    // The same for a file; false when it cannot be read.
    bool LoadFromFile(const std::string& Path);

    // Encodes the image as an RGBA PNG into Data. False (Data empty) for an empty image.
    bool SaveToBytes(TBytes& Data) const;

    bool operator==(const TBitmap& Other) const = default;

    // Larger images are refused: a small header could otherwise ask for gigabytes of pixels.
    static constexpr std::int32_t MaxSide = 8192;

private:
    std::int32_t FWidth = 0;
    std::int32_t FHeight = 0;
    std::vector<std::uint8_t> FPixels;
};
