/*
 * Checks how launcher settings are put together and how they reach the rest of the program. One
 * group of tests works on local settings objects: configuration text or files are applied over the
 * built-in table, and the resulting values and error text are compared. The other group installs a
 * table for the whole process with SetLauncherSettings, then reads it back through the envelope
 * keys, the HTTP sender's defaults and newly made client and Java objects. That table is shared
 * state, so those tests use a fixture that puts the built-in one back.
 */
#include "core/LauncherSettings.h"
#include "support/Environment.h"
#include "support/TestPaths.h"

#include "core/JavaInformation.h"
#include "core/MinecraftLauncher.h"
#include "transport/Encryption.h"

#include <gtest/gtest.h>

#include <cstdlib>

// Later tests lean on these numbers: an interval of 10000 is how they recognise a setting that
// nothing has overridden, and build 8 is what a failed load must leave.
TEST(LauncherSettings, BuiltInValuesAreTheBuildsOwn) {
    const auto Settings = BuiltInLauncherSettings();
    EXPECT_EQ(Settings.LocalFolderName, ".Quarnel_Project");
    EXPECT_EQ(Settings.RegistryKeyName, "Quarnel_Project");
    EXPECT_EQ(Settings.MonitoringInterval, 10000);
    EXPECT_EQ(Settings.LauncherBuildVersion, 8);
    for (const auto* Key : {&Settings.CopyProgramPassword, &Settings.ServerEncryptionKey, &Settings.StorageEncryptionKey})
        EXPECT_EQ(Key->size(), 20u);
}

TEST(LauncherSettings, FileOverridesOnlyWhatItNames) {
    // The variable has to exist before the text is applied, because an env: value is resolved
    // during that call; the setting then holds the variable's contents, not the text after the
    // equals sign.
    SetTestVariable("QUARNEL_TEST_SERVER_KEY", "abcdefghijklmnopqrst");
    auto Settings = BuiltInLauncherSettings();
    std::string Error;
    ASSERT_TRUE(ApplyLauncherSettingsText("# deployment\n\n ApiBaseAddress = https://games.example/api/launcher/v1 \r\n"
                                          "ServerEncryptionKey = env:QUARNEL_TEST_SERVER_KEY\nMonitoringInterval=5000\n"
                                          "MaxParallelDownloads = 4\nCAFile = ca.pem = x\n",
                                          Settings, Error))
        << Error;
    // The source line starts with a space, has spaces around the equals sign and ends in a space
    // and a carriage return; none of that may end up in the value.
    EXPECT_EQ(Settings.ApiBaseAddress, "https://games.example/api/launcher/v1");
    EXPECT_EQ(Settings.ServerEncryptionKey, "abcdefghijklmnopqrst");
    EXPECT_EQ(Settings.MonitoringInterval, 5000);
    EXPECT_EQ(Settings.MaxParallelDownloads, 4);
    EXPECT_EQ(Settings.CAFile, "ca.pem = x"); // only the first "=" separates
    EXPECT_EQ(Settings.DataBaseAddress, BuiltInLauncherSettings().DataBaseAddress);
}

TEST(LauncherSettings, StartUpReadsTheGivenFileElseTheOneBesideTheProgram) {
    TTempDir Dir;
    // parent_path() makes this the folder, not the file: the loader looks for launcher.conf in it
    // by itself, while a given configuration is passed as a full file path.
    const std::string Beside = Dir.Write("bin/launcher.conf", "MonitoringInterval = 2000\n").parent_path().string();
    const std::string Given = Dir.Write("given.conf", "LauncherBuildVersion = 9\n").string();
    TLauncherSettings Settings;
    std::string Error;
    ASSERT_TRUE(LoadLauncherSettings({}, Beside, Settings, Error)) << Error;
    EXPECT_EQ(Settings.MonitoringInterval, 2000);
    ASSERT_TRUE(LoadLauncherSettings(Given, Beside, Settings, Error)) << Error;
    EXPECT_EQ(Settings.LauncherBuildVersion, 9);
    // Settings held 2000 after the load before, so 10000 shows that a load starts again from the
    // built-in table instead of adding to what the object held.
    EXPECT_EQ(Settings.MonitoringInterval, 10000) << "the file beside the program is not read when one is given";
    // A folder without launcher.conf is a normal start with built-in values. A file named
    // explicitly is different: if it is missing, the load fails and the error names it.
    ASSERT_TRUE(LoadLauncherSettings({}, (Dir.Path() / "elsewhere").string(), Settings, Error)) << Error;
    EXPECT_EQ(Settings.MonitoringInterval, 10000);
    EXPECT_FALSE(LoadLauncherSettings((Dir.Path() / "missing.conf").string(), Beside, Settings, Error));
    EXPECT_NE(Error.find("missing.conf"), std::string::npos) << Error;
}

