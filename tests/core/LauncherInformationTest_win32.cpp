// The launcher's self-update on Windows, on copies of test_process_probe.exe in a temporary folder: the old
// launcher runs while its file is replaced (Windows lets a running program's file be renamed, but neither
// written nor deleted), the valid build comes from a loopback HTTP server, and the new launcher has to start
// from the launcher's own path.
#include "CoreTestHelpers.h"
#include "LauncherReplies.h"
#include "ProcessProbe_win32.h"
#include "core/LauncherInformation.h"
#include "support/LoopbackHTTPServer.h"
#include "support/TestPaths.h"
#include "util/FileAPI.h"
#include "util/StringsAPI.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <windows.h>

namespace fs = std::filesystem;

namespace {

fs::path Old(const fs::path& File) {
    return fs::path(File.native() + L".old");
}

void PutFile(const fs::path& File, const std::string& Bytes) {
    fs::create_directories(File.parent_path());
    std::ofstream(File, std::ios::binary) << Bytes;
}

// A program the loader maps, started and held running for the test; ended at the end of the scope.
class TRunningProgram {
public:
    explicit TRunningProgram(const fs::path& Program) {
        EXPECT_TRUE(StartProcess(UTF8FromPath(Program), FInfo, {"--hold"})) << Program;
    }
    ~TRunningProgram() {
        if (FInfo.ProcessId == 0)
            return;
        TerminateProcess(Handle(), 0);
        WaitForSingleObject(Handle(), 10000);
        CloseProcessHandle(FInfo);
    }
    TRunningProgram(const TRunningProgram&) = delete;
    TRunningProgram& operator=(const TRunningProgram&) = delete;

    bool Running() const { return FInfo.ProcessId != 0 && WaitForSingleObject(Handle(), 0) == WAIT_TIMEOUT; }

private:
    HANDLE Handle() const { return reinterpret_cast<HANDLE>(FInfo.ProcessHandle); }
    TProcessInfo FInfo;
};

// The running launcher's file in a folder with a Cyrillic name, and its update served from a loopback server.
class WindowsSelfUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        OldProgram = ReadFileText(ProcessProbePath());
        ASSERT_FALSE(OldProgram.empty()) << ProcessProbePath();
        // Bytes after the last section do not change what the loader maps: another build that still runs.
        NewProgram = OldProgram + std::string("\0another build", 14);
        OwnFile = Dir.Path() / PathFromUTF8("Лаунчер") / "launcher.exe";
        PutFile(OwnFile, OldProgram);
        OwnPath = UTF8FromPath(OwnFile);
        Running = std::make_unique<TRunningProgram>(OwnFile);
        ASSERT_TRUE(Running->Running());
    }

    // Offers Body under the announced Hash and runs the update. ExitCode receives the new launcher's exit
    // code when one was started (waited for inside the exit procedure, which the real one never returns from).
    bool Update(const std::string& Body, const std::string& Hash, long* ExitCode = nullptr) {
        Server =
            std::make_unique<TLoopbackHTTPServer>([Body](const TLoopbackRequest&) { return TLoopbackReply::Text(200, Body); });
        TLauncherInfo Info(OwnPath);
        const auto Reply = LauncherReply(8, Hash, Server->Address("/launcher/new"));
        EXPECT_TRUE(Info.ExtractLauncherInfo(Reply.get()));
        bool Exited = false;
        Info.SetExitProcedure([&](const TProcessInfo& Started) {
            Exited = true;
            TProcessInfo Copy = Started;
            HANDLE Own = nullptr;
            DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(Started.ProcessHandle), GetCurrentProcess(), &Own, 0,
                            FALSE, DUPLICATE_SAME_ACCESS);
            Copy.ProcessHandle = reinterpret_cast<std::intptr_t>(Own);
            const long Code = WaitForProcessEnd(Copy);
            if (ExitCode)
                *ExitCode = Code;
        });
        const bool Result = Info.UpdateLauncher();
        EXPECT_EQ(Result, Exited);
        return Result;
    }

    void ExpectUntouched(const std::string& Why) {
        EXPECT_EQ(ReadFileText(OwnFile), OldProgram) << Why;
        EXPECT_FALSE(fs::exists(Old(OwnFile))) << Why;
        EXPECT_FALSE(fs::exists(PathFromUTF8(OwnPath + ".new"))) << Why;
        EXPECT_TRUE(Running->Running()) << Why;
    }

    TTempDir Dir;
    fs::path OwnFile;
    std::string OwnPath, OldProgram, NewProgram;
    std::unique_ptr<TRunningProgram> Running;
    std::unique_ptr<TLoopbackHTTPServer> Server;
};

