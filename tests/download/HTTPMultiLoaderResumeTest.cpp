// The downloader against loopback servers that misbehave on purpose: bodies cut off, ranges ignored, wrong
// bytes, a pause longer than the server's patience, a launcher killed mid-file. Files carry their listed
// size and MD5, so the downloader checks them while they arrive.
#include "download/HTTPMultiLoader.h"
#include "support/ChildProcess.h"
#include "support/LoopbackHTTPServer.h"
#include "support/TestPaths.h"
#include "support/TestPattern.h"
#include "transport/cHash.h"
#include "util/FileAPI.h"
#include "util/MainLoopDispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string MD5Hex(const std::string& Data) {
    return DigestToHex(CalcMD5(Data.data(), static_cast<std::int32_t>(Data.size())));
}

bool WaitFor(const std::function<bool()>& Done, double Seconds = 60) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
    UIDispatcher().WaitUntil([&] { return Done() || std::chrono::steady_clock::now() > Deadline; });
    return Done();
}

// Every file name below Folder that is a partial download or its information.
std::vector<std::string> PartialFiles(const fs::path& Folder) {
    std::vector<std::string> Found;
    std::error_code Error;
    for (auto It = fs::recursive_directory_iterator(Folder, Error); !Error && It != fs::recursive_directory_iterator();
         It.increment(Error))
        if (It->path().filename().string().find(".quarnel-part") != std::string::npos)
            Found.push_back(It->path().filename().string());
    return Found;
}

const std::string ETag = "\"v1\"";

// One run of a loader over List, waited for on this (the interface) thread; the final summary.
TSummaryDownloadInfo RunToEnd(THTTPMultiLoader& Loader, const std::string& Base, const std::string& Address,
                              const std::vector<TDownloadFileInfo>& List, bool MultiThreading) {
    TSummaryDownloadInfo Final;
    bool Finished = false;
    EXPECT_TRUE(Loader.DownloadList(Base, Address, List, MultiThreading,
                                    [&](const TSummaryDownloadInfo& Summary, const TDownloadInfo&, const THTTPSender*) {
                                        if (Summary.IsFinished) {
                                            Final = Summary;
                                            Finished = true;
                                        }
                                    }));
    EXPECT_TRUE(WaitFor([&] { return Finished; }));
    return Final;
}

class MultiLoaderResume : public ::testing::Test {
protected:
    TMainLoopScope Loop;
    TTempDir Dir;
    std::string Base() const { return (Dir.Path() / "work").string(); }
    // In the system's own form, as the loader reports destinations.
    fs::path Local(const std::string& Relative) const { return (Dir.Path() / "work" / Relative).make_preferred(); }
};

// ---------------------------------------------------------------------------------------------------------
// One file, served wrongly in one way or another; what the run makes of it.

struct TMisbehaviourCase {
    const char* Name;
    // The reply to the Attempt-th request (from 1) for Body.
    TLoopbackReply (*Reply)(const TLoopbackRequest& Request, const std::string& Body, int Attempt);
    int Requests;           // requests the file takes
    bool SecondAsksForRest; // the second request continues from the half with If-Range
    const char* Error;      // a word of the error reason; nullptr when the file arrives right
};

TLoopbackReply CutAtHalfFirst(const TLoopbackRequest& Request, const std::string& Body, int Attempt) {
    TLoopbackReply Reply = TLoopbackReply::File(Request, Body, ETag);
    if (Attempt == 1)
        Reply.DropAfterBytes = static_cast<long long>(Body.size() / 2);
    return Reply;
}

TLoopbackReply CutAtHalfThenWhole(const TLoopbackRequest& Request, const std::string& Body, int Attempt) {
    TLoopbackReply Reply = TLoopbackReply::Text(200, Body); // ranges are not understood
    Reply.Headers.emplace_back("ETag", ETag);
    if (Attempt == 1)
        Reply.DropAfterBytes = static_cast<long long>(Body.size() / 2);
    return Reply;
}

std::string Flipped(std::string Body) {
    Body[Body.size() / 3] ^= 0x20;
    return Body;
}

TLoopbackReply WrongBytesFirst(const TLoopbackRequest& Request, const std::string& Body, int Attempt) {
    return TLoopbackReply::File(Request, Attempt == 1 ? Flipped(Body) : Body, ETag);
}

