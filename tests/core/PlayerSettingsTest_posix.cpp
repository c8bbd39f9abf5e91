// The player's settings store as a settings file: the fallback where no secret store answers, and a real
// Secret Service (gnome-keyring on a private session bus) for the secret store. (Windows keeps the
// settings in the registry: tests/util.)
#include "core/PasswordStorage.h"
#include "core/PlayerSettings.h"
#include "util/RegistryUtils.h"

#include "CoreTestHelpers.h"
#include "support/ChildProcess.h"
#include "support/TestPaths.h"

#include "SealedPasswordSample.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The settings file's escapes: a CR LF inside a value is written as the four characters \r\n.
std::string Escaped(const std::string& Value) {
    std::string Out;
    for (char C : Value)
        Out += C == '\r' ? std::string("\\r") : C == '\n' ? std::string("\\n") : std::string(1, C);
    return Out;
}

// The golden form's text is Latin-1, as Linux writes it; Windows reads sealed forms in its ANSI code page.
TEST(SealedPassword, TheFormSealedElsewhereStillOpens) {
    EXPECT_EQ(UnsealPassword(GoldenStored, StorageKey), GoldenPassword);
    EXPECT_EQ(UnsealPassword(GoldenStored, "AnotherStorageKey-01"), "");
}

// ---- The settings store --------------------------------------------------------------------------------

// Sets (or with nullopt removes) one environment variable for the guard's life.
class TScopedVariable {
public:
    TScopedVariable(std::string Name, const std::optional<std::string>& Value) : FName(std::move(Name)) {
        if (const char* Old = std::getenv(FName.c_str()))
            FOld = Old;
        if (Value)
            setenv(FName.c_str(), Value->c_str(), 1);
        else
            unsetenv(FName.c_str());
    }
    ~TScopedVariable() {
        if (FOld)
            setenv(FName.c_str(), FOld->c_str(), 1);
        else
            unsetenv(FName.c_str());
    }
    TScopedVariable(const TScopedVariable&) = delete;
    TScopedVariable& operator=(const TScopedVariable&) = delete;

private:
    std::string FName;
    std::optional<std::string> FOld;
};

TLauncherSettings TestConfiguration() {
    TLauncherSettings Configuration = BuiltInLauncherSettings();
    Configuration.RegistryKeyName = "Quarnel_Settings_Test";
    Configuration.LocalFolderName = ".Quarnel_Settings_Test";
    Configuration.StorageEncryptionKey = StorageKey;
    return Configuration;
}

// What the window's fields hold at start.
TPlayerSettings WindowAtStart() {
    TPlayerSettings Fields;
    Fields.RAM = "1024";
    return Fields;
}

TPlayerSettings PlayerChoices(const std::string& Password) {
    TPlayerSettings Settings;
    Settings.Login = "Алиса \"Стрелок\"";
    Settings.Password = Password;
    Settings.JavaVersion = "21";
    Settings.JVMPath = "/opt/Java Runtime/lib/server/libjvm.so";
    Settings.RAM = "3072";
    Settings.AutoLogin = true;
    Settings.WorkingFolder = "/games/Рабочая папка";
    Settings.LastServer = "Классика";
    return Settings;
}

void ExpectSameSettings(const TPlayerSettings& Read, const TPlayerSettings& Saved) {
    EXPECT_EQ(Read.Login, Saved.Login);
    EXPECT_EQ(Read.Password, Saved.Password);
    EXPECT_EQ(Read.JavaVersion, Saved.JavaVersion);
    EXPECT_EQ(Read.JVMPath, Saved.JVMPath);
    EXPECT_EQ(Read.RAM, Saved.RAM);
    EXPECT_EQ(Read.AutoLogin, Saved.AutoLogin);
    EXPECT_EQ(Read.WorkingFolder, Saved.WorkingFolder);
    EXPECT_EQ(Read.LastServer, Saved.LastServer);
}

// A home, a settings store and an installed Java runtime of the test's own (a folder with a release file).
class PlayerSettingsStore : public ::testing::Test {
protected:
    PlayerSettingsStore() { Dir.Write("java/release", "IMPLEMENTOR=\"test\"\nJAVA_VERSION=\"17.0.2\"\n"); }

