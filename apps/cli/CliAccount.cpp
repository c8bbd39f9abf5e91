// register and login: the account operations of the launcher, and the pieces every command that logs in
// shares (working folder, the facade of this run, the login itself).
#include "CliCommon.h"

#include "core/LauncherAPI.h"
#include "core/LauncherSettings.h"
#include "core/PlayerSettings.h"
#include "transport/Encryption.h"
#include "util/MainLoopDispatcher.h"

#include <atomic>
#include <iomanip>
#include <iostream>
#include <sstream>

namespace {

const char* const PasswordPrompt = "Пароль: ";

// The login is checked before the password is asked for, so a command line that cannot run costs
// the player no prompt. Both "--login" left out and "--login=" end in the usage error, since Value
// gives an empty string for each. Exit is written just on failure; on success it keeps what the
// caller put there.
bool ReadLoginAndPassword(const TCliOptions& Options, std::string& Login, std::string& Password, int& Exit) {
    Login = Options.Value("login");
    if (Login.empty()) {
        Exit = UsageError(Options.Command + ": --login is required");
        return false;
    }
    if (!ReadPassword(PasswordPrompt, Password)) {
        Exit = UsageError(Options.Command + ": no password");
        return false;
    }
    return true;
}

// Writes the version as eight hexadecimal digits padded with zeros: 65544 becomes "0x00010008".
// The width applies to the next item written, so setw has to stand after the "0x" prefix.
std::string JNIVersionText(std::int32_t Version) {
    std::ostringstream Text;
    Text << "0x" << std::hex << std::setw(8) << std::setfill('0') << Version;
    return Text.str();
}

// The readable form of what LoginDocument gives as JSON; a field added to one usually belongs in
// the other too. It reads the player, launcher, servers and Java from the facade, so
// RunLoginCommand calls it after the login has succeeded.
void PrintLoginText(TLauncherAPI& API, const AUTH_STATUS& Status) {
    const TUserLogonData& User = API.UserInfo().UserLogonData();
    const TLauncherInfo& Launcher = API.LauncherInfo();
    std::cout << Status.StatusString << "\n";
    std::cout << "Рабочая папка: " << API.LocalWorkingFolder() << "\n";
    std::cout << "Игрок: " << User.Login << " (UUID " << User.UUID
              << "); скин: " << (API.UserInfo().HasSkin() ? "свой" : "стандартный")
              << "; плащ: " << (API.UserInfo().HasCloak() ? "свой" : "стандартный") << "\n";
    std::cout << "Лаунчер: версия " << Launcher.LauncherVersion() << ", действительная версия "
              << Launcher.ValidLauncherInfo().ValidVersion << " - "
              << (Launcher.IsLauncherValid(false) ? "обновление не требуется" : "требуется обновление");
    if (!Launcher.ValidLauncherInfo().Link.empty())
        std::cout << " (" << Launcher.ValidLauncherInfo().Link << ")";
    std::cout << "\nСерверы:\n";
    // The number in brackets is the catalogue index from 0, which CliFindServer accepts as
    // --server. Keep the two numberings the same.
    for (std::int32_t Index = 0; Index < API.Clients().Count(); ++Index) {
        const TServerInfo& Server = API.Clients().Client(Index)->ServerInfo();
        std::cout << "  [" << Index << "] " << Server.Name;
        if (!Server.Info.empty())
            std::cout << " - " << Server.Info;
        std::cout << " (" << Server.IP << ":" << Server.Port << "), клиент " << Server.ClientFolder << ", версия "
                  << Server.Version << "\n";
        for (const TServerAddonInfo& Addon : Server.Addons)
            std::cout << "      дополнение " << Addon.Id << " \"" << Addon.Name
                      << "\": " << (Addon.Enabled ? "включено" : "выключено") << "\n";
    }
    TJavaInfo& Java = API.JavaInfo();
    // With the player's own Java, the parameters are left out of the text. LoginDocument writes
    // them in both cases and marks the case with "external".
    if (Java.ExternalJava()) {
        std::cout << "Java: своя Java игрока\n";
    } else {
        const TJavaParameters& Parameters = Java.JavaParameters();
        std::cout << "Java: версия " << Parameters.JavaVersion << " (JNI " << JNIVersionText(Parameters.JNIVersion) << "), папка "
                  << Parameters.JavaFolder << ", библиотека " << Parameters.JVMPath << "\n";
    }
}

// Members in the order the documented shape lists them.
using TOrderedJSON = nlohmann::ordered_json;

// Builds the result of login as one document. The ordered JSON type keeps members in the order
// written here, while plain nlohmann::json would sort them by name, so the order of these
// initializers is part of the output.
TOrderedJSON LoginDocument(TLauncherAPI& API, const AUTH_STATUS& Status) {
    const TUserLogonData& User = API.UserInfo().UserLogonData();
    const TLauncherInfo& Launcher = API.LauncherInfo();
    TOrderedJSON Servers = TOrderedJSON::array();
    for (std::int32_t Index = 0; Index < API.Clients().Count(); ++Index) {
        const TMinecraftLauncher& Client = *API.Clients().Client(Index);
        const TServerInfo& Server = Client.ServerInfo();
        TOrderedJSON Addons = TOrderedJSON::array();
        // A braced list whose items are all pairs starting with a string becomes a JSON object, so
        // each push adds one object to the array. An item of another shape would turn the whole
        // list into an array.
        for (const TServerAddonInfo& Addon : Server.Addons)
            Addons.push_back({{"id", Addon.Id}, {"name", Addon.Name}, {"enabled", Addon.Enabled}});
        Servers.push_back({{"index", Index},
                           {"name", Server.Name},
                           {"info", Server.Info},
                           {"ip", Server.IP},
                           {"port", Server.Port},
                           {"client_folder", Server.ClientFolder},
                           {"version", Server.Version},
                           {"main_class", Server.MainClass},
                           {"has_preview", Client.HasPreview()},
                           {"addons", Addons}});
    }
    TJavaInfo& Java = API.JavaInfo();
    const TJavaParameters& Parameters = Java.JavaParameters();
    return TOrderedJSON{{"status", static_cast<int>(Status.StatusCode)},
                        {"message", Status.StatusString},
                        {"user",
                         {{"login", User.Login},
                          {"uuid", User.UUID},
                          {"has_skin", API.UserInfo().HasSkin()},
                          {"has_cloak", API.UserInfo().HasCloak()}}},
                        {"launcher",
                         {{"valid_version", Launcher.ValidLauncherInfo().ValidVersion},
                          {"version", Launcher.LauncherVersion()},
                          {"is_valid", Launcher.IsLauncherValid(false)},
                          {"link", Launcher.ValidLauncherInfo().Link}}},
                        {"servers", Servers},
                        {"java",
                         {{"external", Java.ExternalJava()},
                          {"version", Parameters.JavaVersion},
                          {"jni_version", Parameters.JNIVersion},
                          {"folder", Parameters.JavaFolder},
                          {"jvm_path", Parameters.JVMPath}}}};
}

} // namespace

