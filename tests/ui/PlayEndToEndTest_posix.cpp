// The window's whole play flow end to end, as a player goes through it: the PHP back end with the demo
// content (two servers, the demo game, a Java runtime), an empty working folder, a log-in, "Играть": the
// client and the runtime download with their progress on the panel, are validated, and the demo game
// starts inside the launcher's process. The launch ends that process when the game ends, so the window
// runs in a child process (this program again, running UIPlayChild alone); the parent reads what the child
// printed, what the game printed and what landed on the disk. The child saves a picture of the panel in
// the middle of the download (the files address is slowed down for it).
#include "WindowFixture.h"

#include "support/ChildProcess.h"
#include "util/RegistryUtils.h"

#include <QLineEdit>
#include <QPushButton>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

const char* const Key = "WindowPlayEndToEnd12";
const char* const ChildSwitch = "QUARNEL_UI_PLAY_CHILD";

// Prints every box instead of showing it (a box in the child would wait for nobody); answers No.
class TPrintedMessageBoxes final : public TMessageBoxes {
public:
    bool Show(const TMessageBox& Box) override {
        std::fprintf(stderr, "BOX %s: %s\n", Box.Caption.toUtf8().constData(), Box.Text.toUtf8().constData());
        return false;
    }
};

std::string Variable(const char* Name) {
    const char* Value = std::getenv(Name);
    return Value == nullptr ? std::string() : Value;
}

// The child: the launcher's window as quarnel-launcher shows it, driven by hand. It never returns when the
// game starts: the game's end ends the process.
TEST(UIPlayChild, LogInAndPlay) {
    if (Variable(ChildSwitch).empty())
        GTEST_SKIP() << "runs only as the child of UIPlayEndToEnd";
    unsetenv("DBUS_SESSION_BUS_ADDRESS"); // the demo password is not stored; no keyring is asked
    TFilesServer Files(Variable("QUARNEL_UI_PLAY_DATA"));
    Files.BytesPerSecond = 6 * 1024 * 1024; // per file: the runtime's big files take a few seconds
    TLauncherSettings Settings = BuiltInLauncherSettings();
    Settings.ApiBaseAddress = Variable("QUARNEL_UI_PLAY_API");
    Settings.DataBaseAddress = Files.Address();
    Settings.ServerEncryptionKey = Key;
    Settings.MonitoringInterval = 60000;
    SetLauncherSettings(Settings);

    TPrintedMessageBoxes Boxes;
    TMainFormOptions Options;
    Options.MessageBoxes = &Boxes;
    Options.PresetLogin = "demo";
    Options.PresetPassword = "demo";
    TMainForm Form(std::move(Options));
    Form.show();
    Form.findChild<QLineEdit*>(QStringLiteral("WorkingFolderEdit"))
        ->setText(QString::fromStdString(Variable("QUARNEL_UI_PLAY_WORKING")));
    QTest::mouseClick(Form.findChild<QPushButton*>(QStringLiteral("AuthButton")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Form.CurrentPage() == GAME_PAGE; }, 30000));
    ASSERT_EQ(Form.SelectedClientNumber(), 0);

    TServerPanel* Panel = Form.ServerPanel(0);
    QString Shown;
    bool Pictured = false;
    auto Watch = [&] {
        const QString Now = Panel->NameText() + QStringLiteral(" | ") + Panel->InfoText();
        if (Now != Shown) {
            Shown = Now;
            std::fprintf(stderr, "PANEL %s | %d%%\n", Now.toUtf8().constData(), Panel->Progress());
        }
        // A picture once the speed is known.
        if (!Pictured && Panel->DownloadPanelVisible() && Panel->Progress() >= 10 &&
            Panel->InfoText().contains(QStringLiteral("/с.")) && !Panel->InfoText().startsWith(QStringLiteral("0.0 "))) {
            Pictured = SaveScreenshot(&Form, QStringLiteral("play-download"));
            std::fprintf(stderr, "PICTURE %d\n", Pictured ? 1 : 0);
        }
        return false;
    };
    QTest::mouseClick(Form.findChild<QPushButton*>(QStringLiteral("PlayButton")), Qt::LeftButton);
    const bool Watched = QTest::qWaitFor(Watch, 240000);
    FAIL() << "the game did not end the process" << Watched;
}

