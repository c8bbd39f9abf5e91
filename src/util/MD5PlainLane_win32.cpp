/*
 * Computes one MD5 digest through CNG, with one algorithm provider shared by the process and a
 * hash handle of its own for each digest. Start creates the handle, Update feeds it and Finish
 * ends it; without a handle the last two return false.
 */
#include "util/MD5PlainLane.h"

#include <climits>
#include <utility>

#include <windows.h>

#include <bcrypt.h>

namespace {

// One provider for the process: CNG allows hashes of one provider on many threads.
BCRYPT_ALG_HANDLE MD5Provider() {
    // A static local is initialised once even when several threads arrive together, and a failed
    // open is kept as null, so every later Start fails too.
    static const BCRYPT_ALG_HANDLE Provider = [] {
        BCRYPT_ALG_HANDLE Opened = nullptr;
        return BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&Opened, BCRYPT_MD5_ALGORITHM, nullptr, 0)) ? Opened : nullptr;
    }();
    return Provider;
}

} // namespace

struct TMD5PlainLane::TState {
    BCRYPT_HASH_HANDLE Hash = nullptr;

    void Destroy() {
        if (Hash != nullptr)
            BCryptDestroyHash(std::exchange(Hash, nullptr));
    }
    ~TState() { Destroy(); }
};

TMD5PlainLane::TMD5PlainLane() : FState(std::make_unique<TState>()) {}

TMD5PlainLane::~TMD5PlainLane() = default;

bool TMD5PlainLane::Start() {
    // Drops a digest that was started but not finished; creating over its handle would leak it.
    FState->Destroy();
    const BCRYPT_ALG_HANDLE Provider = MD5Provider();
    return Provider != nullptr && BCRYPT_SUCCESS(BCryptCreateHash(Provider, &FState->Hash, nullptr, 0, nullptr, 0, 0));
}

bool TMD5PlainLane::Update(const void* Data, std::size_t Size) {
    if (FState->Hash == nullptr)
        return false;
    // CNG takes at most 4 GiB - 1 per call.
    auto* Bytes = static_cast<PUCHAR>(const_cast<void*>(Data));
    // Feeding 5 GiB takes two rounds, 4 GiB - 1 and then 1 GiB + 1; a Size of 0 succeeds without a
    // call.
    while (Size > 0) {
        const ULONG Piece = Size > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(Size);
        if (!BCRYPT_SUCCESS(BCryptHashData(FState->Hash, Bytes, Piece, 0)))
            return false;
        Bytes += Piece;
        Size -= Piece;
    }
    return true;
}

bool TMD5PlainLane::Finish(std::array<std::uint8_t, 16>& Digest) {
    if (FState->Hash == nullptr)
        return false;
    const bool Done =
        BCRYPT_SUCCESS(BCryptFinishHash(FState->Hash, Digest.data(), static_cast<ULONG>(Digest.size()), 0));
    FState->Destroy();
    return Done;
}
