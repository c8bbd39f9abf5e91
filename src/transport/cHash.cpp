#include "transport/cHash.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

// Files are hashed in pieces of this size: big client files are never read whole.
constexpr std::size_t FileChunkSize = 1 << 20;

std::filesystem::path PathFromUtf8(const std::string& Path) {
    return std::filesystem::path(std::u8string(Path.begin(), Path.end()));
}

} // namespace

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

TMD5Digest CalcMD5(const void* Block, std::int32_t Size) {
    TMD5Digest Digest{};
    TMD5Context Context;
    if (!Context.Update(Block, Size > 0 ? static_cast<std::size_t>(Size) : 0) || !Context.Final(Digest)) {
        // Only a libcrypto without MD5 (a FIPS-only configuration) or without memory gets here; a made-up
        // digest would silently compare files wrongly, so stop instead.
        std::fputs("MD5 is not available from libcrypto\n", stderr);
        std::abort();
    }
    return Digest;
}

std::string DigestToHex(const TMD5Digest& Digest) {
    static const char Digits[] = "0123456789abcdef";
    std::string Text;
    Text.reserve(Digest.size() * 2);
    for (const auto Byte : Digest) {
        Text.push_back(Digits[Byte >> 4]);
        Text.push_back(Digits[Byte & 0x0F]);
    }
    return Text;
}

bool CalcFileMD5(const std::string& Path, TMD5Digest& Digest) {
    Digest.fill(0);
    std::ifstream File(PathFromUtf8(Path), std::ios::binary);
    if (!File.is_open())
        return false;
    std::vector<char> Chunk(FileChunkSize);
    TMD5Context Context;
    while (File) {
        File.read(Chunk.data(), static_cast<std::streamsize>(Chunk.size()));
        if (File.bad())
            return false;
        if (!Context.Update(Chunk.data(), static_cast<std::size_t>(File.gcount())))
            return false;
    }
    return Context.Final(Digest);
}
