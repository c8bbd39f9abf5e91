/*
 * Tests StartJVM in two settings. Libraries that give no working VM are loaded into the test
 * process itself, through StartWithin. Launches with a real runtime go through RunLaunchChild, one
 * child process each, because a VM from one launch would disturb the next. JVMChildTest builds a
 * client folder and a set of default keys, and each test lays its changes over them with Run. The
 * child answers through its output lines, its exit code and its error text, which the tests
 * compare.
 */
#include "launch/JVMStart.h"

#include "LaunchChildProcess.h"
#include "support/Environment.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#ifdef _WIN32
#include "util/StringsAPI.h"

#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using namespace std::chrono_literals;

// StartJVM on its own thread, so that a start that never releases its caller fails the test instead of
// stalling it (the stuck thread is left behind).
JNI_RETURN_VALUES StartWithin(const TJVMStartRequest& Request, std::chrono::seconds Limit, bool& Returned) {
    // Shared with the thread, because after a time-out this function returns while the thread may
    // still set the value. A promise on this stack would be gone by then.
    auto Promise = std::make_shared<std::promise<JNI_RETURN_VALUES>>();
    auto Future = Promise->get_future();
    // The request is captured by copy for the same reason: the caller's object may end before the
    // stuck thread does.
    std::thread([Promise, Request] { Promise->set_value(StartJVM(Request)); }).detach();
    Returned = Future.wait_for(Limit) == std::future_status::ready;
    // After a time-out the code is only a filler. It is also a real result that tests expect, so
    // callers must check Returned as well.
    return Returned ? Future.get() : JNIWRAPPER_UNKNOWN_ERROR;
}

// Asks without loading anything: both system calls find only a library that is already in the
// process.
bool IsLoaded(const std::string& Path) {
#ifdef _WIN32
    return GetModuleHandleW(WideFromUTF8(Path).c_str()) != nullptr;
#else
    void* Handle = ::dlopen(Path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    // A hit with RTLD_NOLOAD still raises the library's reference count, so the handle is closed,
    // or the question itself would keep the library loaded.
    if (Handle != nullptr)
        ::dlclose(Handle);
    return Handle != nullptr;
#endif
}

// ---- Libraries that are not a working JVM: in this process, no VM is ever created ----------------------

TEST(JVMLibraryTest, LibraryThatIsNoJVMReleasesTheCallerWithUnknownError) {
    TTempDir Folder;
    const std::string NotALibrary = Folder.Write("libjvm.so", "text, not an ELF file").string();
    // In order: a real library without the JVM's functions, a text file, a path that does not
    // exist, a library with only part of the functions, and an empty path.
    for (const std::string& Path : {std::string("libz.so.1"), NotALibrary, Folder.Str() + "/missing/libjvm.so",
                                    std::string(QUARNEL_FAKE_JVM_PARTIAL), std::string()}) {
        TJVMStartRequest Request;
        Request.LibraryPath = Path;
        Request.JNIVersion = 0x10008;
        Request.MainClass = "a/Main";
        bool Returned = false;
        EXPECT_EQ(StartWithin(Request, 30s, Returned), JNIWRAPPER_UNKNOWN_ERROR) << Path;
        EXPECT_TRUE(Returned) << Path;
    }
    // The library without JNI_GetCreatedJavaVMs loaded fine and was let go again.
    EXPECT_FALSE(IsLoaded(QUARNEL_FAKE_JVM_PARTIAL));
}

struct CreateResultCase {
    // What the fake runtime is told to return when a VM is to be created.
    int Answer;
    JNI_RETURN_VALUES Expected;
};
class CreateResultTest : public ::testing::TestWithParam<CreateResultCase> {};

TEST_P(CreateResultTest, RuntimeAnswerIsMappedAndTheLibraryReleased) {
    // The fake library runs in this process, so its answer is chosen through an environment
    // variable. It is removed again below to keep it from later tests.
    SetTestVariable("QUARNEL_FAKE_JVM_RESULT", std::to_string(GetParam().Answer));
    TJVMStartRequest Request;
    Request.LibraryPath = QUARNEL_FAKE_JVM;
    Request.JNIVersion = 0x10008;
    Request.Options = {"-Xmx1m"};
    Request.MainClass = "a/Main";
    bool Returned = false;
    EXPECT_EQ(StartWithin(Request, 30s, Returned), GetParam().Expected);
    EXPECT_TRUE(Returned);
    UnsetTestVariable("QUARNEL_FAKE_JVM_RESULT");
    EXPECT_FALSE(IsLoaded(QUARNEL_FAKE_JVM));
}

// -1 to -6 are the error codes of jni.h. -77 is none of them and must fall to the unknown error
// instead of passing through.
INSTANTIATE_TEST_SUITE_P(Answers, CreateResultTest,
                         ::testing::Values(CreateResultCase{-1, JNIWRAPPER_UNKNOWN_ERROR},
                                           CreateResultCase{-2, JNIWRAPPER_UNKNOWN_ERROR}, // JNI_EDETACHED
                                           CreateResultCase{-3, JNIWRAPPER_JNI_INVALID_VERSION},
                                           CreateResultCase{-4, JNIWRAPPER_NOT_ENOUGH_MEMORY},
                                           CreateResultCase{-5, JNIWRAPPER_JVM_ALREADY_EXISTS},
                                           CreateResultCase{-6, JNIWRAPPER_INVALID_ARGUMENTS},
                                           CreateResultCase{-77, JNIWRAPPER_UNKNOWN_ERROR},
                                           // Success without a VM is no success.
                                           CreateResultCase{0, JNIWRAPPER_UNKNOWN_ERROR}));

// ---- A real JVM, one child process per case -------------------------------------------------------------

std::vector<std::string> Lines(const std::string& Text) {
    // Empty lines inside the text are kept, which matters for comparing whole outputs, but a line
    // feed at the very end adds no extra line.
    std::vector<std::string> Result;
    std::istringstream Stream(Text);
    for (std::string Line; std::getline(Stream, Line);)
        Result.push_back(Line);
    return Result;
}

class JVMChildTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a runtime or a jar the tests are skipped, not failed; a skip in SetUp also keeps
        // the test body from running.
        const std::string Library = TestJVMLibrary();
        const std::string Jar = TestJar();
        if (Library.empty() || Jar.empty())
            GTEST_SKIP() << "no Java runtime or no test jar on this machine";
        // A blank in the working folder, as in a player's home folder.
        FBase = FTemp.Path() / "Player One";
        FClient = FBase / "clients" / "main";
        std::filesystem::create_directories(FClient / "libraries" / "sub");
        std::filesystem::create_directories(FClient / "natives");
        std::filesystem::copy_file(Jar, FClient / "libraries" / "sub" / "launch-test.jar");
        FTemp.Write("Player One/clients/main/assets/skins/player.png", "png");
        FKeys = {{"base", FBase.string()},
                 {"client", "clients/main"},
                 {"jars", "libraries/*.jar"},
                 {"natives", "natives"},
                 {"assets", "assets"},
                 {"jvm", Library},
                 {"jni", "0x10008"},
                 {"ram", "256"},
                 {"wait", "60"}};
    }

    // A key in Changes replaces the default of that name or is added to the set. FKeys itself
    // stays as SetUp left it.
    TChildOutcome Run(std::map<std::string, std::string> Changes) {
        std::map<std::string, std::string> Keys = FKeys;
        for (auto& [Key, Value] : Changes)
            Keys[Key] = Value;
        return RunLaunchChild(Keys, 120s);
    }

    TTempDir FTemp;
    std::filesystem::path FBase;
    std::filesystem::path FClient;
    std::map<std::string, std::string> FKeys;
};

