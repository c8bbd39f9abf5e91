// The facade's client operations (file lists, validation, update, in-game checking) against a loopback
// server that plays both the scripts' address (auth.php, lists) and the files address, so that lists can
// be missing, damaged or refused where the reference back end would never serve them so.
#include "CoreTestHelpers.h"
#include "core/LauncherAPI.h"
#include "support/LoopbackHTTPServer.h"
#include "support/SymbolicLinks.h"
#include "support/TestPaths.h"
#include "support/UnderWine.h"
#include "transport/Encryption.h"
#include "transport/cHash.h"
#include "util/MainLoopDispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

namespace {

// Shared by both sides: the back end opens requests and seals replies with it, and Start gives it
// to the launcher. If the two differed, the back end would answer the login with status 400.
const char* const Key = "ClientOpsTestKey1234";

std::string Sealed(const std::string& Text) {
    TBytes Data = BytesOf(Text);
    EncryptData(Data, BytesOf(Key), 204);
    return TextOf(Data);
}

// Gives the hash in the form the lists carry. The length is passed as a signed 32-bit number, so
// the content has to stay below 2 GiB.
std::string MD5Of(const std::string& Content) {
    return DigestToHex(CalcMD5(Content.data(), static_cast<std::int32_t>(Content.size())));
}

// auth.php under /api answers with Catalogue; every GET is looked up in the routes (404 page otherwise).
class ClientBackEnd {
public:
    explicit ClientBackEnd(nlohmann::json Catalogue)
        : FCatalogue(std::move(Catalogue)), FServer([this](const TLoopbackRequest& Request) { return Answer(Request); }) {}

    std::string ApiBase() const { return FServer.Address("/api"); }
    // Lies below the scripts' address, yet the two never share a path for one list:
    // clients/one.json is /api/data/clients/one.json here and /api/clients/one.json there. The
    // tests tell a first request from a retry by this.
    std::string DataBase() const { return FServer.Address("/api/data"); }

    // A second call for the same path replaces the reply, which lets a test change what is served
    // after the login. The lock is needed because the server's handler looks up the same map while
    // tests add to it.
    void Route(const std::string& Path, TLoopbackReply Reply) {
        std::lock_guard<std::mutex> Guard(FLock);
        FRoutes[Path] = std::move(Reply);
    }
    // A sealed list of Files (path -> content) at Path, and each file under the files address.
    void ServeFolder(const std::string& ListPath, const std::map<std::string, std::string>& Files,
                     std::size_t BytesPerSecond = 0) {
        // The array is made explicitly so that an empty set of files still gives a list with an
        // empty "files" and not a null.
        nlohmann::json List = {{"files", nlohmann::json::array()}};
        for (const auto& [Path, Content] : Files) {
            List["files"].push_back({{"path", Path}, {"size", Content.size()}, {"hash", MD5Of(Content)}});
            TLoopbackReply File = TLoopbackReply::Text(200, Content);
            File.BytesPerSecond = BytesPerSecond;
            Route("/api/data/" + Path, File);
        }
        // The list is routed after the files it names, so a client that sees the list can already
        // fetch them.
        Route(ListPath, TLoopbackReply::Text(200, Sealed(List.dump())));
    }
    // Logging in uses POST and is left out, so a test can demand an empty result even after Start.
    std::vector<std::string> Gets() const {
        std::vector<std::string> Paths;
        for (const TLoopbackRequest& Request : FServer.Requests())
            if (Request.Method == "GET")
                Paths.push_back(Request.Path);
        return Paths;
    }
    bool WasRequested(const std::string& Path) const {
        const auto Paths = Gets();
        return std::find(Paths.begin(), Paths.end(), Path) != Paths.end();
    }
    void Stop() { FServer.Stop(); }

private:
    // Every POST is taken as a call of the script, whatever its path. A payload that does not open
    // with the key gets 400, the action "preauth" gets a token, and any other action gets the full
    // login reply with the catalogue.
    TLoopbackReply Answer(const TLoopbackRequest& Request) {
        if (Request.Method == "POST") {
            TBytes Payload = BytesOf(Request.Body);
            if (!TryDecryptData(Payload, BytesOf(Key)))
                return TLoopbackReply::Text(400, "bad request");
            const auto Document = nlohmann::json::parse(TextOf(Payload), nullptr, false);
            const nlohmann::json Reply =
                Document.value("action", "") == "preauth"
                    ? nlohmann::json{{"status", "success"}, {"token", "T0KEN"}}
                    : nlohmann::json{{"status", "success"},
                                     {"launcher_info", {{"version", 8}, {"hash64", ""}, {"link64", ""}}},
                                     {"user_info", {{"login", "Steve"}, {"access_token", "a"}, {"uuid", "u"}}},
                                     {"servers_info", FCatalogue}};
            return TLoopbackReply::Text(200, Sealed(Reply.dump()));
        }
        // The reply is copied into the return value before the guard is released, so a Route call
        // at the same moment cannot change it halfway. The catalogue needs no lock, as it is not
        // changed after construction.
        std::lock_guard<std::mutex> Guard(FLock);
        const auto Found = FRoutes.find(Request.Path);
        return Found != FRoutes.end() ? Found->second : TLoopbackReply::Text(404, NotFoundPage(), "Not Found");
    }

