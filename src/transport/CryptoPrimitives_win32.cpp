#include "transport/CryptoPrimitives.h"

#include <algorithm>
#include <climits>
#include <vector>

#include <windows.h>

#include <bcrypt.h>

namespace {

// CNG takes 32-bit lengths; longer buffers go through in pieces of this size (a multiple of the block).
constexpr std::size_t LibraryPiece = std::size_t(1) << 24;
constexpr std::size_t AESBlockSize = 16;

// A provider opened once and shared by every thread, as CNG allows.
BCRYPT_ALG_HANDLE OpenProvider(const wchar_t* Algorithm, ULONG Flags) {
    BCRYPT_ALG_HANDLE Opened = nullptr;
    return BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&Opened, Algorithm, nullptr, Flags)) ? Opened : nullptr;
}

BCRYPT_ALG_HANDLE HMACSHA1Provider() {
    static const BCRYPT_ALG_HANDLE Provider = OpenProvider(BCRYPT_SHA1_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
    return Provider;
}

BCRYPT_ALG_HANDLE AESCBCProvider() {
    static const BCRYPT_ALG_HANDLE Provider = [] {
        BCRYPT_ALG_HANDLE Opened = OpenProvider(BCRYPT_AES_ALGORITHM, 0);
        if (Opened != nullptr && !BCRYPT_SUCCESS(BCryptSetProperty(Opened, BCRYPT_CHAINING_MODE, (PUCHAR)BCRYPT_CHAIN_MODE_CBC,
                                                                   sizeof(BCRYPT_CHAIN_MODE_CBC), 0))) {
            BCryptCloseAlgorithmProvider(Opened, 0);
            Opened = nullptr;
        }
        return Opened;
    }();
    return Provider;
}

} // namespace

bool CryptoRandomBytes(std::uint8_t* Out, std::size_t Count) {
    while (Count > 0) {
        const std::size_t Piece = std::min(Count, LibraryPiece);
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, Out, static_cast<ULONG>(Piece), BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            return false;
        Out += Piece;
        Count -= Piece;
    }
    return true;
}

bool DerivePBKDF2SHA1(const std::uint8_t* Password, std::size_t PasswordSize, const std::uint8_t* Salt, std::size_t SaltSize,
                      unsigned Iterations, std::uint8_t* Out, std::size_t OutSize) {
    const BCRYPT_ALG_HANDLE Provider = HMACSHA1Provider();
    if (Provider == nullptr || PasswordSize > ULONG_MAX || SaltSize > ULONG_MAX || OutSize > ULONG_MAX)
        return false;
    // An empty password is still a valid pointer: CNG treats a null key as a missing argument.
    static UCHAR NoPassword[1] = {0};
    PUCHAR Key = PasswordSize == 0 ? NoPassword : const_cast<PUCHAR>(Password);
    return BCRYPT_SUCCESS(BCryptDeriveKeyPBKDF2(Provider, Key, static_cast<ULONG>(PasswordSize), const_cast<PUCHAR>(Salt),
                                                static_cast<ULONG>(SaltSize), Iterations, Out, static_cast<ULONG>(OutSize), 0));
}

bool CipherAES256CBC(bool Encrypt, const std::uint8_t* Key, const std::uint8_t* IV, const std::uint8_t* In, std::size_t Size,
                     std::uint8_t* Out) {
    const BCRYPT_ALG_HANDLE Provider = AESCBCProvider();
    if (Provider == nullptr || Size % AESBlockSize != 0)
        return false;
    BCRYPT_KEY_HANDLE KeyHandle = nullptr;
    if (!BCRYPT_SUCCESS(BCryptGenerateSymmetricKey(Provider, &KeyHandle, nullptr, 0, const_cast<PUCHAR>(Key), 32, 0)))
        return false;
    // CNG writes the chaining value back into the IV buffer, so the pieces chain on through a copy of it.
    UCHAR Chain[AESBlockSize];
    std::copy(IV, IV + AESBlockSize, Chain);
    bool Done = true;
    for (std::size_t At = 0; Done && At < Size;) {
        const ULONG Piece = static_cast<ULONG>(std::min(Size - At, LibraryPiece));
        ULONG Written = 0;
        PUCHAR Input = const_cast<PUCHAR>(In + At);
        const NTSTATUS Status =
            Encrypt ? BCryptEncrypt(KeyHandle, Input, Piece, nullptr, Chain, sizeof(Chain), Out + At, Piece, &Written, 0)
                    : BCryptDecrypt(KeyHandle, Input, Piece, nullptr, Chain, sizeof(Chain), Out + At, Piece, &Written, 0);
        Done = BCRYPT_SUCCESS(Status) && Written == Piece;
        At += Piece;
    }
    BCryptDestroyKey(KeyHandle); // destroying the key wipes its schedule
    SecureZeroMemory(Chain, sizeof(Chain));
    return Done;
}
