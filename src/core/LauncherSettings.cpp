/*
 * Reads launcher settings from "Name = value" text and publishes one set for the whole process.
 * LoadLauncherSettings layers a configuration file over the compiled-in text, and both pass
 * through ApplyLauncherSettingsText, which finds the target member in the Fields table. Loading
 * fills only the caller's object. SetLauncherSettings has to follow before LauncherSettings and
 * the two key functions return the loaded values; until then they see the defaults.
 */
#include "core/LauncherSettings.h"

#include "util/FileAPI.h"

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_map>
#include <variant>

namespace {

// Carriage return counts as blank, so files with Windows line ends parse the same. For "  a b \r"
// First is 2 and Last is 4, which gives the three characters "a b"; inner blanks stay.
std::string Trim(const std::string& Text) {
    const char* Blanks = " \t\r\n";
    const auto First = Text.find_first_not_of(Blanks);
    if (First == std::string::npos)
        return {};
    const auto Last = Text.find_last_not_of(Blanks);
    return Text.substr(First, Last - First + 1);
}

using TField = std::variant<std::string TLauncherSettings::*, std::int32_t TLauncherSettings::*>;

// Maps each accepted name, case-sensitive, to the member it fills; the member's type decides
// whether the value is parsed as text or as a number. A new setting needs an entry here, or its
// line is rejected as unknown.
const std::unordered_map<std::string, TField>& Fields() {
    static const std::unordered_map<std::string, TField> Table = {
        {"LocalFolderName", &TLauncherSettings::LocalFolderName},
        {"RegistryKeyName", &TLauncherSettings::RegistryKeyName},
        {"ApiBaseAddress", &TLauncherSettings::ApiBaseAddress},
        {"DataBaseAddress", &TLauncherSettings::DataBaseAddress},
        {"RegistrationPageAddress", &TLauncherSettings::RegistrationPageAddress},
        {"CopyProgramPassword", &TLauncherSettings::CopyProgramPassword},
        {"ServerEncryptionKey", &TLauncherSettings::ServerEncryptionKey},
        {"StorageEncryptionKey", &TLauncherSettings::StorageEncryptionKey},
        {"MonitoringInterval", &TLauncherSettings::MonitoringInterval},
        {"LauncherBuildVersion", &TLauncherSettings::LauncherBuildVersion},
        {"CAFile", &TLauncherSettings::CAFile},
        {"MaxParallelDownloads", &TLauncherSettings::MaxParallelDownloads},
        {"ProjectName", &TLauncherSettings::ProjectName},
        {"Publisher", &TLauncherSettings::Publisher},
        {"ProgramName", &TLauncherSettings::ProgramName},
        {"Contact", &TLauncherSettings::Contact},
    };
    return Table;
}

// Written once at start-up, before any worker thread exists; read-only afterwards.
TLauncherSettings& CurrentSettings() {
    static TLauncherSettings Settings;
    return Settings;
}

} // namespace

// The error text is dropped: when the compiled-in text does not parse, the settings stay at their
// defaults, because a failed parse changes nothing.
TLauncherSettings BuiltInLauncherSettings() {
    TLauncherSettings Settings;
    std::string Error;
    ApplyLauncherSettingsText(std::string(CompiledInConfiguration()), Settings, Error);
    return Settings;
}

bool ApplyLauncherSettingsText(const std::string& Text, TLauncherSettings& Settings, std::string& Error) {
    // All lines are applied to a copy, so an error in a later line leaves the caller's Settings
    // untouched. Settings the text does not name keep their present value, and a name given twice
    // takes the last one.
    TLauncherSettings Result = Settings;
    std::istringstream Lines(Text);
    std::string Line;
    int LineNumber = 0;
    while (std::getline(Lines, Line)) {
        ++LineNumber;
        const std::string Where = "line " + std::to_string(LineNumber) + ": ";
        const std::string Content = Trim(Line);
        // Only a "#" at the start of a line makes a comment; after a value it belongs to the
        // value.
        if (Content.empty() || Content[0] == '#')
            continue;
        // The first "=" splits the line, so "Contact = a=b" sets Contact to "a=b".
        const auto Equals = Content.find('=');
        if (Equals == std::string::npos) {
            Error = Where + "expected \"Name = value\"";
            return false;
        }
        const std::string Name = Trim(Content.substr(0, Equals));
        std::string Value = Trim(Content.substr(Equals + 1));
        const auto Field = Fields().find(Name);
        if (Field == Fields().end()) {
            Error = Where + "unknown setting \"" + Name + "\"";
            return false;
        }
        // "env:NAME" takes the value from the environment variable NAME. The result is used as it
        // is, neither trimmed nor expanded again, but a number setting still has to pass the check
        // below.
        if (Value.rfind("env:", 0) == 0) {
            const std::string Variable = Value.substr(4);
            std::string FromEnvironment;
            if (!GetProcessEnvironmentVariable(Variable, FromEnvironment)) {
                Error = Where + "environment variable \"" + Variable + "\" of " + Name + " is not set";
                return false;
            }
            Value = FromEnvironment;
        }
        if (const auto* Text = std::get_if<std::string TLauncherSettings::*>(&Field->second)) {
            Result.*(*Text) = Value;
        } else {
            std::int32_t Number = 0;
            // from_chars stops at the first character that is not a digit, so End must reach the
            // end of the value: "12x" is refused. Empty text, a leading "+" and 3000000000, too
            // large for 32 bits, fail as well.
            const auto [End, Code] = std::from_chars(Value.data(), Value.data() + Value.size(), Number);
            if (Code != std::errc() || End != Value.data() + Value.size()) {
                Error = Where + Name + " must be a whole number, not \"" + Value + "\"";
                return false;
            }
            Result.*std::get<std::int32_t TLauncherSettings::*>(Field->second) = Number;
        }
    }
    Settings = std::move(Result);
    return true;
}

