// The window's start and its login page, driven as a player would against the reference back end: the
// defaults of a first start, logging in with and without automatic login, failures, the Enter key, the
// registration link, an outdated launcher, and logging out.
#include "WindowFixture.h"

#include "core/PlayerSettings.h"

#include "core/LauncherAPI.h"
#include "core/LaunchProcedure.h"
#include "support/LoopbackHTTPServer.h"
#include "util/RegistryUtils.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <fstream>

namespace {

const QString Login = QStringLiteral("Steve");
const QString Password = QStringLiteral("correct horse");

class AccountScreens : public WindowTest {
protected:
    // The base set-up runs first, because the account and the catalogue go into the server it
    // provides. A test that needs another catalogue writes its own over this one before logging
    // in.
    void SetUp() override {
        WindowTest::SetUp();
        ASSERT_TRUE(Server.AddUser(Login.toStdString(), Password.toStdString()));
        Server.WriteCatalogue({{"servers",
                                {{{"name", "Классика"}, {"client_folder", "clients/classic"}},
                                 {{"name", "Магия"}, {"client_folder", "clients/magic"}}}}});
    }

    // Types the account and presses "Войти" (or whatever the button reads now).
    void LogIn(bool AutoLogin = false) {
        // Fills the login page of the current window, so CreateForm has to come first. It returns
        // once the login has ended in success or failure; which of the two it was is for the test
        // to check by page or message.
        Type("LoginEdit", Login);
        Type("PasswordEdit", Password);
        Find<QCheckBox>("AutoLoginCheckbox")->setChecked(AutoLogin);
        Click("AuthButton");
        // A failed ASSERT leaves this helper but not the test that called it.
        ASSERT_TRUE(WaitForLoginOutcome());
    }

    // Names come in panel order, so the position in the result is the client number the tests use.
    std::vector<QString> ServerNames() {
        std::vector<QString> Names;
        for (int Index = 0; Index < Form->ServerPanelCount(); ++Index)
            Names.push_back(Form->ServerPanel(Index)->NameText());
        return Names;
    }

