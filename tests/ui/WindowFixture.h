// A fixture that drives the real window against the reference back end on loopback: the player's home
// and settings store in a temporary folder, the window's message boxes answered by a script, and the end
// of the process recorded instead of carried out.
#pragma once
#include "support/BackEndServer.h"
#include "support/LoopbackHTTPServer.h"
#include "support/TestPaths.h"
#include "core/LauncherSettings.h"
#include "ui/Main.h"
#include "ui/MessageBoxes.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <sys/types.h>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Records every box and answers the Yes/No ones from a script (No when the script is empty). A box is
// modal, so the test sees it only after it was "closed": the record is what the player would have read.
class TRecordedMessageBoxes final : public TMessageBoxes {
public:
    bool Show(const TMessageBox& Box) override {
        Shown.push_back(Box);
        if (!Box.YesNo || Answers.empty())
            return false;
        const bool Answer = Answers.front();
        Answers.pop_front();
        return Answer;
    }

    std::vector<TMessageBox> Shown;
    std::deque<bool> Answers;
};

// The back end's files folder (www/data) served by a loopback server of its own, so that the files can be
// slowed down: each reply is sent at BytesPerSecond (0: at full speed). Point the launcher's
// DataBaseAddress at Address().
class TFilesServer {
public:
    explicit TFilesServer(std::filesystem::path Folder);
    std::string Address() const { return FServer.Address("/data"); }
    std::atomic<std::size_t> BytesPerSecond{0};

private:
    std::filesystem::path FFolder;
    TLoopbackHTTPServer FServer;
};

// The status side of a game server on a free loopback port (server/bin/status-responder): answers the
// launcher's status query with Online and Max until the object goes. Port: a port of the caller's choice
// (0: a free one).
class TStatusResponder {
public:
    TStatusResponder(const std::string& Online, const std::string& Max, int Port = 0);
    ~TStatusResponder();
    TStatusResponder(const TStatusResponder&) = delete;
    TStatusResponder& operator=(const TStatusResponder&) = delete;
    int Port() const { return FPort; }
    bool Running() const { return FProcess > 0; }

private:
    TTempDir FDir; // its output
    int FPort = 0;
    pid_t FProcess = 0;
};

// Saves a picture of Window for a person to look at: <build>/screenshots/<Name>-<scale %>.png, the
// translucent window over a plain desktop colour so that its shadow can be judged. False when it could not
// be written.
bool SaveScreenshot(QWidget* Window, const QString& Name);

// The player's home, settings store and secret store of one test, and where the launcher looks for them:
// on Linux HOME and XDG_CONFIG_HOME point into the test's folder and no session bus is seen (so the stored
// password takes its sealed form and the machine's keyring is never touched; the secret store has tests of
// its own); on Windows the registry key, the Credential Manager entries and the folder under the user's
// AppData are the test's own and removed at its end.
class TPlayerEnvironment {
public:
    // Adjusts Settings (the settings store's name, the working folder's) to this environment.
    TPlayerEnvironment(const std::filesystem::path& TestFolder, TLauncherSettings& Settings);
    ~TPlayerEnvironment();
    TPlayerEnvironment(const TPlayerEnvironment&) = delete;
    TPlayerEnvironment& operator=(const TPlayerEnvironment&) = delete;
    // The folder the default working folder is in (Home() / ".Quarnel_Project").
    const std::filesystem::path& Home() const { return FHome; }
    // Whether the launcher's stored password goes to the system's secret store here (the Credential Manager)
    // rather than into the settings store, sealed (Linux: no session bus is seen).
    static bool HasSecretStore();

private:
    std::filesystem::path FHome;
    std::string FRegistryKey;
    std::optional<std::string> FOldBus;
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Server.Running()) << Server.StartupLog();
        Settings = Server.Settings();
        Settings.RegistrationPageAddress.clear();
        Settings.MonitoringInterval = 60000; // no status responders here
        Player = std::make_unique<TPlayerEnvironment>(Dir.Path(), Settings);
        std::filesystem::create_directories(Dir.Path() / "cwd");
        FOldCurrent = std::filesystem::current_path();
        std::filesystem::current_path(Dir.Path() / "cwd");
    }

    void TearDown() override {
        Form.reset();
        std::filesystem::current_path(FOldCurrent);
        Player.reset();
    }

    // Creates the window (FormCreate runs) with the settings of this test.
    TMainForm& CreateForm() {
        SetLauncherSettings(Settings);
        TMainFormOptions Options;
        Options.MessageBoxes = &Boxes;
        Options.EndProcess = [this](int ExitCode) { ExitCodes.push_back(ExitCode); };
        Options.OpenAddress = [this](const QString& Address) { OpenedAddresses.push_back(Address); };
        Options.LauncherOwnPath = LauncherOwnPath;
        Options.OpenFile = OpenFile;
        Options.SaveFile = SaveFile;
        Form = std::make_unique<TMainForm>(std::move(Options));
        Form->show();
        return *Form;
    }

    template <typename T> T* Find(const char* Name) const {
        T* Widget = Form->findChild<T*>(QString::fromLatin1(Name));
        EXPECT_NE(Widget, nullptr) << Name;
        return Widget;
    }

    // Clicks the middle of a control as the player would.
    void Click(const char* Name) {
        QWidget* Widget = Find<QWidget>(Name);
        ASSERT_NE(Widget, nullptr);
        QTest::mouseClick(Widget, Qt::LeftButton, Qt::NoModifier, Widget->rect().center());
    }

    void Type(const char* Name, const QString& Text);

    // Runs the event loop (and with it the core's hand-overs) until Done holds; false after Seconds.
    template <typename TDone> bool WaitFor(TDone Done, int Seconds = 30) { return QTest::qWaitFor(Done, Seconds * 1000); }

    // The login button's work is over: the login controls are usable again, or the game page shows.
    bool WaitForLoginOutcome();

    // Types the login and password, presses "Войти" and expects the game page.
    void LogIn(const QString& Login, const QString& Password) {
        Type("LoginEdit", Login);
        Type("PasswordEdit", Password);
        Click("AuthButton");
        ASSERT_TRUE(WaitForLoginOutcome());
        ASSERT_EQ(Form->CurrentPage(), GAME_PAGE);
    }

    // One value of the settings store as the file holds it; empty when missing.
    std::string Stored(const std::string& Name) const;
    std::filesystem::path Home() const { return Player->Home(); }

    TTempDir Dir;
    TBackEndServer Server;
    TLauncherSettings Settings;
    TRecordedMessageBoxes Boxes;
    std::vector<int> ExitCodes;
    std::vector<QString> OpenedAddresses;
    std::string LauncherOwnPath; // the launcher's own file as the window is told; empty: the test program
    // The skin menu's file dialogs as the test answers them; null: cancelled.
    std::function<QString(const QString& Filter)> OpenFile = [](const QString&) { return QString(); };
    std::function<QString(const QString& Filter, const QString& FileName)> SaveFile = [](const QString&, const QString&) {
        return QString();
    };
    std::unique_ptr<TMainForm> Form;

private:
    std::unique_ptr<TPlayerEnvironment> Player;
    std::filesystem::path FOldCurrent;
};
