// The play flow against the PHP back end on loopback (accounts, catalogue, sealed lists from make-lists),
// with the files address played by a loopback server over the back end's files folder, so that downloads
// can be slowed down for a front end to pause or stop them, and lists can be forged where the back end
// would never serve them so.
#include "core/PlayFlow.h"
#include "support/BackEndServer.h"
#include "support/LoopbackHTTPServer.h"
#include "support/SmallDisk.h"
#include "support/TestPaths.h"
#include "transport/Encryption.h"
#include "transport/cHash.h"
#include "util/MainLoopDispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>

namespace {

const char* const Key = "PlayFlowTestKey12345";

void WriteText(const std::filesystem::path& Path, const std::string& Text) {
    std::filesystem::create_directories(Path.parent_path());
    std::ofstream(Path, std::ios::binary) << Text;
}

std::string MD5Of(const std::string& Content) {
    return DigestToHex(CalcMD5(Content.data(), static_cast<std::int32_t>(Content.size())));
}

// The files address: the back end's files folder, files (not lists) sent at BytesPerSecond when set, and
// lists that can be replaced by forged ones, made afresh for every fetch.
class TFilesAddress {
public:
    TFilesAddress(std::filesystem::path Data, std::string ListKey)
        : FData(std::move(Data)), FListKey(std::move(ListKey)),
          FServer([this](const TLoopbackRequest& Request) { return Answer(Request); }) {}

    std::string Address() const { return FServer.Address("/data"); }
    void Throttle(std::size_t BytesPerSecond) { FBytesPerSecond = BytesPerSecond; }
    // Lists are asked for but never answered, until the server stops.
    void HoldLists() { FHoldLists = true; }
    void Stop() { FServer.Stop(); }
    // The list at Path (below the files address) becomes Forge(n) for the n-th fetch, sealed.
    void Forge(const std::string& Path, std::function<nlohmann::json(int Fetch)> Forge) {
        std::lock_guard<std::mutex> Guard(FLock);
        FForged[Path] = std::move(Forge);
    }
    int Fetches(const std::string& Path) const {
        int Count = 0;
        for (const TLoopbackRequest& Request : FServer.Requests())
            Count += Request.Path == "/data/" + Path ? 1 : 0;
        return Count;
    }

private:
    TLoopbackReply Answer(const TLoopbackRequest& Request) {
        const std::string Path = Request.Path.substr(std::string("/data/").size());
        if (FHoldLists && Path.size() > 5 && Path.substr(Path.size() - 5) == ".json") {
            TLoopbackReply Silent;
            Silent.NeverAnswer = true;
            return Silent;
        }
        {
            std::lock_guard<std::mutex> Guard(FLock);
            const auto Forged = FForged.find(Path);
            if (Forged != FForged.end()) {
                TBytes List = BytesOf(Forged->second(++FForgedFetches[Path]).dump());
                EncryptData(List, BytesOf(FListKey), 204);
                return TLoopbackReply::Text(200, TextOf(List));
            }
        }
        if (!std::filesystem::is_regular_file(FData / Path))
            return TLoopbackReply::Text(404, "<html>Not Found</html>", "Not Found");
        TLoopbackReply Reply = TLoopbackReply::Text(200, ReadFileText(FData / Path));
        if (Path.size() < 5 || Path.substr(Path.size() - 5) != ".json")
            Reply.BytesPerSecond = FBytesPerSecond.load();
        return Reply;
    }

    std::filesystem::path FData;
    std::string FListKey;
    std::atomic<std::size_t> FBytesPerSecond{0};
    std::atomic<bool> FHoldLists{false};
    std::mutex FLock;
    std::map<std::string, std::function<nlohmann::json(int)>> FForged;
    std::map<std::string, int> FForgedFetches;
    TLoopbackHTTPServer FServer;
};

// What a front end was told.
struct TFrontEndLog {
    std::vector<PLAY_FLOW_STEP> Steps;
    int Deliveries = 0;
    int FinalDeliveries = 0;
    TSummaryDownloadInfo Final;
    int Ends = 0;
    PLAY_FLOW_STATUS Status;