TEST_F(JVMChildTest, MainReceivesExactlyTheArgumentsAndTheVMItsOptions) {
    // The two blanks before --end enclose an empty argument, which must arrive as one. The login
    // ends in U+1D11E, which Java holds as the pair D834 DD1E. The uuid "ab%20cd" arrives decoded
    // as "ab cd" and is still a single argument.
    const TChildOutcome Child =
        Run({{"main", "quarnel.test.Echo"},
             {"args", "--username ${auth_player_name} --gameDir ${game_directory} --assets ${assets_root} --uuid $uuid "
                      "--empty  --end"},
             {"login", "Игрок\xF0\x9D\x84\x9E"}, // a character outside the 16-bit range: a surrogate pair in Java
             {"uuid", "ab%20cd"},
             {"javaargs", "-Dquarnel.probe=probe-value -Xss4m"}});
    ASSERT_TRUE(Child.Exited) << Child.Err;
    EXPECT_EQ(Child.ExitCode, 0) << Child.Err;
    EXPECT_EQ(Child.Out, "result=0\nended\n") << Child.Err;

    const std::string Client = FClient.string();
    // The whole list is compared in order, so a lost, added or split argument fails. The client's
    // path contains the blank of "Player One" and must still arrive as one argument.
    EXPECT_EQ(Lines(ReadFileText(FClient / "launch-echo.txt")),
              (std::vector<std::string>{"arg=--username", "arg=Игрок\xF0\x9D\x84\x9E", "arg=--gameDir", "arg=" + Client,
                                        "arg=--assets", "arg=" + Client + "/assets", "arg=--uuid", "arg=ab cd", "arg=--empty",
                                        "arg=", "arg=--end", "probe=probe-value", "library=" + Client + "/natives",
                                        "classpath=" + Client + "/libraries/sub/launch-test.jar:", "dir=" + Client}));
    // SetUp put a picture into this folder, so its absence shows that the launch removed it.
    EXPECT_FALSE(std::filesystem::exists(FClient / "assets" / "skins"));
}

