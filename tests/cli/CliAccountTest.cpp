// quarnel-cli register, login and skin end to end: the built program against the PHP back end on
// loopback, with the settings store and the home folder inside a temporary folder.
#include "core/Bitmap.h"
#include "support/BackEndServer.h"
#include "support/ChildProcess.h"
#include "support/CliOutput.h"
#include "support/LocalPaths.h"
#include "support/CliSettingsStore.h"
#include "support/TestPaths.h"
#include "transport/Encryption.h"
#include "util/FileAPI.h"
#include "util/RegistryUtils.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace {

// Both sides need the same value: the back end gets it in its constructor, the program through
// QUARNEL_TEST_SERVER_KEY.
const char* const Key = "CliEndToEndKey123456";

using TCliRun = TSpawnedOutcome;

// A back end, a deployment file pointing at it, and a home of our own for every run.
class CliAccount : public ::testing::Test {
protected:
    // The addresses come from the running server, so it is checked first; a failed ASSERT here
    // also keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(Server.Running()) << Server.StartupLog();
        // The file only names the environment variable that holds the key, and Run has to set that
        // variable for each child.
        Config = Dir.Write("launcher.conf", "# the test deployment\nApiBaseAddress = " + Server.ApiBase() +
                                                "\nDataBaseAddress = " + Server.DataBase() +
                                                "\nServerEncryptionKey = env:QUARNEL_TEST_SERVER_KEY\n" + Store.ConfigLine())
                     .string();
        std::filesystem::create_directories(Dir.Path() / "home");
    }

    // Runs the program once and returns its outcome. The password travels in the environment, not
    // among the arguments. Every run writes to the same two output files, so runs of one test must
    // follow one another and cannot overlap.
    TCliRun Run(const std::vector<std::string>& Arguments, const std::string& Password = "correct horse",
                std::map<std::string, std::string> Extra = {}) {
        // Both HOME and XDG_CONFIG_HOME point into the temporary folder, so a run does not pick up
        // the settings of whoever runs the tests there.
        std::map<std::string, std::string> Environment = {{"QUARNEL_TEST_SERVER_KEY", Key},
                                                          {"HOME", (Dir.Path() / "home").string()},
                                                          {"XDG_CONFIG_HOME", (Dir.Path() / "config").string()},
                                                          {"QUARNEL_PASSWORD", Password}};
        // Assigned by name, so a value in Extra replaces the default of the same name.
        for (auto& [Name, Value] : Extra)
            Environment[Name] = Value;
        // The caller's words come last and in their own order, which lets a test put --json before
        // or after the command.
        std::vector<std::string> Words = {TestPaths::CliPath().string(), "--config", Config};
        Words.insert(Words.end(), Arguments.begin(), Arguments.end());
        const std::string Out = (Dir.Path() / "out").string(), Err = (Dir.Path() / "err").string();
        return TextModeRead(WaitChild(SpawnChild(Words, Environment, Out, Err), Out, Err));
    }

    // The order of these members matters: Store is built from Dir, so Dir must be declared before
    // it, and it is destroyed after it.
    TBackEndServer Server{Key};
    TTempDir Dir;
    TCliSettingsStore Store{Dir};
    std::string Config;
};

std::string PNGBytes() {
    // A 64 x 32 RGBA PNG, a shape the back end takes both as a skin and as a cloak, with a pattern that
    // shows whether the pixels came back.
    TBitmap Image;
    Image.SetSize(64, 32);
    // The column sets the top byte, the row the next one, and the lowest byte stays 0xFF: pixel
    // (3, 2) is 0x304000FF. The largest steps, 0xF0000000 and 0x00E00000, do not carry into each
    // other, so a swapped or shifted row or column shows up in the comparison.
    for (std::int32_t Y = 0; Y < 32; ++Y)
        for (std::int32_t X = 0; X < 64; ++X)
            Image.SetPixel(X, Y, 0x10000000u * static_cast<std::uint32_t>(X % 16) + 0x00200000u * static_cast<std::uint32_t>(Y % 8) + 0xFFu);
    TBytes Data;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and so compiles
    // only in a void function.
    EXPECT_TRUE(Image.SaveToBytes(Data));
    return std::string(Data.begin(), Data.end());
}

