/*
 * Checks the JVM library at a given path and answers with the player's message: the first failed
 * check decides the text, and an empty string means all passed.
 */
#include "core/LaunchProcedure.h"

#include "util/FileAPI.h"
#include "util/FormatELF.h"

#include <fstream>
#include <sstream>

bool JVMLibraryLoaded() {
    std::ifstream Maps("/proc/self/maps");
    std::stringstream Text;
    // Files under /proc report size 0, so the map is streamed to its end, not read by size.
    Text << Maps.rdbuf();
    return MapsListJVMLibrary(Text.str());
}

std::string CheckJVMLibrary(const std::string& Path) {
    if (!FileExistsByOpen(Path))
        return "Библиотека jvm.dll не найдена по расположению:\r\n" + Path;
    switch (CheckELFLibrary(Path)) {
    case ELF_LIBRARY_NOT_ELF:
    case ELF_LIBRARY_NOT_SHARED_OBJECT:
        return "Указанный в настройках файл - не DLL!\r\nУкажите корректный путь к jvm.dll!";
    case ELF_LIBRARY_WRONG_CLASS:
    // A 64-bit library for another processor gets the bitness message too.
    case ELF_LIBRARY_WRONG_MACHINE:
        return "Неверная разрядность jvm.dll!\r\nРазрядность библиотеки должна соответствовать разрядности лаунчера!";
    case ELF_LIBRARY_OK:
        break;
    }
    if (JVMLibraryLoaded())
        return "В процесс загружена неизвестная JVM!\r\nПродолжение невозможно!";
    return {};
}
