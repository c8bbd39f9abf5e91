// Starting a program: directly with an argument vector (nothing a shell would interpret), without this
// process's descriptors, and a clear failure for what cannot be started.
#include "core/StartProcess.h"
#include "CoreTestHelpers.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int ExitCodeOf(const TProcessInfo& Info) {
    int Status = 0;
    if (waitpid(static_cast<pid_t>(Info.ProcessId), &Status, 0) != Info.ProcessId || !WIFEXITED(Status))
        return -1;
    return WEXITSTATUS(Status);
}

int RunToEnd(const std::string& Program, const std::vector<std::string>& Arguments) {
    TProcessInfo Info;
    if (!StartProcess(Program, Info, Arguments))
        return -2;
    EXPECT_GT(Info.ProcessId, 0);
    return ExitCodeOf(Info);
}

} // namespace

TEST(StartProcess, PassesTheArgumentVectorWithoutAShell) {
    const std::string Test = FindProgram("test");
    ASSERT_FALSE(Test.empty());
    TTempDir Dir;
    const std::string Marker = Dir.Str() + "/marker";
    EXPECT_EQ(RunToEnd(Test, {"a b", "=", "a b"}), 0);
    EXPECT_EQ(RunToEnd(Test, {"a", "=", "b"}), 1);
    // A shell would run the substitution and create the marker.
    EXPECT_EQ(RunToEnd(Test, {"$(touch " + Marker + ")", "=", "x; touch " + Marker}), 1);
    EXPECT_FALSE(std::filesystem::exists(Marker));
    EXPECT_EQ(RunToEnd(FindProgram("true"), {}), 0);
}

TEST(StartProcess, KeepsThisProcessDescriptorsToItself) {
    TTempDir Dir;
    const int Inherited = open((Dir.Str() + "/open").c_str(), O_CREAT | O_WRONLY, 0600); // no close-on-exec
    ASSERT_GE(Inherited, 3);
    const std::string Descriptor = "/proc/self/fd/" + std::to_string(Inherited);
    EXPECT_EQ(RunToEnd(FindProgram("test"), {"-e", Descriptor}), 1);
    EXPECT_EQ(RunToEnd(FindProgram("test"), {"-e", "/proc/self/fd/2"}), 0); // standard error does go over
    close(Inherited);
}

TEST(StartProcess, FailsForWhatCannotBeStarted) {
    TTempDir Dir;
    const auto Text = Dir.Write("not-a-program", "just text\n");
    std::filesystem::permissions(Text, std::filesystem::perms::owner_all);
    for (const std::string& Path : {Dir.Str() + "/missing", Dir.Str(), Text.string()}) {
        TProcessInfo Info;
        EXPECT_FALSE(StartProcess(Path, Info)) << Path;
        EXPECT_EQ(Info.ProcessId, 0) << Path;
    }
}
