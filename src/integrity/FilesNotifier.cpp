/*
 * Filters changed names by mask and exclusion, and stops a watch through the platform layer's two
 * halves.
 */
#include "integrity/FilesNotifier.h"

#include "util/StringsAPI.h"

bool TFilesNotifier::NamePasses(const std::string& Name) const {
    return NamePassesPatterns(Name, FFilesTypes, FExclusivesTypes);
}

bool TFilesNotifier::NamePassesPatterns(const std::string& Name, const std::vector<std::string>& FilesTypes,
                                        const std::vector<std::string>& ExclusivesTypes) {
    // Exclusions are not consulted here: without masks, even an excluded name passes.
    if (FilesTypes.empty())
        return true;
    for (const std::string& Piece : FilesTypes) {
        if (!MatchesMask(Name, Piece))
            continue;
        for (const std::string& Pattern : ExclusivesTypes)
            if (MatchesMask(Name, Pattern))
                return false;
        return true;
    }
    return false;
}

void TFilesNotifier::StopWatching() {
    // An idle watcher ends only when told, so the wait must come second.
    RequestStop();
    WaitStopped();
}