// Decodes a PNG so that two images can be compared by their pixels, however each was encoded.
TBitmap PixelsOf(const std::string& Png) {
    TBitmap Bitmap;
    EXPECT_TRUE(Bitmap.LoadFromBytes(BytesOf(Png)));
    return Bitmap;
}

} // namespace

// Registers one name in three spellings that differ only in case. The second and third must be
// refused, which shows that names clash regardless of case for Cyrillic letters too. A refusal
// goes to the error output with its code in brackets, or with --json to the standard output as a
// document.
TEST_F(CliAccount, RegisterReportsSuccessAndRefusalsWithTheirCode) {
    TCliRun First = Run({"register", "--login", "Алиса"}, "пароль-1");
    EXPECT_EQ(First.Exit, 0) << First.Err;
    EXPECT_EQ(First.Out, "Успешная регистрация!\n");
    TCliRun Again = Run({"register", "--login", "алиса"}, "пароль-1");
    EXPECT_EQ(Again.Exit, 1);
    EXPECT_EQ(Again.Err, "[1] Логин уже занят!\n");
    EXPECT_EQ(Again.Out, "");
    TCliRun Json = Run({"--json", "register", "--login", "АЛИСА"}, "пароль-1");
    EXPECT_EQ(Json.Exit, 1);
    EXPECT_EQ(nlohmann::json::parse(Json.Out), (nlohmann::json{{"status", 1}, {"message", "Логин уже занят!"}}));
    // Exit code 2 marks a wrong command line, here a missing --login and then a stray word; 1 is
    // kept for a refusal by the back end.
    EXPECT_EQ(Run({"register"}).Exit, 2);
    EXPECT_EQ(Run({"register", "--login", "x", "extra"}).Exit, 2);
    // The account exists: a login with the registered password works.
    EXPECT_EQ(Run({"login", "--login", "Алиса"}, "пароль-1").Exit, 0);
}

// Feeds the back end a catalogue whose values differ in form from the printed ones, then checks
// the order of the members, their values, and that no secret is printed. The login is typed as
// "steve", yet the document must carry the registered "Steve".
TEST_F(CliAccount, LoginPrintsTheDocumentedJSON) {
    std::string UUID;
    ASSERT_TRUE(Server.AddUser("Steve", "correct horse", &UUID));
    // The back end announces version 9 while the program reports 8, so is_valid is expected to be
    // false.
    Server.PatchConfig({{"launcher", {{"version", 9}, {"hash64", "0123"}, {"link64", Server.Address("/launcher")}}}});
    // Several values are expected back in another form: the port 25565 as the string "25565", the
    // addon's "TRUE" as a boolean, and the preview only as has_preview.
    Server.WriteCatalogue(
        {{"servers",
          {{{"name", "Магия"},
            {"info", "Волшебство"},
            {"ip", "127.0.0.1"},
            {"port", 25565},
            {"client_folder", "clients/magic"},
            {"version", "1.7.10"},
            {"main_class", "net.minecraft.launchwrapper.Launch"},
            {"preview", "PREVIEW_MAGIC"},
            {"addons", {{{"id", "optifine"}, {"name", "OptiFine"}, {"enabled", "TRUE"}}}}}}},
         {"java_info",
          {{"java64_folder", "java/jre8"}, {"jvm64_library_path", "lib/amd64/server/libjvm.so"}, {"java_version", 8}}}});

    const TCliRun Result = Run({"--json", "login", "--login", "steve"});
    ASSERT_EQ(Result.Exit, 0) << Result.Err;
    // ordered_json keeps the members as printed, whereas plain json sorts its keys. The order is
    // therefore checked here, and the comparison with Expected below covers the values alone.
    const auto Document = nlohmann::ordered_json::parse(Result.Out);
    std::vector<std::string> Members;
    for (const auto& Item : Document.items())
        Members.push_back(Item.key());
    EXPECT_EQ(Members, (std::vector<std::string>{"status", "message", "user", "launcher", "servers", "java"}));
    const nlohmann::json Expected = {
        {"status", 0},
        {"message", "Успешная авторизация!"},
        {"user", {{"login", "Steve"}, {"uuid", UUID}, {"has_skin", false}, {"has_cloak", false}}},
        {"launcher", {{"valid_version", 9}, {"version", 8}, {"is_valid", false}, {"link", Server.Address("/launcher")}}},
        {"servers",
         {{{"index", 0},
           {"name", "Магия"},
           {"info", "Волшебство"},
           {"ip", "127.0.0.1"},
           {"port", "25565"},
           {"client_folder", LocalPath("clients/magic")},
           {"version", "1.7.10"},
           {"main_class", "net.minecraft.launchwrapper.Launch"},
           {"has_preview", true},
           {"addons", {{{"id", "optifine"}, {"name", "OptiFine"}, {"enabled", true}}}}}}},
        {"java",
         {{"external", false},
          {"version", 8},
          {"jni_version", 0x00010008},
          {"folder", LocalPath("java/jre8")},
          {"jvm_path", LocalPath("lib/amd64/server/libjvm.so")}}}};
    EXPECT_EQ(nlohmann::json::parse(Result.Out), Expected);
    EXPECT_EQ(Result.Out.find("correct horse"), std::string::npos);
    // The hexadecimal form is looked for as well, since a password passed on in that form would
    // slip through the plain search.
    EXPECT_EQ(Result.Out.find(BytesToHex(BytesOf("correct horse"))), std::string::npos);
    // Searches the whole output, so the catalogue above must not contain this word in any of its
    // values.
    EXPECT_EQ(Result.Out.find("token"), std::string::npos);
    EXPECT_EQ(Result.Err, "");
}

