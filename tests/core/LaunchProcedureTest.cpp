// The launch procedure: the library checks and their messages, which leave the process untouched; the
// messages of a failed start and the end of the process; the handlers armed after a successful start; the
// defaults for the player's own runtime. The core's launch is replaced where a real JVM cannot be made to
// give the answer (an already existing JVM, a missing class); the procedure itself runs as in the launcher.
#include "core/LaunchProcedure.h"

#include "support/TestPaths.h"
#include "core/LauncherAPI.h"
#include "transport/JSONUtils.h"
#include "util/FormatELF.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// An ELF header of the given class and machine for a shared object, padded to a full 64-bit header.
std::string ELFHeader(bool Is64Bit, std::uint16_t Machine) {
    std::string Header(64, '\0');
    Header[0] = 0x7f;
    Header[1] = 'E';
    Header[2] = 'L';
    Header[3] = 'F';
    Header[4] = Is64Bit ? 2 : 1; // class
    Header[5] = 1;               // little-endian
    Header[6] = 1;               // version
    Header[16] = 3;              // ET_DYN
    Header[18] = static_cast<char>(Machine & 0xff);
    Header[19] = static_cast<char>(Machine >> 8);
    return Header;
}

// What the front end was asked to do.
struct TRecordedFrontEnd {
    std::vector<std::string> Messages; // "kind|caption|text"
    std::vector<std::string> Steps;
    std::vector<int> Exits;

    TLaunchFrontEnd FrontEnd() {
        TLaunchFrontEnd Result;
        auto Message = [this](const char* Kind) {
            return [this, Kind](const std::string& Text, const std::string& Caption) {
                Messages.push_back(std::string(Kind) + "|" + Caption + "|" + Text);
            };
        };
        Result.ShowError = Message("owned");
        Result.ShowFatalError = Message("fatal");
        Result.ShowTimedError = Message("timed");
        Result.StopTimers = [this] { Steps.push_back("timers"); };
        Result.HideLauncher = [this] { Steps.push_back("hide"); };
        Result.SaveSettings = [this](const std::string& LastServer) { Steps.push_back("save " + LastServer); };
        Result.EndProcess = [this](int Code) { Exits.push_back(Code); };
        Result.FailureExitCode = 3;
        return Result;
    }
};

struct TLaunchProcedure : ::testing::Test {
    void SetUp() override {
        unsetenv("_JAVA_OPTIONS");
        unsetenv("JAVA_TOOL_OPTIONS");
        // No runtime from the back end: the player's own library is used.
        auto ServersInfo = ParseJSONObject("{}");
        API.JavaInfo().ExtractJavaInfo(ServersInfo.get());
    }
    void TearDown() override {
        SetGameEndedHandler(nullptr);
        unsetenv("_JAVA_OPTIONS");
        unsetenv("JAVA_TOOL_OPTIONS");
    }

    // The core's operations, counting their calls; LaunchClient answers Result.
    TLaunchCoreOperations Operations(JNI_RETURN_VALUES Result) {
        TLaunchCoreOperations Ops;
        Ops.LaunchClient = [this, Result](std::int32_t ClientNumber, int RAM, bool Optimize, bool Experimental) {
            Calls.push_back("launch " + std::to_string(ClientNumber) + " " + std::to_string(RAM) + " " +
                            std::to_string(Optimize) + std::to_string(Experimental));
            return Result;
        };
        Ops.StartInGameChecking = [this](std::int32_t ClientNumber, TOnFilesMismatching Handler) {
            Calls.push_back("watch " + std::to_string(ClientNumber));
            FilesHandler = std::move(Handler);
        };
        Ops.ValidateClient = [this](std::int32_t ClientNumber, bool Multithreading, TOnLaunchValidate Handler) {
            Calls.push_back("validate " + std::to_string(ClientNumber) + " " + std::to_string(Multithreading));
            ValidationHandler = std::move(Handler);
            return true;
        };
        Ops.StopMonitoring = [this] { Calls.push_back("stop monitoring"); };
        return Ops;
    }

    TLaunchChoice Choice(const std::string& Library) {
        TLaunchChoice Result;
        Result.ClientNumber = 0;
        Result.RAM = 768;
        Result.JVMPath = Library;
        Result.JavaVersion = 17;
        return Result;
    }

    TTempDir Folder;
    TLauncherAPI API{Folder.Str(), "http://127.0.0.1:1", "http://127.0.0.1:1"};
    TRecordedFrontEnd Recorded;
    std::vector<std::string> Calls;
    TOnFilesMismatching FilesHandler;
    TOnLaunchValidate ValidationHandler;
};