struct FailedStartCase {
    const char* Name;
    // Laid over the defaults of JVMChildTest, so each case spoils just one part of a launch that
    // would otherwise work.
    std::map<std::string, std::string> Changes;
    JNI_RETURN_VALUES Expected;
};
class JVMFailedStartTest : public JVMChildTest, public ::testing::WithParamInterface<FailedStartCase> {};

TEST_P(JVMFailedStartTest, ReportsTheFailureAndLeavesTheVMDestroyed) {
    const TChildOutcome Child = Run(GetParam().Changes);
    ASSERT_TRUE(Child.Exited) << Child.Err;
    EXPECT_EQ(Child.ExitCode, 0) << Child.Err;
    // The result line must stand alone: an "ended" line would mean that a main method had been
    // running.
    EXPECT_EQ(Child.Out, "result=" + std::to_string(GetParam().Expected) + "\n") << Child.Err;
}

INSTANTIATE_TEST_SUITE_P(
    Failures, JVMFailedStartTest,
    ::testing::Values(FailedStartCase{"MissingClass", {{"main", "quarnel.test.NoSuchClass"}}, JNIWRAPPER_CLASS_NOT_FOUND},
                      FailedStartCase{"MainNotStatic", {{"main", "quarnel.test.InstanceMain"}}, JNIWRAPPER_METHOD_NOT_FOUND},
                      // The runtime is not told to ignore options it does not know.
                      FailedStartCase{"UnknownOption",
                                      {{"main", "quarnel.test.Echo"}, {"javaargs", "-XX:+NoSuchOptionAtAll"}},
                                      JNIWRAPPER_INVALID_ARGUMENTS},
                      FailedStartCase{"UnknownJNIVersion",
                                      {{"main", "quarnel.test.Echo"}, {"jni", "0x7fff0000"}},
                                      JNIWRAPPER_JNI_INVALID_VERSION}),
    [](const ::testing::TestParamInfo<FailedStartCase>& Info) { return std::string(Info.param.Name); });

TEST_F(JVMChildTest, SystemExitEndsTheProcessAtOnceWithTheGamesCode) {
    // Nothing registered with atexit runs: the process's static destructors would run on the game's thread
    // under the launcher's other threads.
    const TChildOutcome Child = Run({{"main", "quarnel.test.Exit"}, {"args", "7"}, {"wait", "60"}});
    ASSERT_TRUE(Child.Exited) << Child.Err;
    EXPECT_EQ(Child.ExitCode, 7) << Child.Err;
    // The game's System.exit may come before the launching thread has printed its result: both orders are
    // right, an "atexit" line never is.
    EXPECT_TRUE(Child.Out == "result=0\n" || Child.Out.empty()) << Child.Out << Child.Err;
}

TEST_F(JVMChildTest, SecondLaunchInTheSameProcessFindsTheVMThere) {
    // The main of Hang does not return, so the first VM is still there when the second start asks
    // for one and gets code 4.
    const TChildOutcome Child = Run({{"main", "quarnel.test.Hang"}, {"launches", "2"}, {"wait", "0"}});
    ASSERT_TRUE(Child.Exited) << Child.Err;
    EXPECT_EQ(Child.Out, "result=0\nresult=4\n") << Child.Err;
}

TEST_F(JVMChildTest, WatchdogEndsTheProcessWhenMainWaitsForever) {
    const TChildOutcome Child = Run({{"main", "quarnel.test.Hang"}, {"watchdog", "10,10"}, {"wait", "60"}});
    ASSERT_TRUE(Child.Exited) << Child.Err;
    EXPECT_EQ(Child.ExitCode, 0);
    // An exit code of 0 alone would look like a normal end. The missing "ended" line and the
    // message in the error text tell the watchdog's end apart.
    EXPECT_EQ(Child.Out, "result=0\n");
    EXPECT_NE(Child.Err.find("Minecraft завис!: Основной поток Майнкрафта завис.\r\nТребуется перезапуск лаунчера."),
              std::string::npos)
        << Child.Err;
}

TEST_F(JVMChildTest, WatchdogLeavesAGameThatOnlySleepsAlone) {
    // About 300 watchdog rounds while main sleeps in 5 ms steps: none of them is a hang.
    const TChildOutcome Child = Run({{"main", "quarnel.test.Sleeper"}, {"args", "1500"}, {"watchdog", "2,3"}, {"wait", "60"}});
    ASSERT_TRUE(Child.Exited) << Child.Err;
    // The "ended" line shows that main came to its own end, and the search below shows that the
    // watchdog reported nothing.
    EXPECT_EQ(Child.Out, "result=0\nended\n") << Child.Err;
    EXPECT_EQ(Child.Err.find("завис"), std::string::npos) << Child.Err;
}

} // namespace