    nlohmann::json FCatalogue;
    mutable std::mutex FLock;
    std::map<std::string, TLoopbackReply> FRoutes;
    // Declared last, so it is built after the catalogue, the lock and the routes that its handler
    // uses, and is destroyed before them. Moving it up would let a request meet members that do
    // not exist.
    TLoopbackHTTPServer FServer;
};

const nlohmann::json ManagedJava = {
    {"java64_folder", "java/jre"}, {"jvm64_library_path", "lib/server/libjvm.so"}, {"java_version", 17}};

// A folder's place in ClientFolders is the client number the tests use. Without java_info the
// launcher treats Java as external, so WithJava decides whether Java takes part in lists,
// validation and updates.
nlohmann::json Catalogue(bool WithJava, const std::vector<std::string>& ClientFolders = {"clients/one"}) {
    nlohmann::json Servers = nlohmann::json::array();
    for (const std::string& Folder : ClientFolders)
        Servers.push_back({{"name", Folder}, {"client_folder", Folder}});
    nlohmann::json Result = {{"servers", Servers}};
    if (WithJava)
        Result["java_info"] = ManagedJava;
    return Result;
}

class LauncherAPIClient : public ::testing::Test {
protected:
    // A silent or endless server gives up within seconds here; the launcher waits 10 s and keeps up to
    // 256 MiB of a reply.
    void SetUp() override {
        // Starts from the saved defaults so that settings other than these two keep their values.
        // The reply bound is 4 << 20, or 4,194,304 bytes.
        THTTPSenderDefaults Short = Saved;
        Short.Timeout = 2000;
        Short.MaxReplySize = 4 << 20;
        THTTPSender::SetDefaults(Short);
    }
    void TearDown() override { THTTPSender::SetDefaults(Saved); }
    // Read when the fixture is constructed, before SetUp changes anything. The defaults are static
    // and would otherwise stay shortened for later tests.
    const THTTPSenderDefaults Saved = THTTPSender::Defaults();

    // Logs in against BackEnd; the catalogue then holds its servers.
    void Start(ClientBackEnd& BackEnd) {
        // The routes a test needs from the beginning should be in place before this. The key is
        // set before Authorize because the login itself is sealed with it.
        API = std::make_unique<TLauncherAPI>(Dir.Str(), BackEnd.ApiBase(), BackEnd.DataBase());
        API->SetEncryptionKey(BytesOf(Key));
        std::atomic<bool> Done{false};
        AUTH_STATUS Status;
        API->Authorize("Steve", "pw", true, [&](const AUTH_STATUS& Outcome) {
            // Status is written before Done. The waiting side reads Status only after it has seen
            // Done, so the atomic flag orders the two. The captured locals stay valid because
            // Start does not go on before the callback has run.
            Status = Outcome;
            Done = true;
        });
        UIDispatcher().WaitUntil([&] { return Done.load(); });
        // Start has to keep returning void, since ASSERT_EQ leaves the function with a plain
        // return.
        ASSERT_EQ(Status.StatusCode, AUTH_STATUS_SUCCESS) << Status.StatusString;
    }

    // ClientNumber must be in the catalogue. For a number out of range the facade never calls the
    // handler, and the wait below would have nothing to end it.
    QUERY_STATUS Query(int ClientNumber) {
        std::atomic<int> Calls{0};
        QUERY_STATUS Result;
        API->GetValidFilesList(ClientNumber, [&](std::int32_t Number, const QUERY_STATUS& Status) {
            EXPECT_EQ(Number, ClientNumber);
            Result = Status;
            ++Calls;
        });
        UIDispatcher().WaitUntil([&] { return Calls.load() > 0; });
        return Result;
    }

    struct TValidation {
        bool Started = false;
        // Both start as a list error, so a validation that never ran cannot be taken for a
        // successful one.
        VALIDATION_STATUS Client = VALIDATION_STATUS_LIST_ERROR, Java = VALIDATION_STATUS_LIST_ERROR;
    };
    TValidation Validate(int ClientNumber) {
        TValidation Result;
        std::atomic<bool> Done{false};
        Result.Started =
            API->ValidateClient(ClientNumber, true, [&](std::int32_t, VALIDATION_STATUS Client, VALIDATION_STATUS Java) {
                Result.Client = Client;
                Result.Java = Java;
                Done = true;
            });
        // A refused validation is not waited for, as no result is due. The caller sees Started
        // false and the two initial statuses.
        if (Result.Started)
            UIDispatcher().WaitUntil([&] { return Done.load(); });
        return Result;
    }

