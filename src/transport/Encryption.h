// The launcher's message envelope: AES-256-CBC under a key derived from a configured key with
// PBKDF2-HMAC-SHA1, the payload's length hidden below a minimum size, and the payload's MD5 as its check.
//
// Sealed message: salt (16) | IV (16) | cipher text (N, a multiple of 16).
// Inner block before enciphering: length L (4, big-endian) | payload (L) | size filler (M - L when L < M) |
// block filler (0..15 bytes, each 0..254) | MD5 of the payload (16).
#pragma once
#include "util/Bytes.h"

#include <cstdint>
#include <string>

// The minimum size every message of the launcher is sealed with: shorter payloads are filled up to it, so
// a login or a password does not show its length.
inline constexpr std::uint32_t EnvelopeMinimumSize = 204;

// Replaces Data with its sealed message. MinimumSize is the size below which the payload's length is
// hidden (the launcher passes EnvelopeMinimumSize). Has no failure outcome for any real payload; should
// the crypto library itself fail (no memory, no random source), Data becomes empty rather than leave unsealed.
void EncryptData(TBytes& Data, const TBytes& Key, std::uint32_t MinimumSize);

// Replaces the sealed message in Data with its payload, or with empty bytes when the message is rejected
// (too short, damaged, truncated, sealed under another key). The reasons cannot be told apart.
void DecryptData(TBytes& Data, const TBytes& Key);
// The same, telling a rejection (false) from an empty payload (true with Data empty).
bool TryDecryptData(TBytes& Data, const TBytes& Key);

// Opens the message held in the first Size bytes of Buffer. On success the payload is copied to the start
// of Buffer and Size becomes its length; on rejection Size becomes 0 and Buffer is left unchanged.
void DecryptBuffer(std::uint8_t* Buffer, std::uint32_t& Size, const TBytes& Key);

// Two uppercase hexadecimal digits per byte, no separators.
std::string BytesToHex(const TBytes& Data);