    std::string Value(const std::string& Name) const {
        std::string Text;
        ReadRegValue(Configuration.RegistryKeyName, Name, Text, KEY_READ);
        return Text;
    }
    bool Has(const std::string& Name) const { return SettingsText().find("\n" + Name + "=") != std::string::npos; }
    std::string SettingsText() const { return "\n" + ReadFileText(SettingsStorePath(Configuration.RegistryKeyName)); }
    void WriteSettings(const std::string& Text) const {
        Dir.Write("config/" + Configuration.RegistryKeyName + "/settings.ini", Text);
    }

    TTempDir Dir;
    TScopedVariable Home{"HOME", (Dir.Path() / "home").string()};
    TScopedVariable Config{"XDG_CONFIG_HOME", (Dir.Path() / "config").string()};
    TScopedVariable Java{"JAVA_HOME", (Dir.Path() / "java").string()};
    TLauncherSettings Configuration = TestConfiguration();
    TPlayerSettingsStore Store{Configuration};
};

// Where no secret store answers: no session bus at all, an address that leads nowhere, or a bus that takes
// the connection and never says a word (the calls are given up after a short wait).
enum NO_SECRET_STORE { NO_SECRET_STORE_NO_BUS, NO_SECRET_STORE_NO_SOCKET, NO_SECRET_STORE_SILENT_BUS };
struct TNoSecretStore {
    const char* Name;
    NO_SECRET_STORE Kind;
};
std::ostream& operator<<(std::ostream& Out, const TNoSecretStore& Case) {
    return Out << Case.Name;
}

class PlayerSettingsWithoutSecretStore : public PlayerSettingsStore, public ::testing::WithParamInterface<TNoSecretStore> {
protected:
    PlayerSettingsWithoutSecretStore() {
        SetSecretStoreTimeoutMs(300);
        if (GetParam().Kind != NO_SECRET_STORE_SILENT_BUS)
            return;
        FSilentBus = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un Address{};
        Address.sun_family = AF_UNIX;
        const std::string Path = Dir.Str() + "/bus";
        EXPECT_LT(Path.size(), sizeof(Address.sun_path));
        Path.copy(Address.sun_path, sizeof(Address.sun_path) - 1);
        EXPECT_EQ(bind(FSilentBus, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)), 0);
        EXPECT_EQ(listen(FSilentBus, 16), 0); // connections wait in the backlog, never accepted
    }
    ~PlayerSettingsWithoutSecretStore() override {
        SetSecretStoreTimeoutMs(DefaultSecretStoreTimeoutMs);
        if (FSilentBus != -1)
            close(FSilentBus);
    }

    std::optional<std::string> BusAddress() const {
        if (GetParam().Kind == NO_SECRET_STORE_NO_BUS)
            return std::nullopt;
        return "unix:path=" + Dir.Str() + (GetParam().Kind == NO_SECRET_STORE_SILENT_BUS ? "/bus" : "/no-bus");
    }

    int FSilentBus = -1;
    TScopedVariable Runtime{"XDG_RUNTIME_DIR", Dir.Str() + "/run"}; // holds no "bus" socket
    TScopedVariable Bus{"DBUS_SESSION_BUS_ADDRESS", BusAddress()};
};

TEST_P(PlayerSettingsWithoutSecretStore, FirstStartGivesTheDefaults) {
    const TPlayerSettings Read = Store.Load(WindowAtStart());
    TPlayerSettings Expected = WindowAtStart();
    Expected.JavaVersion = "17";
    Expected.JVMPath = Dir.Str() + "/java/lib/server/libjvm.so";
    Expected.WorkingFolder = Dir.Str() + "/home/.Quarnel_Settings_Test";
    ExpectSameSettings(Read, Expected);
    EXPECT_FALSE(std::filesystem::exists(SettingsStorePath(Configuration.RegistryKeyName))); // reading creates nothing

    // The fields' texts are the defaults of "Login" and "RAM64", and only of those.
    TPlayerSettings Typed = PlayerChoices("typed");
    Typed.AutoLogin = true;
    const TPlayerSettings FromFields = Store.Load(Typed);
    EXPECT_EQ(FromFields.Login, Typed.Login);
    EXPECT_EQ(FromFields.RAM, Typed.RAM);
    Expected.Login = Typed.Login;
    Expected.RAM = Typed.RAM;
    ExpectSameSettings(FromFields, Expected);
}