    // Starts an update; Final and Finished are filled by its final update.
    bool StartUpdate(int ClientNumber) {
        // Reset before the call, because the final update may set it at any time once the run has
        // started. Resetting it afterwards could wipe out that signal and leave WaitForUpdate
        // waiting.
        Finished = false;
        return API->UpdateClient(ClientNumber, true, [this](std::int32_t, const TMultiLoaderDownloadInfo& Info) {
            // Updates on progress are passed over. The final one is known by IsFinished, carries
            // no sender, and is copied to Final before Finished is raised, so a test that has
            // waited reads a complete summary.
            if (Info.SummaryDownloadInfo.IsFinished) {
                EXPECT_EQ(Info.HTTPSender, nullptr);
                Final = Info.SummaryDownloadInfo;
                Finished = true;
            }
        });
    }
    void WaitForUpdate() {
        UIDispatcher().WaitUntil([this] { return Finished.load(); });
    }

    // Read as binary so that line ends are compared unchanged. A file that cannot be opened gives
    // an empty text, which then fails a comparison with the expected content.
    std::string FileText(const std::string& Relative) const {
        std::ifstream File(Dir.Path() / Relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(File), {});
    }

    // The loop and the folder are declared before API, so they are destroyed after it and remain
    // usable while the facade shuts down.
    TMainLoopScope Loop;
    TTempDir Dir;
    std::unique_ptr<TLauncherAPI> API;
    std::atomic<bool> Finished{false};
    TSummaryDownloadInfo Final;
};

// The number of entries matters: these two files plus the one of Java make the 3 that a full
// update counts, and the 2 it counts with external Java.
const std::map<std::string, std::string> ClientFiles = {{"clients/one/bin/game.jar", "game bytes"},
                                                        {"clients/one/config/options.txt", "fov=70"}};
const std::map<std::string, std::string> JavaFiles = {{"java/jre/lib/server/libjvm.so", "not really a library"}};

// One row per way the client's list can be served; Java's list is always fine.
struct TListCase {
    const char* Name;
    // Routes the client's list under the files address and the scripts' address (unrouted: a 404 page).
    std::function<void(ClientBackEnd&)> Serve;
    QUERY_STATUS_CODE Code;
    bool Retried; // the list was asked for under the scripts' address too
    // Takes the back end because the expected message contains its address, which is known only
    // when the test runs.
    std::string (*Text)(const ClientBackEnd&);
};

// Ends the messages about a failed download or a failed decoding. The messages about an unknown
// format do not have it.
const std::string TryAgain = "\r\nПопробуйте снова через несколько минут.";

// A server that takes the request and then says nothing; one that never ends its answer (announced as
// 1 GiB); one whose answer is no envelope.
TLoopbackReply Silent() {
    TLoopbackReply Reply;
    Reply.NeverAnswer = true;
    return Reply;
}
TLoopbackReply Endless() {
    // The body is a block of 64 KiB, while the header announces 1 << 30, or 1,073,741,824 bytes.
    // That is far above the 4 MiB set in SetUp, so the transfer cannot end as a complete reply.
    TLoopbackReply Reply = TLoopbackReply::Text(200, std::string(64 * 1024, 'x'));
    Reply.Headers = {{"Content-Length", std::to_string(1ll << 30)}};
    Reply.Endless = true;
    return Reply;
}
TLoopbackReply Garbage() {
    std::string Bytes;
    for (int Index = 0; Index < 4096; ++Index)
        Bytes += static_cast<char>((Index * 131 + 7) % 256);
    return TLoopbackReply::Text(200, Bytes);
}
// The message names the scripts' address, the last one tried, and not the files address where the
// first attempt was made.
std::string DownloadFailed(const ClientBackEnd& B) {
    return "Не удалось загрузить список файлов клиента!\r\n" + B.ApiBase() + "/clients/one.json" + TryAgain;
}

const TListCase ListCases[] = {
    {"UnderTheFilesAddress", [](ClientBackEnd& B) { B.ServeFolder("/api/data/clients/one.json", ClientFiles); },
     QUERY_STATUS_SUCCESS, false, [](const ClientBackEnd&) { return std::string("Списки файлов успешно получены!"); }},
    {"MissingThereButUnderTheScriptsAddress", [](ClientBackEnd& B) { B.ServeFolder("/api/clients/one.json", ClientFiles); },
     QUERY_STATUS_SUCCESS, true, [](const ClientBackEnd&) { return std::string("Списки файлов успешно получены!"); }},
    {"MissingUnderBoth", [](ClientBackEnd&) {}, QUERY_STATUS_DECODING_ERROR, true,
     [](const ClientBackEnd& B) {
         // The 404 comes with an HTML page as its body, and that page is what fails to open. The
         // result is therefore a decoding error and not a download error.
         return "Не получилось декодировать список файлов клиента!\r\n" + B.ApiBase() + "/clients/one.json" + TryAgain;
     }},
    {"EmptyBody",
     [](ClientBackEnd& B) {
         // A reply with status 200 but no content counts as a failed download, unlike the 404 page
         // above, which has a body to decode.
         B.Route("/api/data/clients/one.json", TLoopbackReply::Text(200, ""));
         B.Route("/api/clients/one.json", TLoopbackReply::Text(200, ""));
     },
     QUERY_STATUS_DOWNLOAD_ERROR, true,
     [](const ClientBackEnd& B) {
         return "Не удалось загрузить список файлов клиента!\r\n" + B.ApiBase() + "/clients/one.json" + TryAgain;
     }},
    // Whatever the server does, the query ends within the time-outs and the bound of a reply.
    {"NeverAnswered",
     [](ClientBackEnd& B) {
         // The wait is ended by the time-out of 2000 ms from SetUp. Both addresses stay silent, so
         // the row also shows that the first time-out still leads to the retry.
         B.Route("/api/data/clients/one.json", Silent());
         B.Route("/api/clients/one.json", Silent());
     },
     QUERY_STATUS_DOWNLOAD_ERROR, true, DownloadFailed},
    {"EndlessAnswer",
     [](ClientBackEnd& B) {
         B.Route("/api/data/clients/one.json", Endless());
         B.Route("/api/clients/one.json", Endless());
     },
     QUERY_STATUS_DOWNLOAD_ERROR, true, DownloadFailed},
    {"Garbage",
     [](ClientBackEnd& B) {
         B.Route("/api/data/clients/one.json", Garbage());
         B.Route("/api/clients/one.json", Garbage());
     },
     QUERY_STATUS_DECODING_ERROR, true,
     [](const ClientBackEnd& B) {
         return "Не получилось декодировать список файлов клиента!\r\n" + B.ApiBase() + "/clients/one.json" + TryAgain;
     }},
    {"WithoutFiles",
     [](ClientBackEnd& B) {
         // Both documents open and parse, so the failure is one of format. One lacks "files"
         // altogether, the other has it as null, and neither may pass for an empty list.
         B.Route("/api/data/clients/one.json", TLoopbackReply::Text(200, Sealed(R"({"list":[]})")));
         B.Route("/api/clients/one.json", TLoopbackReply::Text(200, Sealed(R"({"files":null})")));
     },
     QUERY_STATUS_UNKNOWN_FORMAT, true,
     [](const ClientBackEnd& B) { return "Неизвестный формат списка файлов клиента!\r\n" + B.ApiBase() + "/clients/one.json"; }},
    {"RefusedByTheValidator",
     [](ClientBackEnd& B) {
         // Two paths with one key, then a path that climbs out, then an element that is not an object.
         B.Route("/api/data/clients/one.json",
                 TLoopbackReply::Text(200, Sealed(R"({"files":[{"path":"clients/one/a","size":1,"hash":"x"},)"
                                                  R"({"path":"CLIENTS/ONE/A","size":1,"hash":"x"}]})")));
         // The retry is refused for a different reason than the first attempt, so one row covers
         // both rules. Each document is well formed and has its "files" array, which leaves the
         // paths as the cause.
         B.Route("/api/clients/one.json",
                 TLoopbackReply::Text(200, Sealed(R"({"files":[{"path":"../evil","size":1,"hash":"x"}]})")));
     },
     QUERY_STATUS_UNKNOWN_FORMAT, true,
     [](const ClientBackEnd& B) { return "Неизвестный формат списка файлов клиента!\r\n" + B.ApiBase() + "/clients/one.json"; }},
    {"NestedTooDeep",
     [](ClientBackEnd& B) {
         // A path of 100,000 nested arrays once took the launcher down while the path was read; such a
         // list does not open.
         const std::string Deep = std::string(100000, '[') + std::string(100000, ']');
         // The brackets are balanced and the document is valid JSON, so the depth alone is what
         // stops it. The expected status is a decoding error, since the list is turned down before
         // its entries are looked at.
         B.Route("/api/data/clients/one.json", TLoopbackReply::Text(200, Sealed(R"({"files":[{"path":)" + Deep + "}]}")));
         B.Route("/api/clients/one.json", TLoopbackReply::Text(200, Sealed(R"({"files":[{"path":)" + Deep + "}]}")));
     },
     QUERY_STATUS_DECODING_ERROR, true,
     [](const ClientBackEnd& B) {
         return "Не получилось декодировать список файлов клиента!\r\n" + B.ApiBase() + "/clients/one.json" + TryAgain;
     }},
    {"DuplicateMember",
     [](ClientBackEnd& B) {
         // The member "files" occurs twice, the first time as an empty array. The row requires
         // that this is not accepted as an empty list; the retry then meets a number where an
         // object belongs.
         B.Route("/api/data/clients/one.json", TLoopbackReply::Text(200, Sealed(R"({"files":[],"files":[1]})")));
         B.Route("/api/clients/one.json", TLoopbackReply::Text(200, Sealed(R"({"files":[7]})")));
     },
     QUERY_STATUS_UNKNOWN_FORMAT, true,
     [](const ClientBackEnd& B) { return "Неизвестный формат списка файлов клиента!\r\n" + B.ApiBase() + "/clients/one.json"; }},
};

class LauncherAPIClientLists : public LauncherAPIClient, public ::testing::WithParamInterface<TListCase> {};

} // namespace