TEST_F(CliAccount, LoginFailuresCarryTheCodeAsTheWindowShowsIt) {
    ASSERT_TRUE(Server.AddUser("Steve", "correct horse"));
    const TCliRun Wrong = Run({"login", "--login", "Steve"}, "wrong horse");
    EXPECT_EQ(Wrong.Exit, 1);
    EXPECT_EQ(Wrong.Err, "[1] Неверный логин или пароль!\n");
    EXPECT_EQ(Wrong.Out, "");
    EXPECT_EQ(Wrong.Err.find("wrong horse"), std::string::npos);
    // Here --json follows the command, while other tests put it in front; both places must work.
    const TCliRun WrongJson = Run({"login", "--login", "Steve", "--json"}, "wrong horse");
    EXPECT_EQ(WrongJson.Exit, 1);
    EXPECT_EQ(nlohmann::json::parse(WrongJson.Out), (nlohmann::json{{"status", 1}, {"message", "Неверный логин или пароль!"}}));
    EXPECT_EQ(Run({"login"}).Exit, 2);

    // The configuration still holds the address of the stopped server, which gives the connection
    // failure. Anything that needs the back end has to run before this line.
    Server.Stop();
    const TCliRun Unreachable = Run({"login", "--login", "Steve"});
    EXPECT_EQ(Unreachable.Exit, 1);
    EXPECT_EQ(Unreachable.Err, "[2] Не удалось подключиться к серверу!\r\nПопробуйте снова через несколько минут.\n");
}

// Goes from the weakest source to the strongest and leaves the earlier ones in place, so each run
// shows that the new source wins: the home folder, then the stored setting, then the option.
TEST_F(CliAccount, TheWorkingFolderComesFromTheOptionTheSettingsStoreOrTheHome) {
    ASSERT_TRUE(Server.AddUser("Steve", "correct horse"));
#ifdef _WIN32
    // The user's application data folder, which the program's run sees as this process does.
    const std::string Home = GetSpecialFolderPath(CSIDL_APPDATA);
#else
    const std::string Home = (Dir.Path() / "home").string();
#endif
    auto FolderOf = [](const TCliRun& Run) {
        const std::string Label = "Рабочая папка: ";
        const auto At = Run.Out.find(Label);
        return At == std::string::npos ? std::string("<none>")
                                       : Run.Out.substr(At + Label.size(), Run.Out.find('\n', At) - At - Label.size());
    };
    EXPECT_EQ(FolderOf(Run({"login", "--login", "Steve"})), Home + LocalPath("/.Quarnel_Project"));
    const std::string Stored = Dir.Str() + LocalPath("/stored"), Given = Dir.Str() + LocalPath("/given");
#ifdef _WIN32
    ASSERT_TRUE(WriteRegString(Store.KeyName(), "WorkingFolder", Stored, KEY_WRITE));
#else
    // Lies under the folder that Run passes as XDG_CONFIG_HOME; the two paths must change
    // together.
    Dir.Write("config/Quarnel_Project/settings.ini", "WorkingFolder=" + Stored + "\n");
#endif
    EXPECT_EQ(FolderOf(Run({"login", "--login", "Steve"})), Stored);
    EXPECT_EQ(FolderOf(Run({"login", "--login", "Steve", "--working-folder", Given})), Given);
}