    // Counts the logged requests whose action is preauth. A login sends one of them, so the count
    // tells how many logins reached the back end. Entries without an action count as zero.
    int PreAuthorizations() {
        int Count = 0;
        for (const auto& Entry : Server.RequestLog("auth.php"))
            Count += Entry.value("action", "") == "preauth";
        return Count;
    }
};

TEST_F(AccountScreens, FirstStartShowsTheDefaultsAndRemovesTheUpdatesLeftover) {
    // The launcher's previous file from a self-update goes; the player's own "*.old" files stay.
    const auto Programs = Dir.Path() / "programs";
    std::filesystem::create_directories(Programs);
    LauncherOwnPath = (Programs / "quarnel-launcher").string();
    std::ofstream(LauncherOwnPath) << "this build";
    std::ofstream(LauncherOwnPath + ".old") << "old build";
    // One "*.old" file beside the launcher and one in the folder cwd show that the clean-up goes
    // by the exact name and not by a pattern.
    std::ofstream(Programs / "notes.old") << "not ours";
    std::ofstream(Dir.Path() / "cwd" / "report.old") << "not ours";
    TMainForm& Window = CreateForm();

    EXPECT_EQ(Window.CurrentPage(), AUTH_PAGE);
    EXPECT_EQ(Window.windowTitle(), QStringLiteral("Quarnel Project"));
    EXPECT_EQ(Find<QLineEdit>("LoginEdit")->text(), QString());
    EXPECT_EQ(Find<QLineEdit>("PasswordEdit")->text(), QString());
    EXPECT_EQ(Find<QLineEdit>("PasswordEdit")->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(Find<QCheckBox>("AutoLoginCheckbox")->isChecked());
    EXPECT_EQ(Find<QLineEdit>("RAMEdit")->text(), QStringLiteral("1024"));
    EXPECT_EQ(Find<QLineEdit>("WorkingFolderEdit")->text().toStdString(), (Home() / ".Quarnel_Project").string());
    // The expected values are looked up on the machine running the test, so it does not depend on
    // which Java is installed there.
    const TJavaDefaults Java = InstalledJavaDefaults();
    EXPECT_EQ(Find<QLineEdit>("JavaVersionEdit")->text().toStdString(), Java.JavaVersion);
    EXPECT_EQ(Find<QLineEdit>("JVMPathEdit")->text().toStdString(), Java.JVMPath);
    EXPECT_EQ(Window.LastServer(), QString());
    EXPECT_FALSE(Find<QWidget>("DeauthLabel")->isVisible());
    EXPECT_FALSE(Find<QWidget>("SmallLogoImage")->isVisible());
    EXPECT_EQ(Find<QPushButton>("AuthButton")->text(), QStringLiteral("Войти"));
    EXPECT_EQ(Find<QLabel>("RegLabel")->text(), QStringLiteral("Регистрация"));
    EXPECT_EQ(Find<QCheckBox>("AutoLoginCheckbox")->text(), QStringLiteral("Автоматический вход"));

    EXPECT_FALSE(std::filesystem::exists(LauncherOwnPath + ".old"));
    EXPECT_TRUE(std::filesystem::exists(LauncherOwnPath));
    EXPECT_TRUE(std::filesystem::exists(Programs / "notes.old"));
    EXPECT_TRUE(std::filesystem::exists(Dir.Path() / "cwd" / "report.old"));
    // Nothing was asked of the back end and nothing was written to the store.
    EXPECT_TRUE(Server.RequestLog("auth.php").empty());
    // Opening the window must not save the defaults it displays; settings are stored when a login
    // succeeds.
    EXPECT_EQ(Stored("Login"), "");
    EXPECT_TRUE(Boxes.Shown.empty());
}

TEST_F(AccountScreens, LoginWithoutAutomaticLoginStoresNoPassword) {
    CreateForm();
    LogIn(false);
    // If the page is wrong, the text of the first message box is printed, which usually tells why
    // the login failed.
    ASSERT_EQ(Form->CurrentPage(), GAME_PAGE) << (Boxes.Shown.empty() ? "" : Boxes.Shown[0].Text.toStdString());
    EXPECT_TRUE(Boxes.Shown.empty());
    EXPECT_TRUE(Find<QWidget>("DeauthLabel")->isVisible());
    EXPECT_EQ(ServerNames(), (std::vector<QString>{QStringLiteral("Классика"), QStringLiteral("Магия")}));
    // The store names no last server yet, so the first one is selected.
    EXPECT_EQ(Form->SelectedClientNumber(), 0);

    EXPECT_EQ(Stored("Login"), Login.toStdString());
    // The login name is kept even without automatic login, but the password is not.
    EXPECT_EQ(Stored("Password"), "");
    EXPECT_EQ(Stored("AutoLogin"), "false");
    // The memory size was not typed in this test: a login saves the default shown in the window as
    // well.
    EXPECT_EQ(Stored("RAM64"), "1024");
    // The player's own Java (the catalogue has none): its fields stay editable.
    EXPECT_TRUE(Find<QLineEdit>("JVMPathEdit")->isEnabled());
    EXPECT_TRUE(Find<QLineEdit>("JavaVersionEdit")->isEnabled());
}

TEST_F(AccountScreens, AutomaticLoginStoresThePasswordAndTheNextStartLogsInByItself) {
    CreateForm();
    LogIn(true);
    ASSERT_EQ(Form->CurrentPage(), GAME_PAGE);
    EXPECT_EQ(Stored("AutoLogin"), "true");
    // Where the password goes depends on the system running the test, so both outcomes are
    // covered: either the secret store has it and the settings hold an empty value, or the
    // settings hold it sealed.
    if (TPlayerEnvironment::HasSecretStore()) {
        // In the system's secret store; the settings store only says so.
        EXPECT_EQ(Stored("PasswordEncryptionVersion"), std::to_string(SecretStorePasswordVersion));
        EXPECT_EQ(Stored("Password"), "");
    } else {
        EXPECT_EQ(Stored("PasswordEncryptionVersion"), std::to_string(SealedPasswordVersion));
        EXPECT_NE(Stored("Password"), "");
        // A value that is merely non-empty could still contain the password in the clear, so the
        // text itself is searched for.
        EXPECT_EQ(Stored("Password").find(Password.toStdString()), std::string::npos) << "the password is stored sealed";
    }
    // The first window is gone before the second is created, so the login and password shown there
    // must come from what was stored.
    Form.reset();

    // Taken before the second window exists, because its login already starts while it is being
    // created.
    const int Before = PreAuthorizations();
    CreateForm();
    // The login started in FormCreate: the controls wait for its outcome.
    EXPECT_FALSE(Find<QPushButton>("AuthButton")->isEnabled());
    ASSERT_TRUE(WaitForLoginOutcome());
    EXPECT_EQ(Form->CurrentPage(), GAME_PAGE);
    // Exactly one more: the automatic login ran, and it ran once.
    EXPECT_EQ(PreAuthorizations(), Before + 1);
    EXPECT_EQ(Find<QLineEdit>("LoginEdit")->text(), Login);
    EXPECT_EQ(Find<QLineEdit>("PasswordEdit")->text(), Password);
    EXPECT_TRUE(Find<QCheckBox>("AutoLoginCheckbox")->isChecked());
    EXPECT_TRUE(Boxes.Shown.empty());
}

TEST_F(AccountScreens, AFailedLoginShowsTheCodeAndReasonAndFreesTheControls) {
    // Prefix is the code in brackets that the message must start with; the two cases differ in it
    // because one is refused by the back end and the other does not reach it.
    struct TCase {
        const char* What;
        bool StopServer;
        QString Password;
        QString Prefix;
    };
    // The case without a back end has to stay last: it stops the server, which is not started
    // again in this test.
    for (const TCase& Case : {TCase{"wrong password", false, QStringLiteral("wrong password"), QStringLiteral("[1] ")},
                              TCase{"no back end", true, Password, QStringLiteral("[2] ")}}) {
        SCOPED_TRACE(Case.What);
        if (Case.StopServer)
            Server.Stop();
        // Both cases run in one test, so the boxes of the first are cleared for the count below to
        // cover a single login.
        Boxes.Shown.clear();
        CreateForm();
        Type("LoginEdit", Login);
        Type("PasswordEdit", Case.Password);
        Click("AuthButton");
        ASSERT_TRUE(WaitForLoginOutcome());

        EXPECT_EQ(Form->CurrentPage(), AUTH_PAGE);
        ASSERT_EQ(Boxes.Shown.size(), 1u);
        const TMessageBox& Box = Boxes.Shown[0];
        EXPECT_EQ(Box.Caption, QStringLiteral("Ошибка!"));
        EXPECT_EQ(Box.Icon, MESSAGE_ICON_ERROR);
        EXPECT_EQ(Box.Owner, Form.get());
        EXPECT_TRUE(Box.Text.startsWith(Case.Prefix)) << Box.Text.toStdString();
        // The prefix alone would satisfy the check above, so this one asks for some text after it.
        EXPECT_GT(Box.Text.size(), Case.Prefix.size()) << "the reason follows the code";
        for (const char* Name : {"LoginEdit", "PasswordEdit", "AuthButton", "AutoLoginCheckbox", "RegLabel"})
            EXPECT_TRUE(Find<QWidget>(Name)->isEnabled()) << Name;
        // The rejected password stays in its field, so the player can correct it without typing it
        // all again.
        EXPECT_EQ(Find<QLineEdit>("PasswordEdit")->text(), Case.Password);
        EXPECT_FALSE(Find<QWidget>("DeauthLabel")->isVisible());
    }
}

TEST_F(AccountScreens, EnterLogsInAndDoesNothingWhileALoginRuns) {
    CreateForm();
    Type("LoginEdit", Login);
    Type("PasswordEdit", Password);
    QTest::keyClick(Find<QLineEdit>("PasswordEdit"), Qt::Key_Return);
    // keyClick delivers the key before it returns, so the disabled button shows that the login has
    // already started.
    EXPECT_FALSE(Find<QPushButton>("AuthButton")->isEnabled()) << "Enter pressed the button";
    // Enter is pressed again both in the field and on the window itself, since either way could
    // start a second login while the button is disabled.
    QTest::keyClick(Find<QLineEdit>("PasswordEdit"), Qt::Key_Return);
    QTest::keyClick(Form.get(), Qt::Key_Enter);
    ASSERT_TRUE(WaitForLoginOutcome());
    EXPECT_EQ(Form->CurrentPage(), GAME_PAGE);
    QTest::qWait(200); // a second login, had one started, would have reached the back end by now
    // One request for three key presses: the later two were ignored and not queued until the first
    // login ended.
    EXPECT_EQ(PreAuthorizations(), 1);
    EXPECT_TRUE(Boxes.Shown.empty());
}

TEST_F(AccountScreens, TheSettingsPageNeedsALogin) {
    CreateForm();
    // Without a login the click must not change the page; it shows an error instead.
    Click("SettingsImage");
    EXPECT_EQ(Form->CurrentPage(), AUTH_PAGE);
    ASSERT_EQ(Boxes.Shown.size(), 1u);
    EXPECT_EQ(Boxes.Shown[0].Caption, QStringLiteral("Ошибка!"));
    EXPECT_EQ(Boxes.Shown[0].Text, QStringLiteral("Авторизуйтесь для доступа к настройкам!"));

    LogIn();
    ASSERT_EQ(Form->CurrentPage(), GAME_PAGE);
    // The same image opens the settings and leaves them again, and the back button is a second way
    // out.
    Click("SettingsImage");
    EXPECT_EQ(Form->CurrentPage(), SETTINGS_PAGE);
    Click("SettingsImage");
    EXPECT_EQ(Form->CurrentPage(), GAME_PAGE);
    Click("SettingsImage");
    Click("BackButton");
    EXPECT_EQ(Form->CurrentPage(), GAME_PAGE);
    // Still the one box from before the login, so none of the later clicks was refused.
    EXPECT_EQ(Boxes.Shown.size(), 1u);
}

TEST_F(AccountScreens, TheRegistrationLinkOpensThePageOrSwitchesTheMode) {
    // Set before the window is created. With an address here, the link opens that page and the
    // login button keeps its text.
    Settings.RegistrationPageAddress = Server.Address("/accounts/register");
    CreateForm();
    Click("RegLabel");
    EXPECT_EQ(OpenedAddresses, (std::vector<QString>{QString::fromStdString(Settings.RegistrationPageAddress)}));
    EXPECT_EQ(Find<QPushButton>("AuthButton")->text(), QStringLiteral("Войти"));
    Form.reset();

    // Without a registration page the link toggles the mode, and "Войти" does not come back.
    Settings.RegistrationPageAddress.clear();
    CreateForm();
    Click("RegLabel");
    EXPECT_EQ(Find<QPushButton>("AuthButton")->text(), QStringLiteral("Зарегистрироваться"));
    EXPECT_EQ(Find<QLabel>("RegLabel")->text(), QStringLiteral("Авторизация"));
    Click("RegLabel");
    // After a round trip the button carries a different text from the one at the start, so code or
    // tests must not recognise login mode by "Войти".
    EXPECT_EQ(Find<QPushButton>("AuthButton")->text(), QStringLiteral("Авторизоваться"));
    EXPECT_EQ(Find<QLabel>("RegLabel")->text(), QStringLiteral("Регистрация"));
    // The single address is from the first window; switching the mode opens no page.
    EXPECT_EQ(OpenedAddresses.size(), 1u);
}

TEST_F(AccountScreens, RegistrationInTheWindowReturnsToLoginWithTheSameFields) {
    CreateForm();
    Click("RegLabel");
    // Typed once for the whole test: the repeated registration and the login further down rely on
    // the fields keeping these values.
    Type("LoginEdit", QStringLiteral("Alex"));
    Type("PasswordEdit", QStringLiteral("another secret"));
    Click("AuthButton");
    ASSERT_TRUE(WaitForLoginOutcome());
    ASSERT_EQ(Boxes.Shown.size(), 1u);
    EXPECT_EQ(Boxes.Shown[0].Caption, QStringLiteral("Успешно!"));
    EXPECT_EQ(Boxes.Shown[0].Icon, MESSAGE_ICON_INFORMATION);
    EXPECT_EQ(Boxes.Shown[0].Text, QStringLiteral("Успешная регистрация!"));
    // A successful registration switches back to login mode by itself but does not log the player
    // in.
    EXPECT_EQ(Find<QPushButton>("AuthButton")->text(), QStringLiteral("Авторизоваться"));

    // The same login again is refused by the back end with its code.
    Click("RegLabel");
    Click("AuthButton");
    ASSERT_TRUE(WaitForLoginOutcome());
    ASSERT_EQ(Boxes.Shown.size(), 2u);
    EXPECT_TRUE(Boxes.Shown[1].Text.startsWith(QStringLiteral("[1] "))) << Boxes.Shown[1].Text.toStdString();
    // After a refused registration the window is still in registration mode, so the link has to be
    // clicked to get back.
    Click("RegLabel");

    // Logging in with the new account proves that the registration created it in the back end.
    Click("AuthButton");
    ASSERT_TRUE(WaitForLoginOutcome());
    EXPECT_EQ(Form->CurrentPage(), GAME_PAGE);
}

TEST_F(AccountScreens, AnOutdatedLauncherAnsweredNoEndsTheProcess) {
    // One above this build's own version is enough to make the launcher count as outdated.
    Server.PatchConfig({{"launcher", {{"version", Settings.LauncherBuildVersion + 1}}}});
    CreateForm();
    // The answer to the yes/no question is set beforehand, because the question comes up during
    // the login.
    Boxes.Answers = {false};
    LogIn();

    ASSERT_EQ(Boxes.Shown.size(), 2u);
    EXPECT_EQ(Boxes.Shown[0].Caption, QStringLiteral("Внимание!"));
    EXPECT_EQ(Boxes.Shown[0].Icon, MESSAGE_ICON_QUESTION);
    EXPECT_TRUE(Boxes.Shown[0].YesNo);
    EXPECT_EQ(Boxes.Shown[0].Text, QStringLiteral("Требуется обновление лаунчера! Обновить сейчас?"));
    EXPECT_EQ(Boxes.Shown[1].Caption, QStringLiteral("Ошибка!"));
    EXPECT_EQ(Boxes.Shown[1].Text, QStringLiteral("Обновите лаунчер для продолжения!"));
    // The fixture records the exit code and the process goes on, which lets the checks after it
    // run.
    EXPECT_EQ(ExitCodes, std::vector<int>{0});
    // The game page never showed; the settings were saved before the question.
    EXPECT_EQ(Form->CurrentPage(), AUTH_PAGE);
    EXPECT_EQ(Stored("Login"), Login.toStdString());
}

TEST_F(AccountScreens, AFailedLauncherUpdateEndsTheProcessAfterItsMessage) {
    // Yes, but the back end names no file to download.
    Server.PatchConfig({{"launcher", {{"version", Settings.LauncherBuildVersion + 1}, {"link64", ""}}}});
    CreateForm();
    Boxes.Answers = {true};
    LogIn();
    // The update question is the first box and the failure message the second.
    ASSERT_EQ(Boxes.Shown.size(), 2u);
    EXPECT_EQ(Boxes.Shown[1].Text, QStringLiteral("Не получилось обновить лаунчер!\r\nПопробуйте снова через несколько минут "
                                                  "или скачайте новый лаунчер вручную."));
    // A failed update ends the process with code 0 too, the same as a declined one, so the code
    // does not tell them apart.
    EXPECT_EQ(ExitCodes, std::vector<int>{0});
    EXPECT_EQ(Form->CurrentPage(), AUTH_PAGE);
}

TEST_F(AccountScreens, TheLastServerIsSelectedAfterLogin) {
    CreateForm();
    LogIn();
    EXPECT_EQ(Form->SelectedClientNumber(), 0);
    // The first window is closed before the store is changed, so that the next one reads the new
    // value when it starts.
    Form.reset();
    // The store names the second server; a server of that name gets the selection.
    ASSERT_TRUE(WriteRegString(Settings.RegistryKeyName, "LastServer", "Магия", KEY_WRITE));
    CreateForm();
    LogIn();
    EXPECT_EQ(Form->LastServer(), QStringLiteral("Магия"));
    // The server is remembered by name and looked up in the new list: "Магия" is the second entry,
    // so its number is 1.
    EXPECT_EQ(Form->SelectedClientNumber(), 1);
    EXPECT_EQ(Form->ServerPanel(1)->View(), SERVER_PANEL_VIEW_SELECTED);
    EXPECT_EQ(Form->ServerPanel(0)->View(), SERVER_PANEL_VIEW_NORMAL);
}

TEST_F(AccountScreens, TheBackEndsJavaFillsAndLocksTheJavaFieldsAndFollowsTheWorkingFolder) {
    // Replaces the catalogue from SetUp with one server and a Java of the launcher's own. The
    // expected library path is put together from three parts: the working folder, java64_folder
    // and jvm64_library_path.
    Server.WriteCatalogue(
        {{"servers", {{{"name", "Классика"}, {"client_folder", "clients/classic"}}}},
         {"java_info", {{"java64_folder", "java/jre"}, {"jvm64_library_path", "lib/server/libjvm.so"}, {"java_version", 17}}}});
    CreateForm();
    LogIn();
    ASSERT_EQ(Form->CurrentPage(), GAME_PAGE);
    QLineEdit* JVMPath = Find<QLineEdit>("JVMPathEdit");
    QLineEdit* JavaVersion = Find<QLineEdit>("JavaVersionEdit");
    EXPECT_EQ(JVMPath->text().toStdString(),
              (Home() / ".Quarnel_Project" / "java" / "jre" / "lib" / "server" / "libjvm.so").string());
    EXPECT_EQ(JavaVersion->text(), QStringLiteral("17"));
    // Both fields are locked, since the back end decides the values; without java_info they stay
    // editable, as an earlier test shows.
    EXPECT_FALSE(JVMPath->isEnabled());
    EXPECT_FALSE(JavaVersion->isEnabled());
    // The launcher's own Java is not the player's: the store keeps the player's choice.
    EXPECT_EQ(Stored("JVMPath64"), "");

    // A new working folder takes effect at once: the core, the store and the Java path follow it.
    Click("SettingsImage");
    const std::string Folder = (Dir.Path() / "games").string();
    // Typing the folder is enough; the checks below follow directly, with no button to confirm it
    // and no wait.
    Type("WorkingFolderEdit", QString::fromStdString(Folder));
    EXPECT_EQ(Form->LauncherAPI().LocalWorkingFolder(), Folder);
    EXPECT_EQ(Stored("WorkingFolder"), Folder);
    EXPECT_EQ(JVMPath->text().toStdString(),
              (std::filesystem::path(Folder) / "java" / "jre" / "lib" / "server" / "libjvm.so").string());
}

TEST_F(AccountScreens, LoggingOutDuringADownloadReturnsOnceItStoppedAndKeepsTheFields) {
    // A client big enough to take a while through a throttled copy of the back end's files folder.
    const auto Data = Server.WwwDir() / "data";
    // Files for both clients' folders are laid out on the server first, because the list tool
    // below works from what is there.
    std::filesystem::create_directories(Data / "clients/classic/bin");
    std::filesystem::create_directories(Data / "clients/magic");
    // At the 256 KiB per second set below, these 4 MiB take about 16 seconds, which leaves ample
    // time to log out in the middle.
    std::ofstream(Data / "clients/classic/bin/game.jar") << std::string(4 * 1024 * 1024, 'g');
    std::ofstream(Data / "clients/classic/options.txt") << "fov=70";
    std::string Output;
    // Has to run after the files are written, or the lists would not name them and there would be
    // nothing to download.
    ASSERT_EQ(Server.RunTool({"make-lists"}, {}, Output), 0) << Output;
    // The handler keeps a reference to Data. Data is declared before the server and so outlives
    // it.
    TLoopbackHTTPServer Files([&Data](const TLoopbackRequest& Request) {
        const std::string Prefix = "/data/";
        // substr throws if its start lies past the end, so the start is limited to the path's
        // length. For "/x" it is 2 and the rest is empty; the prefix check below then answers 404.
        const auto Path = Data / Request.Path.substr(std::min(Request.Path.size(), Prefix.size()));
        if (Request.Path.rfind(Prefix, 0) != 0 || !std::filesystem::is_regular_file(Path))
            return TLoopbackReply::Text(404, "not found");
        std::ifstream File(Path, std::ios::binary);
        TLoopbackReply Reply = TLoopbackReply::Text(200, std::string(std::istreambuf_iterator<char>(File), {}));
        Reply.BytesPerSecond = 256 * 1024;
        return Reply;
    });
    // Only the data address moves to the slow server; logging in still goes to the reference back
    // end. It is set before the window is created.
    Settings.DataBaseAddress = Files.Address("/data");
    CreateForm();
    LogIn(true);
    ASSERT_EQ(Form->CurrentPage(), GAME_PAGE);

    // The download runs through the window's own core, as the play flow will start it.
    TLauncherAPI& API = Form->LauncherAPI();
    // The callbacks below write to these by reference, so they must stay alive until the last
    // delivery has come.
    bool Listed = false, Validated = false, Final = false;
    int Deliveries = 0;
    API.GetValidFilesList(0, [&](std::int32_t, const QUERY_STATUS& Status) {
        EXPECT_EQ(Status.StatusCode, QUERY_STATUS_SUCCESS) << Status.StatusString;
        Listed = true;
    });
    // The steps build on each other: the file list has to arrive before validation, and validation
    // has to end before the update can start.
    ASSERT_TRUE(WaitFor([&] { return Listed; }));
    ASSERT_TRUE(API.ValidateClient(0, true, [&](std::int32_t, VALIDATION_STATUS, VALIDATION_STATUS) { Validated = true; }));
    ASSERT_TRUE(WaitFor([&] { return Validated; }));
    ASSERT_TRUE(API.UpdateClient(0, true, [&](std::int32_t, const TMultiLoaderDownloadInfo& Info) {
        ++Deliveries;
        // A delivery without a sender marks the end of the download. Once seen, it stays recorded,
        // whatever is delivered later.
        Final = Final || Info.HTTPSender == nullptr;
    }));
    // Waits until the transfer is really under way, so that logging out has something to stop.
    ASSERT_TRUE(WaitFor([&] { return Deliveries > 0; }));
    ASSERT_FALSE(Final) << "the download ended before the test could log out";

    Click("DeauthLabel");
    // There is no waiting between the click and this check, so the last delivery must have come
    // while the click was being handled.
    EXPECT_TRUE(Final) << "logging out returned before the download had stopped";
    EXPECT_EQ(Form->CurrentPage(), AUTH_PAGE);
    EXPECT_FALSE(Find<QWidget>("DeauthLabel")->isVisible());
    EXPECT_EQ(Form->ServerPanelCount(), 0);
    // The panels must be gone from the window itself and not just from its list; hidden or
    // orphaned children would be found here.
    EXPECT_TRUE(Form->findChildren<TServerPanel*>().isEmpty());
    EXPECT_FALSE(API.IsAuthorized());
    EXPECT_EQ(Find<QLineEdit>("LoginEdit")->text(), Login);
    EXPECT_EQ(Find<QLineEdit>("PasswordEdit")->text(), Password);
    // The login was made with automatic login switched on. Logging out turns it off in the window
    // and in the store and removes the stored password, so the next start will not log in by
    // itself.
    EXPECT_FALSE(Find<QCheckBox>("AutoLoginCheckbox")->isChecked());
    EXPECT_EQ(Stored("AutoLogin"), "false");
    EXPECT_EQ(Stored("Password"), "");
    EXPECT_TRUE(Boxes.Shown.empty());
    // The big file never arrived whole.
    EXPECT_FALSE(std::filesystem::exists(Home() / ".Quarnel_Project/clients/classic/bin/game.jar"));

    // The page is ready for the next login.
    Click("AuthButton");
    ASSERT_TRUE(WaitForLoginOutcome());
    EXPECT_EQ(Form->CurrentPage(), GAME_PAGE);
}

} // namespace
