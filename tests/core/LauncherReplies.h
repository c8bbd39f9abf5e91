// What the launcher-information tests share: the back end's announcement of a launcher build and the digests
// it names.
#pragma once
#include "transport/JSONUtils.h"
#include "transport/cHash.h"

#include <cctype>
#include <cstdint>
#include <memory>
#include <string>

inline std::string MD5Of(const std::string& Data) {
    return DigestToHex(CalcMD5(Data.data(), static_cast<std::int32_t>(Data.size())));
}

inline std::string UpperCase(std::string Text) {
    for (char& C : Text)
        C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
    return Text;
}

inline std::unique_ptr<TJSONValue> LauncherReply(int Version, const std::string& Hash, const std::string& Link) {
    TJSONValue Reply = {{"status", "success"}, {"launcher_info", {{"version", Version}, {"hash64", Hash}, {"link64", Link}}}};
    return std::make_unique<TJSONValue>(Reply);
}
