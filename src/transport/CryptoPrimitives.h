// The primitives under the message envelope, from the platform's crypto library: libcrypto on POSIX, the
// system's CNG (bcrypt) on Windows. Both give the same bytes, so a message sealed on one opens on the other.
// Every call is safe from any thread; false means the library failed (no memory, no random source).
#pragma once
#include <cstddef>
#include <cstdint>

// Count bytes from the system's cryptographic random source.
bool CryptoRandomBytes(std::uint8_t* Out, std::size_t Count);

// PBKDF2 with HMAC-SHA1 (RFC 8018): OutSize bytes derived from the password and the salt.
bool DerivePBKDF2SHA1(const std::uint8_t* Password, std::size_t PasswordSize, const std::uint8_t* Salt, std::size_t SaltSize,
                      unsigned Iterations, std::uint8_t* Out, std::size_t OutSize);

// AES-256-CBC over whole blocks, no padding: Size must be a multiple of 16. Key is 32 bytes, IV 16; In and
// Out may not overlap.
bool CipherAES256CBC(bool Encrypt, const std::uint8_t* Key, const std::uint8_t* IV, const std::uint8_t* In, std::size_t Size,
                     std::uint8_t* Out);