bool ApplyLauncherSettingsFile(const std::string& Path, TLauncherSettings& Settings, std::string& Error) {
    std::ifstream In(PathFromUTF8(Path), std::ios::binary);
    if (!In) {
        Error = "cannot read the configuration file \"" + Path + "\"";
        return false;
    }
    std::ostringstream Text;
    // An empty file gives empty text, which parses successfully and changes nothing.
    Text << In.rdbuf();
    if (!ApplyLauncherSettingsText(Text.str(), Settings, Error)) {
        Error = Path + ": " + Error;
        return false;
    }
    return true;
}

// Settings is overwritten in every case. It gets the defaults if the compiled-in text is bad, and
// the built-in values if only the file is bad, so the caller has a complete set even when this
// returns false.
bool LoadLauncherSettings(std::string_view CompiledIn, const std::string& ConfigPath, const std::string& ExecutableFolder,
                          TLauncherSettings& Settings, std::string& Error) {
    TLauncherSettings BuiltIn;
    if (!ApplyLauncherSettingsText(std::string(CompiledIn), BuiltIn, Error)) {
        Error = "the built-in configuration: " + Error;
        Settings = TLauncherSettings{};
        return false;
    }
    Settings = BuiltIn;
    std::string Path = ConfigPath;
    // The file beside the executable is looked for only when no path was given and nothing is
    // compiled in. An explicit ConfigPath overrides the built-in values in any build.
    if (Path.empty() && CompiledIn.empty() && !ExecutableFolder.empty()) {
        std::error_code Missing;
        const auto Beside = PathFromUTF8(ExecutableFolder) / "launcher.conf";
        // With the error_code overload a missing launcher.conf is no error; Path stays empty and
        // the built-in values stand.
        if (std::filesystem::is_regular_file(Beside, Missing))
            Path = UTF8FromPath(Beside);
    }
    return Path.empty() || ApplyLauncherSettingsFile(Path, Settings, Error);
}

bool LoadLauncherSettings(const std::string& ConfigPath, const std::string& ExecutableFolder, TLauncherSettings& Settings,
                          std::string& Error) {
    return LoadLauncherSettings(CompiledInConfiguration(), ConfigPath, ExecutableFolder, Settings, Error);
}

const TLauncherSettings& LauncherSettings() {
    return CurrentSettings();
}

// Sets the shared copy and the HTTP defaults together, so the user agent and CA file match the
// published settings. References obtained from LauncherSettings see the new values too.
void SetLauncherSettings(const TLauncherSettings& Settings) {
    CurrentSettings() = Settings;
    THTTPSender::SetDefaults(HTTPSenderDefaultsOf(Settings));
}

THTTPSenderDefaults HTTPSenderDefaultsOf(const TLauncherSettings& Settings) {
    THTTPSenderDefaults Defaults;
#if defined(_WIN32)
    constexpr const char* Platform = "; windows";
#elif defined(__linux__)
    constexpr const char* Platform = "; linux";
#else
    constexpr const char* Platform = "";
#endif
    // Build version 7 on Linux gives "QuarnelLauncher/7 (", the version text and "; linux)". On
    // other systems than Windows and Linux the platform part is left out.
    Defaults.UserAgent = "QuarnelLauncher/" + std::to_string(Settings.LauncherBuildVersion) +
                         " (" QUARNEL_VERSION_TEXT + std::string(Platform) + ")";
    Defaults.CAFile = Settings.CAFile;
    return Defaults;
}

// Carries over only these two settings; the remaining options keep the defaults of
// TMultiLoaderOptions.
TMultiLoaderOptions MultiLoaderOptionsOf(const TLauncherSettings& Settings) {
    TMultiLoaderOptions Options;
    Options.CopyProgramPassword = Settings.CopyProgramPassword;
    Options.MaxParallelDownloads = Settings.MaxParallelDownloads;
    return Options;
}

// Converts the published setting anew at each call, so a later SetLauncherSettings takes effect on
// the next call.
TBytes ServerEncryptionKey() {
    return BytesOf(LauncherSettings().ServerEncryptionKey);
}

TBytes StorageEncryptionKey() {
    return BytesOf(LauncherSettings().StorageEncryptionKey);
}
