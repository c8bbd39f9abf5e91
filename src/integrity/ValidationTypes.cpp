#include "integrity/ValidationTypes.h"

#include "util/StringsAPI.h"

std::string ValidationKey(const std::string& RelativePath) {
    return LowerCaseASCII(NormalizeSlashes(RelativePath, false));
}

bool TValidFiles::Add(const std::string& RelativePath, const TValidFileInfo& FileInfo) {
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