    TPlayFlowFrontEnd FrontEnd() {
        return {[this](std::int32_t, PLAY_FLOW_STEP Step) { Steps.push_back(Step); },
                [this](std::int32_t, const TMultiLoaderDownloadInfo& Info) {
                    ++Deliveries;
                    if (Info.SummaryDownloadInfo.IsFinished) {
                        ++FinalDeliveries;
                        Final = Info.SummaryDownloadInfo;
                    }
                },
                [this](std::int32_t, const PLAY_FLOW_STATUS& Outcome) {
                    ++Ends;
                    Status = Outcome;
                }};
    }
};

const std::vector<PLAY_FLOW_STEP> OneRound = {PLAY_FLOW_STEP_LISTS, PLAY_FLOW_STEP_VALIDATION};
const std::vector<PLAY_FLOW_STEP> DownloadThenInLine = {PLAY_FLOW_STEP_LISTS, PLAY_FLOW_STEP_VALIDATION, PLAY_FLOW_STEP_DOWNLOAD,
                                                        PLAY_FLOW_STEP_LISTS, PLAY_FLOW_STEP_VALIDATION};
const std::string StoppedText = "Загрузка файлов клиента остановлена!";

const nlohmann::json ManagedJava = {
    {"java64_folder", "java/jre"}, {"jvm64_library_path", "lib/server/libjvm.so"}, {"java_version", 17}};

class PlayFlow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Server.Running()) << Server.StartupLog();
        ASSERT_TRUE(Server.AddUser("Steve", "correct horse"));
        const auto Data = Server.WwwDir() / "data";
        WriteText(Data / "clients/classic/bin/game.jar", std::string(1024 * 1024, 'g'));
        WriteText(Data / "clients/classic/bin/mods/extra.jar", "mod");
        WriteText(Data / "clients/classic/options.txt", "fov=70");
        WriteText(Data / "java/jre/lib/server/libjvm.so", "runtime");
    }

    // Writes the catalogue (with or without the back end's Java runtime), seals the lists and logs in.
    void LogIn(bool WithJava = true) {
        // Files under "bin" are compared by contents; elsewhere a file that is there counts as in line.
        nlohmann::json Catalogue = {{"servers",
                                     {{{"name", "Классика"},
                                       {"client_folder", "clients/classic"},
                                       {"checked_folders", {{{"path", "bin"}, {"mask", "*"}, {"recursive", "true"}}}}}}}};
        if (WithJava)
            Catalogue["java_info"] = ManagedJava;
        Server.WriteCatalogue(Catalogue);
        std::string Output;
        ASSERT_EQ(Server.RunTool({"make-lists"}, {}, Output), 0) << Output;
        API = std::make_unique<TLauncherAPI>(Dir.Str(), Server.ApiBase(), Files.Address());
        API->SetEncryptionKey(BytesOf(Key));
        std::atomic<bool> Done{false};
        AUTH_STATUS Status;
        API->Authorize("Steve", "correct horse", true, [&](const AUTH_STATUS& Outcome) {
            Status = Outcome;
            Done = true;
        });
        UIDispatcher().WaitUntil([&] { return Done.load(); });
        ASSERT_EQ(Status.StatusCode, AUTH_STATUS_SUCCESS) << Status.StatusString;
    }

    void WaitForEnd(const TFrontEndLog& Log) {
        UIDispatcher().WaitUntil([&Log] { return Log.Ends > 0; });
    }

    std::string WorkText(const std::string& Relative) const { return ReadFileText(Dir.Path() / Relative); }

    TMainLoopScope Loop;
    TBackEndServer Server{Key};
    TFilesAddress Files{Server.WwwDir() / "data", Key};
    TTempDir Dir;
    std::unique_ptr<TLauncherAPI> API;
};

} // namespace

