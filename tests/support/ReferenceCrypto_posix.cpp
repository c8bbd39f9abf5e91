/*
 * Gets digests, random bytes, derived keys and AES output from OpenSSL. Each function sizes its
 * own result buffer, lets the library fill it and checks the return value with EXPECT_EQ, which
 * records a test failure but does not leave the function, so a buffer comes back even then.
 */
#include "support/ReferenceCrypto.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace ReferenceCrypto {

std::array<std::uint8_t, 16> ReferenceMD5(const void* Data, std::size_t Size) {
    std::array<std::uint8_t, 16> Digest{};
    unsigned int Length = 0;
    EXPECT_EQ(EVP_Digest(Data, Size, Digest.data(), &Length, EVP_md5(), nullptr), 1);
    return Digest;
}

std::vector<std::uint8_t> RandomBytes(std::size_t Size) {
    std::vector<std::uint8_t> Bytes(Size);
    if (Size > 0) {
        EXPECT_EQ(RAND_bytes(Bytes.data(), static_cast<int>(Size)), 1);
    }
    return Bytes;
}

std::vector<std::uint8_t> PBKDF2SHA1(const std::vector<std::uint8_t>& Key, const std::uint8_t* Salt, std::size_t SaltSize,
                                     unsigned Iterations, std::size_t Length) {
    std::vector<std::uint8_t> Derived(Length);
    EXPECT_EQ(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(Key.data()), static_cast<int>(Key.size()), Salt,
                                static_cast<int>(SaltSize), static_cast<int>(Iterations), EVP_sha1(),
                                static_cast<int>(Length), Derived.data()),
              1);
    return Derived;
}

std::vector<std::uint8_t> AES256CBC(bool Encrypt, const std::vector<std::uint8_t>& Key, const std::uint8_t* IV,
                                    const std::vector<std::uint8_t>& In) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> Context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // One block more than the input, the most EVP_CipherUpdate may write beyond what it is given;
    // the resize below cuts the rest off.
    std::vector<std::uint8_t> Out(In.size() + 16);
    int Written = 0, Tail = 0;
    EXPECT_EQ(EVP_CipherInit_ex(Context.get(), EVP_aes_256_cbc(), nullptr, Key.data(), IV, Encrypt ? 1 : 0), 1);
    // Padding is on by default: 32 bytes would encrypt to 48, and decrypting would check and strip
    // the last block.
    EVP_CIPHER_CTX_set_padding(Context.get(), 0);
    EXPECT_EQ(EVP_CipherUpdate(Context.get(), Out.data(), &Written, In.data(), static_cast<int>(In.size())), 1);
    // With padding off this adds no bytes, but it fails when a partial block is left, as 20 bytes
    // of input would leave 4.
    EXPECT_EQ(EVP_CipherFinal_ex(Context.get(), Out.data() + Written, &Tail), 1);
    Out.resize(static_cast<std::size_t>(Written + Tail));
    return Out;
}

} // namespace ReferenceCrypto
