/*
 * Windows counterpart of the JVM library check: file presence, PE kind, bitness and loaded modules
 * are tested in turn, and the first failure's text is returned, or an empty string.
 */
#include "core/LaunchProcedure.h"

#include "util/FileAPI.h"
#include "util/FormatPE.h"

#include <windows.h>

bool JVMLibraryLoaded() {
    // Matches by module name, whatever folder it came from, and neither loads the library nor adds
    // a reference.
    return GetModuleHandleW(L"jvm.dll") != nullptr;
}

std::string CheckJVMLibrary(const std::string& Path) {
    if (!FileExistsByOpen(Path))
        return "Библиотека jvm.dll не найдена по расположению:\r\n" + Path;
    if (GetPEKind(Path) != PE_KIND_DLL)
        return "Указанный в настройках файл - не DLL!\r\nУкажите корректный путь к jvm.dll!";
    if (GetPEBitness(Path) != PE_BITS_64) // the launcher is a 64-bit process
        return "Неверная разрядность jvm.dll!\r\nРазрядность библиотеки должна соответствовать разрядности лаунчера!";
    if (JVMLibraryLoaded())
        return "В процесс загружена неизвестная JVM!\r\nПродолжение невозможно!";
    return {};
}
