// quarnel-cli validate and update end to end: the built program against the PHP back end on loopback, with
// a small client and Java runtime written into the back end's files folder and listed by make-lists.
#include "support/BackEndServer.h"
#include "support/LoopbackHTTPServer.h"
#include "support/ChildProcess.h"
#include "support/CliOutput.h"
#include "support/CliSettingsStore.h"
#include "support/TLSServer.h"
#include "support/TestPaths.h"
#include "support/UnderWine.h"
#include "util/FileAPI.h"

#if defined(_WIN32) && !defined(CURL_STATICLIB)
#define CURL_STATICLIB // the Windows build links libcurl statically
#endif
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <thread>

namespace {

const char* const Key = "CliClientTestKey1234";

using TCliRun = TSpawnedOutcome;

std::string ReadText(const std::filesystem::path& Path) {
    std::ifstream File(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(File), {});
}

void WriteText(const std::filesystem::path& Path, const std::string& Text) {
    std::filesystem::create_directories(Path.parent_path());
    std::ofstream(Path, std::ios::binary) << Text;
}

class CliClient : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Server.Running()) << Server.StartupLog();
        ASSERT_TRUE(Server.AddUser("Steve", "correct horse"));
        Server.WriteCatalogue({{"servers",
                                {{{"name", "Классика"},
                                  {"client_folder", "clients/classic"},
                                  {"checked_folders", {{{"path", "bin"}, {"mask", "*"}, {"recursive", "true"}}}}}}},
                               {"java_info",
                                {{"java64_folder", "java/jre"},
                                 {"jvm64_library_path", "lib/server/libjvm.so"},
                                 {"java_version", 17},
                                 {"checked_folders", {{{"path", "lib"}, {"mask", "*"}, {"recursive", "true"}}}}}}});
        const auto Data = Server.WwwDir() / "data";
        WriteText(Data / "clients/classic/bin/game.jar", std::string(3 * 1024 * 1024, 'g'));
        WriteText(Data / "clients/classic/bin/mods/extra.jar", "mod");
        WriteText(Data / "clients/classic/options.txt", "fov=70");
        WriteText(Data / "java/jre/lib/server/libjvm.so", "runtime");
        MakeLists();
        UseDataAddress(Server.DataBase());
    }

    void MakeLists() {
        std::string Output;
        ASSERT_EQ(Server.RunTool({"make-lists"}, {}, Output), 0) << Output;
    }

    // Extra: more lines of the configuration ("CAFile = ...\n").
    void UseDataAddress(const std::string& Address, const std::string& Extra = {}) {
        Config =
            Dir.Write("launcher.conf", "ApiBaseAddress = " + Server.ApiBase() + "\nDataBaseAddress = " + Address +
                                           "\nServerEncryptionKey = env:QUARNEL_TEST_SERVER_KEY\n" + Store.ConfigLine() + Extra)
                .string();
    }

    // Starts the program; Wait collects its outcome.
    pid_t Spawn(const std::vector<std::string>& Arguments) {
        std::map<std::string, std::string> Environment = {{"QUARNEL_TEST_SERVER_KEY", Key},
                                                          {"HOME", (Dir.Path() / "home").string()},
                                                          {"XDG_CONFIG_HOME", (Dir.Path() / "config").string()},
                                                          {"QUARNEL_PASSWORD", "correct horse"}};
        std::vector<std::string> Words = {TestPaths::CliPath().string(), "--config", Config, "--working-folder", Work()};
        Words.insert(Words.end(), Arguments.begin(), Arguments.end());
        return SpawnChild(Words, Environment, OutPath(), ErrPath());
    }

    TCliRun Wait(pid_t Child) { return TextModeRead(WaitChild(Child, OutPath(), ErrPath())); }

    TCliRun Run(const std::vector<std::string>& Arguments) { return Wait(Spawn(Arguments)); }

    nlohmann::json ValidateJson() {
        const TCliRun Result = Run({"--json", "validate", "--login", "Steve", "--server", "Классика"});
        EXPECT_EQ(Result.Exit, 0) << Result.Err;
        return nlohmann::json::parse(Result.Out, nullptr, false);
    }

    void ExpectInLine() {
        const nlohmann::json Document = ValidateJson();
        EXPECT_EQ(Document, nlohmann::json::parse(R"({"status":0,"client":"VALIDATION_STATUS_SUCCESS",)"
                                                  R"("java":"VALIDATION_STATUS_SUCCESS","error_files":[],"absent_files":[]})"));
    }

    // A working folder whose name is Cyrillic with a space: it reaches the program as UTF-8 (Windows: the
    // command line's wide form) and comes back in its listings.
    std::filesystem::path WorkPath() const { return Dir.Path() / std::filesystem::path(u8"рабочая папка"); }
    std::string Work() const { return UTF8FromPath(WorkPath()); }
    std::string OutPath() const { return (Dir.Path() / "out").string(); }
    std::string ErrPath() const { return (Dir.Path() / "err").string(); }

    TBackEndServer Server{Key};
    TTempDir Dir;
    TCliSettingsStore Store{Dir};
    std::string Config;
};

} // namespace

