// The launcher's self-update, end to end on copies of small Linux programs (ELF images) in a temporary
// folder, with the valid build served by a loopback HTTP server; the running program's own path.
#include "CoreTestHelpers.h"
#include "LauncherReplies.h"
#include "core/LauncherInformation.h"
#include "support/LoopbackHTTPServer.h"
#include "support/TestPaths.h"
#include "transport/cHash.h"
#include "util/FormatELF.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

namespace {

// A running launcher's file (a copy of the "true" program) in a temporary folder, and its update served
// from a loopback server.
class SelfUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        OldProgram = ReadFileText(FindProgram("true"));
        NewProgram = ReadFileText(FindProgram("false"));
        ASSERT_FALSE(OldProgram.empty());
        ASSERT_FALSE(NewProgram.empty());
        ASSERT_NE(OldProgram, NewProgram);
        OwnPath = Dir.Write("launcher", OldProgram).string();
        std::filesystem::permissions(OwnPath, std::filesystem::perms(0755));
    }

    // Offers Body under the announced Hash and runs the update; Started receives the new process, if any.
    bool Update(const std::string& Body, const std::string& Hash, TProcessInfo* Started = nullptr) {
        Server.reset(new TLoopbackHTTPServer([Body](const TLoopbackRequest&) { return TLoopbackReply::Text(200, Body); }));
        TLauncherInfo Info(OwnPath);
        const auto Reply = LauncherReply(8, Hash, Server->Address("/launcher/new"));
        EXPECT_TRUE(Info.ExtractLauncherInfo(Reply.get()));
        bool Exited = false;
        Info.SetExitProcedure([&](const TProcessInfo& Process) {
            Exited = true;
            if (Started)
                *Started = Process;
        });
        const bool Result = Info.UpdateLauncher();
        EXPECT_EQ(Result, Exited);
        return Result;
    }

    void ExpectUntouched(const std::string& Why) {
        EXPECT_EQ(ReadFileText(OwnPath), OldProgram) << Why;
        EXPECT_FALSE(std::filesystem::exists(OwnPath + ".old")) << Why;
        EXPECT_FALSE(std::filesystem::exists(OwnPath + ".new")) << Why;
    }

    TTempDir Dir;
    std::string OwnPath, OldProgram, NewProgram;
    std::unique_ptr<TLoopbackHTTPServer> Server;
};

} // namespace

TEST(LauncherInformation, OwnPathIsTheRunningProgram) {
    EXPECT_EQ(TLauncherInfo().OwnPath(), std::filesystem::read_symlink("/proc/self/exe").string());
}

TEST_F(SelfUpdate, ReplacesTheOwnFileStartsItAndEnds) {
    const mode_t Saved = umask(077); // the new launcher must be executable for everyone all the same
    TProcessInfo Started;
    const bool Updated = Update(NewProgram, UpperCase(MD5Of(NewProgram)), &Started);
    umask(Saved);
    ASSERT_TRUE(Updated);
    int Status = 0;
    ASSERT_EQ(waitpid(static_cast<pid_t>(Started.ProcessId), &Status, 0), Started.ProcessId);
    ASSERT_TRUE(WIFEXITED(Status));
    EXPECT_EQ(WEXITSTATUS(Status), 1); // "false" ran from the launcher's own path
    EXPECT_EQ(ReadFileText(OwnPath), NewProgram);
    EXPECT_EQ(ReadFileText(OwnPath + ".old"), OldProgram);
    EXPECT_FALSE(std::filesystem::exists(OwnPath + ".new"));
    struct stat Info {};
    ASSERT_EQ(stat(OwnPath.c_str(), &Info), 0);
    EXPECT_EQ(Info.st_mode & 0777, 0755u);
}