TEST_F(PlayFlow, ReportsEachStepAndDownloadAndEndsInLineAfterASecondRound) {
    LogIn();
    TFrontEndLog Log;
    TPlayFlow Flow(*API, 0, PLAY_FLOW_MODE_UPDATE, Log.FrontEnd());
    Flow.Start();
    EXPECT_TRUE(Flow.Running());
    WaitForEnd(Log);
    EXPECT_EQ(Log.Status.StatusCode, PLAY_FLOW_STATUS_SUCCESS) << Log.Status.StatusString;
    EXPECT_EQ(Log.Status.StatusString, "");
    EXPECT_EQ(Log.Steps, DownloadThenInLine);
    EXPECT_EQ(Log.FinalDeliveries, 1);
    EXPECT_EQ(Log.Final.FilesDownloaded, 4);
    EXPECT_FALSE(Log.Final.IsCancelled);
    EXPECT_FALSE(Flow.Running());
    EXPECT_EQ(Flow.LastValidation().ClientStatus, VALIDATION_STATUS_SUCCESS);
    EXPECT_EQ(Flow.LastValidation().JavaStatus, VALIDATION_STATUS_SUCCESS);
    EXPECT_TRUE(Flow.LastValidation().AbsentFiles.empty());
    EXPECT_EQ(WorkText("java/jre/lib/server/libjvm.so"), "runtime");

    // In line now: one round, nothing downloaded.
    TFrontEndLog Again;
    TPlayFlowValidation Found;
    const PLAY_FLOW_STATUS Status = RunPlayFlow(*API, 0, PLAY_FLOW_MODE_UPDATE, Again.FrontEnd(), &Found);
    EXPECT_EQ(Status.StatusCode, PLAY_FLOW_STATUS_SUCCESS);
    EXPECT_EQ(Again.Steps, OneRound);
    EXPECT_EQ(Again.Deliveries, 0);
    EXPECT_EQ(Again.Ends, 1);
    EXPECT_EQ(Found.ClientStatus, VALIDATION_STATUS_SUCCESS);
}

TEST_F(PlayFlow, ValidateModeReportsWhatIsAbsentWithoutDownloading) {
    LogIn();
    TFrontEndLog Log;
    TPlayFlowValidation Found;
    const PLAY_FLOW_STATUS Status = RunPlayFlow(*API, 0, PLAY_FLOW_MODE_VALIDATE, Log.FrontEnd(), &Found);
    EXPECT_EQ(Status.StatusCode, PLAY_FLOW_STATUS_SUCCESS);
    EXPECT_EQ(Log.Steps, OneRound);
    EXPECT_EQ(Found.ClientStatus, VALIDATION_STATUS_NEED_UPDATE);
    EXPECT_EQ(Found.JavaStatus, VALIDATION_STATUS_NEED_UPDATE);
    EXPECT_EQ(Found.AbsentFiles.size(), 4u); // the client's three, then Java's
    EXPECT_EQ(Found.AbsentFiles.back().Link, "java/jre/lib/server/libjvm.so");
    EXPECT_FALSE(std::filesystem::exists(Dir.Path() / "clients"));
}

// Files of the working folder other than the small disk's filler, relative.
std::vector<std::string> FilesBelow(const std::filesystem::path& Folder) {
    std::vector<std::string> Files;
    for (const auto& Entry : std::filesystem::recursive_directory_iterator(Folder))
        if (Entry.is_regular_file() && Entry.path().filename() != "filler")
            Files.push_back(std::filesystem::relative(Entry.path(), Folder).generic_string());
    std::sort(Files.begin(), Files.end());
    return Files;
}