TEST_P(LauncherAPIClientLists, AreFetchedFromTheFilesAddressAndOnceMoreUnderTheScriptsAddress) {
    const TListCase& Case = GetParam();
    ClientBackEnd BackEnd(Catalogue(true));
    // Java's list is served in every row, so whatever goes wrong can be put down to the client's
    // list. The case adds its own routes before Start.
    BackEnd.ServeFolder("/api/data/java/jre.json", JavaFiles);
    Case.Serve(BackEnd);
    Start(BackEnd);

    const QUERY_STATUS Status = Query(0);
    EXPECT_EQ(Status.StatusCode, Case.Code);
    EXPECT_EQ(Status.StatusString, Case.Text(BackEnd));
    EXPECT_TRUE(BackEnd.WasRequested("/api/data/clients/one.json"));
    EXPECT_EQ(BackEnd.WasRequested("/api/clients/one.json"), Case.Retried);
    // Java's list came from the files address and was not asked for again.
    EXPECT_FALSE(BackEnd.WasRequested("/api/java/jre.json"));
    // Holds in the failing rows too: Java's list is taken over even when the client's is refused.
    // The client's validator has 2 files after a success and 0 otherwise, as no earlier list was
    // loaded.
    EXPECT_EQ(API->JavaInfo().FilesValidator().ValidFiles().Count(), 1);
    EXPECT_EQ(API->Clients().Client(0)->FilesValidator().ValidFiles().Count(), Case.Code == QUERY_STATUS_SUCCESS ? 2 : 0);
}

