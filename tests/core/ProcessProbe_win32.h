// The Windows process tests' view of test_process_probe.exe (tests/support/process-probe): where it is, the
// report it writes, and the end of a process started through StartProcess.
#pragma once
#include "core/StartProcess.h"
#include "support/TestPaths.h"
#include "util/FileAPI.h"
#include "util/StringsAPI.h"

#include <filesystem>
#include <string>
#include <vector>

#include <windows.h>

inline std::filesystem::path ProcessProbePath() {
    return TestPaths::BinaryDir() / "tests" / "test_process_probe.exe";
}

// What the probe wrote: its own path and its arguments. Read false when there was no report.
struct TProbeReport {
    bool Read = false;
    std::string OwnPath;
    std::vector<std::string> Arguments;
};

inline TProbeReport ReadProbeReport(const std::filesystem::path& Path) {
    TProbeReport Report;
    const std::string Text = ReadFileText(Path);
    if (Text.empty())
        return Report;
    std::vector<std::string> Words;
    for (std::size_t Start = 0; Start < Text.size();) {
        const std::size_t End = Text.find('\0', Start);
        if (End == std::string::npos)
            return Report; // cut short
        Words.push_back(Text.substr(Start, End - Start));
        Start = End + 1;
    }
    Report.Read = true;
    Report.OwnPath = Words.front();
    Report.Arguments.assign(Words.begin() + 1, Words.end());
    return Report;
}

// Waits up to 30 s for the process's end and gives its exit code; -1 when it did not end. The handle is
// released either way.
inline long WaitForProcessEnd(TProcessInfo& Info) {
    const auto Process = reinterpret_cast<HANDLE>(Info.ProcessHandle);
    DWORD Code = 0;
    const bool Ended = WaitForSingleObject(Process, 30000) == WAIT_OBJECT_0 && GetExitCodeProcess(Process, &Code);
    CloseProcessHandle(Info);
    return Ended ? static_cast<long>(Code) : -1;
}

// Sets a variable of this process for the guard's life; new processes take this process's environment.
class TScopedProcessVariable {
public:
    TScopedProcessVariable(std::string Name, const std::string& Value) : FName(std::move(Name)) {
        FHadOld = GetProcessEnvironmentVariable(FName, FOld);
        SetEnvironmentVariableW(WideFromUTF8(FName).c_str(), WideFromUTF8(Value).c_str());
    }
    ~TScopedProcessVariable() {
        SetEnvironmentVariableW(WideFromUTF8(FName).c_str(), FHadOld ? WideFromUTF8(FOld).c_str() : nullptr);
    }
    TScopedProcessVariable(const TScopedProcessVariable&) = delete;
    TScopedProcessVariable& operator=(const TScopedProcessVariable&) = delete;

private:
    std::string FName, FOld;
    bool FHadOld = false;
};
