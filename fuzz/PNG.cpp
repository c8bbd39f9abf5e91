// PNG images as skins, cloaks and previews arrive: decoded, and a decoded image encoded again.
#include "core/Bitmap.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    TBitmap Image;
    if (Image.LoadFromBytes(Data, Size)) {
        TBytes Encoded;
        Image.SaveToBytes(Encoded);
    }
    return 0;
}
