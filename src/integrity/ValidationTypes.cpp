/*
 * Keeps the expected files in a hash map and recognises partial downloads by name. Add, Get and
 * Remove all build their key with ValidationKey, so spellings differing only in slashes or ASCII
 * case reach one entry. The suffix test works on the raw path instead.
 */
#include "integrity/ValidationTypes.h"

#include "util/StringsAPI.h"

std::string ValidationKey(const std::string& RelativePath) {
    return LowerCaseASCII(NormalizeSlashes(RelativePath, false));
}

bool TValidFiles::Add(const std::string& RelativePath, const TValidFileInfo& FileInfo) {
    // emplace leaves an existing entry untouched, so the first record stored for a key wins.
    return FValidFilesHashmap.emplace(ValidationKey(RelativePath), FileInfo).second;
}

bool TValidFiles::Get(const std::string& RelativePath, TValidFileInfo& FileInfo) const {
    const auto Found = FValidFilesHashmap.find(ValidationKey(RelativePath));
    if (Found == FValidFilesHashmap.end()) {
        FileInfo = TValidFileInfo();
        return false;
    }
    FileInfo = Found->second;
    return true;
}

bool TValidFiles::Remove(const std::string& RelativePath) {
    return FValidFilesHashmap.erase(ValidationKey(RelativePath)) > 0;
}

const char* PartialFileSuffix() {
    return ".quarnel-part";
}

const char* PartialFileInfoSuffix() {
    return ".quarnel-part-info";
}

std::string PartialFileDestination(const std::string& Path) {
    for (const std::string_view Suffix : {std::string_view(PartialFileSuffix()), std::string_view(PartialFileInfoSuffix())}) {
        // The suffixes are matched as written: the launcher creates them so, in every case.
        if (Path.size() > Suffix.size() && Path.compare(Path.size() - Suffix.size(), Suffix.size(), Suffix) == 0) {
            const std::string Destination = Path.substr(0, Path.size() - Suffix.size());
            // The strict size test above keeps Destination non-empty, so back() is valid.
            // "mods/.quarnel-part" leaves "mods/", which names no file, and gives an empty result.
            const char Last = Destination.back();
            if (Last != '/' && Last != '\\')
                return Destination;
        }
    }
    return {};
}