TEST_F(CliClient, UpdateBringsAnEmptyFolderInLineAndRepairsItLater) {
    const nlohmann::json Before = ValidateJson();
    EXPECT_EQ(Before["client"], "VALIDATION_STATUS_NEED_UPDATE");
    EXPECT_EQ(Before["java"], "VALIDATION_STATUS_NEED_UPDATE");
    ASSERT_EQ(Before["absent_files"].size(), 4u) << Before.dump();
    const auto& Absent = Before["absent_files"];
    for (const nlohmann::json& Entry : {nlohmann::json{{"link", "clients/classic/options.txt"}, {"size", 6}},
                                        nlohmann::json{{"link", "java/jre/lib/server/libjvm.so"}, {"size", 7}}})
        EXPECT_NE(std::find(Absent.begin(), Absent.end(), Entry), Absent.end()) << Entry.dump();

    const TCliRun Update = Run({"update", "--login", "Steve", "--server", "0"});
    ASSERT_EQ(Update.Exit, 0) << Update.Err;
    // Not a terminal: plain progress lines, no carriage returns.
    EXPECT_NE(Update.Err.find("Загрузка завершена: файлы 4/4"), std::string::npos) << Update.Err;
    EXPECT_EQ(Update.Err.find('\r'), std::string::npos);
    EXPECT_NE(Update.Out.find("Клиент: файлы в порядке"), std::string::npos) << Update.Out;
    ExpectInLine();

    // A file gone, one changed, one that does not belong: the next update puts it right.
    std::filesystem::remove(WorkPath() / "clients/classic/options.txt");
    WriteText(WorkPath() / "java/jre/lib/server/libjvm.so", "changed");
    WriteText(WorkPath() / "clients/classic/bin/stray.jar", "stray");
    ASSERT_EQ(Run({"update", "--login", "Steve", "--server", "Классика"}).Exit, 0);
    EXPECT_FALSE(std::filesystem::exists(WorkPath() / "clients/classic/bin/stray.jar"));
    EXPECT_EQ(ReadText(WorkPath() / "java/jre/lib/server/libjvm.so"), "runtime");
    ExpectInLine();
}