TEST_P(PlayerSettingsWithoutSecretStore, ThePasswordIsSealedInTheSettingsFileAndReadsBack) {
    for (const std::string& Password : {std::string(GoldenPassword), std::string("\"кавычки\" и 'апострофы'")}) {
        const TPlayerSettings Saved = PlayerChoices(Password);
        Store.Save(Saved, true, true);
        EXPECT_EQ(Store.LastPasswordStorage(), PASSWORD_STORAGE_SEALED);
        EXPECT_EQ(Value("PasswordEncryptionVersion"), "6");
        EXPECT_EQ(UnsealPassword(Value("Password"), StorageKey), Password);
        EXPECT_EQ(SettingsText().find(Password), std::string::npos);
        ExpectSameSettings(Store.Load(WindowAtStart()), Saved);
    }
    // One line a value, in the order they are written.
    std::vector<std::string> Names;
    std::istringstream Lines(SettingsText().substr(1));
    for (std::string Line; std::getline(Lines, Line);)
        Names.push_back(Line.substr(0, Line.find('=')));
    EXPECT_EQ(Names, (std::vector<std::string>{"Login", "Password", "PasswordEncryptionVersion", "JavaVersion64", "JVMPath64",
                                               "RAM64", "AutoLogin", "WorkingFolder", "LastServer"}));
}

TEST_P(PlayerSettingsWithoutSecretStore, WithoutAutomaticLoginNoPasswordIsKept) {
    TPlayerSettings Saved = PlayerChoices(GoldenPassword);
    Store.Save(Saved, true, false);
    EXPECT_FALSE(Has("JavaVersion64"));
    EXPECT_FALSE(Has("JVMPath64"));
    Store.Save(Saved, false, false);
    EXPECT_EQ(Store.LastPasswordStorage(), PASSWORD_STORAGE_NONE);
    EXPECT_TRUE(Has("Password"));
    EXPECT_EQ(Value("Password"), "");
    EXPECT_EQ(Value("AutoLogin"), "false");
    const TPlayerSettings Read = Store.Load(WindowAtStart());
    EXPECT_EQ(Read.Password, "");
    EXPECT_FALSE(Read.AutoLogin);
    EXPECT_EQ(Read.JavaVersion, "17"); // never saved: still the installed runtime's
    EXPECT_EQ(Read.LastServer, Saved.LastServer);

    // A version that points at the secret store no longer does once the password is forgotten.
    WriteSettings("PasswordEncryptionVersion=7\n");
    Store.Save(Saved, false, false);
    EXPECT_EQ(Value("PasswordEncryptionVersion"), "1");
}

INSTANTIATE_TEST_SUITE_P(Fallback, PlayerSettingsWithoutSecretStore,
                         ::testing::Values(TNoSecretStore{"NoSessionBus", NO_SECRET_STORE_NO_BUS},
                                           TNoSecretStore{"BusAddressLeadsNowhere", NO_SECRET_STORE_NO_SOCKET},
                                           TNoSecretStore{"BusNeverAnswers", NO_SECRET_STORE_SILENT_BUS}));

// The version says where the password is; a "Password" under any other version is not read.
struct TVersionCase {
    const char* Version; // nullptr: no such line
    bool Read;
};
std::ostream& operator<<(std::ostream& Out, const TVersionCase& Case) {
    return Out << (Case.Version == nullptr ? "missing" : *Case.Version == '\0' ? "empty" : Case.Version);
}
class PlayerSettingsPasswordVersion : public PlayerSettingsStore, public ::testing::WithParamInterface<TVersionCase> {
protected:
    TScopedVariable Bus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
    TScopedVariable Runtime{"XDG_RUNTIME_DIR", Dir.Str()};
};
TEST_P(PlayerSettingsPasswordVersion, OnlyTheSealedVersionOpensThePasswordValue) {
    std::string Text = "Login=Алиса\nPassword=" + Escaped(GoldenStored) + "\n";
    if (GetParam().Version)
        Text += std::string("PasswordEncryptionVersion=") + GetParam().Version + "\n";
    WriteSettings(Text);
    EXPECT_EQ(Store.Load(WindowAtStart()).Password, GetParam().Read ? GoldenPassword : "");
    EXPECT_EQ(Store.LoadWithoutPassword(WindowAtStart()).Password, "");
    EXPECT_EQ(Store.LoadWithoutPassword(WindowAtStart()).Login, "Алиса");
}
INSTANTIATE_TEST_SUITE_P(Versions, PlayerSettingsPasswordVersion,
                         ::testing::Values(TVersionCase{"6", true}, TVersionCase{nullptr, false}, TVersionCase{"", false},
                                           TVersionCase{"1", false}, TVersionCase{"5", false}, TVersionCase{"60", false},
                                           TVersionCase{"7", false}, TVersionCase{"six", false}));

