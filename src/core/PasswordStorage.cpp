/*
 * Turns a password into text the settings store can hold and back, and keeps the time limit for
 * secret store calls. Unsealing undoes the steps of sealing in reverse order, so a change to one
 * side needs its mirror in the other. Both report failure only as an empty text.
 */
#include "core/PasswordStorage.h"

#include "transport/Encryption.h"
#include "util/StringsAPI.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace {

// Every stored password hides its length below this size, as every other envelope of the launcher does.
constexpr std::uint32_t StoredPasswordMinimumSize = 204;
// A multiple of 4, so a line break never splits a Base64 group; a full line carries 57 bytes.
constexpr std::size_t Base64LineLength = 76;

std::atomic<int> SecretStoreWait{DefaultSecretStoreTimeoutMs};

const char* const Base64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Standard Base64, CR LF after every full line of 76 characters (none after the last line).
std::string EncodeBase64Lines(const std::string& Bytes) {
    std::string Plain;
    Plain.reserve((Bytes.size() + 2) / 3 * 4);
    for (std::size_t At = 0; At < Bytes.size(); At += 3) {
        const std::size_t Count = std::min<std::size_t>(3, Bytes.size() - At);
        std::uint32_t Group = 0;
        for (std::size_t I = 0; I < 3; ++I)
            Group = Group << 8 | (I < Count ? static_cast<std::uint8_t>(Bytes[At + I]) : 0u);
        // Count bytes give Count + 1 digits, the rest is padding: the single byte 0x41 makes Group
        // 0x410000, digits 16 and 16, so "QQ==".
        for (std::size_t I = 0; I < 4; ++I)
            Plain += I <= Count ? Base64Alphabet[Group >> (18 - 6 * I) & 0x3F] : '=';
    }
    std::string Lines;
    Lines.reserve(Plain.size() + Plain.size() / Base64LineLength * 2);
    for (std::size_t At = 0; At < Plain.size(); At += Base64LineLength) {
        // Breaking before each line but the first leaves none at the end: 152 characters become
        // two lines and one break.
        if (At != 0)
            Lines += "\r\n";
        Lines.append(Plain, At, Base64LineLength);
    }
    return Lines;
}

// Line breaks are skipped; any other character outside the alphabet, a length that is not whole groups of
// four, or padding anywhere but at the end makes the text unreadable (false).
bool DecodeBase64Lines(const std::string& Text, std::string& Bytes) {
    Bytes.clear();
    std::string Plain;
    Plain.reserve(Text.size());
    for (char C : Text)
        if (C != '\r' && C != '\n')
            Plain += C;
    if (Plain.size() % 4 != 0)
        return false;
    for (std::size_t At = 0; At < Plain.size(); At += 4) {
        const bool Last = At + 4 == Plain.size();
        std::size_t Padding = 0;
        // Only the last group may be padded: "QQ==" gives 2, so two digits are read and one byte,
        // 0x41, comes out.
        if (Last)
            Padding = Plain[At + 3] != '=' ? 0 : Plain[At + 2] != '=' ? 1 : 2;
        std::uint32_t Group = 0;
        for (std::size_t I = 0; I < 4; ++I) {
            const int Value = I < 4 - Padding ? Base64DigitValue(Plain[At + I]) : 0;
            // Groups decoded so far stay in Bytes, so the caller must heed the result.
            if (Value < 0)
                return false;
            Group = Group << 6 | static_cast<std::uint32_t>(Value);
        }
        for (std::size_t I = 0; I < 3 - Padding; ++I)
            Bytes += static_cast<char>(Group >> (16 - 8 * I) & 0xFF);
    }
    return true;
}

} // namespace

std::string SealPassword(const std::string& Password, const std::string& StorageKey) {
    std::string Payload = SealedPayloadFromPassword(Password);
    TBytes Sealed = BytesOf(Payload);
    // Sealed already holds its own copy, so the readable payload can go before encryption.
    SecureWipe(Payload.data(), Payload.size());
    EncryptData(Sealed, BytesOf(StorageKey), StoredPasswordMinimumSize);
    if (Sealed.empty())
        return std::string();
    return EncodeBase64Lines(SealedBytesAsText(TextOf(Sealed)));
}

std::string UnsealPassword(const std::string& Stored, const std::string& StorageKey) {
    std::string Text, Bytes;
    if (!DecodeBase64Lines(Stored, Text) || !SealedBytesFromText(Text, Bytes))
        return std::string();
    TBytes Data = BytesOf(Bytes);
    DecryptData(Data, BytesOf(StorageKey));
    std::string Payload = TextOf(Data);
    // After decryption both Data and Payload hold the readable password, so each is wiped once the
    // next form has been made.
    SecureWipe(Data.data(), Data.size());
    std::string Password = PasswordFromSealedPayload(Payload);
    SecureWipe(Payload.data(), Payload.size());
    return Password;
}

int SecretStoreTimeoutMs() {
    return SecretStoreWait.load();
}

// A call already waiting keeps the limit it started with; the next one reads the new value.
void SetSecretStoreTimeoutMs(int Milliseconds) {
    SecretStoreWait.store(Milliseconds);
}
