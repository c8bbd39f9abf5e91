// A file list as the launcher opens it (every member named once), read by a validator, with the
// catalogue's checked folders and add-ons taken from the same document.
#include "integrity/FilesValidation.h"
#include "transport/JSONUtils.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string Text(reinterpret_cast<const char*>(Data), Size);
    std::string DuplicateKey;
    const auto List = ParseJSONObjectUnique(Text, DuplicateKey);
    if (!List)
        return 0;
    TFilesValidator Validator;
    Validator.ExtractCheckingsInfo(GetJSONArray(List.get(), "checked_folders"));
    Validator.ExtractAddonsInfo(GetJSONArray(List.get(), "addons"));
    const TJSONValue* Files = nullptr;
    if (TryGetJSONValue(List.get(), "files", Files))
        Validator.ExtractValidFilesInfo(Files);
    return 0;
}
