/*
 * Gets the same results from Windows CNG. The digest, key derivation and cipher functions each
 * open an algorithm provider, use it for one operation and close it again, so nothing is shared
 * between calls; random bytes need no provider. A failed status is recorded through EXPECT_TRUE,
 * which does not leave the function, so the closing calls further down still run.
 */
#include "support/ReferenceCrypto.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <bcrypt.h>

namespace ReferenceCrypto {

namespace {

// The caller owns the returned handle and closes it with BCryptCloseAlgorithmProvider. When
// opening fails the test is marked failed and the handle is null.
BCRYPT_ALG_HANDLE Provider(const wchar_t* Algorithm, ULONG Flags = 0) {
    BCRYPT_ALG_HANDLE Opened = nullptr;
    EXPECT_TRUE(BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&Opened, Algorithm, nullptr, Flags)));
    return Opened;
}

} // namespace

std::array<std::uint8_t, 16> ReferenceMD5(const void* Data, std::size_t Size) {
    std::array<std::uint8_t, 16> Digest{};
    BCRYPT_ALG_HANDLE Algorithm = Provider(BCRYPT_MD5_ALGORITHM);
    // The null secret of length 0 asks for a plain hash rather than a keyed one. CNG declares its
    // input pointers without const, hence the casts here and below.
    EXPECT_TRUE(BCRYPT_SUCCESS(BCryptHash(Algorithm, nullptr, 0, static_cast<PUCHAR>(const_cast<void*>(Data)),
                                          static_cast<ULONG>(Size), Digest.data(), 16)));
    BCryptCloseAlgorithmProvider(Algorithm, 0);
    return Digest;
}

std::vector<std::uint8_t> RandomBytes(std::size_t Size) {
    std::vector<std::uint8_t> Bytes(Size);
    if (Size > 0) {
        // A null provider is accepted only together with the flag that selects the system's
        // preferred generator.
        EXPECT_TRUE(BCRYPT_SUCCESS(BCryptGenRandom(nullptr, Bytes.data(), static_cast<ULONG>(Size),
                                                   BCRYPT_USE_SYSTEM_PREFERRED_RNG)));
    }
    return Bytes;
}

std::vector<std::uint8_t> PBKDF2SHA1(const std::vector<std::uint8_t>& Key, const std::uint8_t* Salt, std::size_t SaltSize,
                                     unsigned Iterations, std::size_t Length) {
    std::vector<std::uint8_t> Derived(Length);
    // PBKDF2 runs HMAC as its pseudorandom function, so the SHA-1 provider has to be opened with
    // the HMAC flag.
    BCRYPT_ALG_HANDLE Algorithm = Provider(BCRYPT_SHA1_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
    EXPECT_TRUE(BCRYPT_SUCCESS(BCryptDeriveKeyPBKDF2(
        Algorithm, const_cast<PUCHAR>(Key.data()), static_cast<ULONG>(Key.size()), const_cast<PUCHAR>(Salt),
        static_cast<ULONG>(SaltSize), Iterations, Derived.data(), static_cast<ULONG>(Length), 0)));
    BCryptCloseAlgorithmProvider(Algorithm, 0);
    return Derived;
}

std::vector<std::uint8_t> AES256CBC(bool Encrypt, const std::vector<std::uint8_t>& Key, const std::uint8_t* IV,
                                    const std::vector<std::uint8_t>& In) {
    BCRYPT_ALG_HANDLE Algorithm = Provider(BCRYPT_AES_ALGORITHM);
    // Set before the key is generated, because the key takes its chaining mode from the provider.
    // The size is in bytes and counts the wide string's closing null.
    EXPECT_TRUE(BCRYPT_SUCCESS(BCryptSetProperty(Algorithm, BCRYPT_CHAINING_MODE,
                                                 reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_CBC)),
                                                 sizeof(BCRYPT_CHAIN_MODE_CBC), 0)));
    BCRYPT_KEY_HANDLE Handle = nullptr;
    EXPECT_TRUE(BCRYPT_SUCCESS(BCryptGenerateSymmetricKey(Algorithm, &Handle, nullptr, 0, const_cast<PUCHAR>(Key.data()),
                                                          static_cast<ULONG>(Key.size()), 0)));
    std::uint8_t Chain[16];
    std::copy(IV, IV + 16, Chain); // CNG moves the chaining value along in place
    // Without padding the output is as long as the input: 32 bytes in, 32 out.
    std::vector<std::uint8_t> Out(In.size());
    ULONG Written = 0;
    auto* Input = const_cast<PUCHAR>(In.data());
    // The flags are 0, without BCRYPT_BLOCK_PADDING, so CNG refuses an input that is not a
    // multiple of 16 bytes.
    const NTSTATUS Status =
        Encrypt ? BCryptEncrypt(Handle, Input, static_cast<ULONG>(In.size()), nullptr, Chain, 16, Out.data(),
                                static_cast<ULONG>(Out.size()), &Written, 0)
                : BCryptDecrypt(Handle, Input, static_cast<ULONG>(In.size()), nullptr, Chain, 16, Out.data(),
                                static_cast<ULONG>(Out.size()), &Written, 0);
    EXPECT_TRUE(BCRYPT_SUCCESS(Status));
    Out.resize(Written);
    BCryptDestroyKey(Handle);
    BCryptCloseAlgorithmProvider(Algorithm, 0);
    return Out;
}

} // namespace ReferenceCrypto
