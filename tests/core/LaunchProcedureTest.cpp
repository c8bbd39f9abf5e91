// The launch procedure: the library checks and their messages, which leave the process untouched; the
// messages of a failed start and the end of the process; the handlers armed after a successful start; the
// defaults for the player's own runtime. The core's launch is replaced where a real JVM cannot be made to
// give the answer (an already existing JVM, a missing class); the procedure itself runs as in the launcher.
#include "LaunchProcedureFixture.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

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
    SetTestVariable("_JAVA_OPTIONS", "-Xmx1m");
    SetTestVariable("JAVA_TOOL_OPTIONS", "-agentlib:evil");
    EXPECT_EQ(RunLaunchProcedure(API, Choice(QUARNEL_FAKE_JVM), Recorded.FrontEnd(), Operations(JNIWRAPPER_SUCCESS)),
              LAUNCH_PROCEDURE_STARTED);
    EXPECT_EQ(TestVariable("_JAVA_OPTIONS"), std::optional<std::string>(""));
    EXPECT_EQ(TestVariable("JAVA_TOOL_OPTIONS"), std::optional<std::string>(""));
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

TEST(LaunchProcedureDefaults, MajorVersionFromTheRuntimesVersionText) {
    const std::pair<const char*, const char*> Versions[] = {
        {"1.8", "8"}, {"1.8.0_392", "8"}, {"17.0.2", "17"}, {"17", "17"}, {"", ""},
    };
    for (const auto& [Current, Major] : Versions)
        EXPECT_EQ(JavaMajorVersionText(Current), Major) << Current;
}

} // namespace