// The row's name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, LauncherAPIClientLists, ::testing::ValuesIn(ListCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(LauncherAPIClient, AJavaListFailureIsReportedWithTheJavaTextAfterItsRetry) {
    ClientBackEnd BackEnd(Catalogue(true));
    BackEnd.ServeFolder("/api/data/clients/one.json", ClientFiles);
    // Nothing is routed for Java under the files address, so the first attempt meets the 404 page.
    // The retry gets a document that opens but has no "files", and the last failure decides the
    // status and the text.
    BackEnd.Route("/api/java/jre.json", TLoopbackReply::Text(200, Sealed(R"({"nothing":1})")));
    Start(BackEnd);
    const QUERY_STATUS Status = Query(0);
    EXPECT_EQ(Status.StatusCode, QUERY_STATUS_UNKNOWN_FORMAT);
    EXPECT_EQ(Status.StatusString, "Неизвестный формат списка файлов Java!\r\n" + BackEnd.ApiBase() + "/java/jre.json");
    // The retry is made for each list separately: the client's list was fine at the first address
    // and is not fetched again because of Java's.
    EXPECT_FALSE(BackEnd.WasRequested("/api/clients/one.json"));
}

// A list of a million entries is refused with a text of its own before it is read (it has too many values
// for a document from the network); the previous list stays. The validator's own bound of files is tried
// with the validator, where a list at the bound need not be sealed and sent.
TEST_F(LauncherAPIClient, ListsOfTooManyFilesAreRefusedWithTheirOwnText) {
    ClientBackEnd BackEnd(Catalogue(false));
    BackEnd.ServeFolder("/api/data/clients/one.json", ClientFiles);
    Start(BackEnd);
    ASSERT_EQ(Query(0).StatusCode, QUERY_STATUS_SUCCESS);

    // The entries need not be files: a list this long is refused before any entry is read.
    std::string List = R"({"files":[{})";
    // Counts from 1 because the opening text already holds the first entry, which makes 1,000,000
    // in all. The text comes to 12 + 999,999 * 3 + 2 = 3,000,011 bytes before sealing, below the 4
    // MiB bound, so the refusal is due to the number of entries and not to the size.
    for (int Index = 1; Index < 1000000; ++Index)
        List += ",{}";
    List += "]}";
    const TLoopbackReply Large = TLoopbackReply::Text(200, Sealed(List));
    BackEnd.Route("/api/data/clients/one.json", Large);
    BackEnd.Route("/api/clients/one.json", Large);
    const QUERY_STATUS Status = Query(0);
    EXPECT_EQ(Status.StatusCode, QUERY_STATUS_UNKNOWN_FORMAT);
    EXPECT_EQ(Status.StatusString, "Слишком большой список файлов клиента!\r\n" + BackEnd.ApiBase() +
                                       "/clients/one.json\r\nВ списке может быть не больше 200000 файлов.");
    // Still the 2 files of the first query: a refused list must not clear or replace the one in
    // use.
    EXPECT_EQ(API->Clients().Client(0)->FilesValidator().ValidFiles().Count(), 2);
}

