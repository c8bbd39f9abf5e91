// The player's stored password: the sealed form kept in the settings store, and the system's secret store.
//
// Sealed form: the password's bytes (in the system's ANSI code page, below) sealed in the message envelope
// (minimum size 204) under the storage key, the sealed bytes read as characters of a single-byte code page,
// that text's UTF-8 in Base64 with CR LF after every 76 characters. It keeps the key inside the program, so anyone with the program can open
// it: new passwords go to the secret store wherever one answers, and the sealed form stays the fallback.
#pragma once
#include <string>

// The sealed form of Password under StorageKey. Empty only when the envelope itself could not be sealed.
std::string SealPassword(const std::string& Password, const std::string& StorageKey);
// The password in a sealed form; empty on any failure (bad Base64, a character with no byte, an envelope
// that does not open under StorageKey). Nothing is reported.
std::string UnsealPassword(const std::string& Stored, const std::string& StorageKey);

// ---- Platform parts (PasswordStorage_posix.cpp) --------------------------------------------------------

// The sealed bytes as text and back. POSIX reads each byte as the character of the same number (Latin-1);
// SealedBytesFromText is false for text that is not UTF-8 or holds a character beyond U+00FF.
std::string SealedBytesAsText(const std::string& Bytes);
bool SealedBytesFromText(const std::string& Text, std::string& Bytes);

// The password as the payload that is sealed, and back. POSIX: its UTF-8 bytes unchanged. Windows: its bytes
// in the ANSI code page, as older launchers sealed it; a password that code page cannot hold goes as UTF-8
// behind a byte order mark instead, so that it still comes back whole.
std::string SealedPayloadFromPassword(const std::string& Password);
std::string PasswordFromSealedPayload(const std::string& Payload);

// The system's secret store (the Secret Service on Linux). The launcher files one password there, under
// StoreName (the settings store's name) and the login it belongs to. A call is false at once when no
// session bus is configured, and gives up after SecretStoreTimeoutMs() when the store does not answer (a
// bus that never speaks, a service that hangs, a prompt nobody answers), so a machine without a store
// never keeps the caller waiting for long.
constexpr int DefaultSecretStoreTimeoutMs = 25000;
int SecretStoreTimeoutMs();
void SetSecretStoreTimeoutMs(int Milliseconds);

// Replaces whatever the store holds under StoreName with Password for Login. False when it was not stored.
bool StoreSecretPassword(const std::string& StoreName, const std::string& Login, const std::string& Password);
// The password filed for Login; false when the store does not answer or holds none.
bool LookupSecretPassword(const std::string& StoreName, const std::string& Login, std::string& Password);
// Removes every password filed under StoreName. True when the store answered, with or without one to remove.
bool ClearSecretPasswords(const std::string& StoreName);