TEST(UIPlayEndToEnd, PlayingOnAnEmptyWorkingFolderDownloadsValidatesAndStartsTheDemoGame) {
    TBackEndServer Server(Key);
    ASSERT_TRUE(Server.Running()) << Server.StartupLog();
    std::string Output;
    ASSERT_EQ(Server.RunTool({"demo-setup", TestPaths::BinaryDir().string()},
                             {{"QUARNEL_PASSWORD", "demo"}, {"QUARNEL_DEMO_GAME_PORT", std::to_string(FreeLoopbackPort())}},
                             Output),
              0)
        << Output;
    TTempDir Dir;
    const std::string Working = (Dir.Path() / "working").string();
    const auto Picture = TestPaths::BinaryDir() / "screenshots" / "play-download-100.png";
    std::filesystem::remove(Picture);

    const std::string Out = (Dir.Path() / "out").string(), Err = (Dir.Path() / "err").string();
    const pid_t Child = SpawnChild({std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=UIPlayChild.*"},
                                   {{ChildSwitch, "1"},
                                    {"QUARNEL_UI_PLAY_API", Server.ApiBase()},
                                    {"QUARNEL_UI_PLAY_DATA", (Server.WwwDir() / "data").string()},
                                    {"QUARNEL_UI_PLAY_WORKING", Working},
                                    {"HOME", (Dir.Path() / "home").string()},
                                    {"XDG_CONFIG_HOME", (Dir.Path() / "config").string()},
                                    {"QT_QPA_PLATFORM", Variable("QT_QPA_PLATFORM")}, // the parent's: offscreen or an X server
                                    {"QT_SCALE_FACTOR", "1"}},
                                   Out, Err);
    ASSERT_GT(Child, 0);
    int Status = 0;
    bool Ended = false;
    for (int Tick = 0; Tick < 3000 && !Ended; ++Tick) {
        Ended = waitpid(Child, &Status, WNOHANG) == Child;
        if (!Ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!Ended) {
        kill(Child, SIGKILL);
        waitpid(Child, &Status, 0);
    }
    const std::string GameOutput = ReadFileText(Out);
    const std::string Log = ReadFileText(Err);
    ASSERT_TRUE(Ended) << "the child hung\n" << Log;
    ASSERT_TRUE(WIFEXITED(Status)) << Log;
    EXPECT_EQ(WEXITSTATUS(Status), 0) << Log;
    EXPECT_EQ(Log.find("BOX "), std::string::npos) << Log;
    // The game's System.exit ended the process at once: nothing of the window was torn down on its thread.
    EXPECT_EQ(Log.find("from another thread"), std::string::npos) << Log;

    // The steps and a live download as the panel showed them.
    for (const char* Step : {"PANEL Классика | Получаем список файлов...", "PANEL Классика | Проверяем файлы...",
                             "PANEL Классика | Начинаем загрузку...", "/с., ", " сек. | ", "PICTURE 1"})
        EXPECT_NE(Log.find(Step), std::string::npos) << Step << "\n" << Log;
    EXPECT_NE(Log.find("PANEL Классика ("), std::string::npos) << Log;
    EXPECT_TRUE(std::filesystem::exists(Picture));

    // The game ran inside the launcher's process, in its client folder, on the downloaded runtime.
    const std::string Client = Working + "/clients/classic";
    for (const std::string& Line :
         {std::string("DemoGame: started"), std::string("arg[0]=--username\narg[1]=demo\n"), "property user.dir=" + Client + "\n",
          "property java.home=" + Working + "/java/runtime64\n", std::string("DemoGame: finished")})
        EXPECT_NE(GameOutput.find(Line), std::string::npos) << Line << "\n" << GameOutput << Log;
    EXPECT_TRUE(std::filesystem::exists(Client + "/bin/demo-game.jar"));
    EXPECT_TRUE(std::filesystem::exists(Working + "/java/runtime64/lib/server/libjvm.so"));
    EXPECT_NE(ReadFileText(Dir.Path() / "config" / "Quarnel_Project" / "settings.ini").find("LastServer=Классика"),
              std::string::npos);
}

} // namespace