TEST_F(WindowsSelfUpdate, ReplacesTheRunningFileStartsTheNewOneAndEnds) {
    // The file of a running program cannot simply be written over.
    EXPECT_FALSE(DeleteFileByName(OwnPath));
    const fs::path Report = Dir.Path() / "report";
    TScopedProcessVariable Out("QUARNEL_PROBE_OUT", UTF8FromPath(Report));
    long ExitCode = -1;
    ASSERT_TRUE(Update(NewProgram, UpperCase(MD5Of(NewProgram)), &ExitCode));
    EXPECT_EQ(ExitCode, 0);
    const TProbeReport Seen = ReadProbeReport(Report);
    ASSERT_TRUE(Seen.Read);
    EXPECT_TRUE(fs::equivalent(PathFromUTF8(Seen.OwnPath), OwnFile)) << Seen.OwnPath; // not the ".old" one
    EXPECT_TRUE(Seen.Arguments.empty());
    EXPECT_EQ(ReadFileText(OwnFile), NewProgram);
    EXPECT_EQ(ReadFileText(Old(OwnFile)), OldProgram);
    EXPECT_FALSE(fs::exists(PathFromUTF8(OwnPath + ".new")));
    EXPECT_TRUE(Running->Running()); // the old launcher ends by itself, after the start
}

TEST_F(WindowsSelfUpdate, RefusesBodiesThatAreNoWindowsProgramOfThisMachine) {
    wchar_t System[MAX_PATH] = {};
    const UINT Length = GetSystemDirectoryW(System, MAX_PATH);
    ASSERT_GT(Length, 0u);
    const std::string Library = ReadFileText(fs::path(std::wstring(System, Length)) / "kernel32.dll");
    ASSERT_FALSE(Library.empty());
    std::string LinuxProgram = std::string("\x7F"
                                           "ELF\x02\x01\x01",
                                           7) +
                               std::string(57, '\0');
    LinuxProgram[16] = 2;    // an executable
    LinuxProgram[18] = 0x3E; // for x86-64
    std::string OtherMachine = NewProgram;
    const std::size_t Header = static_cast<unsigned char>(OtherMachine[0x3C]) | static_cast<unsigned char>(OtherMachine[0x3D])
                                                                                    << 8;
    OtherMachine[Header + 4] = '\x4C'; // i386
    OtherMachine[Header + 5] = '\x01';
    struct Case {
        const char* Name;
        std::string Body, Hash;
    };
    const Case Cases[] = {
        {"a DLL", Library, MD5Of(Library)},
        {"a Linux program", LinuxProgram, MD5Of(LinuxProgram)},
        {"another machine", OtherMachine, MD5Of(OtherMachine)},
        {"wrong digest", NewProgram, MD5Of(OldProgram)},
    };
    for (const Case& C : Cases) {
        EXPECT_FALSE(Update(C.Body, C.Hash)) << C.Name;
        ExpectUntouched(C.Name);
    }
}

TEST_F(WindowsSelfUpdate, ANewFileThatDoesNotStartIsReplacedByTheRunningOne) {
    // Headers that pass the format check, with none of the sections behind them: the loader refuses it.
    const std::string HeadersOnly = NewProgram.substr(0, 1024);
    EXPECT_FALSE(Update(HeadersOnly, MD5Of(HeadersOnly)));
    ExpectUntouched("not startable");
}

// The launcher an earlier update replaced may still be running from ".old" (it ends a moment after the new
// one starts): that file cannot be replaced, and the update gives up with the launcher's file as it was.
TEST_F(WindowsSelfUpdate, AnOldFileStillInUseLeavesTheLauncherAsItWas) {
    const std::string Older = OldProgram + std::string("\0older build", 12);
    PutFile(Old(OwnFile), Older);
    TRunningProgram StillRunning(Old(OwnFile));
    ASSERT_TRUE(StillRunning.Running());
    EXPECT_FALSE(Update(NewProgram, MD5Of(NewProgram)));
    EXPECT_EQ(ReadFileText(OwnFile), OldProgram);
    EXPECT_EQ(ReadFileText(Old(OwnFile)), Older);
    EXPECT_FALSE(fs::exists(PathFromUTF8(OwnPath + ".new")));
}

} // namespace