TEST_F(TLaunchProcedure, RefusedLibrariesChangeNothing) {
    const std::uint16_t OtherMachine = HostELFMachine() == ELF_MACHINE_AARCH64 ? ELF_MACHINE_X86_64 : ELF_MACHINE_AARCH64;
    std::filesystem::create_directories(Folder.Path() / "folder" / "libjvm.so");
    const std::string NotFound = "Библиотека jvm.dll не найдена по расположению:\r\n";
    const std::string NotLibrary = "Указанный в настройках файл - не DLL!\r\nУкажите корректный путь к jvm.dll!";
    const std::string Bitness =
        "Неверная разрядность jvm.dll!\r\nРазрядность библиотеки должна соответствовать разрядности лаунчера!";
    struct TCase {
        std::string Path;
        std::string Message;
    };
    const std::vector<TCase> Cases = {
        {(Folder.Path() / "missing" / "libjvm.so").string(), NotFound + (Folder.Path() / "missing" / "libjvm.so").string()},
        {(Folder.Path() / "folder" / "libjvm.so").string(), NotFound + (Folder.Path() / "folder" / "libjvm.so").string()},
        {Folder.Write("text/libjvm.so", "not a library at all").string(), NotLibrary},
        {Folder
             .Write("exec/libjvm.so",
                    [] {
                        std::string Header = ELFHeader(true, HostELFMachine());
                        Header[16] = 2; // ET_EXEC
                        return Header;
                    }())
             .string(),
         NotLibrary},
        {Folder.Write("32/libjvm.so", ELFHeader(false, HostELFMachine())).string(), Bitness},
        {Folder.Write("arm/libjvm.so", ELFHeader(true, OtherMachine)).string(), Bitness},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Path);
        TRecordedFrontEnd Front;
        Calls.clear();
        EXPECT_EQ(RunLaunchProcedure(API, Choice(Case.Path), Front.FrontEnd(), Operations(JNIWRAPPER_SUCCESS)),
                  LAUNCH_PROCEDURE_REFUSED);
        EXPECT_EQ(Front.Messages, std::vector<std::string>{"owned|Ошибка!|" + Case.Message});
        EXPECT_TRUE(Front.Steps.empty());
        EXPECT_TRUE(Front.Exits.empty());
        EXPECT_TRUE(Calls.empty());
        EXPECT_EQ(std::getenv("_JAVA_OPTIONS"), nullptr);
        EXPECT_EQ(std::getenv("JAVA_TOOL_OPTIONS"), nullptr);
        EXPECT_EQ(API.JavaInfo().JavaParameters().JVMPath, "");
    }
}

TEST(LaunchProcedureChecks, AJVMLibraryMappedIntoTheProcessIsFound) {
    struct TCase {
        const char* Maps;
        bool Loaded;
    };
    const TCase Cases[] = {
        {"7f00-7f10 r-xp 00000000 08:01 42 /usr/lib/jvm/java-17/lib/server/libjvm.so\n", true},
        {"7f00-7f10 r-xp 00000000 08:01 42 /opt/My Java/lib/server/libjvm.so (deleted)\n", true},
        {"7f00-7f10 r-xp 00000000 08:01 42 /usr/lib/x86_64-linux-gnu/libc.so.6\n"
         "7f20-7f30 rw-p 00000000 00:00 0 [heap]\n",
         false},
        {"7f00-7f10 r-xp 00000000 08:01 42 /usr/lib/jvm/java-17/lib/server/libjvm.so.debug\n", false},
        {"", false},
    };
    for (const TCase& Case : Cases)
        EXPECT_EQ(MapsListJVMLibrary(Case.Maps), Case.Loaded) << Case.Maps;
    EXPECT_FALSE(JVMLibraryLoaded()); // the launch tests start their JVMs in child processes
}

TEST_F(TLaunchProcedure, FailedStartShowsItsMessageAndEndsTheProcess) {
    const std::pair<JNI_RETURN_VALUES, std::string> Outcomes[] = {
        {JNIWRAPPER_UNKNOWN_ERROR, "Неизвестная ошибка в JVM!"},
        {JNIWRAPPER_JNI_INVALID_VERSION, "Неверная версия JNI!"},
        {JNIWRAPPER_NOT_ENOUGH_MEMORY, "Недостаточно оперативной памяти для запуска JVM!"},
        {JNIWRAPPER_JVM_ALREADY_EXISTS, "JVM уже существует! Нельзя запустить две и более JVM в одном процессе!"},
        {JNIWRAPPER_INVALID_ARGUMENTS, "Неверные аргументы JVM!"},
        {JNIWRAPPER_CLASS_NOT_FOUND, "Класс не найден!"},
        {JNIWRAPPER_METHOD_NOT_FOUND, "Метод не найден!"},
    };
    for (const auto& [Result, Text] : Outcomes) {
        SCOPED_TRACE(Text);
        TRecordedFrontEnd Front;
        Calls.clear();
        EXPECT_EQ(RunLaunchProcedure(API, Choice(QUARNEL_FAKE_JVM), Front.FrontEnd(), Operations(Result)),
                  LAUNCH_PROCEDURE_FAILED);
        EXPECT_EQ(Front.Messages, std::vector<std::string>{"fatal|Ошибка!|" + Text});
        EXPECT_EQ(Front.Exits, std::vector<int>{3});
        EXPECT_EQ(Front.Steps, (std::vector<std::string>{"save ", "timers", "hide"}));
        EXPECT_EQ(Calls, (std::vector<std::string>{"stop monitoring", "launch 0 768 00"}));
    }
    EXPECT_EQ(LaunchOutcomeText(JNIWRAPPER_SUCCESS), "");
}

