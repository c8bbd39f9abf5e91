// servers and play: the status of every game server, and the window's whole play flow ending in the game
// started inside this process.
#include "CliCommon.h"

#include "core/LauncherAPI.h"
#include "core/LauncherSettings.h"
#include "core/LaunchProcedure.h"
#include "monitoring/ServerQuery.h"
#include "util/MainLoopDispatcher.h"
#include "util/RegistryUtils.h"
#include "util/SystemInfo.h"

#include <chrono>
#include <cstdint>
#include <future>
#include <iostream>
#include <vector>

namespace {

// A query waits this long for a server that does not answer.
constexpr std::uint16_t ServerQueryTimeoutMs = 5000;
// The play flow keeps this much memory free besides the game's heap.
constexpr std::uint64_t MemoryReserveMiB = 128;
constexpr int RecommendedRAM = 512;

bool ParsePort(const std::string& Text, std::uint16_t& Port) {
    if (Text.empty() || Text.size() > 5 || Text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int Value = std::stoi(Text);
    if (Value <= 0 || Value > 65535)
        return false;
    Port = static_cast<std::uint16_t>(Value);
    return true;
}

void PrintMessage(const std::string& Text, const std::string& Caption) {
    std::cerr << Caption << "\n" << Text << "\n" << std::flush;
}

// The settings the window's fields show, with this run's options over them.
struct TPlaySettings {
    std::string RAM;
    std::string JavaVersion;
    std::string JVMPath;
};

TPlaySettings ReadPlaySettings(const TCliOptions& Options) {
    const std::string& Key = LauncherSettings().RegistryKeyName;
    const TJavaDefaults Defaults = InstalledJavaDefaults();
    TPlaySettings Settings;
    Settings.RAM = Options.Has("ram") ? Options.Value("ram") : ReadRegString(Key, "RAM64", "1024", KEY_READ);
    Settings.JavaVersion = Options.Has("java-version") ? Options.Value("java-version")
                                                       : ReadRegString(Key, "JavaVersion64", Defaults.JavaVersion, KEY_READ);
    Settings.JVMPath = Options.Has("java") ? Options.Value("java") : ReadRegString(Key, "JVMPath64", Defaults.JVMPath, KEY_READ);
    return Settings;
}

// A whole decimal number within the 32-bit range.
bool ParseInteger(const std::string& Text, int& Value) {
    if (Text.empty() || Text.size() > 10 || Text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long long Number = std::stoll(Text);
    if (Number > 0x7fffffff)
        return false;
    Value = static_cast<int>(Number);
    return true;
}

} // namespace

int RunServersCommand(const TCliOptions& Options) {
    if (!Options.Positional.empty())
        return UsageError("servers: unexpected argument \"" + Options.Positional[0] + "\"");
    TMainLoopScope Loop;
    auto API = CreateCliLauncherAPI(Options);
    std::string Login, Password;
    AUTH_STATUS Status;
    const int Exit = CliAuthorize(Options, *API, Login, Password, Status);
    if (Exit != CLI_EXIT_SUCCESS)
        return Exit;

    // Every server is asked at the same time, so one that does not answer costs its time limit once.
    std::vector<std::future<TMonitoringInfo>> Queries;
    for (std::int32_t Index = 0; Index < API->Clients().Count(); ++Index) {
        const TServerInfo& Server = API->Clients().Client(Index)->ServerInfo();
        Queries.push_back(std::async(std::launch::async, [Host = Server.IP, PortText = Server.Port] {
            TMonitoringInfo Info;
            std::uint16_t Port = 0;
            if (ParsePort(PortText, Port))
                QueryServerStatus(Host, Port, Info, ServerQueryTimeoutMs);
            return Info;
        }));
    }

    nlohmann::ordered_json Servers = nlohmann::ordered_json::array();
    for (std::int32_t Index = 0; Index < API->Clients().Count(); ++Index) {
        const TMonitoringInfo Info = Queries[Index].get();
        const std::string& Name = API->Clients().Client(Index)->ServerInfo().Name;
        if (Options.Json)
            Servers.push_back({{"index", Index},
                               {"name", Name},
                               {"active", Info.IsActive},
                               {"online", Info.CurrentPlayers},
                               {"max", Info.MaxPlayers},
                               {"motd", Info.MOTD}});
        else if (Info.IsActive)
            std::cout << Index << " " << Name << " (" << Info.CurrentPlayers << "/" << Info.MaxPlayers << ")\n";
        else
            std::cout << Index << " " << Name << " не отвечает\n";
    }
    if (Options.Json)
        std::cout << nlohmann::ordered_json{{"status", 0}, {"servers", Servers}}.dump(
                         -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                  << "\n";
    return CLI_EXIT_SUCCESS;
}

int RunPlayCommand(const TCliOptions& Options) {
    if (!Options.Positional.empty())
        return UsageError("play: unexpected argument \"" + Options.Positional[0] + "\"");
    TMainLoopScope Loop;
    auto API = CreateCliLauncherAPI(Options);
    std::string Login, Password;
    AUTH_STATUS Status;
    int Exit = CliAuthorize(Options, *API, Login, Password, Status);
    if (Exit != CLI_EXIT_SUCCESS)
        return Exit;

    if (!Options.Has("server") || API->Clients().Count() == 0)
        return ReportFailure(Options, CLI_EXIT_FAILURE, "Клиент не выбран!");
    int ClientNumber = -1;
    Exit = CliFindServer(Options, *API, ClientNumber);
    if (Exit != CLI_EXIT_SUCCESS)
        return Exit;

    const TPlaySettings Settings = ReadPlaySettings(Options);
    if (Settings.JavaVersion.empty())
        return ReportFailure(Options, CLI_EXIT_FAILURE, "Введите корректную версию Java!");
    if (Settings.RAM.empty())
        return ReportFailure(Options, CLI_EXIT_FAILURE, "Введите корректную величину RAM!");
    int RAM = 0;
    if (!ParseInteger(Settings.RAM, RAM))
        return UsageError("play: the RAM \"" + Settings.RAM + "\" is not a number of megabytes");
    int JavaVersion = 0;
    if (!ParseInteger(Settings.JavaVersion, JavaVersion))
        return UsageError("play: the Java version \"" + Settings.JavaVersion + "\" is not a number");
    if (RAM < RecommendedRAM)
        PrintMessage("Установленного количества оперативной памяти может быть недостаточно для запуска Minecraft. "
                     "Рекомендуется установить в настройках как минимум 512 мегабайт RAM.",
                     "Ошибка!");
    TMemoryStatus Memory;
    if (GetMemoryStatus(Memory) &&
        static_cast<long long>(Memory.AvailablePhysical / 1048576) - RAM < static_cast<long long>(MemoryReserveMiB))
        return ReportFailure(Options, CLI_EXIT_FAILURE,
                             "Недостаточно памяти для запуска игры!\r\nСовет 1: Попробуйте закрыть Google Chrome, Skype, "
                             "Acrobat Reader, а так же другие неиспользуемые программы.\r\nСовет 2: Уменьшите количество "
                             "памяти в настройках.\r\nСовет 3: Завершите через Диспетчер Задач зависший процесс игры.");

    Exit = CliSyncClient(Options, *API, ClientNumber, true);
    if (Exit != CLI_EXIT_SUCCESS)
        return Exit;

    TLaunchFrontEnd FrontEnd;
    FrontEnd.ShowError = [&Options](const std::string& Text, const std::string&) {
        ReportFailure(Options, CLI_EXIT_FAILURE, Text);
    };
    auto Fatal = [&Options](const std::string& Text, const std::string& Caption) {
        if (Options.Json)
            PrintJson({{"status", CLI_EXIT_FAILURE}, {"message", Text}});
        PrintMessage(Text, Caption);
    };
    FrontEnd.ShowFatalError = Fatal;
    FrontEnd.ShowTimedError = Fatal;
    FrontEnd.FailureExitCode = CLI_EXIT_FAILURE;
    FrontEnd.SaveSettings = [](const std::string& LastServer) {
        WriteRegString(LauncherSettings().RegistryKeyName, "LastServer", LastServer, KEY_WRITE);
    };
    TLaunchChoice Choice;
    Choice.ClientNumber = ClientNumber;
    Choice.RAM = RAM;
    Choice.JVMPath = Settings.JVMPath;
    Choice.JavaVersion = JavaVersion;
    if (RunLaunchProcedure(*API, Choice, FrontEnd) != LAUNCH_PROCEDURE_STARTED)
        return CLI_EXIT_FAILURE;

    // The game runs on its own thread; this thread keeps serving the hand-overs of the in-game checking and
    // the last validation. The process ends with the game or through one of their handlers.
    for (;;)
        Loop.Dispatcher().ServeFor(std::chrono::seconds(1));
}
