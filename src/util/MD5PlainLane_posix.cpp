/*
 * Computes one MD5 digest through OpenSSL's EVP interface, with a single context that lives as
 * long as the lane and is set up again for each digest.
 */
#include "util/MD5PlainLane.h"

#include <openssl/evp.h>

struct TMD5PlainLane::TState {
    EVP_MD_CTX* Context = EVP_MD_CTX_new();
    ~TState() { EVP_MD_CTX_free(Context); }
};

TMD5PlainLane::TMD5PlainLane() : FState(std::make_unique<TState>()) {}

TMD5PlainLane::~TMD5PlainLane() = default;

// A context that could not be allocated is reported here, so Update and Finish count on a Start
// that returned true.
bool TMD5PlainLane::Start() {
    return FState->Context != nullptr && EVP_DigestInit_ex(FState->Context, EVP_md5(), nullptr) == 1;
}

bool TMD5PlainLane::Update(const void* Data, std::size_t Size) {
    return EVP_DigestUpdate(FState->Context, Data, Size) == 1;
}

bool TMD5PlainLane::Finish(std::array<std::uint8_t, 16>& Digest) {
    unsigned int Length = 0;
    return EVP_DigestFinal_ex(FState->Context, Digest.data(), &Length) == 1 && Length == Digest.size();
}
