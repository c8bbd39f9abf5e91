#include "launch/LaunchTemplates.h"

#include "util/StringsAPI.h"

#include <tbb/parallel_for.h>

#include <cstddef>
#include <utility>

std::string ExpandTemplate(const std::string& Template, const TLaunchTemplateValues& Values) {
    const std::string Delimiter(1, LocalPathDelimiter());
    const std::string BaseFolder = NormalizeSlashes(Values.BaseFolder, false);
    const std::string ClientPath = NormalizeSlashes(BaseFolder + Delimiter + Values.ClientFolder, false);
    const std::string ClientPathWithoutBlanks = ReplaceAll(ClientPath, " ", "%20");
    const std::string AssetsPath = NormalizeSlashes(ClientPathWithoutBlanks + Delimiter + Values.AssetsFolder, false);
    const std::string JavaRoot = NormalizeSlashes(BaseFolder + Delimiter + Values.JavaFolder, false);
    const std::string JavaRuntime = NormalizeSlashes(JavaRoot + Delimiter + Values.JVMPath, false);
    static const std::string UserType = "legacy";
    static const std::string UserProperties = "[]";

    // The order matters: "$client_version" must go before "$version", and a value that holds a later
    // placeholder's text is rewritten by that later step.
    const std::pair<const char*, const std::string*> Steps[] = {
        {"$username", &Values.Login},
        {"$ns_client_dir", &ClientPathWithoutBlanks},
        {"$ns_client_path", &ClientPathWithoutBlanks},
        {"$client_dir", &ClientPath},
        {"$client_path", &ClientPath},
        {"$client_version", &Values.Version},
        {"$version", &Values.Version},
        {"$access_token", &Values.AccessToken},
        {"$uuid", &Values.UUID},
        {"$ip", &Values.IP},
        {"$port", &Values.Port},
        {"$java_root", &JavaRoot},
        {"$java_runtime", &JavaRuntime},
        {"${auth_player_name}", &Values.Login},
        {"${version_name}", &Values.Version},
        {"${game_directory}", &ClientPathWithoutBlanks},
        {"${assets_root}", &AssetsPath},
        {"${game_assets}", &AssetsPath},
        {"${assets_index_name}", &Values.AssetIndex},
        {"${auth_access_token}", &Values.AccessToken},
        {"${auth_session}", &Values.AccessToken},
        {"${auth_uuid}", &Values.UUID},
        {"${user_type}", &UserType},
        {"${user_properties}", &UserProperties},
    };
    std::string Result = Template;
    for (const auto& [Placeholder, Value] : Steps)
        Result = ReplaceAll(Result, Placeholder, *Value);
    return Result;
}

void ExpandLaunchTemplates(std::vector<std::string>& JarFolders, std::string& Arguments, std::string& NativesFolder,
                           const TLaunchTemplateValues& Values) {
    if (!JarFolders.empty())
        tbb::parallel_for(std::size_t(0), JarFolders.size(),
                          [&](std::size_t Index) { JarFolders[Index] = ExpandTemplate(JarFolders[Index], Values); });
    Arguments = ExpandTemplate(Arguments, Values);
    NativesFolder = ExpandTemplate(NativesFolder, Values);
}