TEST_F(TLaunchProcedure, SuccessfulStartArmsTheChecksWithTheEnvironmentEmptied) {
    setenv("_JAVA_OPTIONS", "-Xmx1m", 1);
    setenv("JAVA_TOOL_OPTIONS", "-agentlib:evil", 1);
    EXPECT_EQ(RunLaunchProcedure(API, Choice(QUARNEL_FAKE_JVM), Recorded.FrontEnd(), Operations(JNIWRAPPER_SUCCESS)),
              LAUNCH_PROCEDURE_STARTED);
    ASSERT_NE(std::getenv("_JAVA_OPTIONS"), nullptr);
    EXPECT_STREQ(std::getenv("_JAVA_OPTIONS"), "");
    ASSERT_NE(std::getenv("JAVA_TOOL_OPTIONS"), nullptr);
    EXPECT_STREQ(std::getenv("JAVA_TOOL_OPTIONS"), "");
    EXPECT_EQ(Calls, (std::vector<std::string>{"stop monitoring", "launch 0 768 00", "watch 0", "validate 0 1"}));
    EXPECT_TRUE(Recorded.Messages.empty());
    EXPECT_TRUE(Recorded.Exits.empty());
    // The player's own runtime was handed to the Java information with its version.
    EXPECT_EQ(API.JavaInfo().JavaParameters().JVMPath, QUARNEL_FAKE_JVM);
    EXPECT_EQ(API.JavaInfo().JavaParameters().JNIVersion, JNI_VERSION_CODE_10);

    // The last validation: a valid client changes nothing, whatever Java's status; anything else ends.
    ASSERT_TRUE(ValidationHandler);
    ValidationHandler(0, VALIDATION_STATUS_SUCCESS, VALIDATION_STATUS_NEED_UPDATE);
    EXPECT_TRUE(Recorded.Messages.empty());
    EXPECT_TRUE(Recorded.Exits.empty());
    ValidationHandler(0, VALIDATION_STATUS_NEED_UPDATE, VALIDATION_STATUS_SUCCESS);
    EXPECT_EQ(Recorded.Messages, std::vector<std::string>{"timed|Внимание!|Обнаружено изменение клиента!"});
    EXPECT_EQ(Recorded.Exits, std::vector<int>{3});
}

// The changed-files handler writes ErrorFiles.txt into the current directory (the client folder while the
// game runs), one path a line, then shows its message and ends the process.
TEST_F(TLaunchProcedure, ChangedFilesAreListedInTheCurrentFolder) {
    const auto Previous = std::filesystem::current_path();
    std::filesystem::current_path(Folder.Path());
    FilesChangedHandler(Recorded.FrontEnd())({"mods/cheat.jar", "config/a b.cfg"});
    std::filesystem::current_path(Previous);
    EXPECT_EQ(ReadFileText(Folder.Path() / "ErrorFiles.txt"), "mods/cheat.jar\nconfig/a b.cfg\n");
    EXPECT_EQ(Recorded.Messages,
              std::vector<std::string>{"timed|Обнаружено изменение клиента!|Обнаружено изменение критичных файлов!\r\n"
                                       "Список файлов сохранён в ErrorFiles.txt"});
    EXPECT_EQ(Recorded.Exits, std::vector<int>{3});
}

TEST(LaunchProcedureDefaults, InstalledRuntimeGivesVersionAndLibrary) {
    const std::pair<const char*, const char*> Versions[] = {
        {"1.8", "8"}, {"1.8.0_392", "8"}, {"17.0.2", "17"}, {"17", "17"}, {"", ""},
    };
    for (const auto& [Current, Major] : Versions)
        EXPECT_EQ(JavaMajorVersionText(Current), Major) << Current;

    TTempDir Home;
    Home.Write("release", "IMPLEMENTOR=\"Test\"\nJAVA_VERSION=\"1.8.0_392\"\n");
    const char* Saved = std::getenv("JAVA_HOME");
    const std::string SavedValue = Saved ? Saved : "";
    setenv("JAVA_HOME", Home.Str().c_str(), 1);
    const TJavaDefaults Defaults = InstalledJavaDefaults();
    if (Saved)
        setenv("JAVA_HOME", SavedValue.c_str(), 1);
    else
        unsetenv("JAVA_HOME");
    EXPECT_EQ(Defaults.JavaVersion, "8");
    EXPECT_EQ(Defaults.JVMPath, (Home.Path() / "lib" / "server" / "libjvm.so").string());
}

} // namespace