// The bracketed line goes to standard error with or without --json, so a script reading standard
// output gets the JSON document alone. Code 7 with the text "Denied" prints "[7] Denied".
int ReportAccountFailure(const TCliOptions& Options, int Code, const std::string& Text) {
    if (Options.Json)
        PrintJson({{"status", Code}, {"message", Text}});
    std::cerr << "[" << Code << "] " << Text << "\n";
    return CLI_EXIT_FAILURE;
}

// The option wins as soon as it is present, even with an empty value, because Has tests presence
// and not content. Otherwise the store is opened with the launcher settings, which main must have
// loaded by then.
std::string CliWorkingFolder(const TCliOptions& Options) {
    if (Options.Has("working-folder"))
        return Options.Value("working-folder");
    return TPlayerSettingsStore(LauncherSettings()).LoadWithoutPassword(TPlayerSettings()).WorkingFolder;
}

// The key and the build version are set before the facade is handed out, so a command can send its
// first request right away. The caller owns the result and should let it go before its
// TMainLoopScope ends.
std::unique_ptr<TLauncherAPI> CreateCliLauncherAPI(const TCliOptions& Options) {
    const TLauncherSettings& Settings = LauncherSettings();
    auto API = std::make_unique<TLauncherAPI>(CliWorkingFolder(Options), Settings.ApiBaseAddress, Settings.DataBaseAddress);
    API->SetEncryptionKey(ServerEncryptionKey());
    API->LauncherInfo().SetLauncherVersion(Settings.LauncherBuildVersion);
    return API;
}