// Booleans are exactly "true" or "false"; anything else is the default.
struct TAutoLoginCase {
    const char* Text;
    bool AutoLogin;
};
std::ostream& operator<<(std::ostream& Out, const TAutoLoginCase& Case) {
    return Out << (*Case.Text ? Case.Text : "empty");
}
class PlayerSettingsAutoLogin : public PlayerSettingsStore, public ::testing::WithParamInterface<TAutoLoginCase> {};
TEST_P(PlayerSettingsAutoLogin, ReadsOnlyTheExactTexts) {
    WriteSettings(std::string("AutoLogin=") + GetParam().Text + "\n");
    EXPECT_EQ(Store.Load(WindowAtStart()).AutoLogin, GetParam().AutoLogin);
}
INSTANTIATE_TEST_SUITE_P(Texts, PlayerSettingsAutoLogin,
                         ::testing::Values(TAutoLoginCase{"true", true}, TAutoLoginCase{"True", false},
                                           TAutoLoginCase{"TRUE", false}, TAutoLoginCase{"1", false},
                                           TAutoLoginCase{"false", false}, TAutoLoginCase{"", false}));

TEST_F(PlayerSettingsStore, AddonStatesAreKeptUnderTheirIds) {
    EXPECT_TRUE(Store.ReadAddon("optifine", true));
    EXPECT_FALSE(Store.ReadAddon("optifine", false));
    Store.WriteAddon("optifine", false);
    Store.WriteAddon("shaders", true);
    EXPECT_FALSE(Store.ReadAddon("optifine", true));
    EXPECT_TRUE(Store.ReadAddon("shaders", false));
    EXPECT_EQ(Value("addon_optifine"), "false");
    WriteSettings("addon_optifine=yes\n");
    EXPECT_TRUE(Store.ReadAddon("optifine", true));
}

// ---- A real Secret Service -----------------------------------------------------------------------------

// The test runs again in a child process inside a private session bus, with gnome-keyring as its Secret
// Service: the daemon's login keyring is created and unlocked with a throwaway password, and every file of
// it lives in a temporary home, so the machine's own keyring is never touched.
constexpr const char* InsideVariable = "QUARNEL_TEST_PRIVATE_SECRET_SERVICE";

bool InsidePrivateSecretService() {
    const char* Inside = std::getenv(InsideVariable);
    return Inside != nullptr && std::string(Inside) == "1";
}

