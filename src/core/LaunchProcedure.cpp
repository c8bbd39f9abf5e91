#include "core/LaunchProcedure.h"

#include "core/LauncherAPI.h"
#include "util/FileAPI.h"
#include "util/RegistryUtils.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

void Show(const TOnLaunchMessage& Message, const std::string& Text, const std::string& Caption) {
    if (Message)
        Message(Text, Caption);
}

void Run(const std::function<void()>& Step) {
    if (Step)
        Step();
}

void End(const TLaunchFrontEnd& FrontEnd, int ExitCode) {
    if (FrontEnd.EndProcess) {
        FrontEnd.EndProcess(ExitCode);
        return;
    }
    std::fflush(nullptr);
    std::_Exit(ExitCode);
}

const char* const ErrorCaption = "Ошибка!";

} // namespace

bool MapsListJVMLibrary(const std::string& MapsText) {
    std::istringstream Lines(MapsText);
    std::string Line;
    while (std::getline(Lines, Line)) {
        // The path is the sixth field; it may hold blanks, so take whatever follows the last '/'.
        const auto Slash = Line.rfind('/');
        if (Slash == std::string::npos)
            continue;
        std::string Name = Line.substr(Slash + 1);
        const std::string Deleted = " (deleted)";
        if (Name.size() > Deleted.size() && Name.compare(Name.size() - Deleted.size(), Deleted.size(), Deleted) == 0)
            Name.resize(Name.size() - Deleted.size());
        if (Name == "libjvm.so")
            return true;
    }
    return false;
}

std::string LaunchOutcomeText(JNI_RETURN_VALUES Result) {
    switch (Result) {
    case JNIWRAPPER_SUCCESS:
        return {};
    case JNIWRAPPER_JNI_INVALID_VERSION:
        return "Неверная версия JNI!";
    case JNIWRAPPER_NOT_ENOUGH_MEMORY:
        return "Недостаточно оперативной памяти для запуска JVM!";
    case JNIWRAPPER_JVM_ALREADY_EXISTS:
        return "JVM уже существует! Нельзя запустить две и более JVM в одном процессе!";
    case JNIWRAPPER_INVALID_ARGUMENTS:
        return "Неверные аргументы JVM!";
    case JNIWRAPPER_CLASS_NOT_FOUND:
        return "Класс не найден!";
    case JNIWRAPPER_METHOD_NOT_FOUND:
        return "Метод не найден!";
    case JNIWRAPPER_UNKNOWN_ERROR:
        break;
    }
    return "Неизвестная ошибка в JVM!";
}

bool SaveErrorFiles(const std::vector<std::string>& Files, const std::string& FileName) {
    std::ofstream Out(PathFromUTF8(FileName), std::ios::binary | std::ios::trunc);
    for (const std::string& File : Files)
        Out << File << "\n";
    Out.flush();
    return static_cast<bool>(Out);
}

TOnFilesMismatching FilesChangedHandler(const TLaunchFrontEnd& FrontEnd) {
    return [FrontEnd](const std::vector<std::string>& ErrorFiles) {
        SaveErrorFiles(ErrorFiles);
        Show(FrontEnd.ShowTimedError, "Обнаружено изменение критичных файлов!\r\nСписок файлов сохранён в ErrorFiles.txt",
             "Обнаружено изменение клиента!");
        End(FrontEnd, FrontEnd.FailureExitCode);
    };
}

TOnLaunchValidate LastValidationHandler(const TLaunchFrontEnd& FrontEnd) {
    return [FrontEnd](std::int32_t, VALIDATION_STATUS ClientStatus, VALIDATION_STATUS) {
        if (ClientStatus == VALIDATION_STATUS_SUCCESS)
            return;
        Show(FrontEnd.ShowTimedError, "Обнаружено изменение клиента!", "Внимание!");
        End(FrontEnd, FrontEnd.FailureExitCode);
    };
}

std::string JavaMajorVersionText(const std::string& CurrentVersion) {
    // The old scheme names the major version after "1."; newer runtimes put it first.
    if (CurrentVersion.rfind("1.", 0) == 0) {
        const std::string Rest = CurrentVersion.substr(2);
        return Rest.substr(0, Rest.find_first_not_of("0123456789"));
    }
    return CurrentVersion.substr(0, CurrentVersion.find('.'));
}

