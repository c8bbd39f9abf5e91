// Pictures compiled into the launcher: the default skin and cloak (64 x 32, "DEFAULT_SKIN",
// "DEFAULT_CLOAK") and the server previews (79 x 54, "PREVIEW_CLASSIC", "PREVIEW_INDUSTRIAL",
// "PREVIEW_MAGIC", "PREVIEW_MINIGAMES", "PREVIEW_SKYBLOCK"), which the catalogue names in "preview".
// The PNG files of resources/images (drawn by resources/make_images.py) are compiled in at build time.
#pragma once
#include "core/Bitmap.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TBuiltInImage {
    const char* Name;
    const std::uint8_t* Data; // PNG bytes
    std::size_t Size;
};

// The image whose name equals Name exactly, or nullptr.
const TBuiltInImage* FindBuiltInImage(const std::string& Name);
std::vector<std::string> BuiltInImageNames();
// Decodes the image named Name into Bitmap; false when there is none (Bitmap unchanged).
bool LoadBuiltInImage(const std::string& Name, TBitmap& Bitmap);
