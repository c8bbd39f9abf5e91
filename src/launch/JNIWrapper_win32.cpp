#include "launch/JNIWrapper.h"

#include "util/FileAPI.h"
#include "util/StringsAPI.h"

#include <windows.h>

// The folder two levels above the library ("...\bin" for "...\bin\server\jvm.dll"), where the runtime's
// own libraries lie.
void SetJVMLibrarySearchFolder(const std::string& LibraryPath) {
    const std::string Folder = ExtractDirectory(ExtractDirectory(NormalizeSlashes(LibraryPath, false)));
    SetDllDirectoryW(WideFromUTF8(Folder).c_str());
}

bool SetProcessCurrentFolder(const std::string& Path) {
    return SetCurrentDirectoryW(WideFromUTF8(Path).c_str()) != 0;
}
