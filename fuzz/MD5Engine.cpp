// The MD5 engine against OpenSSL: the input is cut into streams that go through the lanes of one engine
// in pieces of varying sizes, a lane taking the next stream when its own ends; every digest must equal
// OpenSSL's. The first byte picks the kind (the widest this processor runs at most), the second seeds the
// piece sizes; then each stream is a 16-bit length followed by that many bytes (fewer at the end).
#include "util/MD5Engine.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct TStream {
    const std::uint8_t* Data;
    std::size_t Size;
};

struct TLaneJob {
    int Stream = -1;
    std::size_t At = 0;
};

void Check(bool Condition, const char* What) {
    if (!Condition) {
        std::fprintf(stderr, "%s\n", What);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size < 2)
        return 0;
    TMD5Engine Engine(static_cast<MD5_ENGINE_KIND>(Data[0] % 3));
    std::uint32_t PieceSeed = Data[1] * 2654435761u + 1;
    std::vector<TStream> Streams;
    for (std::size_t At = 2; At + 2 <= Size;) {
        const std::size_t Length = std::min<std::size_t>(Data[At] | (Data[At + 1] << 8), Size - At - 2);
        Streams.push_back({Data + At + 2, Length});
        At += 2 + Length;
    }

    // Pieces of 0 to 255 bytes, sometimes whole blocks, sometimes everything that is left.
    auto NextPiece = [&] {
        PieceSeed = PieceSeed * 1103515245u + 12345u;
        const std::uint32_t Value = PieceSeed >> 16;
        return (Value & 0x300) == 0x300 ? std::size_t(1) << 20 : (Value & 0x300) == 0x200 ? (Value & 3) * 64 : Value & 0xFF;
    };
    std::vector<TLaneJob> Jobs(static_cast<std::size_t>(Engine.Lanes()));
    std::size_t Next = 0;
    for (;;) {
        bool AnyStream = false;
        for (int Lane = 0; Lane < Engine.Lanes(); ++Lane) {
            TLaneJob& Job = Jobs[static_cast<std::size_t>(Lane)];
            if (Engine.Busy(Lane)) {
                AnyStream = true;
                continue;
            }
            if (Job.Stream >= 0 && Engine.Finished(Lane)) {
                const TStream& Stream = Streams[static_cast<std::size_t>(Job.Stream)];
                TMD5Digest Digest{}, Expected{};
                unsigned int Length = 0;
                Check(Engine.Digest(Lane, Digest), "the engine gave no digest");
                Check(EVP_Digest(Stream.Data, Stream.Size, Expected.data(), &Length, EVP_md5(), nullptr) == 1, "OpenSSL failed");
                Check(Digest == Expected, "the engine's digest differs from OpenSSL's");
                Job.Stream = -1;
            }
            if (Job.Stream < 0) {
                if (Next == Streams.size())
                    continue;
                Job = TLaneJob{static_cast<int>(Next++), 0};
                Engine.Start(Lane);
            }
            const TStream& Stream = Streams[static_cast<std::size_t>(Job.Stream)];
            const std::size_t Piece = std::min(NextPiece(), Stream.Size - Job.At);
            Check(Engine.Feed(Lane, Stream.Data + Job.At, Piece, Job.At + Piece == Stream.Size), "a free lane refused a piece");
            Job.At += Piece;
            AnyStream = true;
        }
        if (!AnyStream)
            break;
        Engine.Run();
    }
    return 0;
}