// The working folder on a small disk with no room for the 1 MiB game.jar: the flow ends after the first
// download, naming the lack of space and the folder, leaves no partial file behind, and a run on the
// freed disk completes.
TEST_F(PlayFlow, AFullDiskIsNamedAtOnceAndTheNextRunOnAFreedDiskCompletes) {
    TSmallDisk Disk(Dir.Path(), 4 * 1024 * 1024);
    if (!Disk.Mounted())
        GTEST_SKIP() << Disk.Reason();
    LogIn();
    Disk.Fill(256 * 1024);

    TFrontEndLog Log;
    const PLAY_FLOW_STATUS Status = RunPlayFlow(*API, 0, PLAY_FLOW_MODE_UPDATE, Log.FrontEnd());
    EXPECT_EQ(Status.StatusCode, PLAY_FLOW_STATUS_DOWNLOAD_ERROR);
    // The folder of the file whose write failed first: the transfers run side by side, so it is any folder of
    // the client that receives files.
    const std::string Head =
        "Недостаточно места на диске! Не удалось записать файлы клиента в папку:\r\n" + (Dir.Path() / "clients/classic").string();
    const std::string Tail = "\r\nОсвободите место на диске и попробуйте снова.";
    const std::string& Text = Status.StatusString;
    EXPECT_TRUE(Text.size() >= Head.size() + Tail.size() && Text.compare(0, Head.size(), Head) == 0 &&
                Text.compare(Text.size() - Tail.size(), Tail.size(), Tail) == 0 &&
                Text.find("\r\n", Head.size()) == Text.size() - Tail.size())
        << Text;
    const std::vector<PLAY_FLOW_STEP> OneDownload = {PLAY_FLOW_STEP_LISTS, PLAY_FLOW_STEP_VALIDATION, PLAY_FLOW_STEP_DOWNLOAD};
    EXPECT_EQ(Log.Steps, OneDownload);
    for (const std::string& File : FilesBelow(Dir.Path()))
        EXPECT_TRUE(File == "clients/classic/bin/mods/extra.jar" || File == "clients/classic/options.txt" ||
                    File == "java/jre/lib/server/libjvm.so")
            << File;

    Disk.Free();
    EXPECT_EQ(RunPlayFlow(*API, 0, PLAY_FLOW_MODE_UPDATE, TFrontEndLog().FrontEnd()).StatusCode, PLAY_FLOW_STATUS_SUCCESS);
    EXPECT_EQ(WorkText("clients/classic/bin/game.jar"), std::string(1024 * 1024, 'g'));
}

// A working folder nothing can be written in (a read-only disk; root ignores a folder's mode) ends the
// flow after the first download with the folder named.
TEST_F(PlayFlow, AWorkingFolderThatCannotBeWrittenIsNamed) {
    TSmallDisk Disk(Dir.Path(), 1024 * 1024, /*ReadOnly=*/true);
    if (!Disk.Mounted())
        GTEST_SKIP() << Disk.Reason();
    LogIn();
    TFrontEndLog Log;
    const PLAY_FLOW_STATUS Status = RunPlayFlow(*API, 0, PLAY_FLOW_MODE_UPDATE, Log.FrontEnd());
    EXPECT_EQ(Status.StatusCode, PLAY_FLOW_STATUS_DOWNLOAD_ERROR);
    EXPECT_EQ(Status.StatusString.rfind("Нет доступа на запись в папку:\r\n" + Dir.Str() + "/", 0), 0u) << Status.StatusString;
    EXPECT_EQ(Log.Steps.size(), 3u);
}

// The back end and its files address go down while a list is on its way or while the big file arrives:
// the flow ends with the list's failure under the scripts' address (the round after a download fetches
// the lists again), and no file of the client is left half-written.
class PlayFlowBackEndStopped : public PlayFlow, public ::testing::WithParamInterface<bool> {};

TEST_P(PlayFlowBackEndStopped, EndsWithTheListFailureAndNothingHalfWritten) {
    const bool DuringTheDownload = GetParam();
    Files.Throttle(512 * 1024); // the big file takes two seconds
    LogIn();
    if (!DuringTheDownload)
        Files.HoldLists();
    TFrontEndLog Log;
    TPlayFlow Flow(*API, 0, PLAY_FLOW_MODE_UPDATE, Log.FrontEnd());
    Flow.Start();
    if (DuringTheDownload)
        UIDispatcher().WaitUntil([&Log] { return Log.Deliveries > 0; });
    else
        UIDispatcher().WaitUntil([this] { return Files.Fetches("clients/classic.json") > 0; });
    Server.Stop();
    Files.Stop();
    WaitForEnd(Log);

    EXPECT_EQ(Log.Status.StatusCode, PLAY_FLOW_STATUS_LIST_ERROR);
    EXPECT_EQ(PlayFlowMessage(Log.Status), "[Код ошибки 1] Не удалось загрузить список файлов клиента!\r\n" + Server.ApiBase() +
                                               "/clients/classic.json\r\nПопробуйте снова через несколько минут.");
    EXPECT_EQ(Log.Deliveries > 0, DuringTheDownload);
    for (const std::string& File : FilesBelow(Dir.Path()))
        EXPECT_TRUE(File == "clients/classic/bin/mods/extra.jar" || File == "clients/classic/options.txt" ||
                    File == "java/jre/lib/server/libjvm.so")
            << File;
}
INSTANTIATE_TEST_SUITE_P(While, PlayFlowBackEndStopped, ::testing::Bool(),
                         [](const auto& Info) { return Info.param ? "TheFilesArrive" : "AListIsOnItsWay"; });

