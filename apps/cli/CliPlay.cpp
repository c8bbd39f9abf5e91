// servers and play: the status of every game server, and the window's whole play flow ending in the game
// started inside this process.
#include "CliCommon.h"

#include "core/LauncherAPI.h"
#include "core/LauncherSettings.h"
#include "core/LaunchProcedure.h"
#include "core/PlayFlow.h"
#include "core/PlayerSettings.h"
#include "monitoring/ServerQuery.h"
#include "util/MainLoopDispatcher.h"
#include "util/SystemInfo.h"

#include <chrono>
#include <cstdint>
#include <future>
#include <iostream>
#include <vector>

namespace {

// A query waits this long for a server that does not answer.
constexpr std::uint16_t ServerQueryTimeoutMs = 5000;

// Port is written only when the whole text passes. Signs and spaces fail the digit test, and the
// five-character limit keeps std::stoi from overflowing, so it cannot throw here. "65535" is
// accepted; "65536" and "0" pass the digit test but fail the range check.
bool ParsePort(const std::string& Text, std::uint16_t& Port) {
    if (Text.empty() || Text.size() > 5 || Text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int Value = std::stoi(Text);
    if (Value <= 0 || Value > 65535)
        return false;
    Port = static_cast<std::uint16_t>(Value);
    return true;
}

// Goes to standard error, so the text does not mix with what a script reads from standard output.
void PrintMessage(const std::string& Text, const std::string& Caption) {
    std::cerr << Caption << "\n" << Text << "\n" << std::flush;
}

// The settings the window's fields show, with this run's options over them.
struct TPlaySettings {
    std::string RAM;
    std::string JavaVersion;
    std::string JVMPath;
};

// An option of this run wins over the stored value. The values stay text here; RunPlayCommand
// checks them for emptiness and turns the numbers into integers.
TPlaySettings ReadPlaySettings(const TCliOptions& Options) {
    TPlayerSettings Fields; // as the window's fields start
    Fields.RAM = "1024";
    const TPlayerSettings Stored = TPlayerSettingsStore(LauncherSettings()).LoadWithoutPassword(Fields);
    TPlaySettings Settings;
    Settings.RAM = Options.Value("ram", Stored.RAM);
    Settings.JavaVersion = Options.Value("java-version", Stored.JavaVersion);
    Settings.JVMPath = Options.Value("java", Stored.JVMPath);
    return Settings;
}

// A whole decimal number within the 32-bit range.
bool ParseInteger(const std::string& Text, int& Value) {
    // Ten digits are enough for 2147483647 and always fit in a long long, so std::stoll cannot
    // throw. The range test then refuses values such as "2147483648", while "-1" already fails
    // here on its sign.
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
    // Declared before the API object and therefore destroyed after it, so the main loop exists for
    // the API's whole life.
    TMainLoopScope Loop;
    auto API = CreateCliLauncherAPI(Options);
    std::string Login, Password;
    AUTH_STATUS Status;
    const int Exit = CliAuthorize(Options, *API, Login, Password, Status);
    if (Exit != CLI_EXIT_SUCCESS)
        return Exit;

    // Every server is asked at the same time, so one that does not answer costs its time limit once.
    std::vector<std::future<TMonitoringInfo>> Queries;
    // Queries gets exactly one future for each client, in list order; the printing loop relies on
    // this when it uses the same index for both.
    for (std::int32_t Index = 0; Index < API->Clients().Count(); ++Index) {
        const TServerInfo& Server = API->Clients().Client(Index)->ServerInfo();
        // The host and port text are copied into the task, so it holds no reference into the
        // client list. std::launch::async matters: a deferred task would run only inside get(),
        // one server after another.
        Queries.push_back(std::async(std::launch::async, [Host = Server.IP, PortText = Server.Port] {
            TMonitoringInfo Info;
            std::uint16_t Port = 0;
            // A port that does not parse skips the query, and the server is then listed from the
            // untouched Info instead of ending the command.
            if (ParsePort(PortText, Port))
                QueryServerStatus(Host, Port, Info, ServerQueryTimeoutMs);
            return Info;
        }));
    }

    nlohmann::ordered_json Servers = nlohmann::ordered_json::array();
    for (std::int32_t Index = 0; Index < API->Clients().Count(); ++Index) {
        // Waits for this server's task, so the output follows the list order and not the order of
        // the answers. A future gives its result once; a second get() on it would be an error.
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
    // The list is printed as one object on a single line (indent -1). The replace handler
    // substitutes invalid UTF-8, which a server may send in its MOTD; the default handler would
    // throw on it.
    if (Options.Json)
        std::cout << nlohmann::ordered_json{{"status", 0}, {"servers", Servers}}.dump(
                         -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                  << "\n";
    return CLI_EXIT_SUCCESS;
}

// Runs the checks in a fixed order: sign-in, server choice, Java version and RAM, free memory,
// then file synchronisation and the launch. Each step returns at once on failure, so later ones
// can rely on what the earlier ones filled in.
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

    // A missing --server and an empty client list give the same message, and CliFindServer is not
    // reached in either case.
    if (!Options.Has("server") || API->Clients().Count() == 0)
        return ReportFailure(Options, CLI_EXIT_FAILURE, "Клиент не выбран!");
    int ClientNumber = -1;
    Exit = CliFindServer(Options, *API, ClientNumber);
    if (Exit != CLI_EXIT_SUCCESS)
        return Exit;

    const TPlaySettings Settings = ReadPlaySettings(Options);
    // An empty setting is reported as a failure, while text that is present but not a number is a
    // usage error below.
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
    if (const std::string Refusal = PlayRAMRefusal(RAM); !Refusal.empty())
        return ReportFailure(Options, CLI_EXIT_FAILURE, Refusal);
    // Unlike a refusal, a warning is only printed and the launch goes on.
    const std::string Warning = PlayRAMWarning(RAM);
    if (!Warning.empty())
        PrintMessage(Warning, "Ошибка!");
    TMemoryStatus Memory;
    // When the memory figures cannot be read, this check is skipped and the launch is not stopped.
    if (GetMemoryStatus(Memory)) {
        const std::string Refusal = PlayMemoryRefusal(RAM, Memory.AvailablePhysical);
        if (!Refusal.empty())
            return ReportFailure(Options, CLI_EXIT_FAILURE, Refusal);
    }

    // Comes after all checks of the settings, so a refused RAM or Java version does not start a
    // synchronisation.
    Exit = CliSyncClient(Options, *API, ClientNumber, true);
    if (Exit != CLI_EXIT_SUCCESS)
        return Exit;

    TLaunchFrontEnd FrontEnd;
    FrontEnd.ShowError = [&Options](const std::string& Text, const std::string&) {
        ReportFailure(Options, CLI_EXIT_FAILURE, Text);
    };
    // With JSON output the object is printed and the text still goes to standard error. Options is
    // captured by reference, which holds because the caller's object outlives this call.
    auto Fatal = [&Options](const std::string& Text, const std::string& Caption) {
        if (Options.Json)
            PrintJson({{"status", CLI_EXIT_FAILURE}, {"message", Text}});
        PrintMessage(Text, Caption);
    };
    FrontEnd.ShowFatalError = Fatal;
    FrontEnd.ShowTimedError = Fatal;
    FrontEnd.FailureExitCode = CLI_EXIT_FAILURE;
    // Captures nothing and builds its own store on each call, so it depends on no local of this
    // function.
    FrontEnd.SaveSettings = [](const std::string& LastServer) {
        TPlayerSettingsStore(LauncherSettings()).SaveLastServer(LastServer);
    };
    TLaunchChoice Choice;
    Choice.ClientNumber = ClientNumber;
    Choice.RAM = RAM;
    Choice.JVMPath = Settings.JVMPath;
    Choice.JavaVersion = JavaVersion;
    // Nothing is printed at this point; error texts reach the user through the callbacks set
    // above.
    if (RunLaunchProcedure(*API, Choice, FrontEnd) != LAUNCH_PROCEDURE_STARTED)
        return CLI_EXIT_FAILURE;

    // The game runs on its own thread; this thread keeps serving the hand-overs of the in-game checking and
    // the last validation. The process ends with the game or through one of their handlers.
    for (;;)
        Loop.Dispatcher().ServeFor(std::chrono::seconds(1));
}
