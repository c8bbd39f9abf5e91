// quarnel-cli: the command-line front end over the launcher's core.
#include "CliCommon.h"

#include "core/LauncherSettings.h"
#include "util/FileAPI.h"

#include <filesystem>
#include <functional>
#include <iostream>
#include <set>
#include <system_error>

namespace {

// Options that take a value; every other "--name" is a flag. "-h" is "--help".
const std::set<std::string> ValueOptions = {"config", "working-folder", "login",        "server",
                                            "ram",    "java",           "java-version", "min-size"};
const std::set<std::string> FlagOptions = {"json", "cloak", "help", "version"};

// One row of the command table. FindCommand matches Name, main calls Run and returns its result as
// the exit status, and UsageText joins the Usage parts, so a new command needs a row here and its
// options in the sets above.
struct TCommand {
    const char* Name;
    std::function<int(const TCliOptions&)> Run;
    const char* Usage; // the command's lines of the usage text
};

// clang-format off
const TCommand Commands[] = {
    {"envelope", RunEnvelopeCommand,
     "  envelope seal [--min-size N]   seal standard input with the key in QUARNEL_KEY\n"
     "  envelope open                  open a sealed message from standard input\n"},
    {"register", RunRegisterCommand,
     "  register --login L             register an account\n"},
    {"login", RunLoginCommand,
     "  login --login L                log in; print the player, launcher, servers and Java\n"},
    {"skin", RunSkinCommand,
     "  skin setup FILE | download FILE | delete [--cloak] --login L\n"
     "                                 the player's skin (or cloak)\n"},
    {"servers", RunServersCommand,
     "  servers --login L              status of every game server\n"},
    {"play", RunPlayCommand,
     "  play --login L --server S [--ram MB] [--java PATH] [--java-version N]\n"
     "                                 the play flow; runs as long as the game\n"},
    {"validate", RunValidateCommand,
     "  validate --login L --server S  fetch the server's file lists, validate client and Java\n"},
    {"update", RunUpdateCommand,
     "  update --login L --server S    validate, download what is absent, validate again until\n"
     "                                 nothing is absent (progress on standard error)\n"},
};
// clang-format on

const TCommand* FindCommand(const std::string& Name) {
    // Iterating by reference matters: the address returned must point into the table, both to stay
    // valid and because UsageText compares rows by address.
    for (const auto& Command : Commands)
        if (Name == Command.Name)
            return &Command;
    return nullptr;
}

// The usage text: every command's lines, or those of Only.
std::string UsageText(const TCommand* Only = nullptr) {
    std::string Text = "usage: quarnel-cli [--config FILE] [--working-folder DIR] [--json] COMMAND ...\n"
                       "       quarnel-cli --help | -h | help [COMMAND] | --version\n"
                       "commands:\n";
    // The general lines above are printed even when the text is limited to one command.
    for (const auto& Command : Commands)
        if (Only == nullptr || Only == &Command)
            Text += Command.Usage;
    return Text;
}

// Asks the system for the program's path first. Argv0 is the fallback and is resolved against the
// current folder, so it can mislead when the program was found through PATH.
std::string ExecutableFolder(const std::string& Argv0) {
    std::string Path = GetExecutablePath();
    if (Path.empty()) {
        std::error_code Error;
        // The overload with an error code does not throw; on an error it gives an empty path, and
        // the folder is then empty too.
        Path = UTF8FromPath(std::filesystem::absolute(PathFromUTF8(Argv0), Error));
    }
    return UTF8FromPath(PathFromUTF8(Path).parent_path());
}

// Sorts the words after the program's name into Options. "login --login=bob --json" gives the
// command "login", the value "bob" for "login" and the flag "json". Options may stand before or
// after the command. On failure Error holds the message and Options may be partly filled.
bool ParseArguments(const std::vector<std::string>& Arguments, TCliOptions& Options, std::string& Error) {
    for (std::size_t Index = 1; Index < Arguments.size(); ++Index) {
        const std::string& Word = Arguments[Index];
        if (Word == "-h") {
            Options.Flags.push_back("help");
        } else if (Word.rfind("--", 0) == 0 && Word.size() > 2) {
            // A bare "--" does not reach this branch and is taken as an ordinary word. The split
            // is at the first equals sign, so "--server=a=b" gives the name "server" and the value
            // "a=b".
            std::string Name = Word.substr(2);
            std::string Value;
            const auto Equals = Name.find('=');
            const bool Inline = Equals != std::string::npos;
            if (Inline) {
                Value = Name.substr(Equals + 1);
                Name = Name.substr(0, Equals);
            }
            if (ValueOptions.count(Name)) {
                if (!Inline) {
                    if (Index + 1 >= Arguments.size()) {
                        Error = "option --" + Name + " needs a value";
                        return false;
                    }
                    // The next word is taken whatever it looks like: "--login --json" sets the
                    // login to "--json" and does not set the flag.
                    Value = Arguments[++Index];
                }
                // When an option is repeated, the last value wins.
                Options.Values[Name] = Value;
            } else if (FlagOptions.count(Name) && !Inline) {
                Options.Flags.push_back(Name);
            } else {
                // A flag written with a value, such as "--json=1", ends here as well.
                Error = "unknown option --" + Name;
                return false;
            }
        } else if (Options.Command.empty()) {
            Options.Command = Word;
        } else {
            Options.Positional.push_back(Word);
        }
    }
    Options.Json = Options.Flag("json");
    return true;
}

// Built-in settings, then launcher.conf beside the executable, or the file given with --config.
bool LoadSettings(const TCliOptions& Options, std::string& Error) {
    // Loaded into a local object and published after success, so a bad file does not leave
    // half-read settings in force.
    TLauncherSettings Settings;
    if (!LoadLauncherSettings(Options.Value("config"), Options.ExecutableFolder, Settings, Error))
        return false;
    SetLauncherSettings(Settings);
    return true;
}

// The launcher's build version of the deployment and the version of this build.
int PrintVersion(const TCliOptions& Options) {
    // This number comes from the loaded settings, so main handles --version after LoadSettings.
    const int Build = LauncherSettings().LauncherBuildVersion;
    if (Options.Json)
        PrintJson({{"version", QUARNEL_VERSION_TEXT}, {"launcher_build_version", Build}});
    else
        std::cout << "quarnel-cli " QUARNEL_VERSION_TEXT ", launcher build version " << Build << "\n";
    return CLI_EXIT_SUCCESS;
}

} // namespace

