#include "download/HTTPMultiLoader.h"

#include "util/StringsAPI.h"

#include <windows.h>

const char* CopyProgramSuffix() {
    return "_copy.exe";
}

void ReleaseFreedMemory() {
    // The process heap returns what it can by itself; nothing to do.
}

bool StartCopyProgram(const std::string& Program, const std::vector<std::string>& Arguments, const std::string& WorkingFolder) {
    // The program's own name is read without backslash escapes: plain quotes suffice, as a path holds none.
    std::string Line = "\"" + Program + "\"";
    for (const std::string& Argument : Arguments)
        Line += " " + QuoteCommandLineArgument(Argument);
    std::wstring WideLine = WideFromUTF8(Line); // CreateProcessW may write into the command line
    const std::wstring WideProgram = WideFromUTF8(Program);
    const std::wstring WideFolder = WideFromUTF8(WorkingFolder);
    STARTUPINFOW Startup{};
    Startup.cb = sizeof(Startup);
    PROCESS_INFORMATION Process{};
    // None of our handles (connections, temporary files) goes over; nobody waits for the outcome.
    if (!CreateProcessW(WideProgram.c_str(), WideLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        WideFolder.empty() ? nullptr : WideFolder.c_str(), &Startup, &Process))
        return false;
    CloseHandle(Process.hThread);
    CloseHandle(Process.hProcess);
    return true;
}
