#include "LauncherConsole.h"

#include <windows.h>

#include <cstdio>

void AttachToParentConsole() {
    // Redirected output (a pipe or a file) is already the program's standard output.
    const HANDLE Output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (Output != nullptr && Output != INVALID_HANDLE_VALUE && GetFileType(Output) != FILE_TYPE_UNKNOWN)
        return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    (void)std::freopen("CONOUT$", "w", stdout);
    (void)std::freopen("CONOUT$", "w", stderr);
}