TEST_F(CliClient, AnUpdateCutOffByTheServerIsRepairedByTheNextOne) {
    // The files address is a throttled copy of the back end's files folder.
    const auto Data = Server.WwwDir() / "data";
    TLoopbackHTTPServer Files([&Data](const TLoopbackRequest& Request) {
        const std::string Prefix = "/data/";
        if (Request.Path.rfind(Prefix, 0) != 0 || !std::filesystem::is_regular_file(Data / Request.Path.substr(Prefix.size())))
            return TLoopbackReply::Text(404, "not found");
        TLoopbackReply Reply = TLoopbackReply::Text(200, ReadText(Data / Request.Path.substr(Prefix.size())));
        Reply.BytesPerSecond = 512 * 1024;
        return Reply;
    });
    UseDataAddress(Files.Address("/data"));
    const pid_t Child = Spawn({"update", "--login", "Steve", "--server", "0"});
    ASSERT_GT(Child, 0);
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto Asked = [&Files] {
        for (const TLoopbackRequest& Request : Files.Requests())
            if (Request.Path == "/data/clients/classic/bin/game.jar")
                return true;
        return false;
    };
    while (!Asked() && std::chrono::steady_clock::now() < Deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    Files.Stop();
    const TCliRun Cut = Wait(Child);
    EXPECT_EQ(Cut.Exit, 1) << Cut.Err;
    EXPECT_NE(Cut.Err.find("[Код ошибки "), std::string::npos) << Cut.Err;
    // The big file never arrived whole, so it did not replace anything.
    EXPECT_FALSE(std::filesystem::exists(WorkPath() / "clients/classic/bin/game.jar"));

    UseDataAddress(Server.DataBase());
    const TCliRun Again = Run({"update", "--login", "Steve", "--server", "0"});
    ASSERT_EQ(Again.Exit, 0) << Again.Err;
    ExpectInLine();
}

TEST_F(CliClient, FailuresAreReportedAsTheWindowShowsThem) {
    EXPECT_EQ(Run({"validate", "--login", "Steve"}).Exit, 2);
    EXPECT_EQ(Run({"validate", "--login", "Steve", "--server", "Магия"}).Exit, 2);
    EXPECT_EQ(Run({"update", "--login", "Steve", "--server", "1"}).Exit, 2);

    // A file that differs from its own list stays absent however often it is fetched.
    WriteText(Server.WwwDir() / "data/clients/classic/bin/mods/extra.jar", "another mod");
    const TCliRun Loop = Run({"update", "--login", "Steve", "--server", "0"});
    EXPECT_EQ(Loop.Exit, 1);
    EXPECT_NE(Loop.Err.find("после нескольких попыток"), std::string::npos) << Loop.Err;
    EXPECT_NE(Loop.Err.find("clients/classic/bin/mods/extra.jar"), std::string::npos) << Loop.Err;

    // No list anywhere: the list failure with its code.
    std::filesystem::remove(Server.WwwDir() / "data/clients/classic.json");
    const std::string Text = "Не получилось декодировать список файлов клиента!\r\n" + Server.ApiBase() +
                             "/clients/classic.json\r\nПопробуйте снова через несколько минут.";
    const TCliRun Missing = Run({"validate", "--login", "Steve", "--server", "0"});
    EXPECT_EQ(Missing.Exit, 1);
    EXPECT_EQ(Missing.Err, "[Код ошибки 3] " + Text + "\n");
    const TCliRun Json = Run({"--json", "update", "--login", "Steve", "--server", "0"});
    EXPECT_EQ(Json.Exit, 1);
    EXPECT_EQ(nlohmann::json::parse(Json.Out, nullptr, false), (nlohmann::json{{"status", 3}, {"message", Text}}));
}

namespace {

// The files address over HTTPS: nginx over the back end's files, with a certificate of an authority made for
// the test, which the launcher trusts through its CAFile setting when told to.
class CliClientHttps : public CliClient {
protected:
    // Extra: more lines of the configuration.
    void ServeFiles(const std::vector<std::string>& CertificateNames, bool Trusted, const std::string& Extra = {}) {
        ASSERT_TRUE(Authority.Valid()) << Authority.Log();
        const TServerCertificate Certificate = Authority.Issue(CertificateNames);
        ASSERT_TRUE(Certificate.Valid()) << Authority.Log();
        Files = std::make_unique<TNginxServer>(Server.WwwDir(), Certificate);
        ASSERT_TRUE(Files->Running()) << Files->Log();
        std::string Address = Files->Address("/data");
#ifdef _WIN32
        // libcurl's own check of a certificate against a CA file on Schannel matches DNS names only, never an
        // IP address: the files are asked for under the certificate's other name, when it has one.
        if (std::find(CertificateNames.begin(), CertificateNames.end(), "DNS:localhost") != CertificateNames.end())
            Address.replace(Address.find("127.0.0.1"), 9, "localhost");
#endif
        UseDataAddress(Address, (Trusted ? "CAFile = " + Authority.CAFile().string() + "\n" : "") + Extra);
    }

    TTestCertificateAuthority Authority;
    std::unique_ptr<TNginxServer> Files;
};

int Occurrences(const std::string& Text, const std::string& Part) {
    int Count = 0;
    for (auto At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + Part.size()))
        ++Count;
    return Count;
}

} // namespace

TEST_F(CliClientHttps, UpdateOverHttpsWithTheConfiguredAuthority) {
    ServeFiles({"IP:127.0.0.1", "DNS:localhost"}, true);
    const TCliRun Update = Run({"update", "--login", "Steve", "--server", "0"});
    ASSERT_EQ(Update.Exit, 0) << Update.Err << Files->Log();
    EXPECT_NE(Update.Err.find("Загрузка завершена: файлы 4/4"), std::string::npos) << Update.Err;
    ExpectInLine();
    bool GameServed = false;
    for (const TNginxAccess& Request : Files->AccessLog())
        GameServed |=
            Request.Path == "/data/clients/classic/bin/game.jar" && Request.Status == 200 && Request.BodyBytes == 3 * 1024 * 1024;
    EXPECT_TRUE(GameServed);
}

