#include "core/BuiltInImages.h"

// The table of the PNG files in resources/images, generated at build time (cmake/EmbedImages.cmake).
extern const TBuiltInImage BuiltInImageTable[];
extern const std::size_t BuiltInImageCount;

const TBuiltInImage* FindBuiltInImage(const std::string& Name) {
    for (std::size_t Index = 0; Index < BuiltInImageCount; ++Index)
        if (Name == BuiltInImageTable[Index].Name)
            return &BuiltInImageTable[Index];
    return nullptr;
}

std::vector<std::string> BuiltInImageNames() {
    std::vector<std::string> Names;
    for (std::size_t Index = 0; Index < BuiltInImageCount; ++Index)
        Names.emplace_back(BuiltInImageTable[Index].Name);
    return Names;
}

bool LoadBuiltInImage(const std::string& Name, TBitmap& Bitmap) {
    const TBuiltInImage* Image = FindBuiltInImage(Name);
    return Image && Bitmap.LoadFromBytes(Image->Data, Image->Size);
}