void RunInPrivateSecretService() {
    const std::string Session = FindProgram("dbus-run-session");
    ASSERT_FALSE(Session.empty()) << "dbus-run-session is missing: scripts/install-deps.sh installs it";
    ASSERT_FALSE(FindProgram("gnome-keyring-daemon").empty())
        << "gnome-keyring-daemon is missing: scripts/install-deps.sh installs it";
    TTempDir Dir;
    std::filesystem::create_directories(Dir.Path() / "home");
    std::filesystem::create_directories(Dir.Path() / "run");
    std::filesystem::permissions(Dir.Path() / "run", std::filesystem::perms::owner_all);
    const auto* Test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string Filter = std::string(Test->test_suite_name()) + "." + Test->name();
    // No display: a keyring prompt could only wait for nobody. No control socket of another keyring daemon.
    // "--unlock" starts the daemon with its login keyring; "--start" puts it on the bus before the test
    // begins, so it also ends with the bus, whatever the test does.
    const std::string Script = "unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL\n"
                               "printf %s throwaway | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 90\n"
                               "gnome-keyring-daemon --start --components=secrets >/dev/null || exit 91\n"
                               "exec \"$1\" --gtest_filter=\"$2\"\n";
    const std::string Self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string Out = (Dir.Path() / "out").string(), Err = (Dir.Path() / "err").string();
    const TSpawnedOutcome Child = WaitChild(SpawnChild({Session, "--", "/bin/sh", "-c", Script, "sh", Self, Filter},
                                                       {{InsideVariable, "1"},
                                                        {"HOME", (Dir.Path() / "home").string()},
                                                        {"XDG_DATA_HOME", (Dir.Path() / "home" / "data").string()},
                                                        {"XDG_CONFIG_HOME", (Dir.Path() / "home" / "config").string()},
                                                        {"XDG_CACHE_HOME", (Dir.Path() / "home" / "cache").string()},
                                                        {"XDG_RUNTIME_DIR", (Dir.Path() / "run").string()}},
                                                       Out, Err),
                                            Out, Err);
    EXPECT_EQ(Child.Exit, 0) << Child.Out << Child.Err;
    EXPECT_NE(Child.Out.find("[  PASSED  ] 1 test."), std::string::npos) << Child.Out << Child.Err;
}

class PlayerSettingsSecretStore : public PlayerSettingsStore {};

TEST_F(PlayerSettingsSecretStore, ThePasswordLivesInTheSecretStoreAndReadsBack) {
    if (!InsidePrivateSecretService())
        return RunInPrivateSecretService();
    const std::string& Key = Configuration.RegistryKeyName;
    for (const std::string& Password : {std::string(GoldenPassword), std::string("\"кавычки\" и 'апострофы'")}) {
        const TPlayerSettings Saved = PlayerChoices(Password);
        Store.Save(Saved, true, true);
        EXPECT_EQ(Store.LastPasswordStorage(), PASSWORD_STORAGE_SECRET_STORE);
        EXPECT_TRUE(Has("Password"));
        EXPECT_EQ(Value("Password"), "");
        EXPECT_EQ(Value("PasswordEncryptionVersion"), "7");
        EXPECT_EQ(SettingsText().find(Password), std::string::npos);
        std::string Found;
        EXPECT_TRUE(LookupSecretPassword(Key, Saved.Login, Found));
        EXPECT_EQ(Found, Password);
        ExpectSameSettings(Store.Load(WindowAtStart()), Saved);
    }

    // One password per launcher: another login's replaces it, and the old login finds none.
    TPlayerSettings Other = PlayerChoices("другой пароль");
    Other.Login = "Боб";
    Store.Save(Other, true, false);
    std::string Found;
    EXPECT_FALSE(LookupSecretPassword(Key, PlayerChoices("").Login, Found));
    EXPECT_TRUE(LookupSecretPassword(Key, "Боб", Found));
    EXPECT_EQ(Store.Load(WindowAtStart()).Password, "другой пароль");
    // Another launcher's store is another name.
    EXPECT_FALSE(LookupSecretPassword(Key + "_other", "Боб", Found));

    // Saving without automatic login removes it from the secret store too.
    Store.Save(Other, false, false);
    EXPECT_EQ(Value("Password"), "");
    EXPECT_EQ(Value("AutoLogin"), "false");
    EXPECT_FALSE(LookupSecretPassword(Key, "Боб", Found));
    EXPECT_EQ(Store.Load(WindowAtStart()).Password, "");
}

TEST_F(PlayerSettingsSecretStore, ASealedPasswordStillReadsAndMovesToTheSecretStoreAtTheNextSave) {
    if (!InsidePrivateSecretService())
        return RunInPrivateSecretService();
    WriteSettings("Login=Алиса\nPassword=" + Escaped(GoldenStored) + "\nPasswordEncryptionVersion=6\nAutoLogin=true\n");
    TPlayerSettings Read = Store.Load(WindowAtStart());
    EXPECT_EQ(Read.Password, GoldenPassword);
    Store.Save(Read, true, false);
    EXPECT_EQ(Store.LastPasswordStorage(), PASSWORD_STORAGE_SECRET_STORE);
    EXPECT_EQ(Value("Password"), "");
    EXPECT_EQ(Store.Load(WindowAtStart()).Password, GoldenPassword);
}

} // namespace
