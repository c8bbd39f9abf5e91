/*
 * Implements the streaming digest over Windows CNG, with one provider for the process and one hash
 * object per context. Reset replaces the hash object, and Healthy keeps Update and Final away from
 * it after a failure or a finished digest.
 */
#include "transport/cHash.h"

#include <algorithm>
#include <utility>

#include <windows.h>

#include <bcrypt.h>

namespace {

// The algorithm provider is opened once and shared: CNG allows hashes of one provider on many threads.
BCRYPT_ALG_HANDLE MD5Provider() {
    // Initialised once even when threads race here; a failed open is remembered as null and not
    // retried.
    static const BCRYPT_ALG_HANDLE Provider = [] {
        BCRYPT_ALG_HANDLE Opened = nullptr;
        return BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&Opened, BCRYPT_MD5_ALGORITHM, nullptr, 0)) ? Opened : nullptr;
    }();
    return Provider;
}

} // namespace

struct TMD5Context::TState {
    BCRYPT_HASH_HANDLE Hash = nullptr;
    bool Healthy = false;

    void Destroy() {
        // The handle is cleared as it is destroyed, so a repeated call does nothing.
        if (Hash != nullptr)
            BCryptDestroyHash(std::exchange(Hash, nullptr));
    }
};

TMD5Context::TMD5Context() : FState(std::make_unique<TState>()) {
    Reset();
}

TMD5Context::~TMD5Context() {
    FState->Destroy();
}

void TMD5Context::Reset() {
    FState->Destroy();
    const BCRYPT_ALG_HANDLE Provider = MD5Provider();
    FState->Healthy = Provider != nullptr && BCRYPT_SUCCESS(BCryptCreateHash(Provider, &FState->Hash, nullptr, 0, nullptr, 0, 0));
}

bool TMD5Context::Update(const void* Block, std::size_t Size) {
    // BCryptHashData takes a 32-bit length.
    auto* Bytes = static_cast<PUCHAR>(const_cast<void*>(Block));
    while (FState->Healthy && Size > 0) {
        // At most 1 GiB per call, so the cast cannot truncate: 2.5 GiB goes in as 1, 1 and 0.5.
        const ULONG Piece = static_cast<ULONG>(std::min<std::size_t>(Size, 1u << 30));
        FState->Healthy = BCRYPT_SUCCESS(BCryptHashData(FState->Hash, Bytes, Piece, 0));
        Bytes += Piece;
        Size -= Piece;
    }
    return FState->Healthy;
}

bool TMD5Context::Final(TMD5Digest& Digest) {
    const bool Done =
        FState->Healthy && BCRYPT_SUCCESS(BCryptFinishHash(FState->Hash, Digest.data(), static_cast<ULONG>(Digest.size()), 0));
    FState->Healthy = false;
    if (!Done)
        Digest.fill(0);
    return Done;
}
