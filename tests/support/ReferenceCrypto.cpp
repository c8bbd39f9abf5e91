/*
 * Turns bytes into text, as lowercase hex of a digest or as base64, with the standard library
 * alone; the digest itself comes from ReferenceMD5, which each platform's source defines.
 */
#include "support/ReferenceCrypto.h"

namespace ReferenceCrypto {

std::string ReferenceMD5Hex(const std::string& Data) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string Text;
    for (const std::uint8_t Byte : ReferenceMD5(Data.data(), Data.size())) {
        Text += Digits[Byte >> 4];
        Text += Digits[Byte & 15];
    }
    return Text;
}

std::string Base64Of(const std::string& Data) {
    static constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string Text;
    for (std::size_t At = 0; At < Data.size(); At += 3) {
        const std::size_t Left = Data.size() - At;
        // The cast to an unsigned byte keeps a char of 0x80 or more from sign-extending over the
        // group's other bits.
        std::uint32_t Group = static_cast<std::uint8_t>(Data[At]) << 16;
        if (Left > 1)
            Group |= static_cast<std::uint8_t>(Data[At + 1]) << 8;
        if (Left > 2)
            Group |= static_cast<std::uint8_t>(Data[At + 2]);
        Text += Alphabet[(Group >> 18) & 63];
        Text += Alphabet[(Group >> 12) & 63];
        // A lone "M" (0x4D) gives the indexes 19 and 16, then two pads: "TQ==".
        Text += Left > 1 ? Alphabet[(Group >> 6) & 63] : '=';
        Text += Left > 2 ? Alphabet[Group & 63] : '=';
    }
    return Text;
}

} // namespace ReferenceCrypto
