// Whether the test runs under Wine rather than Windows: for the few cases where Wine itself falls short of
// what Windows does (each skipped with the reason printed).
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

// Why the cases that make symbolic links are skipped under Wine.
inline constexpr const char* WineLacksSymbolicLinks =
    "Wine 8 makes no symbolic links: its CreateSymbolicLinkW reports success and creates nothing";

inline bool RunningUnderWine() {
#ifdef _WIN32
    const HMODULE Ntdll = GetModuleHandleW(L"ntdll.dll");
    return Ntdll != nullptr && GetProcAddress(Ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}