TEST_F(LauncherAPIClient, ValidationUpdateAndValidationBringClientAndJavaInLine) {
    ClientBackEnd BackEnd(Catalogue(true));
    BackEnd.ServeFolder("/api/data/clients/one.json", ClientFiles);
    // Java's file comes slowly, so the run can be watched while it lasts.
    BackEnd.ServeFolder("/api/data/java/jre.json", JavaFiles, 10);
    Start(BackEnd);
    ASSERT_EQ(Query(0).StatusCode, QUERY_STATUS_SUCCESS);

    TValidation First = Validate(0);
    ASSERT_TRUE(First.Started);
    EXPECT_EQ(First.Client, VALIDATION_STATUS_NEED_UPDATE);
    EXPECT_EQ(First.Java, VALIDATION_STATUS_NEED_UPDATE);
    // Both busy marks are gone once the validation has reported. If one stayed, the update below
    // would be refused.
    EXPECT_FALSE(API->Clients().Client(0)->GetValidationStatus());
    EXPECT_FALSE(API->JavaInfo().GetValidationStatus());

    ASSERT_TRUE(StartUpdate(0));
    // Busy while the run lasts: neither a validation nor a second update starts.
    EXPECT_TRUE(API->Clients().Client(0)->GetValidationStatus());
    EXPECT_TRUE(API->JavaInfo().GetValidationStatus());
    // Java remembers the number of the client that holds it, here 0, and goes back to -1 when the
    // run ends.
    EXPECT_EQ(API->JavaInfo().GetValidationClientID(), 0);
    EXPECT_FALSE(API->ValidateClient(0, true, nullptr));
    EXPECT_FALSE(API->UpdateClient(0, true, nullptr));
    WaitForUpdate();
    EXPECT_FALSE(Final.IsCancelled);
    EXPECT_EQ(Final.FilesCount, 3);
    EXPECT_EQ(Final.FilesDownloaded, 3);
    EXPECT_FALSE(API->Clients().Client(0)->GetValidationStatus());
    EXPECT_FALSE(API->JavaInfo().GetValidationStatus());
    EXPECT_EQ(API->JavaInfo().GetValidationClientID(), -1);
    // The final update consumed the results of the validation.
    EXPECT_TRUE(API->Clients().Client(0)->FilesValidator().AbsentFiles().empty());
    EXPECT_EQ(FileText("clients/one/config/options.txt"), "fov=70");
    EXPECT_EQ(FileText("java/jre/lib/server/libjvm.so"), "not really a library");

    // The lists are fetched anew before the second validation, which now compares them with the
    // files the update has written.
    ASSERT_EQ(Query(0).StatusCode, QUERY_STATUS_SUCCESS);
    const TValidation Second = Validate(0);
    EXPECT_EQ(Second.Client, VALIDATION_STATUS_SUCCESS);
    EXPECT_EQ(Second.Java, VALIDATION_STATUS_SUCCESS);
}

TEST_F(LauncherAPIClient, ExternalJavaIsNeitherListedNorValidatedNorDownloaded) {
    ClientBackEnd BackEnd(Catalogue(false));
    BackEnd.ServeFolder("/api/data/clients/one.json", ClientFiles);
    Start(BackEnd);
    ASSERT_TRUE(API->JavaInfo().ExternalJava());
    ASSERT_EQ(Query(0).StatusCode, QUERY_STATUS_SUCCESS);
    // Neither a list nor a file of Java may have been asked for. The client's own paths do not
    // contain the word, so a match can only come from Java.
    for (const std::string& Path : BackEnd.Gets())
        EXPECT_EQ(Path.find("java"), std::string::npos) << Path;

    const TValidation First = Validate(0);
    EXPECT_EQ(First.Client, VALIDATION_STATUS_NEED_UPDATE);
    // Reported as a success although nothing was checked, so external Java never makes an update
    // necessary.
    EXPECT_EQ(First.Java, VALIDATION_STATUS_SUCCESS);
    ASSERT_TRUE(StartUpdate(0));
    EXPECT_FALSE(API->JavaInfo().GetValidationStatus());
    WaitForUpdate();
    EXPECT_EQ(Final.FilesCount, 2);
    EXPECT_FALSE(std::filesystem::exists(Dir.Path() / "java"));
}