// The order of the steps matters. Help is answered before the settings are loaded, so it works
// even with a broken launcher.conf. Settings come next because --version and the commands read
// them. The command runs last.
int main(int Argc, char** Argv) {
    const std::vector<std::string> Arguments = PrepareProgram(Argc, Argv);
    TCliOptions Options;
    Options.ExecutableFolder = ExecutableFolder(Arguments.empty() ? std::string() : Arguments[0]);
    std::string Error;
    if (!ParseArguments(Arguments, Options, Error))
        return UsageError(Error);
    // Asked for: "--help", "-h", "help", "help COMMAND" and "COMMAND --help" print on standard output.
    if (Options.Flag("help") || Options.Command == "help") {
        // Finds the command that help was asked about: "help skin" and "skin --help" both give
        // "skin", while "help" and "--help" alone give an empty name, which selects the full text.
        std::string Name = Options.Command == "help" ? std::string() : Options.Command;
        if (Options.Command == "help" && !Options.Positional.empty())
            Name = Options.Positional[0];
        const TCommand* Only = Name.empty() ? nullptr : FindCommand(Name);
        if (!Name.empty() && Only == nullptr)
            return UsageError("unknown command \"" + Name + "\"");
        std::cout << UsageText(Only);
        return CLI_EXIT_SUCCESS;
    }
    // No command is a mistake, so the same usage text goes to standard error with the usage
    // status. A lone --version is let through.
    if (Options.Command.empty() && !Options.Flag("version")) {
        std::cerr << UsageText();
        return CLI_EXIT_USAGE;
    }
    if (!LoadSettings(Options, Error))
        return UsageError(Error);
    // Tested before the command lookup, so --version given beside a command prints the version and
    // the command does not run.
    if (Options.Flag("version"))
        return PrintVersion(Options);
    if (const TCommand* Command = FindCommand(Options.Command))
        return Command->Run(Options);
    return UsageError("unknown command \"" + Options.Command + "\"");
}