TLoopbackReply WrongBytesAlways(const TLoopbackRequest& Request, const std::string& Body, int) {
    return TLoopbackReply::File(Request, Flipped(Body), ETag);
}

TLoopbackReply LongerAlways(const TLoopbackRequest& Request, const std::string& Body, int) {
    return TLoopbackReply::File(Request, Body + "tail", ETag);
}

class MisbehavingServer : public MultiLoaderResume, public ::testing::WithParamInterface<TMisbehaviourCase> {};

TEST_P(MisbehavingServer, TheFileArrivesWholeOrIsReportedAndNeverPutInPlace) {
    const TMisbehaviourCase& Case = GetParam();
    const std::string Body = Pattern(300 * 1024 + 7, 11);
    const std::string Link = "client/mods/big.jar";
    std::atomic<int> Attempts{0};
    TLoopbackHTTPServer Server([&](const TLoopbackRequest& Request) { return Case.Reply(Request, Body, ++Attempts); });
    Dir.Write("work/" + Link, "the previous version");

    THTTPMultiLoader Loader;
    const TSummaryDownloadInfo Final =
        RunToEnd(Loader, Base(), Server.Address("/data"), {{static_cast<std::int32_t>(Body.size()), Link, MD5Hex(Body)}}, true);

    const auto Requests = Server.Requests();
    ASSERT_EQ(static_cast<int>(Requests.size()), Case.Requests);
    EXPECT_TRUE(Requests[0].Header("Range").empty());
    if (Case.SecondAsksForRest) {
        EXPECT_EQ(Requests[1].Header("Range"), "bytes=" + std::to_string(Body.size() / 2) + "-");
        EXPECT_EQ(Requests[1].Header("If-Range"), ETag);
    }
    const auto Errors = Loader.DownloadErrorsList();
    if (Case.Error) {
        ASSERT_EQ(Errors.size(), 1u);
        EXPECT_NE(Errors[0].Reason.find(Case.Error), std::string::npos) << Errors[0].Reason;
        EXPECT_EQ(Errors[0].Destination, Local(Link).string());
        EXPECT_EQ(ReadFileText(Local(Link)), "the previous version");
    } else {
        EXPECT_TRUE(Errors.empty()) << Errors[0].Reason;
        EXPECT_EQ(ReadFileText(Local(Link)), Body);
    }
    EXPECT_TRUE(Final.IsAllDownloaded);
    EXPECT_EQ(Final.FilesDownloaded, 1);
    EXPECT_TRUE(PartialFiles(Dir.Path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, MisbehavingServer,
                         ::testing::Values(TMisbehaviourCase{"CutAtHalfIsContinued", CutAtHalfFirst, 2, true, nullptr},
                                           TMisbehaviourCase{"RangeAnsweredWithTheWholeFile", CutAtHalfThenWhole, 2, true,
                                                             nullptr},
                                           TMisbehaviourCase{"WrongBytesOnceAreFetchedAgain", WrongBytesFirst, 2, false, nullptr},
                                           TMisbehaviourCase{"WrongBytesEveryTimeAreReported", WrongBytesAlways, 3, false, "MD5"},
                                           TMisbehaviourCase{"WrongSizeEveryTimeIsReported", LongerAlways, 3, false, "size"}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------------------------------------------------
// A pause longer than the server is willing to wait: the server gives up on the paused transfers, and
// Resume continues them where they stopped instead of starting them again.

TEST_F(MultiLoaderResume, APauseLongerThanTheServersSendTimeOutStartsNoFileAgain) {
    std::vector<std::string> Bodies;
    std::vector<TDownloadFileInfo> List;
    for (int Index = 0; Index < 2; ++Index) {
        Bodies.push_back(Pattern(8 << 20, static_cast<std::uint32_t>(30 + Index)));
        List.push_back({static_cast<std::int32_t>(Bodies.back().size()), "client/assets/pack" + std::to_string(Index),
                        MD5Hex(Bodies.back())});
    }
    TLoopbackHTTPServer Server([&](const TLoopbackRequest& Request) {
        TLoopbackReply Reply = TLoopbackReply::File(Request, Bodies[Request.Path.back() - '0'], ETag);
        Reply.BytesPerSecond = 8 << 20;
        Reply.SendTimeoutMilliseconds = 300;
        return Reply;
    });
    THTTPMultiLoader Loader;
    bool Paused = false;
    bool Finished = false;
    TSummaryDownloadInfo Final;
    ASSERT_TRUE(Loader.DownloadList(Base(), Server.Address("/data"), List, true,
                                    [&](const TSummaryDownloadInfo& Summary, const TDownloadInfo&, const THTTPSender*) {
                                        if (Summary.IsFinished) {
                                            Final = Summary;
                                            Finished = true;
                                        } else if (!Paused) {
                                            Paused = true;
                                            Loader.Pause();
                                        }
                                    }));
    // Paused until the server has given up on both transfers: their connections are gone when Resume comes.
    ASSERT_TRUE(WaitFor([&] { return Server.GivenUpCount() == 2 || Finished; }, 30));
    EXPECT_FALSE(Finished);
    Loader.Resume();
    ASSERT_TRUE(WaitFor([&] { return Finished; }));

    EXPECT_TRUE(Paused);
    EXPECT_TRUE(Final.IsAllDownloaded);
    EXPECT_TRUE(Loader.DownloadErrorsList().empty());
    for (std::size_t Index = 0; Index < List.size(); ++Index)
        EXPECT_TRUE(ReadFileText(Local(List[Index].RelativeLink)) == Bodies[Index]) << List[Index].RelativeLink;
    // Each file was asked for once from its start, and then only for its rest.
    int FromStart = 0;
    for (const TLoopbackRequest& Request : Server.Requests()) {
        const std::string Range = Request.Header("Range");
        if (Range.empty())
            ++FromStart;
        else
            EXPECT_NE(Range, "bytes=0-");
    }
    EXPECT_EQ(FromStart, 2);
    EXPECT_GE(Server.Requests().size(), 4u);
    EXPECT_TRUE(PartialFiles(Dir.Path()).empty());
}

// ---------------------------------------------------------------------------------------------------------
// A launcher killed mid-file: the next run continues the partial file it left.

// Run by the test below as a child process of its own: downloads the one file the environment names.
TEST_F(MultiLoaderResume, DISABLED_ChildDownloadsTheFileOfItsEnvironment) {
    const char* Address = std::getenv("QUARNEL_TEST_ADDRESS");
    const char* Folder = std::getenv("QUARNEL_TEST_FOLDER");
    const char* Size = std::getenv("QUARNEL_TEST_SIZE");
    const char* Hash = std::getenv("QUARNEL_TEST_HASH");
    ASSERT_TRUE(Address && Folder && Size && Hash);
    THTTPMultiLoader Loader;
    RunToEnd(Loader, Folder, Address, {{std::atoi(Size), "client/world.pak", Hash}}, false);
}

TEST_F(MultiLoaderResume, AKilledRunLeavesAPartialFileThatTheNextRunContinues) {
    const std::string Body = Pattern(4 << 20, 5);
    TLoopbackHTTPServer Server([&](const TLoopbackRequest& Request) {
        TLoopbackReply Reply = TLoopbackReply::File(Request, Body, ETag);
        Reply.BytesPerSecond = 1 << 20;
        return Reply;
    });
    const fs::path Partial = Local("client/world.pak.quarnel-part");
    const std::string Out = (Dir.Path() / "child.out").string();
    const std::string Err = (Dir.Path() / "child.err").string();
    const pid_t Child =
        SpawnChild({GetExecutablePath(), "--gtest_filter=MultiLoaderResume.DISABLED_ChildDownloadsTheFileOfItsEnvironment",
                    "--gtest_also_run_disabled_tests"},
                   {{"QUARNEL_TEST_ADDRESS", Server.Address("/data")},
                    {"QUARNEL_TEST_FOLDER", Base()},
                    {"QUARNEL_TEST_SIZE", std::to_string(Body.size())},
                    {"QUARNEL_TEST_HASH", MD5Hex(Body)}},
                   Out, Err);
    ASSERT_GT(Child, 0);
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::error_code Error;
    auto PartialSize = [&] {
        const std::uintmax_t Size = fs::file_size(Partial, Error);
        return Error ? 0 : Size;
    };
    while (std::chrono::steady_clock::now() < Deadline && PartialSize() < (1u << 20))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    StopChild(Child); // ended from outside, as a killed launcher: nothing of its own runs on the way out
    const TSpawnedOutcome Outcome = WaitChild(0, Out, Err);
    ASSERT_EQ(Server.Requests().size(), 1u) << Outcome.Out << Outcome.Err;
    const std::uintmax_t Left = PartialSize();
    ASSERT_GE(Left, 1u << 20);
    ASSERT_LT(Left, Body.size());
    EXPECT_FALSE(fs::exists(Local("client/world.pak")));

    THTTPMultiLoader Loader;
    const TSummaryDownloadInfo Final =
        RunToEnd(Loader, Base(), Server.Address("/data"),
                 {{static_cast<std::int32_t>(Body.size()), "client/world.pak", MD5Hex(Body)}}, false);
    const auto Requests = Server.Requests();
    ASSERT_EQ(Requests.size(), 2u);
    EXPECT_EQ(Requests[1].Header("Range"), "bytes=" + std::to_string(Left) + "-");
    EXPECT_EQ(Requests[1].Header("If-Range"), ETag);
    EXPECT_TRUE(ReadFileText(Local("client/world.pak")) == Body);
    EXPECT_TRUE(Loader.DownloadErrorsList().empty());
    EXPECT_TRUE(Final.IsAllDownloaded);
    EXPECT_EQ(Final.Downloaded, Body.size()); // the bytes of the killed run count, once
    EXPECT_TRUE(PartialFiles(Dir.Path()).empty());
}

// A partial file that cannot be trusted (left for another version of the file) is started afresh, and an
// information file left without its partial file goes with the file's transfer, also when that transfer is
// too short to write one of its own.
TEST_F(MultiLoaderResume, APartialFileOfAnotherVersionIsNotContinued) {
    const std::string Body = Pattern(600 * 1024, 8);
    const std::string Short = Pattern(1000, 9);
    TLoopbackHTTPServer Server([&](const TLoopbackRequest& Request) {
        return TLoopbackReply::File(Request, Request.Path.ends_with("b.bin") ? Short : Body, ETag);
    });
    const std::string OlderInfo = "quarnel-partial 1\nmd5 " + MD5Hex("older") + "\netag " + ETag + "\n";
    Dir.Write("work/client/a.bin.quarnel-part", Body.substr(0, 1000));
    Dir.Write("work/client/a.bin.quarnel-part-info", OlderInfo);
    Dir.Write("work/client/b.bin.quarnel-part-info", OlderInfo);
    THTTPMultiLoader Loader;
    RunToEnd(Loader, Base(), Server.Address("/data"),
             {{static_cast<std::int32_t>(Body.size()), "client/a.bin", MD5Hex(Body)},
              {static_cast<std::int32_t>(Short.size()), "client/b.bin", MD5Hex(Short)}},
             false);
    ASSERT_EQ(Server.Requests().size(), 2u);
    for (const auto& Request : Server.Requests())
        EXPECT_TRUE(Request.Header("Range").empty());
    EXPECT_TRUE(ReadFileText(Local("client/a.bin")) == Body);
    EXPECT_TRUE(ReadFileText(Local("client/b.bin")) == Short);
    EXPECT_TRUE(PartialFiles(Dir.Path()).empty());
}

// ---------------------------------------------------------------------------------------------------------
// The rounds of an update reuse the downloader's connections: a second run opens none.

TEST_F(MultiLoaderResume, ASecondRunOfTheDownloaderReusesTheConnectionsOfTheFirst) {
    TLoopbackHTTPServer Server(
        [](const TLoopbackRequest& Request) { return TLoopbackReply::Text(200, "reply to " + Request.Path); });
    std::vector<TDownloadFileInfo> List;
    for (int Index = 0; Index < 3; ++Index)
        List.push_back({10, "client/f" + std::to_string(Index)});
    THTTPMultiLoader Loader;
    // One after another, the three files share one kept-alive connection.
    EXPECT_TRUE(RunToEnd(Loader, Base(), Server.Address("/data"), List, false).IsAllDownloaded);
    EXPECT_EQ(Loader.ConnectionsOpened(), 1);
    // Side by side, the first transfer takes the first run's connection; whether the others open their own
    // depends on how soon it is free again, but never all three do.
    EXPECT_TRUE(RunToEnd(Loader, Base(), Server.Address("/data"), List, true).IsAllDownloaded);
    const int Opened = Loader.ConnectionsOpened();
    EXPECT_LT(Opened, 3);
    EXPECT_EQ(Server.Requests().size(), 6u);
    EXPECT_EQ(Server.ConnectionCount(), 1 + Opened);
}

} // namespace
