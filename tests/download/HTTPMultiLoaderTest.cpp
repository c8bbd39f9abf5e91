// The downloader against a loopback HTTP server: real transfers, real files in a temporary folder, progress
// handed to the test thread, which plays the interface thread through a main-loop dispatcher.
#include "download/CopyProgram.h"
#include "download/HTTPMultiLoader.h"
#include "support/LoopbackHTTPServer.h"
#include "support/TLSServer.h"
#include "support/TestPaths.h"
#include "support/UnderWine.h"
#include "support/TestPattern.h"
#include "transport/cHash.h"
#include "util/MainLoopDispatcher.h"
#include "util/StringsAPI.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Waits on the interface thread (serving hand-overs) until Done holds or Seconds have passed.
bool WaitFor(const std::function<bool()>& Done, double Seconds = 60) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
    UIDispatcher().WaitUntil([&] { return Done() || std::chrono::steady_clock::now() > Deadline; });
    return Done();
}

// Lets the interface thread serve hand-overs for a while.
void ServeFor(double Seconds) {
    WaitFor([] { return false; }, Seconds);
}

struct TDelivery {
    TSummaryDownloadInfo Summary;
    TDownloadInfo Event;
    bool HasSender = false;
    std::thread::id Thread;
};

// Every delivery of a run. Deliveries arrive on the interface thread, which is the test's own.
struct TRecorder {
    std::vector<TDelivery> Deliveries;
    std::function<void(const TDelivery&)> Hook;

    TOnMultiLoad Callback() {
        return [this](const TSummaryDownloadInfo& Summary, const TDownloadInfo& Event, const THTTPSender* Sender) {
            Deliveries.push_back({Summary, Event, Sender != nullptr, std::this_thread::get_id()});
            if (Hook)
                Hook(Deliveries.back());
        };
    }
    int FinalCount() const {
        int Count = 0;
        for (const TDelivery& Delivery : Deliveries)
            Count += Delivery.Summary.IsFinished ? 1 : 0;
        return Count;
    }
    bool Finished() const { return FinalCount() > 0; }
    const TSummaryDownloadInfo& Final() const { return Deliveries.back().Summary; }
};

// Partial and information files (both names carry PartialFileSuffix()), and temporary files of the older
// "<name>.part-<random>" form.
std::vector<fs::path> LeftoverTemporaries(const fs::path& Folder) {
    std::vector<fs::path> Found;
    std::error_code Error;
    for (auto It = fs::recursive_directory_iterator(Folder, Error); !Error && It != fs::recursive_directory_iterator();
         It.increment(Error)) {
        const std::string Name = It->path().filename().string();
        if (Name.find(".part-") != std::string::npos || Name.find(PartialFileSuffix()) != std::string::npos)
            Found.push_back(It->path());
    }
    return Found;
}

std::string MD5Hex(const std::string& Data) {
    return DigestToHex(CalcMD5(Data.data(), static_cast<std::int32_t>(Data.size())));
}

class MultiLoaderTest : public ::testing::Test {
protected:
    TMainLoopScope Loop;
    TTempDir Dir;
    std::string Base() const { return (Dir.Path() / "work").string(); }
    // In the system's own form, as the loader reports destinations.
    fs::path Local(const std::string& Relative) const { return (Dir.Path() / "work" / Relative).make_preferred(); }
};

// ---------------------------------------------------------------------------------------------------------
// Whole runs: every file arrives, errors are recorded and the run goes on, the transfers really run side by
// side up to the configured number, and every slot keeps one connection for all its files. A long list over
// plain http is spread over lanes (one per processor), which share the slots out and take entries from one
// list: still one request per file and no more connections than slots.

struct TModeCase {
    const char* Name;
    bool MultiThreading;
    int MaxParallelDownloads;
    int ExpectedPeak; // transfers in flight at once
    int FileCount = 40;
};

class MultiLoaderRuns : public MultiLoaderTest, public ::testing::WithParamInterface<TModeCase> {};