TEST_F(SelfUpdate, RefusesBodiesThatAreNotTheAnnouncedExecutable) {
    std::string OtherMachine = NewProgram;
    OtherMachine[18] = static_cast<char>(HostELFMachine() == ELF_MACHINE_AARCH64 ? ELF_MACHINE_X86_64 : ELF_MACHINE_AARCH64);
    OtherMachine[19] = 0;
    std::string OtherClass = NewProgram;
    OtherClass[4] = 1; // 32-bit
    std::string ObjectFile = NewProgram;
    ObjectFile[16] = 1; // a relocatable object file
    const std::string UsualHeader = std::string("MZ\x90\0\x03\0\0\0", 8) + std::string(120, '\0');
    const std::string OldHeader = std::string("MZP\0", 4) + std::string(124, '\0');
    struct Case {
        const char* Name;
        std::string Body, Hash;
    };
    const Case Cases[] = {
        {"MZ 90", UsualHeader, MD5Of(UsualHeader)},
        {"MZP 00", OldHeader, MD5Of(OldHeader)},
        {"another machine", OtherMachine, MD5Of(OtherMachine)},
        {"another class", OtherClass, MD5Of(OtherClass)},
        {"object file", ObjectFile, MD5Of(ObjectFile)},
        {"wrong digest", NewProgram, MD5Of(OldProgram)},
        {"no digest announced", NewProgram, ""},
        {"error page", NotFoundPage(), MD5Of(NotFoundPage())},
        {"empty body", "", MD5Of("")},
    };
    for (const Case& C : Cases) {
        EXPECT_FALSE(Update(C.Body, C.Hash)) << C.Name;
        ExpectUntouched(C.Name);
    }
}

TEST_F(SelfUpdate, TransportFailuresChangeNothing) {
    Server.reset(new TLoopbackHTTPServer([&](const TLoopbackRequest&) {
        auto Reply = TLoopbackReply::Text(200, NewProgram);
        Reply.DropAfterBytes = 100;
        return Reply;
    }));
    TLauncherInfo Info(OwnPath);
    const auto Reply = LauncherReply(8, MD5Of(NewProgram), Server->Address("/launcher/new"));
    ASSERT_TRUE(Info.ExtractLauncherInfo(Reply.get()));
    Info.SetExitProcedure([](const TProcessInfo&) { ADD_FAILURE() << "ended after a failed download"; });
    EXPECT_FALSE(Info.UpdateLauncher());
    ExpectUntouched("cut off");
    EXPECT_EQ(Server->Requests().size(), 1u);
}

TEST_F(SelfUpdate, AnEmptyLinkMakesNoRequest) {
    Server.reset(new TLoopbackHTTPServer([](const TLoopbackRequest&) { return TLoopbackReply::Text(200, ""); }));
    TLauncherInfo Info(OwnPath);
    const auto Reply = ParseJSONObject(R"({"launcher_info":{"version":9,"hash64":"abc"}})");
    ASSERT_TRUE(Info.ExtractLauncherInfo(Reply.get()));
    EXPECT_FALSE(Info.UpdateLauncher());
    EXPECT_EQ(Server->ConnectionCount(), 0);
    ExpectUntouched("no link");
}

TEST_F(SelfUpdate, AFileThatCannotBeWrittenChangesNothing) {
    std::filesystem::create_directory(OwnPath + ".new"); // the temporary file's place is taken by a folder
    EXPECT_FALSE(Update(NewProgram, MD5Of(NewProgram)));
    EXPECT_EQ(ReadFileText(OwnPath), OldProgram);
    EXPECT_FALSE(std::filesystem::exists(OwnPath + ".old"));
    EXPECT_TRUE(std::filesystem::is_directory(OwnPath + ".new"));
}

TEST_F(SelfUpdate, ANewFileThatDoesNotStartIsReplacedByTheOldOne) {
    // A whole ELF header whose program headers are missing: it passes the format check, the system
    // refuses to start it.
    const std::string HeaderOnly = NewProgram.substr(0, 64);
    EXPECT_FALSE(Update(HeaderOnly, MD5Of(HeaderOnly)));
    ExpectUntouched("not startable");
}

// A launcher in a folder that takes no new file (a package's /usr/bin; /proc here, where even root makes
// nothing) says so before anything is downloaded; one in its own folder can go on. The check leaves nothing
// behind.
TEST_F(SelfUpdate, KnowsWhetherItsFolderTakesTheNewFile) {
    EXPECT_TRUE(TLauncherInfo(OwnPath).CanReplaceOwnFile());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()), std::filesystem::directory_iterator()), 1);
    EXPECT_FALSE(TLauncherInfo("/proc/self/exe").CanReplaceOwnFile());
}
