// Shared pieces of the command-line front end: parsed options, output helpers and the command table.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct TCliOptions {
    std::string Command;                       // first positional word ("envelope", "login", ...)
    std::vector<std::string> Positional;       // the words after the command
    std::map<std::string, std::string> Values; // options with a value, without the leading "--"
    std::vector<std::string> Flags;            // options without a value, without the leading "--"
    bool Json = false;
    std::string ExecutableFolder; // where quarnel-cli lives (launcher.conf is looked up there)

    bool Has(const std::string& Name) const { return Values.count(Name) != 0; }
    std::string Value(const std::string& Name, const std::string& Default = {}) const;
    bool Flag(const std::string& Name) const;
};

// Exit statuses: success, a failure the launcher reports, a usage error.
enum CLI_EXIT { CLI_EXIT_SUCCESS = 0, CLI_EXIT_FAILURE = 1, CLI_EXIT_USAGE = 2 };

// Prints a usage error on standard error and returns CLI_EXIT_USAGE.
int UsageError(const std::string& Message);
// Prints a failure as the window would show it (text, or {"status", "message"} with --json) and returns
// CLI_EXIT_FAILURE.
int ReportFailure(const TCliOptions& Options, int Status, const std::string& Message);
// Prints one JSON document on standard output.
void PrintJson(const nlohmann::json& Document);

// The player's password: QUARNEL_PASSWORD when set, else asked on the terminal without echo.
bool ReadPassword(const std::string& Prompt, std::string& Password);
// Readies standard input and output for the program (on Windows: bytes passed unchanged, the console
// showing UTF-8) and gives the program's arguments, its own name first, as UTF-8.
std::vector<std::string> PrepareProgram(int Argc, char** Argv);

// One entry point per command; each returns the process's exit status.
int RunEnvelopeCommand(const TCliOptions& Options);
int RunRegisterCommand(const TCliOptions& Options);
int RunLoginCommand(const TCliOptions& Options);
int RunSkinCommand(const TCliOptions& Options);
int RunServersCommand(const TCliOptions& Options); // CliPlay.cpp
int RunPlayCommand(const TCliOptions& Options);    // CliPlay.cpp
int RunValidateCommand(const TCliOptions& Options);
int RunUpdateCommand(const TCliOptions& Options);

// Shared by the commands that log in (CliAccount.cpp). The working folder: --working-folder, else the
// settings store's "WorkingFolder", else the home folder + "/" + LocalFolderName.
class TLauncherAPI;
struct AUTH_STATUS;
std::string CliWorkingFolder(const TCliOptions& Options);
// The facade of this run, set up from the build settings as the window sets up its own.
std::unique_ptr<TLauncherAPI> CreateCliLauncherAPI(const TCliOptions& Options);
// An account failure as the window shows it: "[" + code + "] " + text on standard error (and
// {"status", "message"} with --json). Returns CLI_EXIT_FAILURE.
int ReportAccountFailure(const TCliOptions& Options, int Code, const std::string& Text);
// Logs in with --login and the password (QUARNEL_PASSWORD or the terminal), waiting on the caller's main
// loop (a TMainLoopScope must be active). CLI_EXIT_SUCCESS, or the exit status of a usage error or of the
// reported failure.
int CliAuthorize(const TCliOptions& Options, TLauncherAPI& API, std::string& Login, std::string& Password, AUTH_STATUS& Status);

// Shared by the commands that work on one server's client (CliClient.cpp). The catalogue index of
// --server (an index or a server's exact name); CLI_EXIT_SUCCESS, else the exit status of a usage error.
int CliFindServer(const TCliOptions& Options, TLauncherAPI& API, int& ClientNumber);
// The core's play flow: fetches the lists and validates the client and Java; with Download, downloads what
// is absent and starts over until nothing is absent (progress on standard error). Failures are reported as
// the window shows them and give CLI_EXIT_FAILURE. Outcome (may be null) gets the last validation's
// statuses and files. Needs a logged-in facade and an active TMainLoopScope.
struct TPlayFlowValidation;
int CliSyncClient(const TCliOptions& Options, TLauncherAPI& API, int ClientNumber, bool Download,
                  TPlayFlowValidation* Outcome = nullptr);
