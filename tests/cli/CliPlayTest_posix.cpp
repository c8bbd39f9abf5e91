// quarnel-cli servers and play end to end: the built program against the PHP back end on loopback filled
// with the demo content (two servers, the demo game, a jlink runtime), an empty working folder, and the
// settings store and home inside a temporary folder. play downloads the client and the runtime, validates
// both, starts the demo game inside its own process and lives until the game ends.
#include "support/BackEndServer.h"
#include "support/ChildProcess.h"
#include "support/LoopbackHTTPServer.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

namespace {

const char* const Key = "CliPlayEndToEndKey12";

using TCliRun = TSpawnedOutcome;

class CliPlay : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Server.Running()) << Server.StartupLog();
        GamePort = FreeLoopbackPort();
        std::string Output;
        ASSERT_EQ(Server.RunTool({"demo-setup", TestPaths::BinaryDir().string()},
                                 {{"QUARNEL_PASSWORD", "demo"}, {"QUARNEL_DEMO_GAME_PORT", std::to_string(GamePort)}}, Output),
                  0)
            << Output;
        Config = Dir.Write("launcher.conf", "ApiBaseAddress = " + Server.ApiBase() + "\nDataBaseAddress = " + Server.DataBase() +
                                                "\nServerEncryptionKey = env:QUARNEL_TEST_SERVER_KEY\n")
                     .string();
        std::filesystem::create_directories(Dir.Path() / "home");
    }

    void TearDown() override {
        if (Responder > 0) {
            kill(Responder, SIGTERM);
            waitpid(Responder, nullptr, 0);
        }
    }

    // Starts quarnel-cli with its output going to the files "out" and "err".
    pid_t StartCli(const std::vector<std::string>& Arguments) {
        std::vector<std::string> Words = {TestPaths::CliPath().string(), "--config", Config, "--working-folder", Working()};
        Words.insert(Words.end(), Arguments.begin(), Arguments.end());
        return SpawnChild(Words,
                          {{"QUARNEL_TEST_SERVER_KEY", Key},
                           {"HOME", (Dir.Path() / "home").string()},
                           {"XDG_CONFIG_HOME", (Dir.Path() / "config").string()},
                           {"QUARNEL_PASSWORD", "demo"}},
                          (Dir.Path() / "out").string(), (Dir.Path() / "err").string());
    }

    TCliRun Run(const std::vector<std::string>& Arguments) {
        return WaitChild(StartCli(Arguments), (Dir.Path() / "out").string(), (Dir.Path() / "err").string());
    }

    void StartResponder() {
        Responder = SpawnChild({(TestPaths::SourceDir() / "server" / "bin" / "status-responder").string(),
                                std::to_string(GamePort), "Classic", "3", "20"},
                               {}, "/dev/null", (Dir.Path() / "responder.log").string());
        for (int Wait = 0; Wait < 200 && !LoopbackPortAccepts(GamePort); ++Wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    std::string Working() const { return (Dir.Path() / "working").string(); }

    TBackEndServer Server{Key};
    TTempDir Dir;
    std::string Config;
    int GamePort = 0;
    pid_t Responder = 0;
};

TEST_F(CliPlay, ServersReportWhoAnswers) {
    StartResponder();
    const TCliRun Json = Run({"--json", "servers", "--login", "demo"});
    ASSERT_EQ(Json.Exit, 0) << Json.Err;
    const auto Document = nlohmann::json::parse(Json.Out);
    EXPECT_EQ(Document["status"], 0);
    ASSERT_EQ(Document["servers"].size(), 2u);
    EXPECT_EQ(Document["servers"][0]["name"], "Классика");
    EXPECT_EQ(Document["servers"][0]["active"], true);
    EXPECT_EQ(Document["servers"][0]["online"], "3");
    EXPECT_EQ(Document["servers"][0]["max"], "20");
    EXPECT_EQ(Document["servers"][1]["active"], false); // nobody answers for the second server

    const TCliRun Text = Run({"servers", "--login", "demo"});
    EXPECT_EQ(Text.Out, "0 Классика (3/20)\n1 Магия не отвечает\n");
}

TEST_F(CliPlay, PlayDownloadsValidatesAndStartsTheGameThenFindsNothingToDownload) {
    const TCliRun First = Run({"play", "--login", "demo", "--server", "0", "--ram", "512"});
    ASSERT_EQ(First.Exit, 0) << First.Err << First.Out;
    EXPECT_NE(First.Err.find("Загрузка завершена"), std::string::npos) << First.Err;
    const std::string Client = Working() + "/clients/classic";
    for (const std::string& Line :
         std::vector<std::string>{"DemoGame: started", "arg[0]=--username\narg[1]=demo\n", "property user.dir=" + Client + "\n",
                                  "property java.class.path=" + Client + "/bin/demo-game.jar:",
                                  "property java.home=" + Working() + "/java/runtime64\n", "DemoGame: finished"})
        EXPECT_NE(First.Out.find(Line), std::string::npos) << Line << "\n" << First.Out;
    EXPECT_NE(ReadFileText(Dir.Path() / "config" / "Quarnel_Project" / "settings.ini").find("LastServer=Классика"),
              std::string::npos);

    const TCliRun Second = Run({"play", "--login", "demo", "--server", "Классика", "--ram", "512"});
    ASSERT_EQ(Second.Exit, 0) << Second.Err;
    EXPECT_EQ(Second.Err.find("Загрузка"), std::string::npos) << Second.Err;
    EXPECT_NE(Second.Out.find("DemoGame: finished"), std::string::npos) << Second.Out;
}

// The demo game's arguments with its end replaced: Ending instead of "--exit-code 0".
void SetGameEnding(const TBackEndServer& Server, const std::string& Ending) {
    nlohmann::json Catalogue = Server.ReadCatalogue();
    nlohmann::json& Servers = Catalogue.contains("servers") ? Catalogue["servers"] : Catalogue;
    std::string Arguments = Servers[0]["arguments"];
    Arguments.replace(Arguments.find("--exit-code 0"), std::string("--exit-code 0").size(), Ending);
    Servers[0]["arguments"] = Arguments;
    Server.WriteCatalogue(Catalogue);
}

// The exit status of Child once it ends within Limit; -1 (and the child killed) otherwise.
int WaitForExit(pid_t Child, std::chrono::seconds Limit) {
    const auto Deadline = std::chrono::steady_clock::now() + Limit;
    while (std::chrono::steady_clock::now() < Deadline) {
        int Status = 0;
        if (waitpid(Child, &Status, WNOHANG) == Child)
            return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(Child, SIGKILL);
    waitpid(Child, nullptr, 0);
    return -1;
}

// A game whose main returns (without ending the process itself) ends the launcher's process too.
TEST_F(CliPlay, TheProcessEndsWhenTheGameReturns) {
    SetGameEnding(Server, "--wait 2");
    const pid_t Child = StartCli({"play", "--login", "demo", "--server", "0", "--ram", "512"});
    ASSERT_GT(Child, 0);
    EXPECT_EQ(WaitForExit(Child, std::chrono::seconds(120)), 0) << ReadFileText(Dir.Path() / "err");
    EXPECT_NE(ReadFileText(Dir.Path() / "out").find("DemoGame: wait over"), std::string::npos);
}

// While the game runs, a listed mod renamed away is a change the launcher cannot undo: the list goes to
// ErrorFiles.txt in the client folder, the message is shown and the process ends with the game.
TEST_F(CliPlay, AClientChangedWhilePlayingEndsTheGame) {
    SetGameEnding(Server, "--wait 120");
    const pid_t Child = StartCli({"play", "--login", "demo", "--server", "0", "--ram", "512"});
    ASSERT_GT(Child, 0);
    const std::filesystem::path Client = Working() + "/clients/classic";
    for (int Wait = 0; Wait < 1200 && ReadFileText(Dir.Path() / "out").find("DemoGame: waiting") == std::string::npos; ++Wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::seconds(1)); // the watching starts once the launch has returned

    std::filesystem::path Mod;
    for (const auto& Entry : std::filesystem::recursive_directory_iterator(Client / "mods"))
        if (Entry.is_regular_file()) {
            Mod = Entry.path();
            break;
        }
    ASSERT_FALSE(Mod.empty());
    std::filesystem::rename(Mod, Client / "renamed.bin");

    EXPECT_EQ(WaitForExit(Child, std::chrono::seconds(60)), 1);
    const std::string Err = ReadFileText(Dir.Path() / "err");
    EXPECT_NE(Err.find("Обнаружено изменение критичных файлов!"), std::string::npos) << Err;
    EXPECT_NE(ReadFileText(Client / "ErrorFiles.txt").find(Mod.filename().string()), std::string::npos);
    EXPECT_EQ(ReadFileText(Dir.Path() / "out").find("DemoGame: wait over"), std::string::npos);
}

TEST_F(CliPlay, PlayRefusesWithoutAServerOrWithTooLittleMemory) {
    const TCliRun NoServer = Run({"--json", "play", "--login", "demo"});
    EXPECT_EQ(NoServer.Exit, 1);
    EXPECT_EQ(nlohmann::json::parse(NoServer.Out)["message"], "Клиент не выбран!");

    const TCliRun Huge = Run({"play", "--login", "demo", "--server", "0", "--ram", "2000000000"});
    EXPECT_EQ(Huge.Exit, 1);
    EXPECT_NE(Huge.Err.find("Недостаточно памяти для запуска игры!"), std::string::npos) << Huge.Err;
    // Below the JVM's initial heap the JVM would end the process at its start without a word.
    const TCliRun Tiny = Run({"play", "--login", "demo", "--server", "0", "--ram", "15"});
    EXPECT_EQ(Tiny.Exit, 1);
    EXPECT_NE(Tiny.Err.find("Игра не запустится с 15 мегабайтами RAM"), std::string::npos) << Tiny.Err;
    EXPECT_FALSE(std::filesystem::exists(Working() + "/clients")); // refused before anything was fetched
}

} // namespace
