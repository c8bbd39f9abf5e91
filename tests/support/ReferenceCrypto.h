#pragma once

// Digests and ciphers computed by the system's crypto library (OpenSSL, or CNG on Windows), outside the
// launcher's modules: what tests compare the modules' results with.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ReferenceCrypto {

std::array<std::uint8_t, 16> ReferenceMD5(const void* Data, std::size_t Size);

// Lowercase hex of ReferenceMD5.
std::string ReferenceMD5Hex(const std::string& Data);

std::vector<std::uint8_t> RandomBytes(std::size_t Size);

// PBKDF2 with HMAC-SHA1.
std::vector<std::uint8_t> PBKDF2SHA1(const std::vector<std::uint8_t>& Key, const std::uint8_t* Salt, std::size_t SaltSize,
                                     unsigned Iterations, std::size_t Length);

// AES-256-CBC without padding: In is a whole number of blocks.
std::vector<std::uint8_t> AES256CBC(bool Encrypt, const std::vector<std::uint8_t>& Key, const std::uint8_t* IV,
                                    const std::vector<std::uint8_t>& In);

// Standard base64 with padding, on one line.
std::string Base64Of(const std::string& Data);

} // namespace ReferenceCrypto
