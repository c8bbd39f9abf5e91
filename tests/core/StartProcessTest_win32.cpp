// Starting a program on Windows: the argument vector arrives exactly as given (the command line is quoted for
// the runtime's parser, and no shell reads it), only the standard handles go over, and what cannot be started
// fails. The program started is test_process_probe.exe, which reports what it was given.
#include "ProcessProbe_win32.h"
#include "core/StartProcess.h"
#include "support/TestPaths.h"
#include "util/FileAPI.h"
#include "util/StringsAPI.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <windows.h>

namespace fs = std::filesystem;

namespace {

// Starts Program with Arguments, waits for its end and reads its report.
TProbeReport RunProbe(const TTempDir& Dir, const std::string& Program, const std::vector<std::string>& Arguments,
                      long* ExitCode = nullptr) {
    const fs::path Out = Dir.Path() / "report";
    fs::remove(Out);
    TScopedProcessVariable Report("QUARNEL_PROBE_OUT", UTF8FromPath(Out));
    TProcessInfo Info;
    if (!StartProcess(Program, Info, Arguments)) {
        ADD_FAILURE() << "not started: " << Program;
        return {};
    }
    EXPECT_GT(Info.ProcessId, 0);
    const long Code = WaitForProcessEnd(Info);
    if (ExitCode)
        *ExitCode = Code;
    return ReadProbeReport(Out);
}

// Each row: arguments the parser of the started program must give back one for one.
struct ArgumentsCase {
    const char* Name;
    std::vector<std::string> Arguments;
};
std::ostream& operator<<(std::ostream& Out, const ArgumentsCase& Case) {
    return Out << Case.Name;
}

class StartProcessArguments : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(StartProcessArguments, ArriveExactlyAsGiven) {
    TTempDir Dir;
    long Code = -1;
    const TProbeReport Seen = RunProbe(Dir, UTF8FromPath(ProcessProbePath()), GetParam().Arguments, &Code);
    ASSERT_TRUE(Seen.Read);
    EXPECT_EQ(Seen.Arguments, GetParam().Arguments);
    EXPECT_EQ(Code, static_cast<long>(GetParam().Arguments.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, StartProcessArguments,
    ::testing::Values(ArgumentsCase{"None", {}}, ArgumentsCase{"Blanks", {"a b", "  leading", "trailing  ", "a", "b"}},
                      ArgumentsCase{"Empty", {"", "between", ""}},
                      ArgumentsCase{"Quotes", {"say \"hi\"", "\"", "\"\"", "\"quoted whole\""}},
                      // Backslashes are escapes only before a quote, the closing one included.
                      ArgumentsCase{"Backslashes",
                                    {"C:\\Program Files\\", "a\\\\b", "a\\\"b", "\\\\server\\share\\", "end\\\\", "\\"}},
                      ArgumentsCase{"Cyrillic", {"-pпароль", "Игры\\Мой клиент", "ёЁ «ёлки»"}},
                      // No shell: its operators and variables are plain text.
                      ArgumentsCase{"ShellCharacters", {"a & b | c > nul", "%PATH%", "^!", "(x)", "\"a & b\""}},
                      ArgumentsCase{"TabsAndLineBreaks", {"tab\there", "line\nbreak", "\t"}}),
    [](const ::testing::TestParamInfo<ArgumentsCase>& Info) { return std::string(Info.param.Name); });

TEST(StartProcess, StartsAProgramWhosePathHasBlanksAndCyrillic) {
    TTempDir Dir;
    const fs::path Program = Dir.Path() / PathFromUTF8("Папка лаунчера") / PathFromUTF8("лаунчер 2.exe");
    fs::create_directories(Program.parent_path());
    fs::copy_file(ProcessProbePath(), Program);
    const TProbeReport Seen = RunProbe(Dir, UTF8FromPath(Program), {"x y"});
    ASSERT_TRUE(Seen.Read);
    EXPECT_TRUE(fs::equivalent(PathFromUTF8(Seen.OwnPath), Program)) << Seen.OwnPath;
    EXPECT_EQ(Seen.Arguments, std::vector<std::string>{"x y"});
}

// A pipe whose ends this process holds; Inheritable marks the write end so (as sockets and files of other
// parts may be), Write is that end.
struct TPipe {
    HANDLE Read = nullptr, Write = nullptr;
    explicit TPipe(bool Inheritable) {
        SECURITY_ATTRIBUTES Attributes{sizeof(Attributes), nullptr, Inheritable ? TRUE : FALSE};
        EXPECT_TRUE(CreatePipe(&Read, &Write, &Attributes, 0));
        SetHandleInformation(Read, HANDLE_FLAG_INHERIT, 0);
    }
    ~TPipe() {
        CloseWrite();
        CloseHandle(Read);
    }
    void CloseWrite() {
        if (Write)
            CloseHandle(Write);
        Write = nullptr;
    }
    // Everything written until every write end was closed.
    std::string Drain() {
        CloseWrite();
        std::string Text;
        char Buffer[256];
        DWORD Count = 0;
        while (ReadFile(Read, Buffer, sizeof(Buffer), &Count, nullptr) && Count > 0)
            Text.append(Buffer, Count);
        return Text;
    }
};

TEST(StartProcess, OnlyTheStandardHandlesGoOver) {
    TTempDir Dir;
    TPipe Other(true);     // inheritable, and still not the child's
    TPipe Standard(false); // the child's standard error, whatever this process marked it
    const HANDLE SavedError = GetStdHandle(STD_ERROR_HANDLE);
    ASSERT_TRUE(SetStdHandle(STD_ERROR_HANDLE, Standard.Write));
    TScopedProcessVariable Handle("QUARNEL_PROBE_HANDLE", std::to_string(reinterpret_cast<std::uintptr_t>(Other.Write)));
    const TProbeReport Seen = RunProbe(Dir, UTF8FromPath(ProcessProbePath()), {});
    SetStdHandle(STD_ERROR_HANDLE, SavedError);
    EXPECT_TRUE(Seen.Read);
    EXPECT_EQ(Other.Drain(), "");
    EXPECT_EQ(Standard.Drain(), "standard error");
}

TEST(StartProcess, FailsForWhatCannotBeStarted) {
    TTempDir Dir;
    const fs::path Text = Dir.Write("not-a-program.exe", "just text\r\n");
    // The headers of a program and nothing after them: no image the loader can map.
    std::string HeaderOnly = ReadFileText(ProcessProbePath()).substr(0, 1024);
    const fs::path Truncated = Dir.Write("truncated.exe", HeaderOnly);
    const fs::path Probe = Dir.Path() / "probe.exe";
    fs::copy_file(ProcessProbePath(), Probe);
    for (const fs::path& Path : {Dir.Path() / "missing.exe", Dir.Path(), Text, Truncated, Dir.Path() / "probe"}) {
        TProcessInfo Info;
        EXPECT_FALSE(StartProcess(UTF8FromPath(Path), Info)) << Path;
        EXPECT_EQ(Info.ProcessId, 0) << Path;
        EXPECT_EQ(Info.ProcessHandle, -1) << Path;
    }
}

} // namespace
