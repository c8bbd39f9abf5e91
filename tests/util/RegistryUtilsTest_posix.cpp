// The settings store in a temporary configuration folder, and the search for the installed Java runtime.
#include "util/RegistryUtils.h"

#include "support/SmallDisk.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

// Sets an environment variable for the scope and puts the old value back.
class TScopedEnv {
public:
    // The old value is copied into a string before the change, because the pointer from getenv may
    // no longer be valid after setenv. A Value of nullopt removes the variable, which differs from
    // setting it to an empty text.
    TScopedEnv(const char* Name, const std::optional<std::string>& Value) : FName(Name) {
        if (const char* Old = std::getenv(Name))
            FOld = Old;
        if (Value)
            ::setenv(Name, Value->c_str(), 1);
        else
            ::unsetenv(Name);
    }
    ~TScopedEnv() {
        if (FOld)
            ::setenv(FName.c_str(), FOld->c_str(), 1);
        else
            ::unsetenv(FName.c_str());
    }

private:
    std::string FName;
    // Stays nullopt when the variable was not set, so that the destructor removes it instead of
    // leaving it empty.
    std::optional<std::string> FOld;
};

// Gives each test a configuration folder of its own and points XDG_CONFIG_HOME at it. The order of
// the members matters: ConfigHome is initialised from Config, and as members are destroyed in
// reverse, the variable is put back before Config goes.
class SettingsStoreTest : public ::testing::Test {
protected:
    TTempDir Config;
    TScopedEnv ConfigHome{"XDG_CONFIG_HOME", Config.Str()};
    const std::string Key = "QuarnelTest";
    // Spelled out by hand rather than taken from SettingsStorePath, so that the tests check the
    // layout independently.
    std::string StorePath() const { return Config.Str() + "/QuarnelTest/settings.ini"; }
};

