#include "transport/cHash.h"

#include "util/Bytes.h"
#include "util/MD5PlainLane.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <vector>

namespace {

// Files are hashed in pieces of this size: big client files are never read whole, and a validation holds
// at most one piece per pool thread.
constexpr std::size_t FileChunkSize = 256 * 1024;

} // namespace

TMD5Digest CalcMD5(const void* Block, std::int32_t Size) {
    TMD5Digest Digest{};
    TMD5Context Context;
    if (!Context.Update(Block, Size > 0 ? static_cast<std::size_t>(Size) : 0) || !Context.Final(Digest)) {
        // Only a crypto library without MD5 (a FIPS-only configuration) or without memory gets here; a
        // made-up digest would silently compare files wrongly, so stop instead.
        std::fputs("MD5 is not available from the crypto library\n", stderr);
        std::abort();
    }
    return Digest;
}

std::string DigestToHex(const TMD5Digest& Digest) {
    return HexOf(Digest.data(), Digest.size(), false);
}

bool CalcHandleMD5(const TFileHandle& Handle, std::int64_t Size, TMD5Digest& Digest) {
    Digest.fill(0);
    // One buffer per thread: the validator hashes thousands of files on every pool thread.
    thread_local std::vector<char> Chunk(FileChunkSize);
    TMD5Context Context;
    for (std::int64_t Left = Size; Left > 0;) {
        const auto Piece = static_cast<std::size_t>(std::min<std::int64_t>(Left, static_cast<std::int64_t>(Chunk.size())));
        if (!ReadExact(Handle, Chunk.data(), Piece) || !Context.Update(Chunk.data(), Piece))
            return false;
        Left -= static_cast<std::int64_t>(Piece);
    }
    return Context.Final(Digest);
}

bool CalcFileMD5(const std::string& Path, TMD5Digest& Digest) {
    Digest.fill(0);
    const TFileHandle Handle = OpenFileHandle(Path, FILE_DISPOSITION_OPEN_EXISTING, FILE_ACCESS_READ, FILE_SHARING_READ, false);
    const std::int64_t Size = Handle.Valid() ? GetHandleSize(Handle) : -1;
    return Size >= 0 && CalcHandleMD5(Handle, Size, Digest);
}

// The streaming digest is the system library's plain MD5, the same one the multi-buffer engine falls back on.
struct TMD5Context::TState {
    TMD5PlainLane Lane;
    bool Healthy = false;
};

TMD5Context::TMD5Context() : FState(std::make_unique<TState>()) {
    Reset();
}

TMD5Context::~TMD5Context() = default;

void TMD5Context::Reset() {
    FState->Healthy = FState->Lane.Start();
}

bool TMD5Context::Update(const void* Block, std::size_t Size) {
    if (FState->Healthy && Size > 0)
        FState->Healthy = FState->Lane.Update(Block, Size);
    return FState->Healthy;
}

bool TMD5Context::Final(TMD5Digest& Digest) {
    const bool Done = FState->Healthy && FState->Lane.Finish(Digest);
    FState->Healthy = false;
    if (!Done)
        Digest.fill(0);
    return Done;
}