// The steps build on each other: a refused file, then a skin and a cloak, a download of the cloak,
// and the removal of the skin, after which its download must fail. Unlike login, these commands
// print their message without a code in brackets.
TEST_F(CliAccount, SkinCommandsGoThroughTheSkinScript) {
    std::string UUID;
    ASSERT_TRUE(Server.AddUser("Steve", "correct horse", &UUID));
    const std::string Png = PNGBytes(), File = Dir.Write("skin.png", Png).string();
    // Starts with the JPEG signature but is named .png, so only a look at the content can refuse
    // it.
    const std::string Jpeg = Dir.Write("photo.png", std::string("\xFF\xD8\xFF\xE0", 4) + std::string(100, 'x')).string();

    TCliRun NotPng = Run({"skin", "setup", Jpeg, "--login", "Steve"});
    EXPECT_EQ(NotPng.Exit, 1);
    EXPECT_EQ(NotPng.Err, "Файл - не PNG!\n");
    EXPECT_TRUE(Server.RequestLog("skinsUtils.php").empty()); // nothing was sent

    TCliRun Setup = Run({"skin", "setup", File, "--login", "Steve"});
    EXPECT_EQ(Setup.Exit, 0) << Setup.Err;
    EXPECT_EQ(Setup.Out, "Скин успешно установлен!\n");
    // The back end keeps the image as it encoded it anew: the same pixels, not the same bytes.
    EXPECT_EQ(PixelsOf(ReadFileText(Server.WwwDir() / "skins" / (UUID + ".png"))), PixelsOf(Png));
    EXPECT_EQ(Run({"skin", "setup", File, "--cloak", "--login", "Steve"}).Out, "Плащ успешно установлен!\n");

    const std::string Saved = (Dir.Path() / "saved.png").string();
    TCliRun Download = Run({"--json", "skin", "download", Saved, "--cloak", "--login", "Steve"});
    EXPECT_EQ(Download.Exit, 0) << Download.Err;
    EXPECT_EQ(nlohmann::json::parse(Download.Out),
              (nlohmann::json{{"status", 0}, {"message", "Плащ сохранён в папку: " + Saved}}));
    // The download must match the stored file byte for byte; against the original only the pixels
    // can be compared, as the back end encoded the image anew.
    EXPECT_EQ(ReadFileText(Saved), ReadFileText(Server.WwwDir() / "cloaks" / (UUID + ".png")));
    EXPECT_EQ(PixelsOf(ReadFileText(Saved)), PixelsOf(Png));

    EXPECT_EQ(Run({"skin", "delete", "--login", "Steve"}).Out, "Скин удалён!\n");
    // With --json the message still appears on the error output, and the document adds status 4,
    // while the exit code stays 1.
    TCliRun Gone = Run({"--json", "skin", "download", Saved, "--login", "Steve"});
    EXPECT_EQ(Gone.Exit, 1);
    EXPECT_EQ(Gone.Err, "Скин не установлен!\n");
    EXPECT_EQ(nlohmann::json::parse(Gone.Out), (nlohmann::json{{"status", 4}, {"message", "Скин не установлен!"}}));

    TCliRun Refused = Run({"skin", "delete", "--login", "Steve"}, "wrong horse");
    EXPECT_EQ(Refused.Exit, 1);
    EXPECT_EQ(Refused.Err, "Неверный логин или пароль!\n");

    // In turn: no action, setup without a file, delete with a file it does not take, an unknown
    // action, and delete without --login. The first entry spells out its type so that the list's
    // element type can be deduced for the bare braces after it.
    for (const std::vector<std::string>& Usage : {std::vector<std::string>{"skin"},
                                                  {"skin", "setup", "--login", "Steve"},
                                                  {"skin", "delete", File, "--login", "Steve"},
                                                  {"skin", "paint", "--login", "Steve"},
                                                  {"skin", "delete"}})
        EXPECT_EQ(Run(Usage).Exit, 2) << Usage.size();
}
