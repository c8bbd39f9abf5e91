#include "core/LauncherInformation.h"

#include "util/StringsAPI.h"

#include <algorithm>

#include <windows.h>

bool IsLauncherExecutableImage(const TBytes& Image) {
    return IsPEExecutableImage(Image);
}

bool WriteExecutableFile(const std::string& Path, const TBytes& Image) {
    const std::wstring WidePath = WideFromUTF8(Path);
    const HANDLE File = CreateFileW(WidePath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (File == INVALID_HANDLE_VALUE)
        return false;
    bool Written = true;
    std::size_t Done = 0;
    while (Written && Done < Image.size()) {
        DWORD Count = 0;
        const DWORD Piece = static_cast<DWORD>(std::min<std::size_t>(Image.size() - Done, 1u << 30));
        Written = WriteFile(File, Image.data() + Done, Piece, &Count, nullptr) && Count > 0;
        Done += Count;
    }
    Written = Written && FlushFileBuffers(File);
    Written = CloseHandle(File) && Written;
    if (!Written)
        DeleteFileW(WidePath.c_str());
    return Written;
}
