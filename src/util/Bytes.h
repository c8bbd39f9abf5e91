// Byte strings: keys, sealed messages, digests and request bodies. Never text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using TBytes = std::vector<std::uint8_t>;

// Zeroes memory that held a secret. The writes go through a volatile pointer, so the compiler cannot drop
// them as stores to memory that is about to be released.
inline void SecureWipe(void* Data, std::size_t Size) {
    volatile std::uint8_t* Byte = static_cast<volatile std::uint8_t*>(Data);
    for (std::size_t Index = 0; Index < Size; ++Index)
        Byte[Index] = 0;
}

// Compares two blocks in a time that depends only on Size, not on where they differ.
inline bool SameBytesConstantTime(const void* A, const void* B, std::size_t Size) {
    const volatile std::uint8_t* Left = static_cast<const volatile std::uint8_t*>(A);
    const volatile std::uint8_t* Right = static_cast<const volatile std::uint8_t*>(B);
    std::uint8_t Difference = 0;
    for (std::size_t Index = 0; Index < Size; ++Index)
        Difference |= static_cast<std::uint8_t>(Left[Index] ^ Right[Index]);
    return Difference == 0;
}

inline TBytes BytesOf(std::string_view Text) {
    return TBytes(Text.begin(), Text.end());
}
inline std::string TextOf(const TBytes& Bytes) {
    return std::string(Bytes.begin(), Bytes.end());
}

// Two hexadecimal digits per byte, no separators: digests are written in lower case, the values the back
// end reads as hex (passwords, sealed skin-script fields) in upper case.
inline std::string HexOf(const std::uint8_t* Data, std::size_t Size, bool UpperCase) {
    const char* Digits = UpperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string Text;
    Text.reserve(Size * 2);
    for (std::size_t Index = 0; Index < Size; ++Index) {
        Text.push_back(Digits[Data[Index] >> 4]);
        Text.push_back(Digits[Data[Index] & 0x0F]);
    }
    return Text;
}
