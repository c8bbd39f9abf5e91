// quarnel-cli's help and version: what is asked for goes to standard output with status 0, a mistake to
// standard error with status 2. The built program, run without a back end.
#include "support/ChildProcess.h"
#include "support/CliOutput.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

// Runs the built quarnel-cli as a child process and compares its exit status and both output
// streams with what each command line should give. The fixture sends the streams to files in a
// temporary folder, waits for the child to end and hands the contents back. Help texts are judged
// by the command names that begin their usage lines, and the order of this table is the order in
// which those names are found and compared.
const char* const Commands[] = {"envelope", "register", "login", "skin", "servers", "play", "validate", "update"};

class CliUsage : public ::testing::Test {
protected:
    // HOME and XDG_CONFIG_HOME both point into the temporary folder, which keeps the settings of
    // whoever runs the tests out of the result. The child is waited for before Run returns, so
    // runs follow one another and can share the same two file names.
    TSpawnedOutcome Run(const std::vector<std::string>& Arguments) {
        std::vector<std::string> Words = {TestPaths::CliPath().string()};
        Words.insert(Words.end(), Arguments.begin(), Arguments.end());
        const std::string Out = (Dir.Path() / "out").string(), Err = (Dir.Path() / "err").string();
        return TextModeRead(
            WaitChild(SpawnChild(Words, {{"HOME", Dir.Str()}, {"XDG_CONFIG_HOME", Dir.Str()}}, Out, Err), Out, Err));
    }

    TTempDir Dir;
};

// The commands whose usage lines Text shows ("  <name> " at the start of a line).
std::vector<std::string> CommandsIn(const std::string& Text) {
    std::vector<std::string> Found;
    // The loop walks the table and not the text, so a result compares equal whatever order the
    // help prints in. The space after the name keeps a command from matching a longer word that
    // begins with it.
    for (const char* Command : Commands)
        if (Text.find("\n  " + std::string(Command) + " ") != std::string::npos)
            Found.push_back(Command);
    return Found;
}

} // namespace

TEST_F(CliUsage, HelpIsPrintedWhenAskedForAndEndsWell) {
    struct Case {
        std::vector<std::string> Arguments;
        std::vector<std::string> Shown;
    };
    const std::vector<std::string> Every(std::begin(Commands), std::end(Commands));
    const Case Cases[] = {
        {{"--help"}, Every},
        {{"-h"}, Every},
        {{"help"}, Every},
        {{"--json", "--help"}, Every},
        {{"help", "skin"}, {"skin"}},
        {{"help", "envelope"}, {"envelope"}},
        {{"update", "--help"}, {"update"}},
        {{"play", "-h", "--login", "x"}, {"play"}},
    };
    for (const Case& C : Cases) {
        const std::string Name = ::testing::PrintToString(C.Arguments);
        const TSpawnedOutcome Help = Run(C.Arguments);
        EXPECT_EQ(Help.Exit, 0) << Name << Help.Err;
        // rfind with position 0 can match only at the very start, so 0 means that the output
        // begins with this prefix.
        EXPECT_EQ(Help.Out.rfind("usage: quarnel-cli ", 0), 0u) << Name << Help.Out;
        EXPECT_EQ(CommandsIn(Help.Out), C.Shown) << Name;
        EXPECT_EQ(Help.Err, "") << Name;
    }
}

TEST_F(CliUsage, MistakesPrintOnStandardErrorWithStatusTwo) {
    const TSpawnedOutcome Nothing = Run({});
    EXPECT_EQ(Nothing.Exit, 2);
    EXPECT_EQ(Nothing.Out, "");
    EXPECT_EQ(Nothing.Err.rfind("usage: quarnel-cli ", 0), 0u) << Nothing.Err;

    const TSpawnedOutcome Unknown = Run({"help", "teleport"});
    EXPECT_EQ(Unknown.Exit, 2);
    EXPECT_EQ(Unknown.Out, "");
    EXPECT_EQ(Unknown.Err, "quarnel-cli: unknown command \"teleport\"\n");

    // An unknown option and a value given to an option that takes none both count as mistakes.
    EXPECT_EQ(Run({"-x"}).Exit, 2);
    EXPECT_EQ(Run({"--help=yes"}).Exit, 2);
}

TEST_F(CliUsage, VersionNamesTheBuildAndTheDeploymentsLauncherVersion) {
    const TSpawnedOutcome BuiltIn = Run({"--version"});
    EXPECT_EQ(BuiltIn.Exit, 0) << BuiltIn.Err;
    // QUARNEL_VERSION_TEXT has to be a string literal, because it is joined with its neighbours at
    // compile time. Without a deployment file the reported number is 8.
    EXPECT_EQ(BuiltIn.Out, "quarnel-cli " QUARNEL_VERSION_TEXT ", launcher build version 8\n");

    const std::string Config = Dir.Write("launcher.conf", "LauncherBuildVersion = 11\n").string();
    const TSpawnedOutcome Deployed = Run({"--config", Config, "--version"});
    EXPECT_EQ(Deployed.Exit, 0) << Deployed.Err;
    EXPECT_EQ(Deployed.Out, "quarnel-cli " QUARNEL_VERSION_TEXT ", launcher build version 11\n");

    const TSpawnedOutcome Json = Run({"--json", "--config", Config, "--version"});
    EXPECT_EQ(Json.Exit, 0) << Json.Err;
    // Comparing parsed documents leaves key order and spacing free, but the number must be a JSON
    // number: the text "11" would not equal 11.
    EXPECT_EQ(nlohmann::json::parse(Json.Out),
              (nlohmann::json{{"version", QUARNEL_VERSION_TEXT}, {"launcher_build_version", 11}}));

    // A deployment file that does not read is a usage error, as for every command.
    const std::string Broken = Dir.Write("broken.conf", "LauncherBuildVersion = eleven\n").string();
    const TSpawnedOutcome Refused = Run({"--config", Broken, "--version"});
    EXPECT_EQ(Refused.Exit, 2);
    EXPECT_EQ(Refused.Out, "");
    EXPECT_NE(Refused.Err.find("line 1"), std::string::npos) << Refused.Err;
}