// A store on a disk that fills up: the write that does not fit fails, the file keeps its earlier values,
// no temporary file is left beside it, and once there is room again writing works.
TEST_F(SettingsStoreTest, AFullDiskKeepsTheEarlierValuesAndLeavesNoTemporaryFile) {
    TSmallDisk Disk(Config.Path(), 256 * 1024);
    if (!Disk.Mounted())
        GTEST_SKIP() << Disk.Reason();
    // Written while there is still room; this is the earlier value that the failed write below
    // must not lose.
    ASSERT_TRUE(WriteRegString(Key, "Login", "Steve", KEY_WRITE));
    Disk.Fill(0);
    EXPECT_FALSE(WriteRegString(Key, "WorkingFolder", std::string(64 * 1024, 'w'), KEY_WRITE));
    EXPECT_EQ(ReadRegString(Key, "Login", "", KEY_READ), "Steve");
    // The default "none" shows that no part of the refused value reached the store.
    EXPECT_EQ(ReadRegString(Key, "WorkingFolder", "none", KEY_READ), "none");
    std::vector<std::string> Names;
    for (const auto& Entry : fs::directory_iterator(fs::path(StorePath()).parent_path()))
        Names.push_back(Entry.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared. The lock file is expected to stay beside the store.
    std::sort(Names.begin(), Names.end());
    EXPECT_EQ(Names, (std::vector<std::string>{".settings.lock", "settings.ini"}));

    Disk.Free();
    EXPECT_TRUE(WriteRegString(Key, "WorkingFolder", "/games", KEY_WRITE));
    EXPECT_EQ(ReadRegString(Key, "WorkingFolder", "", KEY_READ), "/games");
}

// One stored text and what each typed reader makes of it. Rows share the same value name, so a row
// differs from the next only in the text.
struct ReadCase {
    std::optional<std::string> Stored; // nullopt: the value is not there
    int IntegerDefault;
    int Integer;
    bool Bool;          // with the default true
    const char* String; // with the default "def"
};
class SettingsReadRulesTest : public SettingsStoreTest, public ::testing::WithParamInterface<ReadCase> {};
TEST_P(SettingsReadRulesTest, EachTypeHasItsOwnFallback) {
    ASSERT_TRUE(WriteRegString(Key, "Other", "x", KEY_WRITE)); // the key exists in every row
    if (GetParam().Stored) {
        ASSERT_TRUE(WriteRegString(Key, "Value", *GetParam().Stored, KEY_WRITE));
    }
    // The integer default serves only a missing or empty value. Text without a leading number is
    // still a value: "abc" gives 0, not 7.
    EXPECT_EQ(ReadRegInteger(Key, "Value", GetParam().IntegerDefault, KEY_READ), GetParam().Integer);
    EXPECT_EQ(ReadRegBool(Key, "Value", true, KEY_READ), GetParam().Bool);
    // Only the exact texts "true" and "false" decide a boolean; other text gives the caller's
    // default. For "True" the line above expects true, and here Stored differs from "true", so
    // false is expected. A nullopt compares unequal as well.
    EXPECT_EQ(ReadRegBool(Key, "Value", false, KEY_READ), GetParam().Bool && GetParam().Stored == std::string("true"));
    EXPECT_EQ(ReadRegString(Key, "Value", "def", KEY_READ), GetParam().String);
}
// The empty text behaves like a missing value for all three readers. Case and leading spaces count
// for booleans: "FALSE" and " true" are both unrecognised and fall back to the default.
INSTANTIATE_TEST_SUITE_P(Values, SettingsReadRulesTest,
                         ::testing::Values(ReadCase{std::nullopt, 7, 7, true, "def"}, ReadCase{"", 7, 7, true, "def"},
                                           ReadCase{"512MB", 7, 512, true, "512MB"}, ReadCase{"abc", 7, 0, true, "abc"},
                                           ReadCase{"1024", 7, 1024, true, "1024"}, ReadCase{"true", 7, 0, true, "true"},
                                           ReadCase{"false", 7, 0, false, "false"}, ReadCase{"True", 7, 0, true, "True"},
                                           ReadCase{"FALSE", 7, 0, true, "FALSE"}, ReadCase{" true", 7, 0, true, " true"}));

TEST_F(SettingsStoreTest, MissingKeyGivesEveryDefault) {
    EXPECT_EQ(ReadRegString(Key, "Login", "def", KEY_READ), "def");
    EXPECT_EQ(ReadRegInteger(Key, "RAM64", -3, KEY_READ), -3);
    EXPECT_FALSE(ReadRegBool(Key, "AutoLogin", false, KEY_READ));
    EXPECT_FALSE(fs::exists(StorePath())); // reading creates nothing
}

TEST_F(SettingsStoreTest, ValuesRoundTripThroughTheEscapedFile) {
    // Holds a backslash followed by the letter n right before a real line feed, which the escaping
    // must keep apart, as well as a carriage return and a closing backslash that must not swallow
    // the end of the line.
    const std::string Tricky = "C:\\Games\\\\client\\n\nline2\r\nend\\";
    ASSERT_TRUE(WriteRegString(Key, "Path", Tricky, KEY_WRITE));
    // The equals sign and the trailing space belong to the value: a line is split at its first "="
    // and the value is not trimmed.
    ASSERT_TRUE(WriteRegString(Key, "Name", "Игрок=1 ", KEY_WRITE));
    ASSERT_TRUE(WriteRegBool(Key, "AutoLogin", true, KEY_WRITE));
    ASSERT_TRUE(WriteRegInteger(Key, "RAM64", -2048, KEY_WRITE));
    EXPECT_EQ(ReadRegString(Key, "Path", "", KEY_READ), Tricky);
    EXPECT_EQ(ReadRegString(Key, "Name", "", KEY_READ), "Игрок=1 ");
    EXPECT_TRUE(ReadRegBool(Key, "AutoLogin", false, KEY_READ));
    EXPECT_EQ(ReadRegInteger(Key, "RAM64", 0, KEY_READ), -2048);

    // Lines stand in the order of the first writes. A backslash is doubled, and a line feed and a
    // carriage return become \n and \r, so each value takes one line; the "=" inside a value needs
    // no escape.
    EXPECT_EQ(ReadFileText(StorePath()), "Path=C:\\\\Games\\\\\\\\client\\\\n\\nline2\\r\\nend\\\\\n"
                                         "Name=Игрок=1 \n"
                                         "AutoLogin=true\n"
                                         "RAM64=-2048\n");
    struct stat Info {};
    ASSERT_EQ(::stat(StorePath().c_str(), &Info), 0);
    // The mask leaves out the file type bits; only the owner may read and write the settings.
    EXPECT_EQ(Info.st_mode & 0777, 0600u);
}

TEST_F(SettingsStoreTest, RewritingKeepsOtherValuesAndNamesIgnoreCase) {
    ASSERT_TRUE(WriteRegString(Key, "Login", "a", KEY_WRITE));
    ASSERT_TRUE(WriteRegString(Key, "RAM64", "1024", KEY_WRITE));
    // Replaces the value written as "RAM64" instead of adding a second line. The file keeps the
    // first spelling and the line's place, as the comparison of the text below shows.
    ASSERT_TRUE(WriteRegString(Key, "ram64", "2048", KEY_WRITE));
    EXPECT_EQ(ReadRegInteger(Key, "Ram64", 0, KEY_READ), 2048);
    EXPECT_EQ(ReadFileText(StorePath()), "Login=a\nRAM64=2048\n");
    // No temporary files are left beside the store.
    for (const auto& Entry : fs::directory_iterator(Config.Path() / Key))
        EXPECT_TRUE(Entry.path().filename() == "settings.ini" || Entry.path().filename() == ".settings.lock") << Entry.path();
}

TEST_F(SettingsStoreTest, ToleratesHandEditedFiles) {
    // Windows line ends, a comment, an empty line, a line without "=" and one with an empty name
    // must not hide the good lines. In Odd, \t is no known escape and the last backslash has
    // nothing after it; both are read back literally, without the carriage return.
    Config.Write(Key + "/settings.ini", "# comment\r\n\r\nLogin=player\r\nnoequals\r\n=x\r\nOdd=a\\tb\\\r\n");
    EXPECT_EQ(ReadRegString(Key, "Login", "", KEY_READ), "player");
    EXPECT_EQ(ReadRegString(Key, "Odd", "", KEY_READ), "a\\tb\\");
    // A write rewrites the whole file, so the oddly escaped neighbour has to survive being read
    // and written out again.
    ASSERT_TRUE(WriteRegString(Key, "Login", "other", KEY_WRITE));
    EXPECT_EQ(ReadRegString(Key, "Odd", "", KEY_READ), "a\\tb\\");
}

TEST_F(SettingsStoreTest, RefusesNamesAndKeysTheFileCannotHold) {
    // A name ends at the first "=" and a value takes one line, so a name with either character
    // could not be read back as it was written.
    EXPECT_FALSE(WriteRegString(Key, "A=B", "v", KEY_WRITE));
    EXPECT_FALSE(WriteRegString(Key, "A\nB", "v", KEY_WRITE));
    EXPECT_FALSE(WriteRegString(Key, "", "v", KEY_WRITE));
    // The key becomes a folder path, so ".." would put the store outside the configuration folder;
    // the check on the parent folder confirms that nothing was created there.
    EXPECT_FALSE(WriteRegString("../escape", "A", "v", KEY_WRITE));
    EXPECT_FALSE(WriteRegString("", "A", "v", KEY_WRITE));
    EXPECT_FALSE(fs::exists(Config.Path().parent_path() / "escape"));
    // Levels of a key become folders.
    ASSERT_TRUE(WriteRegString("Maker\\Quarnel", "A", "v", KEY_WRITE));
    EXPECT_TRUE(fs::exists(Config.Path() / "Maker/Quarnel/settings.ini"));
}

TEST_F(SettingsStoreTest, RelativeConfigHomeFallsBackToTheHomeFolder) {
    TTempDir Home;
    TScopedEnv HomeVariable("HOME", Home.Str());
    // The XDG rules call for absolute paths, and a relative one is to be ignored. The same goes
    // for a variable that is set but empty, tested below. The scopes undo themselves in reverse
    // order, which brings back the fixture's value at the end.
    TScopedEnv Relative("XDG_CONFIG_HOME", std::string("relative/config"));
    EXPECT_EQ(SettingsStorePath(Key), Home.Str() + "/.config/QuarnelTest/settings.ini");
    TScopedEnv Empty("XDG_CONFIG_HOME", std::string());
    EXPECT_EQ(SettingsStorePath(Key), Home.Str() + "/.config/QuarnelTest/settings.ini");
}

// All values share one file, so each write reads it, changes one line and writes it back. Without
// a lock that holds between processes as well as between threads, two writers could start from the
// same text and one value would vanish. Here 3 processes and 4 threads write 25 values each, 175
// different names in all.
TEST_F(SettingsStoreTest, ConcurrentWritersLoseNoValue) {
    constexpr int Processes = 3, Threads = 4, PerWriter = 25;
    std::vector<pid_t> Children;
    // The processes are forked before the threads start. A child gets only the thread that called
    // fork, so a lock held by another thread at that moment would stay locked in it for good.
    for (int P = 0; P < Processes; ++P) {
        const pid_t Child = ::fork();
        ASSERT_NE(Child, -1);
        if (Child == 0) {
            bool Ok = true;
            // The write stands before "&& Ok", so it still runs after an earlier one has failed.
            for (int I = 0; I < PerWriter; ++I)
                Ok = WriteRegInteger(Key, "P" + std::to_string(P) + "_" + std::to_string(I), I, KEY_WRITE) && Ok;
            // Ends the child on the spot. It must not go on into the rest of the test or run the
            // fixture's destructors, which belong to the parent; its exit code carries the result
            // back.
            std::_Exit(Ok ? 0 : 1);
        }
        Children.push_back(Child);
    }
    std::vector<std::thread> Writers;
    for (int T = 0; T < Threads; ++T)
        Writers.emplace_back([&, T] {
            for (int I = 0; I < PerWriter; ++I)
                WriteRegInteger(Key, "T" + std::to_string(T) + "_" + std::to_string(I), I, KEY_WRITE);
        });
    for (std::thread& Writer : Writers)
        Writer.join();
    // The children are waited for before anything is read, and one ended by a signal counts as a
    // failure too.
    for (pid_t Child : Children) {
        int Status = 0;
        ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
        EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
    }
    for (int P = 0; P < Processes; ++P)
        for (int I = 0; I < PerWriter; ++I)
            EXPECT_EQ(ReadRegInteger(Key, "P" + std::to_string(P) + "_" + std::to_string(I), -1, KEY_READ), I);
    // The threads drop the results of their writes, so a lost value shows up only here: the
    // default -1 is never among the written numbers 0 to 24.
    for (int T = 0; T < Threads; ++T)
        for (int I = 0; I < PerWriter; ++I)
            EXPECT_EQ(ReadRegInteger(Key, "T" + std::to_string(T) + "_" + std::to_string(I), -1, KEY_READ), I);
}

struct IntegerCase {
    const char* Text;
    int Value;
};
class LeadingIntegerTest : public ::testing::TestWithParam<IntegerCase> {};
TEST_P(LeadingIntegerTest, TakesTheLeadingNumber) {
    EXPECT_EQ(LeadingInteger(GetParam().Text), GetParam().Value);
}
// Leading spaces and a sign are accepted, "$" and "0x" start a hexadecimal number, and reading
// stops at the first character that does not fit: "$1F" is 1 * 16 + 15 = 31, and "0x1fz" gives the
// same. Decimal numbers out of range stop at INT_MAX or INT_MIN, whereas "$FFFFFFFF" is taken as a
// 32-bit pattern and gives -1.
INSTANTIATE_TEST_SUITE_P(Texts, LeadingIntegerTest,
                         ::testing::Values(IntegerCase{"512MB", 512}, IntegerCase{"abc", 0}, IntegerCase{"  -12x", -12},
                                           IntegerCase{"+7", 7}, IntegerCase{"$1F", 31}, IntegerCase{"0x1fz", 31},
                                           IntegerCase{"0X10", 16}, IntegerCase{"0x", 0}, IntegerCase{"$", 0},
                                           IntegerCase{"-$10", -16}, IntegerCase{"$FFFFFFFF", -1}, IntegerCase{"-", 0},
                                           IntegerCase{"2147483647", INT_MAX}, IntegerCase{"99999999999", INT_MAX},
                                           IntegerCase{"-2147483648", INT_MIN}, IntegerCase{"-99999999999", INT_MIN},
                                           IntegerCase{"1 2", 1}, IntegerCase{"", 0}));

// A runtime folder as a JDK lays it out: bin/java, lib/server/libjvm.so, release.
static std::string MakeRuntime(const TTempDir& Temp, const std::string& Name, const std::string& Version) {
    // The version stands in quotes, as in a real release file; the search must return it without
    // them.
    Temp.Write(Name + "/release", "IMPLEMENTOR=\"Test\"\nJAVA_VERSION=\"" + Version + "\"\nOS_NAME=\"Linux\"\n");
    // An empty file is enough, since the tests compare only the path of the library and never load
    // it.
    Temp.Write(Name + "/lib/server/libjvm.so", "");
    const fs::path Java = Temp.Write(Name + "/bin/java", "#!/bin/sh\n");
    fs::permissions(Java, fs::perms::owner_all);
    return Temp.Str() + "/" + Name;
}

TEST(FindInstalledJavaTest, PrefersJavaHomeThenTheJavaOnPath) {
    TTempDir Temp;
    const std::string FromHome = MakeRuntime(Temp, "home-jdk", "21.0.2");
    const std::string FromPath = MakeRuntime(Temp, "path-jdk", "17.0.9");
    fs::create_directories(Temp.Path() / "bin");
    // The usual arrangement on Linux, where the java on PATH is a link into the runtime's folder.
    // The folder holding the link has no lib or release, so the link must be followed to find
    // them.
    fs::create_symlink(FromPath + "/bin/java", Temp.Path() / "bin/java");

    // Starting from "stale" shows that a successful search overwrites all three results.
    std::string Home = "stale", Lib = "stale", Version = "stale";
    {
        // The closing slash must not reach the results: Home is compared with the path without it.
        // PATH leads to the other runtime at the same time, so version 21.0.2 proves that
        // JAVA_HOME comes first.
        TScopedEnv JavaHome("JAVA_HOME", FromHome + "/");
        TScopedEnv Path("PATH", Temp.Str() + "/bin");
        ASSERT_TRUE(FindInstalledJava(Home, Lib, Version));
        EXPECT_EQ(Home, FromHome);
        EXPECT_EQ(Lib, FromHome + "/lib/server/libjvm.so");
        EXPECT_EQ(Version, "21.0.2");
    }
    {
        TScopedEnv JavaHome("JAVA_HOME", Temp.Str() + "/not-there"); // a missing folder is passed over
        // PATH starts with an empty entry, followed by a folder that does not exist; neither may
        // end the search before it reaches the link.
        TScopedEnv Path("PATH", ":" + Temp.Str() + "/empty:" + Temp.Str() + "/bin");
        ASSERT_TRUE(FindInstalledJava(Home, Lib, Version));
        EXPECT_EQ(Home, FromPath); // through the link, two levels above bin/java
        EXPECT_EQ(Lib, FromPath + "/lib/server/libjvm.so");
        EXPECT_EQ(Version, "17.0.9");
    }
}

TEST(FindInstalledJavaTest, FindsTheMachinesRuntimeWhenThereIsOne) {
    std::string Home, Lib, Version;
    // Depends on the machine, so finding nothing is a skip and not a failure.
    if (!FindInstalledJava(Home, Lib, Version))
        GTEST_SKIP() << "no Java runtime on this machine";
    EXPECT_TRUE(fs::is_directory(Home));
    EXPECT_TRUE(fs::is_regular_file(Lib)) << Lib;
    EXPECT_FALSE(Version.empty());
    EXPECT_EQ(Version.find('"'), std::string::npos);
}