TEST_F(LauncherAPIClient, ASecondClientLeavesJavaToTheClientThatHoldsIt) {
    ClientBackEnd BackEnd(Catalogue(true, {"clients/one", "clients/two"}));
    BackEnd.ServeFolder("/api/data/clients/one.json", ClientFiles);
    BackEnd.ServeFolder("/api/data/clients/two.json", {{"clients/two/a.txt", "a"}});
    TLoopbackReply Silent;
    Silent.NeverAnswer = true;
    BackEnd.ServeFolder("/api/data/java/jre.json", JavaFiles);
    // Has to follow ServeFolder, which has just routed the same file with its real content. This
    // call replaces that reply with silence and keeps the list intact.
    BackEnd.Route("/api/data/java/jre/lib/server/libjvm.so", Silent);
    Start(BackEnd);
    ASSERT_EQ(Query(0).StatusCode, QUERY_STATUS_SUCCESS);
    ASSERT_EQ(Validate(0).Java, VALIDATION_STATUS_NEED_UPDATE);
    ASSERT_TRUE(StartUpdate(0)); // holds Java until its run ends, which the silent file prevents
    ASSERT_EQ(API->JavaInfo().GetValidationClientID(), 0);

    ASSERT_EQ(Query(1).StatusCode, QUERY_STATUS_SUCCESS);
    const TValidation Second = Validate(1);
    EXPECT_EQ(Second.Client, VALIDATION_STATUS_NEED_UPDATE);
    EXPECT_EQ(Second.Java, VALIDATION_STATUS_SUCCESS); // not checked: Java is missing on disk
    // The second client's validation neither took Java over nor released it.
    EXPECT_EQ(API->JavaInfo().GetValidationClientID(), 0);

    // Logging out cancels the run and returns only once its final update has been delivered.
    API->Deauthorize();
    EXPECT_TRUE(Finished);
    EXPECT_TRUE(Final.IsCancelled);
    EXPECT_EQ(API->Clients().Count(), 0);
}

TEST_F(LauncherAPIClient, UnsafePathsNeverReachTheDisk) {
    // Client 0 has an unsafe folder and client 1 a proper one, while Java's folder is an absolute
    // path. Query(0) thus fails on the client, and Query(1) gets past the client and fails on
    // Java.
    nlohmann::json Unsafe = Catalogue(false, {"../outside", "clients/one"});
    Unsafe["java_info"] = {{"java64_folder", "/tmp/jre"}, {"jvm64_library_path", "lib/server/libjvm.so"}, {"java_version", 17}};
    ClientBackEnd BackEnd(Unsafe);
    BackEnd.ServeFolder("/api/data/clients/one.json", ClientFiles);
    Start(BackEnd);
    ASSERT_FALSE(API->Clients().Client(0)->HasSafePaths());
    ASSERT_FALSE(API->JavaInfo().HasSafePaths());

    const QUERY_STATUS Client = Query(0);
    EXPECT_EQ(Client.StatusCode, QUERY_STATUS_UNKNOWN_FORMAT);
    // The files address appears here and not the scripts' address, because the paths are refused
    // before the first request and no retry takes place.
    EXPECT_EQ(Client.StatusString, "Неизвестный формат списка файлов клиента!\r\n" + BackEnd.DataBase() + "/../outside.json");
    const QUERY_STATUS Java = Query(1);
    EXPECT_EQ(Java.StatusCode, QUERY_STATUS_UNKNOWN_FORMAT);
    EXPECT_EQ(Java.StatusString, "Неизвестный формат списка файлов Java!\r\n" + BackEnd.DataBase() + "/tmp/jre.json");
    EXPECT_TRUE(BackEnd.Gets().empty());
    // Client 1 is refused as well, though its own folder is fine, because its Java is not. A
    // refused call must also leave no busy mark behind.
    for (int Client : {0, 1}) {
        EXPECT_FALSE(API->ValidateClient(Client, true, nullptr));
        EXPECT_FALSE(API->UpdateClient(Client, true, nullptr));
        EXPECT_FALSE(API->Clients().Client(Client)->GetValidationStatus());
    }
    EXPECT_FALSE(API->JavaInfo().GetValidationStatus());
}

TEST_F(LauncherAPIClient, AClientNumberOutOfRangeIsIgnoredOrRefused) {
    ClientBackEnd BackEnd(Catalogue(false));
    Start(BackEnd);
    bool Called = false;
    // With one client in the catalogue only 0 is valid, so -1 and 1 are the nearest numbers on
    // either side.
    for (int Number : {-1, 1}) {
        API->GetValidFilesList(Number, [&](std::int32_t, const QUERY_STATUS&) { Called = true; });
        API->StartInGameChecking(Number, nullptr);
        API->StopInGameChecking(Number);
        EXPECT_FALSE(API->ValidateClient(Number, true, nullptr));
        EXPECT_FALSE(API->UpdateClient(Number, true, nullptr));
    }
    // Gives a callback that was queued by mistake time to arrive. Without this the check of Called
    // would pass before the callback had a chance to run.
    UIDispatcher().ServeFor(std::chrono::milliseconds(200));
    EXPECT_FALSE(Called);
    EXPECT_TRUE(BackEnd.Gets().empty());
}

