// Envelope and MD5 costs: sealing and opening one account-request-sized message, and MD5 throughput over
// a large block in memory (what the files validator spends per byte of client files).
#include "transport/Encryption.h"
#include "transport/cHash.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

const TBytes BenchKey = BytesOf("QuarnelBenchKey_0123");

TBytes PatternBytes(std::size_t Size) {
    TBytes Bytes(Size);
    std::uint32_t State = 2463534242u;
    for (auto& Byte : Bytes) {
        State ^= State << 13;
        State ^= State >> 17;
        State ^= State << 5;
        Byte = static_cast<std::uint8_t>(State);
    }
    return Bytes;
}

// One request as the launcher sends it: a 200-byte payload sealed with the minimum size 204, then opened.
void BM_SealOpen200(benchmark::State& State) {
    const TBytes Payload = PatternBytes(200);
    for (auto _ : State) {
        TBytes Data = Payload;
        EncryptData(Data, BenchKey, 204);
        DecryptData(Data, BenchKey);
        if (Data.size() != Payload.size())
            State.SkipWithError("round trip lost the payload");
        benchmark::DoNotOptimize(Data.data());
    }
    State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_SealOpen200)->Unit(benchmark::kMicrosecond);

void BM_Seal200(benchmark::State& State) {
    const TBytes Payload = PatternBytes(200);
    for (auto _ : State) {
        TBytes Data = Payload;
        EncryptData(Data, BenchKey, 204);
        benchmark::DoNotOptimize(Data.data());
    }
}
BENCHMARK(BM_Seal200)->Unit(benchmark::kMicrosecond);

void BM_MD5_64MiB(benchmark::State& State) {
    const TBytes Block = PatternBytes(std::size_t(64) << 20);
    for (auto _ : State) {
        const TMD5Digest Digest = CalcMD5(Block.data(), static_cast<std::int32_t>(Block.size()));
        benchmark::DoNotOptimize(Digest);
    }
    State.SetBytesProcessed(State.iterations() * static_cast<std::int64_t>(Block.size()));
}
BENCHMARK(BM_MD5_64MiB)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
