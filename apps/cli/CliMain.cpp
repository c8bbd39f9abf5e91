// quarnel-cli: the command-line front end over the launcher's core.
#include "CliCommon.h"

#include "core/LauncherSettings.h"

#include <filesystem>
#include <functional>
#include <iostream>
#include <set>
#include <system_error>

namespace {

// Options that take a value; every other "--name" is a flag.
const std::set<std::string> ValueOptions = {"config", "working-folder", "login",        "server",
                                            "ram",    "java",           "java-version", "min-size"};
const std::set<std::string> FlagOptions = {"json", "cloak"};

struct TCommand {
    const char* Name;
    std::function<int(const TCliOptions&)> Run;
};

// clang-format off
const TCommand Commands[] = {
    {"envelope", RunEnvelopeCommand},
    {"register", RunRegisterCommand},
    {"login", RunLoginCommand},
    {"skin", RunSkinCommand},
    {"servers", RunServersCommand},
    {"play", RunPlayCommand},
    {"validate", RunValidateCommand},
    {"update", RunUpdateCommand},
};
// clang-format on

int PrintUsage() {
    std::cerr << "usage: quarnel-cli [--config FILE] [--working-folder DIR] [--json] COMMAND ...\n"
                 "commands:\n"
                 "  envelope seal [--min-size N]   seal standard input with the key in QUARNEL_KEY\n"
                 "  envelope open                  open a sealed message from standard input\n"
                 "  register --login L             register an account\n"
                 "  login --login L                log in; print the player, launcher, servers and Java\n"
                 "  skin setup FILE | download FILE | delete [--cloak] --login L\n"
                 "                                 the player's skin (or cloak)\n"
                 "  servers --login L              status of every game server\n"
                 "  play --login L --server S [--ram MB] [--java PATH] [--java-version N]\n"
                 "                                 the play flow; runs as long as the game\n"
                 "  validate --login L --server S  fetch the server's file lists, validate client and Java\n"
                 "  update --login L --server S    validate, download what is absent, validate again until\n"
                 "                                 nothing is absent (progress on standard error)\n";
    return CLI_EXIT_USAGE;
}

std::string ExecutableFolder(const char* Argv0) {
    std::error_code Error;
    auto Path = std::filesystem::read_symlink("/proc/self/exe", Error);
    if (Error)
        Path = std::filesystem::absolute(Argv0, Error);
    return Path.parent_path().string();
}

bool ParseArguments(int Argc, char** Argv, TCliOptions& Options, std::string& Error) {
    for (int Index = 1; Index < Argc; ++Index) {
        const std::string Word = Argv[Index];
        if (Word.rfind("--", 0) == 0 && Word.size() > 2) {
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
                    if (Index + 1 >= Argc) {
                        Error = "option --" + Name + " needs a value";
                        return false;
                    }
                    Value = Argv[++Index];
                }
                Options.Values[Name] = Value;
            } else if (FlagOptions.count(Name) && !Inline) {
                Options.Flags.push_back(Name);
            } else {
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
    TLauncherSettings Settings;
    if (!LoadLauncherSettings(Options.Value("config"), Options.ExecutableFolder, Settings, Error))
        return false;
    SetLauncherSettings(Settings);
    return true;
}

} // namespace

int main(int Argc, char** Argv) {
    TCliOptions Options;
    Options.ExecutableFolder = ExecutableFolder(Argv[0]);
    std::string Error;
    if (!ParseArguments(Argc, Argv, Options, Error))
        return UsageError(Error);
    if (Options.Command.empty() || Options.Command == "help")
        return PrintUsage();
    if (!LoadSettings(Options, Error))
        return UsageError(Error);
    for (const auto& Command : Commands)
        if (Options.Command == Command.Name)
            return Command.Run(Options);
    return UsageError("unknown command \"" + Options.Command + "\"");
}
