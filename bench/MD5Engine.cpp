// The MD5 engine alone, in memory: one stream of 4 MiB per lane fed in 64 KiB pieces (the validator's
// piece size), for each kind this processor runs. Throughput counts the bytes of all lanes; the plain kind
// is OpenSSL's single-stream rate.
#include "util/MD5Engine.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

constexpr std::size_t StreamSize = std::size_t(4) << 20;
constexpr std::size_t PieceSize = std::size_t(64) << 10;

void BM_MD5Engine(benchmark::State& State) {
    const auto Kind = static_cast<MD5_ENGINE_KIND>(State.range(0));
    if (!MD5EngineSupported(Kind)) {
        State.SkipWithError("not supported by this processor");
        return;
    }
    TMD5Engine Engine(Kind);
    // Each lane reads its own piece buffer again and again, as the validator's lanes do.
    std::vector<std::vector<std::uint8_t>> Pieces(static_cast<std::size_t>(Engine.Lanes()), std::vector<std::uint8_t>(PieceSize));
    std::uint32_t Seed = 1;
    for (auto& Piece : Pieces)
        for (auto& Byte : Piece)
            Byte = static_cast<std::uint8_t>((Seed = Seed * 1103515245u + 12345u) >> 24);
    for (auto _ : State) {
        for (int Lane = 0; Lane < Engine.Lanes(); ++Lane)
            Engine.Start(Lane);
        for (std::size_t At = 0; At < StreamSize; At += PieceSize) {
            for (int Lane = 0; Lane < Engine.Lanes(); ++Lane)
                Engine.Feed(Lane, Pieces[static_cast<std::size_t>(Lane)].data(), PieceSize, At + PieceSize == StreamSize);
            for (bool Busy = true; Busy;) {
                Engine.Run();
                Busy = false;
                for (int Lane = 0; Lane < Engine.Lanes(); ++Lane)
                    Busy = Busy || Engine.Busy(Lane);
            }
        }
        TMD5Digest Digest{};
        benchmark::DoNotOptimize(Engine.Digest(0, Digest));
    }
    State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations()) * Engine.Lanes() *
                            static_cast<std::int64_t>(StreamSize));
    State.SetLabel(MD5EngineKindName(Kind));
}

} // namespace

BENCHMARK(BM_MD5Engine)->Arg(MD5_ENGINE_PLAIN)->Arg(MD5_ENGINE_AVX2)->Arg(MD5_ENGINE_AVX512)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