// What a front end does while the download runs (the player's buttons, logging out, closing the panel).
enum TInterruption { PAUSE_AND_RESUME, STOP, LOG_OUT, DROP_THE_FLOW };

struct TInterruptionCase {
    const char* Name;
    TInterruption Action;
    bool Ends;                  // the front end hears an outcome
    PLAY_FLOW_STATUS_CODE Code; // ... this one
    std::vector<PLAY_FLOW_STEP> Steps;
};

class PlayFlowInterrupted : public PlayFlow, public ::testing::WithParamInterface<TInterruptionCase> {};

TEST_P(PlayFlowInterrupted, DuringTheDownload) {
    const TInterruptionCase& Case = GetParam();
    Files.Throttle(512 * 1024); // the big file takes two seconds
    LogIn();
    TFrontEndLog Log;
    auto Flow = std::make_unique<TPlayFlow>(*API, 0, PLAY_FLOW_MODE_UPDATE, Log.FrontEnd());
    Flow->Start();
    // Buttons are pressed between deliveries, never inside one.
    UIDispatcher().WaitUntil([&Log] { return Log.Deliveries > 0; });
    ASSERT_TRUE(Flow->Downloading());
    THTTPMultiLoader& Downloader = API->Clients().Client(0)->MultiLoader();
    switch (Case.Action) {
    case PAUSE_AND_RESUME: {
        Flow->Pause();
        EXPECT_TRUE(Flow->Paused());
        UIDispatcher().ServeFor(std::chrono::milliseconds(300));
        EXPECT_TRUE(Downloader.IsPaused());
        EXPECT_EQ(Log.FinalDeliveries, 0);
        Flow->Resume();
        EXPECT_FALSE(Flow->Paused());
        break;
    }
    case STOP:
        Flow->Stop();
        break;
    case LOG_OUT:
        API->Deauthorize(); // returns once the cancelled run has delivered its final update
        EXPECT_EQ(Log.FinalDeliveries, 1);
        break;
    case DROP_THE_FLOW:
        Flow.reset();
        UIDispatcher().WaitUntil([&Downloader] { return Downloader.DownloadingEvent().IsSet(); });
        UIDispatcher().ServeFor(std::chrono::milliseconds(200));
        EXPECT_TRUE(Downloader.SummaryDownloadInfo().IsCancelled);
        break;
    }
    if (Case.Ends)
        WaitForEnd(Log);
    EXPECT_EQ(Log.Ends, Case.Ends ? 1 : 0);
    EXPECT_EQ(Log.Steps, Case.Steps);
    if (Case.Ends) {
        EXPECT_EQ(Log.Status.StatusCode, Case.Code) << Log.Status.StatusString;
        EXPECT_FALSE(Flow->Running());
        EXPECT_FALSE(Flow->Downloading());
    }
    if (Case.Code == PLAY_FLOW_STATUS_CANCELLED) {
        EXPECT_EQ(Log.Status.StatusString, StoppedText);
        EXPECT_EQ(Log.Status.ErrorCode, VALIDATION_STATUS_NEED_UPDATE);
        EXPECT_TRUE(Log.Final.IsCancelled);
    }
    // The client and Java are free again, whatever stopped the run.
    if (API->Clients().Count() > 0) {
        EXPECT_FALSE(API->Clients().Client(0)->GetValidationStatus());
    }
    EXPECT_FALSE(API->JavaInfo().GetValidationStatus());
}

