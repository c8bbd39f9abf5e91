// quarnel-cli validate and update end to end: the built program against the PHP back end on loopback, with
// a small client and Java runtime written into the back end's files folder and listed by make-lists.
#include "support/BackEndServer.h"
#include "support/LoopbackHTTPServer.h"
#include "support/ChildProcess.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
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

    void UseDataAddress(const std::string& Address) {
        Config = Dir.Write("launcher.conf", "ApiBaseAddress = " + Server.ApiBase() + "\nDataBaseAddress = " + Address +
                                                "\nServerEncryptionKey = env:QUARNEL_TEST_SERVER_KEY\n")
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

    TCliRun Wait(pid_t Child) { return WaitChild(Child, OutPath(), ErrPath()); }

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

    std::string Work() const { return (Dir.Path() / "work").string(); }
    std::string OutPath() const { return (Dir.Path() / "out").string(); }
    std::string ErrPath() const { return (Dir.Path() / "err").string(); }

    TBackEndServer Server{Key};
    TTempDir Dir;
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
    std::filesystem::remove(std::filesystem::path(Work()) / "clients/classic/options.txt");
    WriteText(std::filesystem::path(Work()) / "java/jre/lib/server/libjvm.so", "changed");
    WriteText(std::filesystem::path(Work()) / "clients/classic/bin/stray.jar", "stray");
    ASSERT_EQ(Run({"update", "--login", "Steve", "--server", "Классика"}).Exit, 0);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(Work()) / "clients/classic/bin/stray.jar"));
    EXPECT_EQ(ReadText(std::filesystem::path(Work()) / "java/jre/lib/server/libjvm.so"), "runtime");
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
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(Work()) / "clients/classic/bin/game.jar"));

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
