// The launcher's build settings: where it keeps its files, which back end it talks to, the envelope keys,
// its own version and the monitoring interval. Built-in values, overridden per deployment by a
// configuration ("Name = value" lines) that the player never edits from the launcher: compiled into a
// project's release (scripts/release.sh), or in a development build a file beside the program.
#pragma once
#include "download/HTTPMultiLoader.h"
#include "transport/HTTPUtils.h"
#include "util/Bytes.h"

#include <cstdint>
#include <string>
#include <string_view>

struct TLauncherSettings {
    std::string LocalFolderName = ".Quarnel_Project";
    std::string RegistryKeyName = "Quarnel_Project";
    // The built-in host is the local demo back end; a deployment names its own.
    std::string ApiBaseAddress = "http://127.0.0.1:8765/api/launcher/v1";
    std::string DataBaseAddress = "http://127.0.0.1:8765/api/launcher/v1/data";
    std::string RegistrationPageAddress = "http://127.0.0.1:8765/accounts/register";
    // Placeholders of the demo deployment, 20 ASCII characters each. Real deployments set their own,
    // preferably as env:NAME so the keys stay out of files.
    std::string CopyProgramPassword = "QuarnelDemoCopyPass0";
    std::string ServerEncryptionKey = "QuarnelDemoServerKey";
    std::string StorageEncryptionKey = "QuarnelDemoStoreKey0";
    std::int32_t MonitoringInterval = 10000; // milliseconds
    std::int32_t LauncherBuildVersion = 8;
    // Our own additions.
    std::string CAFile;                     // extra certificate authority file for https; empty: system store only
    std::int32_t MaxParallelDownloads = 16; // transfers at once in the parallel download mode
    // The names of a project's release, read by scripts/release.sh: shown in the installer, the shortcuts
    // and the menus (ProjectName, Publisher), the program's file and package name (ProgramName) and the
    // package's contact address (Contact).
    std::string ProjectName = "Quarnel Project";
    std::string Publisher = "Quarnel Project";
    std::string ProgramName = "quarnel-launcher";
    std::string Contact;
};

// The configuration compiled into a release (the CMake setting QUARNEL_BUILTIN_CONFIG); empty in a
// development build.
std::string_view CompiledInConfiguration();

// The built-in table: the defaults above with the compiled-in configuration applied (when that fails,
// which LoadLauncherSettings reports, the defaults alone).
TLauncherSettings BuiltInLauncherSettings();

// Applies a configuration text on top of Settings. False with Error naming the line for an unknown name,
// a malformed line, a bad number or an env:NAME whose variable is not set; Settings is then unchanged.
bool ApplyLauncherSettingsText(const std::string& Text, TLauncherSettings& Settings, std::string& Error);
// The same for a file; a file that cannot be read is an error.
bool ApplyLauncherSettingsFile(const std::string& Path, TLauncherSettings& Settings, std::string& Error);

// The deployment's settings as every front end reads them at start-up: the defaults with CompiledIn
// applied, then ConfigPath when one is given (--config), else, only when nothing is compiled in,
// "launcher.conf" in ExecutableFolder when that file exists: a player cannot change a release's settings
// by putting a file beside it. False with Error as for ApplyLauncherSettingsFile (or naming the built-in
// configuration); Settings is then the built-in table.
bool LoadLauncherSettings(std::string_view CompiledIn, const std::string& ConfigPath, const std::string& ExecutableFolder,
                          TLauncherSettings& Settings, std::string& Error);
// The same with this build's CompiledInConfiguration().
bool LoadLauncherSettings(const std::string& ConfigPath, const std::string& ExecutableFolder, TLauncherSettings& Settings,
                          std::string& Error);

// The process-wide settings. Front ends set them once at start-up, before any other module reads them;
// setting them also gives every HTTP sender its defaults (HTTPSenderDefaultsOf).
const TLauncherSettings& LauncherSettings();
void SetLauncherSettings(const TLauncherSettings& Settings);

// What the lower layers take from the settings, handed down as values.
// "QuarnelLauncher/<build version> (<program version>; <platform>)", the platform "windows" or "linux" (the
// back end announces the build of the launcher's own platform), and the extra certificate authority file.
THTTPSenderDefaults HTTPSenderDefaultsOf(const TLauncherSettings& Settings);
TMultiLoaderOptions MultiLoaderOptionsOf(const TLauncherSettings& Settings);
// Copies of the envelope keys of the process-wide settings: the back end's messages, and the stored password.
TBytes ServerEncryptionKey();
TBytes StorageEncryptionKey();

// Script names, appended to the scripts' base address with one "/" between.
inline constexpr const char* RegScriptName = "reg.php";
inline constexpr const char* AuthScriptName = "auth.php";
inline constexpr const char* SkinScriptName = "skinsUtils.php";
