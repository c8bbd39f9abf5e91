/*
 * Implements the streaming digest over OpenSSL's EVP interface. Healthy carries the first failure
 * forward: Update and Final then report false without calling the library, until Reset starts over
 * on the same context.
 */
#include "transport/cHash.h"

#include <openssl/evp.h>

struct TMD5Context::TState {
    EVP_MD_CTX* Context = nullptr;
    bool Healthy = false;
};

TMD5Context::TMD5Context() : FState(std::make_unique<TState>()) {
    FState->Context = EVP_MD_CTX_new();
    Reset();
}

TMD5Context::~TMD5Context() {
    EVP_MD_CTX_free(FState->Context);
}

void TMD5Context::Reset() {
    // A context that could not be allocated stays null, so every Reset fails here instead of
    // passing null on.
    FState->Healthy = FState->Context && EVP_DigestInit_ex(FState->Context, EVP_md5(), nullptr) == 1;
}

bool TMD5Context::Update(const void* Block, std::size_t Size) {
    if (FState->Healthy && Size > 0)
        FState->Healthy = EVP_DigestUpdate(FState->Context, Block, Size) == 1;
    return FState->Healthy;
}

bool TMD5Context::Final(TMD5Digest& Digest) {
    unsigned int Length = 0;
    const bool Done =
        FState->Healthy && EVP_DigestFinal_ex(FState->Context, Digest.data(), &Length) == 1 && Length == Digest.size();
    FState->Healthy = false;
    if (!Done)
        Digest.fill(0);
    return Done;
}
