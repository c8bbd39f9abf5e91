// Whether the test runs under Wine rather than Windows: for the few cases where Wine itself falls short of
// what Windows does (each skipped with the reason printed).
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

// Why the cases that make symbolic links are skipped under Wine.
inline constexpr const char* WineLacksSymbolicLinks =
    "Wine 8 makes no symbolic links: its CreateSymbolicLinkW reports success and creates nothing";

// Why a certificate from an unknown authority cannot be refused under Wine when no CA file is configured:
// libcurl then leaves the check to Schannel, and Wine's Schannel takes any chain.
inline constexpr const char* WineSchannelTakesAnyChain =
    "Wine's Schannel takes any certificate when libcurl leaves the check to it (no CA file); Windows refuses it";

// Why the hang watchdog's counted state cannot be seen under Wine.
inline constexpr const char* WineReportsNoThreadStates =
    "Wine 8 reports no thread states: every thread of a process snapshot reads state 0 with wait reason 0";

inline bool RunningUnderWine() {
#ifdef _WIN32
    const HMODULE Ntdll = GetModuleHandleW(L"ntdll.dll");
    return Ntdll != nullptr && GetProcAddress(Ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}
