// The launch templates of a game client: its class path, argument line and natives folder hold
// placeholders ("$client_dir", "${auth_player_name}", ...) that stand for the working folder, the server, the
// Java runtime and the player.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// The longest text one template may expand to, and all of a client's templates together. Values from the
// catalogue may hold later placeholders, so a small catalogue whose values name one another grows by a
// power of its size (1.7 KB once gave 100 MB). A real argument line is a few kilobytes and the system takes
// no single argument over 128 KiB, so 1 MiB leaves plenty of room; 8 MiB in all allows thousands of
// class-path elements of real length.
inline constexpr std::size_t MaxExpandedTemplateSize = std::size_t(1) << 20;
inline constexpr std::size_t MaxExpandedTemplatesSize = std::size_t(8) << 20;

// The values the placeholders of a client's templates stand for.
struct TLaunchTemplateValues {
    std::string BaseFolder;   // the launcher's working folder
    std::string ClientFolder; // the server's client folder, relative to BaseFolder
    std::string AssetsFolder; // relative to the client folder
    std::string AssetIndex;
    std::string Version;
    std::string IP;
    std::string Port;       // the text as received
    std::string JavaFolder; // the runtime's folder, relative to BaseFolder
    std::string JVMPath;    // the runtime library, relative to JavaFolder
    std::string Login;
    std::string AccessToken;
    std::string UUID;
};

// Replaces the placeholders, each once over the whole text, in a fixed order ("$client_version" before
// "$version", every "$..." form before the "${...}" forms); unknown placeholders stay. Paths meant for the
// argument line ("$ns_client_dir", "${game_directory}", "${assets_root}", ...) carry "%20" for each blank,
// as the line is later split at blanks; "$client_dir" and "$client_path" keep their blanks. Nothing when the
// text would grow past MaxExpandedTemplateSize (found before any step builds it).
std::optional<std::string> ExpandTemplate(const std::string& Template, const TLaunchTemplateValues& Values);

// Expands a client's templates in place: every class-path element (in parallel), then the argument line,
// then the natives folder. Expanded text has no placeholders left, so a second call changes nothing. False,
// with every field unchanged, when one template or all of them together would pass the bounds above.
bool ExpandLaunchTemplates(std::vector<std::string>& JarFolders, std::string& Arguments, std::string& NativesFolder,
                           const TLaunchTemplateValues& Values);