// Every file below Root (links as links), relative, sorted.
std::vector<std::string> TreeOf(const std::filesystem::path& Root) {
    std::vector<std::string> Paths;
    std::error_code Error;
    // The iterator does not follow links to folders, so a link is one entry and what lies behind
    // it is not listed. Errors go to the error code and end the walk without an exception, and a
    // root that does not exist gives an empty list.
    for (auto It = std::filesystem::recursive_directory_iterator(Root, Error); !Error && It != decltype(It)();
         It.increment(Error))
        Paths.push_back(std::filesystem::relative(It->path(), Root).string());
    // The order of a directory walk is unspecified, and the results are compared as whole vectors
    // before and after an erase.
    std::sort(Paths.begin(), Paths.end());
    return Paths;
}

TEST_F(LauncherAPIClient, ErasingAClientEmptiesItsFolderAndNothingElse) {
    if (RunningUnderWine())
        GTEST_SKIP() << WineLacksSymbolicLinks;
    TTempDir Outside;
    // This folder lies outside the working folder and is reached through links. Its content must
    // be the same at the end, whatever is erased.
    Outside.Write("keep.txt", "the player's");
    Outside.Write("sub/inner.txt", "the player's too");
    std::filesystem::create_directories(Dir.Path() / "clients/one/bin");
    std::ofstream(Dir.Path() / "clients/one/bin/game.jar") << "game";
    std::ofstream(Dir.Path() / "clients/one/options.txt") << "fov=70";
    MakeSymbolicLink(Outside.Path(), Dir.Path() / "clients/one/outside", true);
    MakeSymbolicLink(Outside.Path() / "keep.txt", Dir.Path() / "clients/one/keep-link.txt", false);
    std::filesystem::create_directories(Dir.Path() / "java/jre");
    std::ofstream(Dir.Path() / "java/jre/release") << "JAVA_VERSION=17";
    MakeSymbolicLink(Outside.Path(), Dir.Path() / "linked", true);

    // The reference back end refuses such folders; another back end could send them.
    ClientBackEnd BackEnd(Catalogue(
        false, {"clients/one", "", ".", "./", "..", "clients/../..", Outside.Str(), "linked", "linked/sub", "clients/none"}));
    // The client numbers follow the catalogue above: 0 is the proper folder, 1 to 6 are unsafe by
    // their text, 7 and 8 lead through a link, and 9 does not exist on the disk.
    Start(BackEnd);
    EXPECT_EQ(API->ClientFolderPath(0), Dir.Str() + "/clients/one");
    const auto OutsideBefore = TreeOf(Outside.Path());
    // Taken after the links and files are made and before the first erase, so a refused erase can
    // be shown to have changed nothing.
    const auto WorkingBefore = TreeOf(Dir.Path());
    for (int Unsafe = 1; Unsafe <= 8; ++Unsafe) {
        const std::string& Folder = API->Clients().Client(Unsafe)->ServerInfo().ClientFolder;
        const ERASE_CLIENT_STATUS Status = API->EraseClient(Unsafe);
        EXPECT_EQ(Status.StatusCode, ERASE_CLIENT_UNSAFE_FOLDER) << Folder;
        EXPECT_FALSE(Status.StatusString.empty()) << Folder;
        // Numbers 1 to 6 have no folder path, since the text alone rules them out:
        // "clients/../..", for example, climbs above the working folder. "linked" and "linked/sub"
        // look like ordinary relative paths, and EraseClient still has to refuse them.
        if (Unsafe < 7) { // the links are found only on the disk
            EXPECT_EQ(API->ClientFolderPath(Unsafe), "") << Folder;
        }
    }
    EXPECT_EQ(TreeOf(Dir.Path()), WorkingBefore);
    EXPECT_EQ(TreeOf(Outside.Path()), OutsideBefore);

    // Busy: a validation or a download holds the client.
    API->Clients().Client(0)->SetValidationStatus(true);
    EXPECT_EQ(API->EraseClient(0).StatusCode, ERASE_CLIENT_BUSY);
    API->Clients().Client(0)->SetValidationStatus(false);
    EXPECT_EQ(TreeOf(Dir.Path()), WorkingBefore);

    // The folder stays, empty; the links inside it went as links.
    EXPECT_EQ(API->EraseClient(0).StatusCode, ERASE_CLIENT_SUCCESS);
    EXPECT_TRUE(std::filesystem::is_directory(Dir.Path() / "clients/one"));
    EXPECT_TRUE(std::filesystem::is_empty(Dir.Path() / "clients/one"));
    EXPECT_EQ(TreeOf(Outside.Path()), OutsideBefore);
    EXPECT_TRUE(std::filesystem::exists(Dir.Path() / "java/jre/release"));

    // A folder that is not there has nothing to erase, and is not made.
    EXPECT_EQ(API->EraseClient(9).StatusCode, ERASE_CLIENT_SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(Dir.Path() / "clients/none"));
    // The catalogue has ten entries, so 10 is the first number past its end. This differs from
    // client 9, which exists in the catalogue but has no folder.
    EXPECT_EQ(API->EraseClient(10).StatusCode, ERASE_CLIENT_NO_CLIENT);
    EXPECT_EQ(API->EraseClient(-1).StatusCode, ERASE_CLIENT_NO_CLIENT);
}
