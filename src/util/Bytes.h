// Byte strings: keys, sealed messages, digests and request bodies. Never text.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using TBytes = std::vector<std::uint8_t>;

inline TBytes BytesOf(std::string_view Text) { return TBytes(Text.begin(), Text.end()); }
inline std::string TextOf(const TBytes& Bytes) { return std::string(Bytes.begin(), Bytes.end()); }