// A release carries its configuration compiled in: a file a player puts beside the program changes nothing,
// --config still does (an administrator trying a build against another back end).
TEST(LauncherSettings, ACompiledInConfigurationIgnoresTheFileBesideTheProgram) {
    TTempDir Dir;
    const std::string Beside =
        Dir.Write("bin/launcher.conf", "ApiBaseAddress = http://attacker.example\nMonitoringInterval = 2000\n")
            .parent_path()
            .string();
    const std::string Given = Dir.Write("given.conf", "MonitoringInterval = 3000\n").string();
    // The interval tells which source was read: this text sets none (so 10000 stays), the file
    // beside the program says 2000 and the given file 3000.
    const std::string Release = "ApiBaseAddress = https://games.example/api/launcher/v1\nLauncherBuildVersion = 9\n"
                                "ProjectName = Игровой проект\nProgramName = games-launcher\n";
    TLauncherSettings Settings;
    std::string Error;
    ASSERT_TRUE(LoadLauncherSettings(Release, {}, Beside, Settings, Error)) << Error;
    EXPECT_EQ(Settings.ApiBaseAddress, "https://games.example/api/launcher/v1");
    EXPECT_EQ(Settings.LauncherBuildVersion, 9);
    EXPECT_EQ(Settings.MonitoringInterval, 10000);
    EXPECT_EQ(Settings.ProjectName, "Игровой проект");
    EXPECT_EQ(Settings.ProgramName, "games-launcher");
    ASSERT_TRUE(LoadLauncherSettings(Release, Given, Beside, Settings, Error)) << Error;
    EXPECT_EQ(Settings.MonitoringInterval, 3000);
    EXPECT_EQ(Settings.LauncherBuildVersion, 9) << "--config applies on top of the compiled-in table";

    EXPECT_FALSE(LoadLauncherSettings("LauncherBuildVersion = nine\n", {}, Beside, Settings, Error));
    EXPECT_NE(Error.find("built-in configuration: line 1"), std::string::npos) << Error;
    // The object held 9 after the previous load; the built-in 8 shows that a failed load does not
    // leave the old values behind.
    EXPECT_EQ(Settings.LauncherBuildVersion, 8);
}

struct BadConfigCase {
    const char* Text;
    const char* ErrorPart;
};
class LauncherSettingsRejects : public ::testing::TestWithParam<BadConfigCase> {};
TEST_P(LauncherSettingsRejects, NamesTheLineAndChangesNothing) {
    // Cleared first so that the env: case fails even where the surrounding environment happens to
    // define the variable.
    UnsetTestVariable("QUARNEL_TEST_UNSET_VARIABLE");
    auto Settings = BuiltInLauncherSettings();
    std::string Error;
    EXPECT_FALSE(ApplyLauncherSettingsText(GetParam().Text, Settings, Error));
    EXPECT_NE(Error.find(GetParam().ErrorPart), std::string::npos) << Error;
    EXPECT_EQ(Settings.MonitoringInterval, 10000);
    EXPECT_EQ(Settings.ApiBaseAddress, BuiltInLauncherSettings().ApiBaseAddress);
}
INSTANTIATE_TEST_SUITE_P(Malformed, LauncherSettingsRejects,
                         ::testing::Values(BadConfigCase{"MonitoringInterval = 5000\nApiBaseAddres = x\n", "line 2"},
                                           BadConfigCase{"ApiBaseAddress = x\njust words\n", "line 2"},
                                           BadConfigCase{"MonitoringInterval = 10s\n", "line 1"},
                                           BadConfigCase{"\n\nServerEncryptionKey = env:QUARNEL_TEST_UNSET_VARIABLE\n",
                                                         "line 3"}));