// The files of a run share one HTTP/2 connection to the files host, whatever their number, also when there
// are more of them than MaxParallelDownloads, which bounds the connections. The lists come over connections
// of their own: they are fetched on worker threads, and libcurl 7.88 cannot share a connection between
// handles of concurrent threads.
TEST_F(CliClientHttps, OneConnectionToTheFilesHostPerRun) {
    if ((curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_HTTP2) == 0)
        GTEST_SKIP() << "this build's libcurl has no HTTP/2 (it was made without nghttp2)";
    ServeFiles({"IP:127.0.0.1", "DNS:localhost"}, true, "MaxParallelDownloads = 2\n");
    const TCliRun Update = Run({"update", "--login", "Steve", "--server", "0"});
    ASSERT_EQ(Update.Exit, 0) << Update.Err;
    EXPECT_NE(Update.Err.find("Загрузка завершена: файлы 4/4"), std::string::npos) << Update.Err;
    const std::set<std::string> Lists = {"/data/clients/classic.json", "/data/java/jre.json"};
    std::set<long long> FileConnections;
    std::set<std::string> Protocols;
    int FileRequests = 0;
    std::string Seen;
    for (const TNginxAccess& Request : Files->AccessLog()) {
        Seen += "\n" + std::to_string(Request.Connection) + " " + Request.Protocol + " " + Request.Path;
        Protocols.insert(Request.Protocol);
        if (Lists.contains(Request.Path))
            continue;
        ++FileRequests;
        FileConnections.insert(Request.Connection);
    }
    EXPECT_EQ(FileRequests, 4) << Seen;
    EXPECT_EQ(FileConnections.size(), 1u) << Seen;
    EXPECT_EQ(Protocols, std::set<std::string>{"HTTP/2.0"}) << Seen;
}

// A certificate the launcher cannot verify ends the update at once, naming the certificate and the host,
// rather than after rounds of empty downloads with the generic "files still absent".
struct TRefusedCase {
    const char* Name;
    std::vector<std::string> CertificateNames;
    bool Trusted; // the authority is given through CAFile
    std::string Problem;
};

void PrintTo(const TRefusedCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

class CliClientRefusedCertificate : public CliClientHttps, public ::testing::WithParamInterface<TRefusedCase> {};

TEST_P(CliClientRefusedCertificate, IsNamedAndEndsTheUpdate) {
    const TRefusedCase& Case = GetParam();
    if (!Case.Trusted && RunningUnderWine())
        GTEST_SKIP() << "Wine's Schannel takes any certificate when libcurl leaves the check to it (no CA file)";
    ServeFiles(Case.CertificateNames, Case.Trusted);
    const std::string Named = "Не удалось проверить сертификат сервера 127.0.0.1: " + Case.Problem + ".";

    // The lists also lie at the scripts' address, where they come from once the files host refused them:
    // only the files are left to the host with the certificate.
    for (const char* List : {"clients/classic.json", "java/jre.json"}) {
        std::filesystem::create_directories((Server.WwwDir() / List).parent_path());
        std::filesystem::copy_file(Server.WwwDir() / "data" / List, Server.WwwDir() / List);
    }
    const TCliRun Update = Run({"update", "--login", "Steve", "--server", "0"});
    EXPECT_EQ(Update.Exit, 1);
    EXPECT_NE(Update.Err.find(Named), std::string::npos) << Update.Err;
    EXPECT_EQ(Update.Err.find("Сообщите администратору сервера"), std::string::npos) << Update.Err;
    EXPECT_LE(Occurrences(Update.Err, "Загрузка завершена"), 1) << Update.Err;
    EXPECT_FALSE(std::filesystem::exists(WorkPath() / "clients/classic/bin/game.jar"));
    EXPECT_TRUE(Files->AccessLog().empty()); // nothing was asked over a connection the launcher refused

    // Lists only at the files host: the list failure names the certificate.
    for (const char* List : {"clients/classic.json", "java/jre.json"})
        std::filesystem::remove(Server.WwwDir() / List);
    const TCliRun Validate = Run({"validate", "--login", "Steve", "--server", "0"});
    EXPECT_EQ(Validate.Exit, 1);
    EXPECT_EQ(Validate.Err, "[Код ошибки 1] Не удалось загрузить список файлов клиента!\r\n" + Named + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliClientRefusedCertificate,
    ::testing::Values(
        TRefusedCase{"UnknownAuthority", {"IP:127.0.0.1"}, false, "сертификат выдан неизвестным центром сертификации"},
        TRefusedCase{"AnotherName", {"DNS:files.invalid"}, true, "сертификат выдан для другого имени"}),
    [](const auto& Info) { return std::string(Info.param.Name); });