TEST_P(MultiLoaderRuns, FetchEveryFileRecordErrorsAndReuseConnections) {
    const TModeCase& Case = GetParam();

    std::map<std::string, std::string> Files; // relative link -> contents
    std::vector<TDownloadFileInfo> List;
    std::uint64_t ServedBytes = 0;
    for (int Index = 0; Index < Case.FileCount; ++Index) {
        const std::string Link = "client/mods/sub" + std::to_string(Index % 4) + "/file " + std::to_string(Index) + ".bin";
        Files[Link] = Pattern(static_cast<std::size_t>(100 + (Index % 40) * 997), static_cast<std::uint32_t>(Index));
        List.push_back({static_cast<std::int32_t>(Files[Link].size()), Link});
        ServedBytes += Files[Link].size();
    }
    const std::string MissingBody = "<html>no such file</html>";
    List.insert(List.begin() + 7, {5000, "client/missing.jar"});
    ServedBytes += MissingBody.size();
    // Paths that would write outside the working folder are refused before anything is requested.
    List.insert(List.begin() + 3, {10, "../outside.txt"});
    List.insert(List.begin() + 20, {10, "/tmp/quarnel-absolute.txt"});
    List.push_back({10, "client/../../outside2.txt"});

    // The first ExpectedPeak requests are held until that many are in flight at once, so a run that cannot
    // reach the number hangs here until the server gives up waiting and the peak shows it.
    std::mutex Lock;
    std::condition_variable Arrived;
    int InFlight = 0;
    int Peak = 0;
    TLoopbackHTTPServer Server([&](const TLoopbackRequest& Request) {
        {
            std::unique_lock Guard(Lock);
            Peak = std::max(Peak, ++InFlight);
            Arrived.notify_all();
            Arrived.wait_for(Guard, std::chrono::seconds(10), [&] { return Peak >= Case.ExpectedPeak; });
            --InFlight;
        }
        const std::string Path = Request.Path.substr(std::string("/data/").size());
        std::string Link = Path;
        for (std::size_t At; (At = Link.find("%20")) != std::string::npos;)
            Link.replace(At, 3, " ");
        if (const auto Found = Files.find(Link); Found != Files.end())
            return TLoopbackReply::Text(200, Found->second);
        return TLoopbackReply::Text(404, MissingBody);
    });

    TRecorder Recorder;
    THTTPMultiLoader Loader;
    Loader.SetOptions({"", Case.MaxParallelDownloads});
    ASSERT_TRUE(Loader.DownloadList(Base(), Server.Address("/data"), List, Case.MultiThreading, Recorder.Callback()));
    EXPECT_TRUE(Loader.IsDownloading());
    ASSERT_TRUE(WaitFor([&] { return Recorder.Finished(); }));
    Loader.WaitForDownloadComplete();

    for (const auto& [Link, Contents] : Files)
        EXPECT_EQ(ReadFileText(Local(Link)), Contents) << Link;
    EXPECT_EQ(ReadFileText(Local("client/missing.jar")), MissingBody); // an error reply still becomes the file
    EXPECT_FALSE(fs::exists(Dir.Path() / "outside.txt"));
    EXPECT_FALSE(fs::exists(Dir.Path() / "outside2.txt"));
    EXPECT_FALSE(fs::exists("/tmp/quarnel-absolute.txt"));
    EXPECT_TRUE(LeftoverTemporaries(Dir.Path()).empty());

    const auto Errors = Loader.DownloadErrorsList();
    ASSERT_EQ(Errors.size(), 4u);
    int Refused = 0;
    for (const TDownloadError& Error : Errors) {
        if (Error.Reason == "404 Not Found") {
            EXPECT_EQ(Error.Link, Server.Address("/data/client/missing.jar"));
            EXPECT_EQ(Error.Destination, Local("client/missing.jar").string());
        } else {
            EXPECT_EQ(Error.Reason.rfind("0 refused", 0), 0u) << Error.Reason;
            ++Refused;
        }
    }
    EXPECT_EQ(Refused, 3);
    EXPECT_EQ(Server.Requests().size(), Files.size() + 1); // one request per file, none for refused entries
    EXPECT_EQ(Peak, Case.ExpectedPeak);
    EXPECT_EQ(Server.ConnectionCount(), Case.ExpectedPeak); // each slot keeps its connection for all its files

    const TSummaryDownloadInfo& Final = Recorder.Final();
    EXPECT_EQ(Recorder.FinalCount(), 1);
    EXPECT_TRUE(Recorder.Deliveries.back().Summary.IsFinished);
    EXPECT_EQ(Final.FilesCount, static_cast<int>(List.size()));
    EXPECT_EQ(Final.FilesDownloaded, Final.FilesCount);
    EXPECT_TRUE(Final.IsAllDownloaded);
    EXPECT_FALSE(Final.IsCancelled);
    EXPECT_EQ(Final.Downloaded, ServedBytes);
    EXPECT_FALSE(Loader.IsDownloading());
    EXPECT_TRUE(Loader.DownloadingEvent().IsSet());

    // The final update carries an all-zero record and no sender; every delivery came on this thread.
    const TDelivery& Last = Recorder.Deliveries.back();
    EXPECT_FALSE(Last.HasSender);
    EXPECT_FALSE(Last.Event.IsDownloaded);
    EXPECT_EQ(Last.Event.BytesDownloaded, 0);
    EXPECT_EQ(Last.Event.FileSize, 0);
    EXPECT_TRUE(Last.Event.Link.empty());
    int HandledBefore = 0;
    for (const TDelivery& Delivery : Recorder.Deliveries) {
        EXPECT_EQ(Delivery.Thread, std::this_thread::get_id());
        EXPECT_LE(Delivery.Summary.Downloaded, Delivery.Summary.FullSize);
        EXPECT_GE(Delivery.Summary.FilesDownloaded, HandledBefore); // one summary, whichever lane delivers
        HandledBefore = Delivery.Summary.FilesDownloaded;
    }
    for (std::size_t Index = 0; Index + 1 < Recorder.Deliveries.size(); ++Index) {
        EXPECT_FALSE(Recorder.Deliveries[Index].Summary.IsFinished);
        EXPECT_TRUE(Recorder.Deliveries[Index].HasSender);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, MultiLoaderRuns,
                         ::testing::Values(TModeCase{"Single", false, 16, 1}, TModeCase{"ParallelDefault", true, 16, 16},
                                           TModeCase{"ParallelThree", true, 3, 3},
                                           TModeCase{"ParallelLongList", true, 16, 16, 400}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(MultiLoaderTest, EmptyListEndsWithOneFinalUpdate) {
    TRecorder Recorder;
    THTTPMultiLoader Loader;
    ASSERT_TRUE(Loader.DownloadList(Base(), "http://127.0.0.1:9/data", {}, true, Recorder.Callback()));
    ASSERT_TRUE(WaitFor([&] { return Recorder.Finished(); }));
    ASSERT_EQ(Recorder.Deliveries.size(), 1u);
    const TSummaryDownloadInfo& Final = Recorder.Final();
    EXPECT_TRUE(Final.IsAllDownloaded);
    EXPECT_EQ(Final.FilesCount, 0);
    EXPECT_EQ(Final.Speed, 0.0f);
    EXPECT_EQ(Final.RemainingTime, 0.0f);
}

// A server whose certificate is not trusted refuses every file the same way: the first refusal ends the run,
// recorded with the problem in the player's words, and the files not started are left unhandled.
TEST_F(MultiLoaderTest, ARefusedCertificateEndsTheRun) {
    if (RunningUnderWine())
        GTEST_SKIP() << WineSchannelTakesAnyChain;
    TTestCertificateAuthority Authority; // never handed to the launcher
    ASSERT_TRUE(Authority.Valid()) << Authority.Log();
    TTempDir Root;
    std::vector<TDownloadFileInfo> List;
    for (int Index = 0; Index < 5; ++Index) {
        const std::string Link = "client/file" + std::to_string(Index) + ".bin";
        Root.Write("data/" + Link, Pattern(1000, Index));
        List.push_back({1000, Link});
    }
    TNginxServer Server(Root.Path(), Authority.Issue({"IP:127.0.0.1"}));
    ASSERT_TRUE(Server.Running()) << Server.Log();

    TRecorder Recorder;
    THTTPMultiLoader Loader;
    ASSERT_TRUE(Loader.DownloadList(Base(), Server.Address("/data"), List, false, Recorder.Callback()));
    ASSERT_TRUE(WaitFor([&] { return Recorder.Finished(); }));
    const std::vector<TDownloadError> Errors = Loader.DownloadErrorsList();
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0].CertificateProblem, "сертификат выдан неизвестным центром сертификации");
    EXPECT_EQ(Errors[0].Link, Server.Address("/data/client/file0.bin"));
    EXPECT_EQ(Recorder.Final().FilesDownloaded, 1);
    EXPECT_FALSE(Recorder.Final().IsAllDownloaded);
    EXPECT_FALSE(fs::exists(Local("client")) && !fs::is_empty(Local("client")));
}

// Over HTTP/2 the transfers of a parallel run are streams of one connection, and more of them run at once
// than MaxParallelDownloads, which then bounds only the connections. The replies trickle out, so every
// transfer in flight shows as its partial file at each delivery.
TEST_F(MultiLoaderTest, HTTP2StreamsOutnumberTheParallelDownloadsOnOneConnection) {
    if (!(curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_HTTP2))
        GTEST_SKIP() << "this build's libcurl speaks no HTTP/2 (built without nghttp2): every transfer takes a connection";
    TTestCertificateAuthority Authority;
    ASSERT_TRUE(Authority.Valid()) << Authority.Log();
    TTempDir Root;
    std::map<std::string, std::string> Files;
    std::vector<TDownloadFileInfo> List;
    for (int Index = 0; Index < 8; ++Index) {
        const std::string Link = "client/stream" + std::to_string(Index) + ".bin";
        Files[Link] = Pattern(192 * 1024, static_cast<std::uint32_t>(Index));
        Root.Write("data/" + Link, Files[Link]);
        List.push_back({static_cast<std::int32_t>(Files[Link].size()), Link, MD5Hex(Files[Link])});
    }
    // libcurl 7.88's own check of a certificate against a CA file on Schannel (Windows) matches DNS names
    // only, never an IP address, so there the certificate names "localhost".
#ifdef _WIN32
    const std::string Names = "DNS:localhost", Host = "localhost";
#else
    const std::string Names = "IP:127.0.0.1", Host = "127.0.0.1";
#endif
    TNginxServer Server(Root.Path(), Authority.Issue({Names}), true, 128 * 1024);
    ASSERT_TRUE(Server.Running()) << Server.Log();
    const THTTPSenderDefaults Saved = THTTPSender::Defaults();
    THTTPSenderDefaults Trusting = Saved;
    Trusting.CAFile = Authority.CAFile().string();
    THTTPSender::SetDefaults(Trusting);

    TRecorder Recorder;
    std::size_t PeakInFlight = 0;
    Recorder.Hook = [&](const TDelivery&) {
        std::size_t InFlight = 0;
        for (const fs::directory_entry& Entry : fs::directory_iterator(Local("client")))
            InFlight += Entry.path().string().ends_with(PartialFileSuffix()) ? 1 : 0;
        PeakInFlight = std::max(PeakInFlight, InFlight);
    };
    THTTPMultiLoader Loader;
    Loader.SetOptions({"", 2});
    const std::string Address = "https://" + Host + ":" + std::to_string(Server.Port()) + "/data";
    ASSERT_TRUE(Loader.DownloadList(Base(), Address, List, true, Recorder.Callback()));
    const bool Finished = WaitFor([&] { return Recorder.Finished(); });
    THTTPSender::SetDefaults(Saved);
    ASSERT_TRUE(Finished);

    EXPECT_EQ(PeakInFlight, List.size());
    EXPECT_TRUE(Recorder.Final().IsAllDownloaded);
    EXPECT_TRUE(Loader.DownloadErrorsList().empty());
    for (const auto& [Link, Contents] : Files)
        EXPECT_TRUE(ReadFileText(Local(Link)) == Contents) << Link;
    EXPECT_EQ(Loader.ConnectionsOpened(), 1);
    std::set<long long> Connections;
    for (const TNginxAccess& Request : Server.AccessLog()) {
        EXPECT_EQ(Request.Protocol, "HTTP/2.0");
        Connections.insert(Request.Connection);
    }
    EXPECT_EQ(Connections.size(), 1u);
    EXPECT_EQ(Server.AccessLog().size(), List.size());
}

// ---------------------------------------------------------------------------------------------------------
// Pause, resume, cancel and a second list during a run.

// Three files trickled out slowly enough that a run is still going when the test acts on it.
struct TSlowFiles {
    std::map<std::string, std::string> Files;
    std::vector<TDownloadFileInfo> List;
    std::size_t BytesPerSecond;
    TLoopbackHTTPServer Server;

    explicit TSlowFiles(std::size_t Size, std::size_t Rate, int Count = 3)
        : BytesPerSecond(Rate), Server([this](const TLoopbackRequest& Request) {
              const auto Found = Files.find(Request.Path.substr(std::string("/data/").size()));
              if (Found == Files.end())
                  return TLoopbackReply::Text(404, "missing");
              TLoopbackReply Reply = TLoopbackReply::Text(200, Found->second);
              Reply.BytesPerSecond = BytesPerSecond;
              return Reply;
          }) {
        for (int Index = 0; Index < Count; ++Index) {
            const std::string Link = "client/slow" + std::to_string(Index) + ".bin";
            Files[Link] = Pattern(Size, static_cast<std::uint32_t>(100 + Index));
            List.push_back({static_cast<std::int32_t>(Size), Link});
        }
    }
};

// A few big files, each on a connection of its own, and a long list of small ones, spread over the lanes.
struct TSlowCase {
    const char* Name;
    std::size_t Size;
    std::size_t Rate; // bytes per second of each reply
    int Count;
};

const auto SlowCases =
    ::testing::Values(TSlowCase{"FewFiles", 300 * 1024, 200 * 1024, 3}, TSlowCase{"LongList", 16 * 1024, 64 * 1024, 200});

class MultiLoaderSlowRuns : public MultiLoaderTest, public ::testing::WithParamInterface<TSlowCase> {};

TEST_P(MultiLoaderSlowRuns, PauseStopsDeliveriesAndResumeContinuesTheSameTransfers) {
    const TSlowCase& Case = GetParam();
    TSlowFiles Slow(Case.Size, Case.Rate, Case.Count);
    TRecorder Recorder;
    THTTPMultiLoader Loader;
    Recorder.Hook = [&](const TDelivery& Delivery) {
        if (Recorder.Deliveries.size() == 1) // paused from inside the callback, as the window's button does
            Loader.Pause();
    };
    ASSERT_TRUE(Loader.DownloadList(Base(), Slow.Server.Address("/data"), Slow.List, true, Recorder.Callback()));
    ASSERT_TRUE(WaitFor([&] { return !Recorder.Deliveries.empty(); }));
    EXPECT_TRUE(Loader.IsPaused());
    ServeFor(0.5); // a transfer that was already past the pause may still deliver once
    const std::size_t WhilePaused = Recorder.Deliveries.size();
    const std::size_t RequestsWhilePaused = Slow.Server.Requests().size();
    ServeFor(1.5);
    EXPECT_EQ(Recorder.Deliveries.size(), WhilePaused);
    EXPECT_EQ(Slow.Server.Requests().size(), RequestsWhilePaused); // no lane starts a file while paused
    EXPECT_TRUE(Loader.SummaryDownloadInfo().IsPaused);
    EXPECT_FALSE(Recorder.Finished());

    Loader.Resume();
    ASSERT_TRUE(WaitFor([&] { return Recorder.Finished(); }));
    const TSummaryDownloadInfo& Final = Recorder.Final();
    EXPECT_TRUE(Final.IsAllDownloaded);
    EXPECT_FALSE(Final.IsPaused);
    for (const auto& [Link, Contents] : Slow.Files)
        EXPECT_EQ(ReadFileText(Local(Link)), Contents) << Link;
    // Resumed, not restarted: one request per file, on the connections opened at the start.
    EXPECT_EQ(Slow.Server.Requests().size(), Slow.Files.size());
    EXPECT_EQ(Slow.Server.ConnectionCount(), std::min(static_cast<int>(Slow.Files.size()), 16));
    EXPECT_TRUE(Loader.DownloadErrorsList().empty());
}

TEST_F(MultiLoaderTest, CancelWhilePausedEndsTheRunAndASecondListIsRefused) {
    TSlowFiles Slow(300 * 1024, 100 * 1024);
    TRecorder Recorder;
    THTTPMultiLoader Loader;
    Recorder.Hook = [&](const TDelivery&) {
        if (Recorder.Deliveries.size() == 1)
            Loader.Pause();
    };
    ASSERT_TRUE(Loader.DownloadList(Base(), Slow.Server.Address("/data"), Slow.List, false, Recorder.Callback()));
    ASSERT_TRUE(WaitFor([&] { return !Recorder.Deliveries.empty(); }));
    ServeFor(0.3);

    // A second list while the run goes on is refused and changes nothing.
    const std::vector<TDownloadFileInfo> Other = {{5, "client/other.txt"}};
    EXPECT_FALSE(Loader.DownloadList(Base(), Slow.Server.Address("/data"), Other, true, nullptr));
    EXPECT_TRUE(Loader.IsDownloading());
    EXPECT_TRUE(Loader.IsPaused());
    EXPECT_EQ(Loader.SummaryDownloadInfo().FilesCount, 3);

    Loader.Cancel();
    ASSERT_TRUE(WaitFor([&] { return Recorder.Finished(); }));
    EXPECT_EQ(Recorder.FinalCount(), 1);
    const TSummaryDownloadInfo& Final = Recorder.Final();
    EXPECT_TRUE(Final.IsCancelled);
    EXPECT_FALSE(Final.IsAllDownloaded);
    EXPECT_LT(Final.FilesDownloaded, Final.FilesCount);
    EXPECT_TRUE(Loader.IsCancelled());
    // The abandoned transfer left nothing behind, half-written or temporary.
    EXPECT_FALSE(fs::exists(Local("client/slow0.bin")));
    EXPECT_TRUE(LeftoverTemporaries(Dir.Path()).empty());
    for (const TLoopbackRequest& Request : Slow.Server.Requests())
        EXPECT_NE(Request.Path, "/data/client/other.txt");
    EXPECT_TRUE(Loader.DownloadErrorsList().empty());
}

TEST_P(MultiLoaderSlowRuns, CancelFromInsideTheCallbackLeavesOnlyTheFinalUpdate) {
    const TSlowCase& Case = GetParam();
    TSlowFiles Slow(Case.Size, Case.Rate / 2, Case.Count);
    TRecorder Recorder;
    THTTPMultiLoader Loader;
    std::size_t CancelledAt = 0;
    Recorder.Hook = [&](const TDelivery&) {
        if (CancelledAt == 0) {
            CancelledAt = Recorder.Deliveries.size();
            Loader.Cancel();
        }
    };
    ASSERT_TRUE(Loader.DownloadList(Base(), Slow.Server.Address("/data"), Slow.List, true, Recorder.Callback()));
    ASSERT_TRUE(WaitFor([&] { return Recorder.Finished(); }));
    const std::size_t Requests = Slow.Server.Requests().size();
    ServeFor(0.3);
    ASSERT_EQ(Recorder.Deliveries.size(), CancelledAt + 1);
    EXPECT_TRUE(Recorder.Final().IsCancelled);
    EXPECT_FALSE(Recorder.Final().IsAllDownloaded);
    EXPECT_EQ(Recorder.FinalCount(), 1);
    EXPECT_EQ(Slow.Server.Requests().size(), Requests); // every lane has stopped
    EXPECT_TRUE(LeftoverTemporaries(Dir.Path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, MultiLoaderSlowRuns, SlowCases, [](const auto& Info) { return std::string(Info.param.Name); });

// A run that understates its sizes receives more than FullSize; every speed update lowers Downloaded
// again, so the final update never shows more than the total and the remaining time never goes negative.
TEST_F(MultiLoaderTest, DownloadedIsHeldToFullSizeAtSpeedUpdates) {
    TSlowFiles Slow(120 * 1024, 150 * 1024, 2);
    for (TDownloadFileInfo& Entry : Slow.List)
        Entry.Size = 1000;
    TRecorder Recorder;
    THTTPMultiLoader Loader;
    ASSERT_TRUE(Loader.DownloadList(Base(), Slow.Server.Address("/data"), Slow.List, false, Recorder.Callback()));
    ASSERT_TRUE(WaitFor([&] { return Recorder.Finished(); }));
    bool SawSpeed = false;
    for (const TDelivery& Delivery : Recorder.Deliveries) {
        EXPECT_TRUE(std::isfinite(Delivery.Summary.RemainingTime));
        EXPECT_GE(Delivery.Summary.RemainingTime, 0.0f);
        SawSpeed = SawSpeed || Delivery.Summary.Speed > 0;
    }
    EXPECT_TRUE(SawSpeed);
    EXPECT_EQ(Recorder.Final().FullSize, 2000u);
    EXPECT_EQ(Recorder.Final().Downloaded, 2000u);
    EXPECT_EQ(Recorder.Final().RemainingTime, 0.0f);
    for (const auto& [Link, Contents] : Slow.Files)
        EXPECT_EQ(ReadFileText(Local(Link)), Contents);
}

// ---------------------------------------------------------------------------------------------------------
// Destroying a downloader in the middle of a run, also when its transfer hears nothing from the server.

struct TDestroyCase {
    const char* Name;
    bool Paused;
    bool SilentServer;
};

class MultiLoaderDestroy : public MultiLoaderTest, public ::testing::WithParamInterface<TDestroyCase> {};

TEST_P(MultiLoaderDestroy, ReturnsAfterTheOneFinalUpdateAndNothingComesLater) {
    const TDestroyCase& Case = GetParam();
    TSlowFiles Slow(300 * 1024, 100 * 1024);
    TLoopbackHTTPServer Silent([](const TLoopbackRequest&) {
        TLoopbackReply Reply;
        Reply.NeverAnswer = true;
        return Reply;
    });
    TRecorder Recorder;
    auto Loader = std::make_unique<THTTPMultiLoader>();
    const std::string Address = Case.SilentServer ? Silent.Address("/data") : Slow.Server.Address("/data");
    ASSERT_TRUE(Loader->DownloadList(Base(), Address, Slow.List, true, Recorder.Callback()));
    if (Case.SilentServer)
        ASSERT_TRUE(WaitFor([&] { return Silent.Requests().size() == Slow.List.size(); }));
    else
        ASSERT_TRUE(WaitFor([&] { return !Recorder.Deliveries.empty(); }));
    if (Case.Paused)
        Loader->Pause();

    const auto Started = std::chrono::steady_clock::now();
    Loader.reset();
    // A silent transfer would otherwise only end with the sender's 10 s stall time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - Started, std::chrono::seconds(8));
    ASSERT_EQ(Recorder.FinalCount(), 1);
    EXPECT_TRUE(Recorder.Final().IsCancelled);
    const std::size_t Delivered = Recorder.Deliveries.size();
    ServeFor(0.5);
    EXPECT_EQ(Recorder.Deliveries.size(), Delivered);
    EXPECT_TRUE(LeftoverTemporaries(Dir.Path()).empty());
    for (const auto& [Link, Contents] : Slow.Files)
        EXPECT_FALSE(fs::exists(Local(Link)));
}

INSTANTIATE_TEST_SUITE_P(States, MultiLoaderDestroy,
                         ::testing::Values(TDestroyCase{"Running", false, false}, TDestroyCase{"Paused", true, false},
                                           TDestroyCase{"Silent", false, true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------------------------------------------------
// A transfer cut off mid-body is a failed file: the destination keeps what it had, nothing half-written.

TEST_F(MultiLoaderTest, DroppedConnectionLeavesNoHalfWrittenDestination) {
    const std::string Body = Pattern(64 * 1024, 7);
    TLoopbackHTTPServer Server([&](const TLoopbackRequest&) {
        TLoopbackReply Reply = TLoopbackReply::Text(200, Body);
        Reply.DropAfterBytes = 10000;
        return Reply;
    });
    Dir.Write("work/client/old.bin", "previous contents");
    const std::vector<TDownloadFileInfo> List = {{65536, "client/old.bin"}, {65536, "client/new.bin"}};
    TRecorder Recorder;
    THTTPMultiLoader Loader;
    ASSERT_TRUE(Loader.DownloadList(Base(), Server.Address("/data"), List, true, Recorder.Callback()));
    ASSERT_TRUE(WaitFor([&] { return Recorder.Finished(); }));

    EXPECT_EQ(ReadFileText(Local("client/old.bin")), "previous contents");
    EXPECT_FALSE(fs::exists(Local("client/new.bin")));
    EXPECT_TRUE(LeftoverTemporaries(Dir.Path()).empty());
    const auto Errors = Loader.DownloadErrorsList();
    ASSERT_EQ(Errors.size(), 2u);
    for (const TDownloadError& Error : Errors)
        EXPECT_EQ(Error.Reason.rfind("0 ", 0), 0u) << Error.Reason;
    EXPECT_EQ(Recorder.Final().FilesDownloaded, 2);
    EXPECT_TRUE(Recorder.Final().IsAllDownloaded);
}

// ---------------------------------------------------------------------------------------------------------
// Local copy programs: started only when the valid-files list vouches for them, otherwise the file is
// downloaded. The program of the test writes its destination with what it was given (download/CopyProgram.h).

void PlaceCopyProgram(const fs::path& Destination, bool Executable) {
    PlaceCopyProgramAt(Destination.string() + CopyProgramSuffix(), Executable);
}

const char* const CopyProgramPassword = "CopyPasswordOfTheRun";

std::string ExpectedCopyOutput(const fs::path& Destination) {
    return "-p" + std::string(CopyProgramPassword) + "\n" + fs::canonical(Destination.parent_path()).string() + "\n";
}

TEST_F(MultiLoaderTest, EveryVerifiedCopyProgramStartsAndNothingIsDownloaded) {
    std::atomic<int> Requests{0};
    TLoopbackHTTPServer Server([&](const TLoopbackRequest&) {
        ++Requests;
        return TLoopbackReply::Text(200, "from the server");
    });
    TValidFiles ClientList;
    TValidFiles JavaList; // programs may be vouched for by either list
    std::vector<TDownloadFileInfo> List;
    for (int Index = 0; Index < 3; ++Index) {
        const std::string Link = (Index == 2 ? "java/lib/big" : "client/res/big") + std::to_string(Index) + ".pak";
        List.push_back({1 << 20, Link});
        PlaceCopyProgram(Local(Link), true);
        const std::string Program = CopyProgramBytes(true);
        TValidFileInfo Record{static_cast<std::int32_t>(Program.size()), UpperCaseASCII(MD5Hex(Program)),
                              Link + CopyProgramSuffix()};
        (Index == 2 ? JavaList : ClientList).Add(Record.Link, Record);
    }
    TRecorder Recorder;
    THTTPMultiLoader Loader;
    Loader.SetOptions({CopyProgramPassword, 16});
    ASSERT_TRUE(Loader.DownloadList(Base(), Server.Address("/data"), List, true, Recorder.Callback(), {&ClientList, &JavaList}));
    ASSERT_TRUE(WaitFor([&] { return Recorder.Finished(); }));
    const TSummaryDownloadInfo& Final = Recorder.Final();
    EXPECT_EQ(Final.FilesDownloaded, 3);
    EXPECT_EQ(Final.FilesCount, 3);
    EXPECT_TRUE(Final.IsAllDownloaded);
    EXPECT_EQ(Final.Speed, 0.0f);
    EXPECT_EQ(Final.RemainingTime, 0.0f);
    EXPECT_EQ(Recorder.Deliveries.size(), 1u);
    for (const TDownloadFileInfo& Entry : List) {
        // Read, not merely seen: on Windows the program's handle of the file it renamed may still block a
        // reader for a moment.
        ASSERT_TRUE(WaitFor([&] { return !ReadFileText(Local(Entry.RelativeLink)).empty(); }, 20)) << Entry.RelativeLink;
        EXPECT_EQ(ReadFileText(Local(Entry.RelativeLink)), ExpectedCopyOutput(Local(Entry.RelativeLink)));
    }
    EXPECT_EQ(Requests.load(), 0);
    EXPECT_TRUE(Loader.DownloadErrorsList().empty());
}

struct TUntrustedCase {
    const char* Name;
    bool Listed;
    bool WrongHash;
    bool WrongSize;
    bool Executable;
};

class UntrustedCopyProgram : public MultiLoaderTest, public ::testing::WithParamInterface<TUntrustedCase> {};

TEST_P(UntrustedCopyProgram, IsNotStartedAndTheFileIsDownloaded) {
    const TUntrustedCase& Case = GetParam();
    TLoopbackHTTPServer Server([&](const TLoopbackRequest&) { return TLoopbackReply::Text(200, "from the server"); });
    const std::string Link = "client/res/big.pak";
    PlaceCopyProgram(Local(Link), Case.Executable);
    TValidFiles Trusted;
    if (Case.Listed) {
        const std::string Program = CopyProgramBytes(Case.Executable);
        TValidFileInfo Record{static_cast<std::int32_t>(Program.size()) + (Case.WrongSize ? 1 : 0),
                              Case.WrongHash ? MD5Hex(Program + "x") : MD5Hex(Program), Link + CopyProgramSuffix()};
        Trusted.Add(Record.Link, Record);
    }
    TRecorder Recorder;
    THTTPMultiLoader Loader;
    ASSERT_TRUE(Loader.DownloadList(Base(), Server.Address("/data"), {{15, Link}}, false, Recorder.Callback(), {&Trusted}));
    ASSERT_TRUE(WaitFor([&] { return Recorder.Finished(); }));
    ServeFor(0.3); // room for a wrongly started program to show itself
    EXPECT_EQ(ReadFileText(Local(Link)), "from the server");
    EXPECT_FALSE(fs::exists(Local(Link + ".ran")));
    EXPECT_EQ(Server.Requests().size(), 1u);
    EXPECT_TRUE(Recorder.Final().IsAllDownloaded);
}

INSTANTIATE_TEST_SUITE_P(Cases, UntrustedCopyProgram,
                         ::testing::Values(TUntrustedCase{"NotListed", false, false, false, true},
                                           TUntrustedCase{"OtherHash", true, true, false, true},
                                           TUntrustedCase{"OtherSize", true, false, true, true},
                                           TUntrustedCase{"NotExecutable", true, false, false, false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