const std::vector<PLAY_FLOW_STEP> DownloadOnly = {PLAY_FLOW_STEP_LISTS, PLAY_FLOW_STEP_VALIDATION, PLAY_FLOW_STEP_DOWNLOAD};

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayFlowInterrupted,
    ::testing::Values(TInterruptionCase{"PauseAndResume", PAUSE_AND_RESUME, true, PLAY_FLOW_STATUS_SUCCESS, DownloadThenInLine},
                      TInterruptionCase{"Stop", STOP, true, PLAY_FLOW_STATUS_CANCELLED, DownloadOnly},
                      TInterruptionCase{"LogOut", LOG_OUT, true, PLAY_FLOW_STATUS_CANCELLED, DownloadOnly},
                      TInterruptionCase{"DropTheFlow", DROP_THE_FLOW, false, PLAY_FLOW_STATUS_SUCCESS, DownloadOnly}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(PlayFlow, AnUnknownOrBusyClientEndsBeforeStartReturns) {
    Files.Throttle(512 * 1024);
    LogIn();
    TFrontEndLog First;
    TPlayFlow Downloading(*API, 0, PLAY_FLOW_MODE_UPDATE, First.FrontEnd());
    Downloading.Start();
    UIDispatcher().WaitUntil([&First] { return First.Deliveries > 0; });

    struct TCase {
        std::int32_t ClientNumber;
        PLAY_FLOW_STATUS_CODE Code;
        const char* Text;
    };
    for (const TCase& Case : {TCase{0, PLAY_FLOW_STATUS_BUSY, "Клиент уже обновляется! Дождитесь завершения и попробуйте снова!"},
                              TCase{1, PLAY_FLOW_STATUS_NO_CLIENT, "Неверный выбранный клиент!"},
                              TCase{-1, PLAY_FLOW_STATUS_NO_CLIENT, "Неверный выбранный клиент!"}}) {
        TFrontEndLog Log;
        TPlayFlow Flow(*API, Case.ClientNumber, PLAY_FLOW_MODE_UPDATE, Log.FrontEnd());
        Flow.Start();
        EXPECT_EQ(Log.Ends, 1) << Case.ClientNumber;
        EXPECT_EQ(Log.Status.StatusCode, Case.Code) << Case.ClientNumber;
        EXPECT_EQ(Log.Status.StatusString, Case.Text) << Case.ClientNumber;
        EXPECT_TRUE(Log.Steps.empty());
        EXPECT_FALSE(Flow.Running());
    }
    EXPECT_TRUE(Downloading.Downloading()); // the running flow goes on undisturbed
}

// A list that the files never match: the same file absent round after round, or another file each round.
struct TLimitCase {
    const char* Name;
    std::function<std::string(int Fetch)> ListedPath; // the one file of the client's list at each fetch
    int Rounds;                                       // list fetches until the flow gives up
};

class PlayFlowLimits : public PlayFlow, public ::testing::WithParamInterface<TLimitCase> {};

TEST_P(PlayFlowLimits, EndTheRoundsWhenFilesStayAbsent) {
    const TLimitCase& Case = GetParam();
    Files.Forge("clients/classic.json", [&Case](int Fetch) {
        // Never what the files address sends for it (extra.jar is "mod"; other names get a 404 page).
        return nlohmann::json{{"files", {{{"path", Case.ListedPath(Fetch)}, {"size", 3}, {"hash", MD5Of("dom")}}}}};
    });
    LogIn(false);
    TFrontEndLog Log;
    const PLAY_FLOW_STATUS Status = RunPlayFlow(*API, 0, PLAY_FLOW_MODE_UPDATE, Log.FrontEnd());
    EXPECT_EQ(Status.StatusCode, PLAY_FLOW_STATUS_DOWNLOAD_ERROR);
    EXPECT_EQ(Status.ErrorCode, VALIDATION_STATUS_NEED_UPDATE);
    EXPECT_EQ(Status.StatusString, "Не удалось загрузить файлы клиента: после нескольких попыток они всё ещё отсутствуют или не "
                                   "совпадают со списком файлов сервера:\r\n" +
                                       Case.ListedPath(Case.Rounds) + "\r\nСообщите администратору сервера.");
    EXPECT_EQ(Files.Fetches("clients/classic.json"), Case.Rounds);
    EXPECT_EQ(Log.FinalDeliveries, Case.Rounds - 1);
    EXPECT_FALSE(API->Clients().Client(0)->GetValidationStatus());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayFlowLimits,
    ::testing::Values(TLimitCase{"SameFileEveryRound", [](int) { return std::string("clients/classic/bin/mods/extra.jar"); },
                                 TPlayFlow::MaxRoundsWithSameAbsentFiles + 1},
                      TLimitCase{"AnotherFileEveryRound",
                                 [](int Fetch) { return "clients/classic/bin/round" + std::to_string(Fetch) + ".txt"; },
                                 TPlayFlow::MaxRounds + 1}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Below the JVM's initial heap the game cannot start at all: refused before anything is downloaded, rather
// than the JVM ending the launcher's process at its start.
TEST(PlayMemoryChecks, RefuseBelowTheInitialHeap) {
    for (const int RAM : {-1, 0, 15, 255})
        EXPECT_NE(PlayRAMRefusal(RAM).find(std::to_string(RAM) + " мегабайтами RAM"), std::string::npos) << RAM;
    for (const int RAM : {256, 512, 16384})
        EXPECT_EQ(PlayRAMRefusal(RAM), "") << RAM;
}

TEST(PlayMemoryChecks, WarnBelow512AndRefuseWithoutA128MiBReserve) {
    constexpr std::uint64_t MiB = 1048576;
    struct TCase {
        int RAM;
        std::uint64_t Available;
        bool Warned;
        bool Refused;
    };
    for (const TCase& Case :
         {TCase{512, 600 * MiB, false, true}, TCase{512, 700 * MiB, false, false}, TCase{512, 640 * MiB, false, false},
          TCase{512, 640 * MiB - 1, false, true}, TCase{256, 8192 * MiB, true, false}, TCase{511, 8192 * MiB, true, false}}) {
        EXPECT_EQ(!PlayRAMWarning(Case.RAM).empty(), Case.Warned) << Case.RAM;
        EXPECT_EQ(!PlayMemoryRefusal(Case.RAM, Case.Available).empty(), Case.Refused) << Case.RAM << " " << Case.Available;
    }
    EXPECT_EQ(PlayMemoryRefusal(512, 0).rfind("Недостаточно памяти для запуска игры!\r\n", 0), 0u);
}

TEST(PlayFlowTexts, SpeedTimeAndShareOfADownloadAsAPanelShowsThem) {
    struct TSpeedCase {
        float BytesPerSecond;
        const char* Text;
    };
    // Megabytes only above 1024 kilobytes per second.
    for (const TSpeedCase& Case : {TSpeedCase{1572864, "1.5 МБ/с."}, TSpeedCase{1048576, "1024.0 КБ/с."},
                                   TSpeedCase{1049600, "1.0 МБ/с."}, TSpeedCase{512, "0.5 КБ/с."}, TSpeedCase{0, "0.0 КБ/с."}})
        EXPECT_EQ(DownloadSpeedText(Case.BytesPerSecond), Case.Text) << Case.BytesPerSecond;
    EXPECT_EQ(RemainingTimeText(12), "12.0 сек.");
    EXPECT_EQ(RemainingTimeText(3.14f), "3.1 сек.");

    struct TShareCase {
        std::uint64_t Downloaded, FullSize;
        int Percent;
    };
    // A run without a size shows nothing done; one whose list understated the sizes stops at 100.
    for (const TShareCase& Case : {TShareCase{0, 0, 0}, TShareCase{5, 0, 0}, TShareCase{1, 3, 33}, TShareCase{3, 3, 100},
                                   TShareCase{7, 3, 100}, TShareCase{1ull << 40, 1ull << 41, 50}}) {
        TSummaryDownloadInfo Summary;
        Summary.Downloaded = Case.Downloaded;
        Summary.FullSize = Case.FullSize;
        EXPECT_EQ(DownloadPercent(Summary), Case.Percent) << Case.Downloaded << "/" << Case.FullSize;
    }
}
