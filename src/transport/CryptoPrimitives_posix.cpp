/*
 * Implements the envelope's random bytes, key derivation and block cipher on libcrypto. The
 * functions share no state; each checks or splits its lengths to fit the library's int parameters
 * and reports a library failure as false.
 */
#include "transport/CryptoPrimitives.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace {

// libcrypto takes int lengths; longer buffers go through in pieces of this size (a multiple of the block).
constexpr std::size_t LibraryPiece = std::size_t(1) << 24;

} // namespace

bool CryptoRandomBytes(std::uint8_t* Out, std::size_t Count) {
    while (Count > 0) {
        // 40,000,000 bytes go as two pieces of 16,777,216 and one of 6,445,568. If a later piece
        // fails, the earlier ones are already in Out, so a false result makes the whole buffer
        // unusable.
        const std::size_t Piece = std::min(Count, LibraryPiece);
        if (RAND_bytes(Out, static_cast<int>(Piece)) != 1)
            return false;
        Out += Piece;
        Count -= Piece;
    }
    return true;
}

bool DerivePBKDF2SHA1(const std::uint8_t* Password, std::size_t PasswordSize, const std::uint8_t* Salt, std::size_t SaltSize,
                      unsigned Iterations, std::uint8_t* Out, std::size_t OutSize) {
    // The casts below would turn larger values negative, and the library reads a password length
    // of -1 as a request to measure the text up to its zero byte.
    if (PasswordSize > static_cast<std::size_t>(INT_MAX) || SaltSize > static_cast<std::size_t>(INT_MAX) ||
        OutSize > static_cast<std::size_t>(INT_MAX) || Iterations > static_cast<unsigned>(INT_MAX))
        return false;
    // An empty password may come with a null pointer; the library gets a valid one with length 0.
    static const char NoPassword[] = "";
    const char* Text = PasswordSize == 0 ? NoPassword : reinterpret_cast<const char*>(Password);
    return PKCS5_PBKDF2_HMAC(Text, static_cast<int>(PasswordSize), Salt, static_cast<int>(SaltSize), static_cast<int>(Iterations),
                             EVP_sha1(), static_cast<int>(OutSize), Out) == 1;
}

bool CipherAES256CBC(bool Encrypt, const std::uint8_t* Key, const std::uint8_t* IV, const std::uint8_t* In, std::size_t Size,
                     std::uint8_t* Out) {
    // Freeing the context wipes its key schedule.
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> Context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // With padding on, encryption would append a block, so 16 bytes would become 32 and overrun an
    // Out sized for the input.
    if (!Context || EVP_CipherInit_ex(Context.get(), EVP_aes_256_cbc(), nullptr, Key, IV, Encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(Context.get(), 0) != 1)
        return false;
    std::size_t Written = 0;
    for (std::size_t Done = 0; Done < Size;) {
        const std::size_t Piece = std::min(Size - Done, LibraryPiece);
        int PieceWritten = 0;
        // The context carries the chaining value from one piece to the next, so the split does not
        // change the result.
        if (EVP_CipherUpdate(Context.get(), Out + Written, &PieceWritten, In + Done, static_cast<int>(Piece)) != 1 ||
            PieceWritten < 0)
            return false;
        Done += Piece;
        Written += static_cast<std::size_t>(PieceWritten);
    }
    int TailWritten = 0;
    // Without padding this adds no bytes and fails on an incomplete block: with Size 20, 16 bytes
    // are written, 4 remain and the call returns false. Size 0 succeeds with nothing written.
    if (EVP_CipherFinal_ex(Context.get(), Out + Written, &TailWritten) != 1 || TailWritten < 0)
        return false;
    return Written + static_cast<std::size_t>(TailWritten) == Size;
}
