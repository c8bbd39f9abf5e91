// A Windows player who comes from an older launcher, end to end: the PHP back end with the demo content, the
// registry as the older launcher left it (login, a password sealed in the version 6 form of Windows, automatic
// login, the server played last, a working folder with a Cyrillic name). The window logs in by itself, the
// list shows the servers' online counts, the figure wears the player's skin, and Enter downloads the last
// server's client and the Java runtime into the working folder, which then validates with quarnel-cli. There
// is no Windows Java runtime among the demo content (its runtime is the Linux one), so the launch ends with
// the message about a library that is not a DLL.
#include "WindowFixture.h"

#include "../core/SealedPasswordSample.h"
#include "core/PasswordStorage.h"
#include "core/PlayerSettings.h"
#include "support/ChildProcess.h"
#include "support/CliOutput.h"
#include "support/TestImages.h"
#include "ui/ServerPanel.h"
#include "ui/SkinPreview.h"
#include "util/FileAPI.h"
#include "util/RegistryUtils.h"
#include "util/StringsAPI.h"

#include <fstream>

#include <windows.h>

namespace {

const char* const Login = "Steve";

class WindowsPlayer : public WindowTest {};

TEST_F(WindowsPlayer, AnOlderLaunchersSettingsLogInByThemselvesAndEnterPlaysTheLastServer) {
    // The password of this code page as the older launcher sealed it, or one sealed here the same way.
    std::string Password = "correct horse", Sealed;
    for (const TCodePageSample& Sample : CodePageSamples)
        if (Sample.CodePage == GetACP()) {
            Password = Sample.Password;
            Sealed = Sample.Stored;
        }
    if (Sealed.empty())
        Sealed = SealPassword(Password, StorageKey);

    TStatusResponder Classic("3", "20");
    ASSERT_TRUE(Classic.Running());
    TStatusResponder Magic("17", "50", Classic.Port() + 1);
    std::string Output;
    ASSERT_EQ(Server.RunTool({"demo-setup", TestPaths::BinaryDir().string()},
                             {{"QUARNEL_PASSWORD", "demo"}, {"QUARNEL_DEMO_GAME_PORT", std::to_string(Classic.Port())}}, Output),
              0)
        << Output;
    std::string UUID;
    ASSERT_TRUE(Server.AddUser(Login, Password, &UUID));
    const auto Skin = Server.WwwDir() / "skins" / (UUID + ".png");
    std::filesystem::create_directories(Skin.parent_path());
    std::ofstream(Skin, std::ios::binary) << SolidPNG(64, 32, 0x3060A0FF);

    const std::filesystem::path Working = Home() / std::filesystem::path(u8"Игры Кварнел");
    const std::string& Key = Settings.RegistryKeyName;
    ASSERT_TRUE(WriteRegString(Key, "Login", Login, KEY_WRITE));
    ASSERT_TRUE(WriteRegString(Key, "Password", Sealed, KEY_WRITE));
    ASSERT_TRUE(WriteRegInteger(Key, "PasswordEncryptionVersion", SealedPasswordVersion, KEY_WRITE));
    ASSERT_TRUE(WriteRegString(Key, "AutoLogin", "true", KEY_WRITE));
    ASSERT_TRUE(WriteRegString(Key, "LastServer", "Магия", KEY_WRITE));
    ASSERT_TRUE(WriteRegString(Key, "WorkingFolder", UTF8FromPath(Working), KEY_WRITE));
    Settings.StorageEncryptionKey = StorageKey;
    Settings.MonitoringInterval = 1000;

    CreateForm();
    EXPECT_EQ(Form->windowTitle(), QStringLiteral("Quarnel Project"));
    ASSERT_TRUE(WaitFor([&] { return Form->CurrentPage() == GAME_PAGE; })) << Boxes.Shown.size();
    ASSERT_EQ(Form->SelectedClientNumber(), 1);
    EXPECT_TRUE(WaitFor([&] {
        return Form->ServerPanel(0)->MonitoringText() == QStringLiteral("(3/20)") &&
               Form->ServerPanel(1)->MonitoringText() == QStringLiteral("(17/50)");
    })) << Form->ServerPanel(0)->MonitoringText().toStdString()
        << " " << Form->ServerPanel(1)->MonitoringText().toStdString();
    const QImage& Face = Form->SkinPreview().FaceTexture(SKIN_PART_HEAD, SKIN_FACE_FRONT);
    ASSERT_FALSE(Face.isNull());
    EXPECT_EQ(Face.pixel(Face.width() / 2, Face.height() / 2), 0xFF3060A0u);
    // The password moved from its sealed form to the Credential Manager.
    std::string Stored;
    ReadRegValue(Key, "Password", Stored, KEY_READ);
    EXPECT_EQ(Stored, "");

    QTest::keyClick(Form.get(), Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return !Boxes.Shown.empty(); }, 300));
    ASSERT_EQ(Boxes.Shown.size(), 1u);
    EXPECT_TRUE(Boxes.Shown[0].Text.startsWith(QStringLiteral("Указанный в настройках файл - не DLL!")))
        << Boxes.Shown[0].Text.toStdString();
    EXPECT_TRUE(std::filesystem::exists(Working / "clients"));
    Form.reset();

    // The working folder holds the client and the runtime as the lists want them.
    TTempDir Run;
    const std::string Config =
        Run.Write("launcher.conf", "ApiBaseAddress = " + Server.ApiBase() + "\nDataBaseAddress = " + Server.DataBase() +
                                       "\nServerEncryptionKey = env:QUARNEL_TEST_SERVER_KEY\nRegistryKeyName = " + Key + "\n")
            .string();
    const std::string Out = (Run.Path() / "out").string(), Err = (Run.Path() / "err").string();
    const TSpawnedOutcome Validated =
        TextModeRead(WaitChild(SpawnChild({TestPaths::CliPath().string(), "--config", Config, "--working-folder",
                                           UTF8FromPath(Working), "--json", "validate", "--login", Login, "--server", "Магия"},
                                          {{"QUARNEL_TEST_SERVER_KEY", Server.Key()}, {"QUARNEL_PASSWORD", Password}}, Out, Err),
                               Out, Err));
    EXPECT_EQ(Validated.Exit, 0) << Validated.Out << Validated.Err;
    EXPECT_NE(Validated.Out.find(R"("client":"VALIDATION_STATUS_SUCCESS")"), std::string::npos) << Validated.Out;
    EXPECT_NE(Validated.Out.find(R"("java":"VALIDATION_STATUS_SUCCESS")"), std::string::npos) << Validated.Out;
}

} // namespace
