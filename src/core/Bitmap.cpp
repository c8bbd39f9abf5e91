#include "core/Bitmap.h"

#include "util/FileAPI.h"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// libpng's simplified interface reports failures through its return value; it never jumps out of here.
struct TPNGImage {
    png_image Image;
    TPNGImage() {
        std::memset(&Image, 0, sizeof(Image));
        Image.version = PNG_IMAGE_VERSION;
    }
    ~TPNGImage() { png_image_free(&Image); }
    TPNGImage(const TPNGImage&) = delete;
    TPNGImage& operator=(const TPNGImage&) = delete;
};

bool SizeAllowed(std::int64_t Width, std::int64_t Height) {
    return Width >= 0 && Height >= 0 && Width <= TBitmap::MaxSide && Height <= TBitmap::MaxSide;
}

} // namespace

TBitmap::TBitmap(std::int32_t Width, std::int32_t Height) {
    SetSize(Width, Height);
}

std::uint32_t TBitmap::Pixel(std::int32_t X, std::int32_t Y) const {
    if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight)
        return 0;
    const std::uint8_t* At = &FPixels[(static_cast<std::size_t>(Y) * FWidth + X) * 4];
    return (std::uint32_t(At[0]) << 24) | (std::uint32_t(At[1]) << 16) | (std::uint32_t(At[2]) << 8) | At[3];
}

void TBitmap::SetPixel(std::int32_t X, std::int32_t Y, std::uint32_t RGBA) {
    if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight)
        return;
    std::uint8_t* At = &FPixels[(static_cast<std::size_t>(Y) * FWidth + X) * 4];
    At[0] = static_cast<std::uint8_t>(RGBA >> 24);
    At[1] = static_cast<std::uint8_t>(RGBA >> 16);
    At[2] = static_cast<std::uint8_t>(RGBA >> 8);
    At[3] = static_cast<std::uint8_t>(RGBA);
}

bool TBitmap::SetSize(std::int32_t Width, std::int32_t Height) {
    FPixels.clear();
    FWidth = FHeight = 0;
    if (!SizeAllowed(Width, Height))
        return false;
    try {
        FPixels.assign(static_cast<std::size_t>(Width) * Height * 4, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    FWidth = Width;
    FHeight = Height;
    return true;
}

void TBitmap::Clear() {
    std::fill(FPixels.begin(), FPixels.end(), std::uint8_t(0));
}

bool TBitmap::LoadFromBytes(const TBytes& Data) {
    return LoadFromBytes(Data.data(), Data.size());
}

bool TBitmap::LoadFromBytes(const std::uint8_t* Data, std::size_t Size) {
    static constexpr std::uint8_t Signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!Data || Size < sizeof(Signature) || std::memcmp(Data, Signature, sizeof(Signature)) != 0)
        return false;
    TPNGImage Png;
    if (!png_image_begin_read_from_memory(&Png.Image, Data, Size))
        return false;
    if (Png.Image.width == 0 || Png.Image.height == 0 || !SizeAllowed(Png.Image.width, Png.Image.height))
        return false;
    Png.Image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> Pixels;
    try {
        Pixels.resize(PNG_IMAGE_SIZE(Png.Image));
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!png_image_finish_read(&Png.Image, nullptr, Pixels.data(), 0, nullptr))
        return false;
    FWidth = static_cast<std::int32_t>(Png.Image.width);
    FHeight = static_cast<std::int32_t>(Png.Image.height);
    FPixels.swap(Pixels);
    return true;
}

bool TBitmap::LoadFromFile(const std::string& Path) {
    TBytes Data;
    return ReadWholeFile(Path, Data) && LoadFromBytes(Data);
}

bool TBitmap::SaveToBytes(TBytes& Data) const {
    Data.clear();
    if (IsEmpty())
        return false;
    TPNGImage Png;
    Png.Image.width = static_cast<png_uint_32>(FWidth);
    Png.Image.height = static_cast<png_uint_32>(FHeight);
    Png.Image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t Size = 0;
    if (!png_image_write_to_memory(&Png.Image, nullptr, &Size, 0, FPixels.data(), 0, nullptr))
        return false;
    try {
        Data.resize(Size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!png_image_write_to_memory(&Png.Image, Data.data(), &Size, 0, FPixels.data(), 0, nullptr)) {
        Data.clear();
        return false;
    }
    Data.resize(Size);
    return true;
}
