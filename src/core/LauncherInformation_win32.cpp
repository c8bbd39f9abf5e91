/*
 * Windows side of the launcher update: picks the PE check, probes whether the launcher's folder
 * takes new files, and writes the downloaded image to disk for the swap.
 */
#include "core/LauncherInformation.h"

#include "util/FileAPI.h"
#include "util/StringsAPI.h"

#include <algorithm>

#include <windows.h>

bool IsLauncherExecutableImage(const TBytes& Image) {
    return IsPEExecutableImage(Image);
}

bool TLauncherInfo::CanReplaceOwnFile() const {
    // Whether a file can be made there: folder rights are only known by trying.
    const std::wstring Probe = WideFromUTF8(ExtractPathWithDelimiter(FOwnPath) + ".quarnel-write-check-" +
                                            std::to_string(GetCurrentProcessId()));
    const HANDLE File = CreateFileW(Probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    // A probe name already taken counts as yes. Otherwise the file vanishes when its handle
    // closes, through FILE_FLAG_DELETE_ON_CLOSE.
    if (File == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_EXISTS;
    CloseHandle(File);
    return true;
}

std::string ReadOnlyLauncherAdvice() {
    return "Требуется обновление лаунчера, но он установлен в папку, закрытую для записи, и не может обновить "
           "себя сам.\r\nСкачайте новый лаунчер с сайта проекта и установите его.";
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
        // WriteFile takes a 32-bit count, so each call gets at most 1 GiB; a 3 GiB image needs at
        // least three.
        const DWORD Piece = static_cast<DWORD>(std::min<std::size_t>(Image.size() - Done, 1u << 30));
        // A call that succeeds but writes nothing counts as failure, or the loop would never end.
        Written = WriteFile(File, Image.data() + Done, Piece, &Count, nullptr) && Count > 0;
        Done += Count;
    }
    Written = Written && FlushFileBuffers(File);
    // CloseHandle stands first so that it runs even after a failed write. The deletion below needs
    // the handle closed, as the file was opened without sharing.
    Written = CloseHandle(File) && Written;
    if (!Written)
        DeleteFileW(WidePath.c_str());
    return Written;
}