// Turns the facade's callback login into a blocking call. Login and Password are handed back
// filled for callers that need them afterwards. When the input is incomplete, no request is made
// and Status stays as the caller passed it.
int CliAuthorize(const TCliOptions& Options, TLauncherAPI& API, std::string& Login, std::string& Password, AUTH_STATUS& Status) {
    int Exit = CLI_EXIT_SUCCESS;
    if (!ReadLoginAndPassword(Options, Login, Password, Exit))
        return Exit;
    std::atomic<bool> Done{false};
    // The callback holds references to Status and the local Done, so this function must not return
    // before it has run; the wait below ensures that. Status is copied before Done is set: in the
    // other order the wait could end with a half-written Status.
    API.Authorize(Login, Password, true, [&](const AUTH_STATUS& Outcome) {
        Status = Outcome;
        Done = true;
    });
    UIDispatcher().WaitUntil([&] { return Done.load(); });
    if (Status.StatusCode != AUTH_STATUS_SUCCESS)
        return ReportAccountFailure(Options, Status.StatusCode, Status.StatusString);
    return CLI_EXIT_SUCCESS;
}

// Registers an account and prints the back end's text. Login and password are read before the main
// loop and the facade exist, so incomplete input ends the command early.
int RunRegisterCommand(const TCliOptions& Options) {
    if (!Options.Positional.empty())
        return UsageError("register: unexpected argument \"" + Options.Positional[0] + "\"");
    std::string Login, Password;
    int Exit = CLI_EXIT_SUCCESS;
    if (!ReadLoginAndPassword(Options, Login, Password, Exit))
        return Exit;
    // Declared before the facade so that it is destroyed after it; the wait below also needs this
    // scope to be active.
    TMainLoopScope Loop;
    auto API = CreateCliLauncherAPI(Options);
    std::atomic<bool> Done{false};
    REG_STATUS Status;
    // The same pattern as in CliAuthorize: the outcome is stored first, then Done releases the
    // wait, and both locals outlive the callback because of that wait.
    API->RegisterPlayer(Login, Password, true, [&](const REG_STATUS& Outcome) {
        Status = Outcome;
        Done = true;
    });
    UIDispatcher().WaitUntil([&] { return Done.load(); });
    if (Status.StatusCode != REG_STATUS_SUCCESS)
        return ReportAccountFailure(Options, Status.StatusCode, Status.StatusString);
    if (Options.Json)
        PrintJson({{"status", 0}, {"message", Status.StatusString}});
    else
        std::cout << Status.StatusString << "\n";
    return CLI_EXIT_SUCCESS;
}

int RunLoginCommand(const TCliOptions& Options) {
    if (!Options.Positional.empty())
        return UsageError("login: unexpected argument \"" + Options.Positional[0] + "\"");
    TMainLoopScope Loop;
    auto API = CreateCliLauncherAPI(Options);
    std::string Login, Password;
    AUTH_STATUS Status;
    // Failures were already reported inside CliAuthorize, so the exit status is passed on without
    // another message.
    const int Exit = CliAuthorize(Options, *API, Login, Password, Status);
    if (Exit != CLI_EXIT_SUCCESS)
        return Exit;
    // Written here and not through PrintJson, whose plain JSON parameter would sort the members.
    // The replace handler substitutes bytes that are not UTF-8; the default handler would throw on
    // them.
    if (Options.Json)
        std::cout << LoginDocument(*API, Status).dump(-1, ' ', false, TOrderedJSON::error_handler_t::replace) << "\n";
    else
        PrintLoginText(*API, Status);
    return CLI_EXIT_SUCCESS;
}
