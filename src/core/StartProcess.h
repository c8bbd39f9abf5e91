// Starts a program as a new process and does not wait for it (the replaced launcher after a self-update).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct TProcessInfo {
    std::intptr_t ProcessHandle = -1; // the process id on POSIX, a HANDLE on Windows
    std::int64_t ProcessId = 0;
};

// Starts Path directly (no shell) with the argument vector Path, Arguments...: the caller's environment and
// working folder, and no descriptors of this process besides standard input, output and error. False when
// the program could not be started (missing, not executable, not a program).
bool StartProcess(const std::string& Path, TProcessInfo& Info, const std::vector<std::string>& Arguments = {});
// Releases what Info holds of the process (nothing to do on POSIX); the process keeps running.
void CloseProcessHandle(TProcessInfo& Info);
