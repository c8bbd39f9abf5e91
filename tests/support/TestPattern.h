// Repeatable pseudo-random file contents for the download tests: the Seed picks the pattern.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline std::string Pattern(std::size_t Size, std::uint32_t Seed) {
    std::string Bytes(Size, '\0');
    std::uint32_t State = Seed * 2654435761u + 1;
    for (char& Byte : Bytes) {
        State ^= State << 13;
        State ^= State >> 17;
        State ^= State << 5;
        Byte = static_cast<char>(State);
    }
    return Bytes;
}