TJavaDefaults InstalledJavaDefaults() {
    std::string JavaHome, RuntimeLib, CurrentVersion;
    TJavaDefaults Defaults;
    if (!FindInstalledJava(JavaHome, RuntimeLib, CurrentVersion))
        return Defaults;
    Defaults.JavaVersion = JavaMajorVersionText(CurrentVersion);
    Defaults.JVMPath = RuntimeLib;
    return Defaults;
}

TLaunchCoreOperations LaunchCoreOperationsOf(TLauncherAPI& API) {
    TLaunchCoreOperations Operations;
    Operations.LaunchClient = [&API](std::int32_t ClientNumber, int RAM, bool OptimizeJVM, bool Experimental) {
        return API.LaunchClient(ClientNumber, RAM, OptimizeJVM, Experimental);
    };
    Operations.StartInGameChecking = [&API](std::int32_t ClientNumber, TOnFilesMismatching OnFilesMismatching) {
        API.StartInGameChecking(ClientNumber, std::move(OnFilesMismatching));
    };
    Operations.ValidateClient = [&API](std::int32_t ClientNumber, bool Multithreading, TOnLaunchValidate OnValidate) {
        return API.ValidateClient(ClientNumber, Multithreading, std::move(OnValidate));
    };
    Operations.StopMonitoring = [&API] { API.StopMonitoring(); };
    return Operations;
}

LAUNCH_PROCEDURE_OUTCOME RunLaunchProcedure(TLauncherAPI& API, const TLaunchChoice& Choice, const TLaunchFrontEnd& FrontEnd,
                                            TLaunchCoreOperations Operations) {
    const TLaunchCoreOperations Own = LaunchCoreOperationsOf(API);
    if (!Operations.LaunchClient)
        Operations.LaunchClient = Own.LaunchClient;
    if (!Operations.StartInGameChecking)
        Operations.StartInGameChecking = Own.StartInGameChecking;
    if (!Operations.ValidateClient)
        Operations.ValidateClient = Own.ValidateClient;
    if (!Operations.StopMonitoring)
        Operations.StopMonitoring = Own.StopMonitoring;

    Run(FrontEnd.EnablePlayButton);

    TJavaInfo& Java = API.JavaInfo();
    const bool External = Java.ExternalJava();
    // The library the launch loads: the player's own when the back end supplies no runtime.
    const std::string Library = JVMLibraryPath(External, API.LocalWorkingFolder(), Java.JavaParameters().JavaFolder,
                                               External ? Choice.JVMPath : Java.JavaParameters().JVMPath);
    // A back-end runtime whose paths leave the working folder is not looked at on disk; the core refuses
    // its launch.
    const std::string Refusal = External || Java.HasSafePaths() ? CheckJVMLibrary(Library) : std::string();
    if (!Refusal.empty()) {
        Show(FrontEnd.ShowError, Refusal, ErrorCaption);
        return LAUNCH_PROCEDURE_REFUSED;
    }
    if (External)
        Java.SetJVMPath(Library, Choice.JavaVersion);

    const TMinecraftLauncher* Client = API.Clients().Client(Choice.ClientNumber);
    if (FrontEnd.SaveSettings)
        FrontEnd.SaveSettings(Client != nullptr ? Client->ServerInfo().Name : std::string());
    Run(FrontEnd.StopTimers);
    Operations.StopMonitoring();
    Run(FrontEnd.HideLauncher);
    SetProcessEnvironmentVariable("_JAVA_OPTIONS", "");
    SetProcessEnvironmentVariable("JAVA_TOOL_OPTIONS", "");
    // The launcher is hidden and its loops are stopped: the game's end is the process's end.
    SetGameEndedHandler([FrontEnd] { End(FrontEnd, 0); });

    const JNI_RETURN_VALUES Result = Operations.LaunchClient(Choice.ClientNumber, Choice.RAM, false, false);
    if (Result != JNIWRAPPER_SUCCESS) {
        SetGameEndedHandler(nullptr);
        Show(FrontEnd.ShowFatalError, LaunchOutcomeText(Result), ErrorCaption);
        End(FrontEnd, FrontEnd.FailureExitCode);
        return LAUNCH_PROCEDURE_FAILED;
    }

    Operations.StartInGameChecking(Choice.ClientNumber, FilesChangedHandler(FrontEnd));
    Operations.ValidateClient(Choice.ClientNumber, true, LastValidationHandler(FrontEnd));
    return LAUNCH_PROCEDURE_STARTED;
}
