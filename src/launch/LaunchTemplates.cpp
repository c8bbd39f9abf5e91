/*
 * Fills a client's templates with the values of one launch while bounding how far the text may
 * grow. ExpandTemplate derives the paths and then runs a fixed table of replacements over a single
 * text, each step passing through ReplaceAllBounded. ExpandLaunchTemplates does this for the
 * class-path elements in parallel, then for the argument line and the natives folder on the
 * calling thread. These expansions share a running total and a flag that makes later ones return
 * early, and the caller's fields are replaced only at the end.
 */
#include "launch/LaunchTemplates.h"

#include "util/StringsAPI.h"
#include "util/ThreadAnnotations.h"

#include <tbb/parallel_for.h>

#include <atomic>
#include <cstddef>
#include <string_view>
#include <utility>

namespace {

// Replaces every Search in Text as ReplaceAll does, unless the result would be longer than
// MaxExpandedTemplateSize: then false and Text unchanged. The growth is counted before anything is built.
bool ReplaceAllBounded(std::string& Text, std::string_view Search, const std::string& Replacement) {
    std::size_t Count = 0;
    for (std::size_t At = Text.find(Search); At != std::string::npos; At = Text.find(Search, At + Search.size()))
        ++Count;
    // Besides saving work, this keeps Count from being zero in the division below.
    if (Count == 0)
        return true;
    // Only a longer replacement can break the bound; for a shorter one the unsigned difference
    // below would wrap.
    if (Replacement.size() > Search.size()) {
        // Cannot wrap: ExpandTemplate refuses a longer template at the start, and every step keeps
        // the text within the bound.
        const std::size_t Room = MaxExpandedTemplateSize - Text.size();
        // Dividing the room avoids a product that could overflow, and is just as exact. With 576
        // bytes of room and 10 matches, each may grow by 57 bytes (570 in all); 58 would need 580
        // and is refused.
        if (Replacement.size() - Search.size() > Room / Count)
            return false;
    }
    Text = ReplaceAll(Text, std::string(Search), Replacement);
    return true;
}

} // namespace

std::optional<std::string> ExpandTemplate(const std::string& Template, const TLaunchTemplateValues& Values) {
    const std::string Delimiter(1, LocalPathDelimiter());
    const std::string BaseFolder = NormalizeSlashes(Values.BaseFolder, false);
    const std::string ClientPath = NormalizeSlashes(BaseFolder + Delimiter + Values.ClientFolder, false);
    // "/home/My Games/alpha" becomes "/home/My%20Games/alpha" here; BuildGameArguments turns it
    // back once the line has been split.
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
    // Must precede the steps, as ReplaceAllBounded relies on a text that is already within the
    // bound.
    if (Template.size() > MaxExpandedTemplateSize)
        return std::nullopt;
    std::string Result = Template;
    for (const auto& [Placeholder, Value] : Steps)
        if (!ReplaceAllBounded(Result, Placeholder, *Value))
            return std::nullopt;
    return Result;
}

bool ExpandLaunchTemplates(std::vector<std::string>& JarFolders, std::string& Arguments, std::string& NativesFolder,
                           const TLaunchTemplateValues& Values) {
    // Expanded into copies, counted together, and put in place only when every one fits.
    std::atomic<std::size_t> Total{0};
    std::atomic<bool> Fits{true};
    const auto Expand = [&](const std::string& Template, std::string& Expanded) {
        // A shortcut only, so relaxed order is enough: a stale value costs one needless expansion,
        // and the outcome is read after the loop has joined.
        if (!Fits.load(std::memory_order_relaxed))
            return;
        std::optional<std::string> Result = ExpandTemplate(Template, Values);
        // fetch_add returns the total before this text, so its size is added again for the
        // comparison. Being atomic, it counts every text exactly once: at 8,388,000 bytes, a text
        // of 700 makes 8,388,700, past the limit of 8,388,608.
        if (!Result || Total.fetch_add(Result->size()) + Result->size() > MaxExpandedTemplatesSize) {
            Fits = false;
            return;
        }
        Expanded = std::move(*Result);
    };
    // Sized before the loop, so that each task writes only the slot of its own index: no lock is
    // needed and the order of the elements is kept.
    std::vector<std::string> Jars(JarFolders.size());
    if (!JarFolders.empty()) {
        const auto ExpandJars = [&](std::size_t Index) { Expand(JarFolders[Index], Jars[Index]); };
        TParallelLoopEdges Edges;
        tbb::parallel_for(std::size_t(0), JarFolders.size(), Edges.Body(ExpandJars));
        Edges.Joined();
    }
    std::string ExpandedArguments, ExpandedNatives;
    Expand(Arguments, ExpandedArguments);
    Expand(NativesFolder, ExpandedNatives);
    if (!Fits)
        return false;
    // Reached only when all texts fit; the moves come last so that a failure above leaves the
    // caller's templates whole.
    JarFolders = std::move(Jars);
    Arguments = std::move(ExpandedArguments);
    NativesFolder = std::move(ExpandedNatives);
    return true;
}