// The process-wide settings; every test here restores the built-in ones.
class LauncherSettingsInUse : public ::testing::Test {
protected:
    // GoogleTest runs this even when an ASSERT ends the test early, so a changed table does not
    // leak into later tests of the same process.
    void TearDown() override { SetLauncherSettings(BuiltInLauncherSettings()); }
};

TEST_F(LauncherSettingsInUse, EnvelopeKeysAreCopiesOfTheConfiguredKeys) {
    TLauncherSettings Settings = BuiltInLauncherSettings();
    Settings.ServerEncryptionKey = "ServerKeyForTheTest1";
    Settings.StorageEncryptionKey = "StoreKeyForTheTest02";
    SetLauncherSettings(Settings);
    TBytes Server = ServerEncryptionKey();
    EXPECT_EQ(Server, BytesOf("ServerKeyForTheTest1"));
    EXPECT_EQ(StorageEncryptionKey(), BytesOf("StoreKeyForTheTest02"));
    Server[0] = 'X';
    EXPECT_EQ(ServerEncryptionKey(), BytesOf("ServerKeyForTheTest1"));
    // A password stored under one key cannot be read with the other.
    TBytes Stored = BytesOf("password");
    EncryptData(Stored, StorageEncryptionKey(), EnvelopeMinimumSize);
    // Decryption works in the buffer it is given, so the attempt with the wrong key gets its own
    // copy and Stored stays intact for the right one.
    TBytes WithServerKey = Stored;
    EXPECT_FALSE(TryDecryptData(WithServerKey, ServerEncryptionKey()));
    EXPECT_TRUE(TryDecryptData(Stored, StorageEncryptionKey()));
    EXPECT_EQ(Stored, BytesOf("password"));
}

TEST_F(LauncherSettingsInUse, ReachTheLowerLayersAsValues) {
    TLauncherSettings Settings = BuiltInLauncherSettings();
    Settings.LauncherBuildVersion = 12;
    Settings.CAFile = "extra-ca.pem";
    Settings.RegistryKeyName = "Quarnel_Settings_Test";
    Settings.CopyProgramPassword = "CopyPasswordOfTheRun";
    Settings.MaxParallelDownloads = 3;
    SetLauncherSettings(Settings);

    const THTTPSenderDefaults Sender = THTTPSender::Defaults();
#ifdef _WIN32
    EXPECT_EQ(Sender.UserAgent, "QuarnelLauncher/12 (" QUARNEL_VERSION_TEXT "; windows)");
#else
    EXPECT_EQ(Sender.UserAgent, "QuarnelLauncher/12 (" QUARNEL_VERSION_TEXT "; linux)");
#endif
    EXPECT_EQ(Sender.CAFile, "extra-ca.pem");
    // Every validator of the catalogue reads the player's add-on choices from this store, and every
    // downloader runs with the deployment's password and window.
    TMinecraftLauncher Client;
    // Both objects are made after SetLauncherSettings, so this covers what new objects take up,
    // not whether existing ones follow a later change.
    TJavaInfo Java;
    EXPECT_EQ(Client.FilesValidator().SettingsStoreKey(), "Quarnel_Settings_Test");
    EXPECT_EQ(Java.FilesValidator().SettingsStoreKey(), "Quarnel_Settings_Test");
    EXPECT_EQ(Client.MultiLoader().Options().CopyProgramPassword, "CopyPasswordOfTheRun");
    EXPECT_EQ(Client.MultiLoader().Options().MaxParallelDownloads, 3);
}
