/*
 * Hashes several MD5 streams side by side, or one at a time through the plain lane. Feed hashes
 * nothing itself: it describes a piece as runs of whole blocks, keeps the remainder in the lane,
 * and leaves the work to Run. The vector path advances all busy lanes together over FState, where
 * each lane owns one column, and returns once a lane is drained so that it can be fed again. The
 * plain path only notes the piece in Feed and passes it on in RunPlain. Update and Final wrap this
 * cycle for a single stream.
 */
#include "util/MD5Engine.h"

#include "util/CPUIDInfo.h"
#include "util/MD5Lanes.h"
#include "util/MD5PlainLane.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t BlockSize = 64;
constexpr std::uint32_t InitialState[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};

// An unset or unrecognised value asks for the widest kind, which the caller then lowers to what
// the machine runs. The match is exact: "AVX2" in capitals counts as unrecognised.
MD5_ENGINE_KIND KindFromEnvironment() {
    const char* Value = std::getenv("QUARNEL_MD5_ENGINE");
    if (Value == nullptr)
        return MD5_ENGINE_AVX512;
    const std::string Name(Value);
    if (Name == "plain")
        return MD5_ENGINE_PLAIN;
    if (Name == "avx2")
        return MD5_ENGINE_AVX2;
    return MD5_ENGINE_AVX512;
}

} // namespace

int MD5EngineLanes(MD5_ENGINE_KIND Kind) {
    switch (Kind) {
    case MD5_ENGINE_AVX512:
        return MD5Lanes512;
    case MD5_ENGINE_AVX2:
        return MD5Lanes256;
    default:
        return 1;
    }
}

const char* MD5EngineKindName(MD5_ENGINE_KIND Kind) {
    switch (Kind) {
    case MD5_ENGINE_AVX512:
        return "avx512";
    case MD5_ENGINE_AVX2:
        return "avx2";
    default:
        return "plain";
    }
}

bool MD5EngineSupported(MD5_ENGINE_KIND Kind) {
#if QUARNEL_MD5_LANES
    switch (Kind) {
    case MD5_ENGINE_AVX512:
        return VectorUnits().AVX512F;
    case MD5_ENGINE_AVX2:
        return VectorUnits().AVX2;
    default:
        return true;
    }
#else
    // The build has no vector kernels here, so the processor's own abilities do not matter.
    return Kind == MD5_ENGINE_PLAIN;
#endif
}

MD5_ENGINE_KIND SupportedMD5EngineKind(MD5_ENGINE_KIND Wanted) {
    if (Wanted == MD5_ENGINE_AVX512 && MD5EngineSupported(MD5_ENGINE_AVX512))
        return MD5_ENGINE_AVX512;
    // Also reached when AVX-512 was wanted but is not supported, so the fall goes one step at a
    // time.
    if (Wanted != MD5_ENGINE_PLAIN && MD5EngineSupported(MD5_ENGINE_AVX2))
        return MD5_ENGINE_AVX2;
    return MD5_ENGINE_PLAIN;
}

MD5_ENGINE_KIND DefaultMD5EngineKind() {
    static const MD5_ENGINE_KIND Kind = SupportedMD5EngineKind(KindFromEnvironment());
    return Kind;
}

// A vector lane's stream: what it was fed lies in up to three runs of whole blocks, consumed in order. The
// bytes of an unfinished block wait in Carry until the next piece completes it.
struct TMD5Engine::TLane {
    struct TRun {
        const std::uint8_t* Data = nullptr;
        std::size_t Blocks = 0;
    };
    TRun Runs[3]; // the completed carry block, whole blocks of the piece itself, the padded end
    // Runs[RunAt] up to Runs[RunCount - 1] are still to be hashed; equal values mean that none is
    // left.
    int RunCount = 0;
    int RunAt = 0;
    std::uint64_t Length = 0; // bytes fed since Start
    std::size_t CarrySize = 0;
    bool Ended = false;    // the last piece was fed
    bool Finished = false; // ... and consumed
    TMD5Digest Digest{};
    // The plain kind's piece, hashed as it is.
    const void* PlainData = nullptr;
    std::size_t PlainSize = 0;
    bool PlainPending = false;
    // Set when a plain lane's call fails. It sticks until Start, and later pieces of the stream
    // are then skipped.
    bool Failed = false;
    alignas(64) std::uint8_t Carry[BlockSize];
    // Runs point into Joined and Tail, so both must stay untouched until consumed and the lane
    // must not move in memory. FLanes gets its size once, in the constructor.
    alignas(64) std::uint8_t Joined[BlockSize];
    alignas(64) std::uint8_t Tail[2 * BlockSize];

    bool Busy() const { return RunAt < RunCount || PlainPending; }
};

struct TMD5Engine::TPlainLane : TMD5PlainLane {};

// The lane count comes from FKind, not from Kind, which may have been lowered. This relies on the
// members being declared in the order FKind, FLaneCount, FLanes.
TMD5Engine::TMD5Engine(MD5_ENGINE_KIND Kind)
    : FKind(SupportedMD5EngineKind(Kind)), FLaneCount(MD5EngineLanes(FKind)), FLanes(static_cast<std::size_t>(FLaneCount)) {
    if (FKind == MD5_ENGINE_PLAIN)
        for (int Lane = 0; Lane < FLaneCount; ++Lane)
            FPlain.push_back(std::make_unique<TPlainLane>());
    // Start sets only the columns of vector lanes in use; the others keep these zeros.
    for (auto& Row : FState)
        std::fill(std::begin(Row), std::end(Row), 0u);
    for (int Lane = 0; Lane < FLaneCount; ++Lane)
        Start(Lane);
}

// Defined here because destroying FLanes and FPlain needs the complete lane types, which the
// header only declares.
TMD5Engine::~TMD5Engine() = default;

void TMD5Engine::Start(int Lane) {
    TLane& Entry = FLanes[static_cast<std::size_t>(Lane)];
    Entry.RunCount = Entry.RunAt = 0;
    Entry.Length = 0;
    Entry.CarrySize = 0;
    Entry.Ended = Entry.Finished = false;
    Entry.Digest.fill(0);
    Entry.PlainData = nullptr;
    Entry.PlainSize = 0;
    Entry.PlainPending = false;
    Entry.Failed = false;
    if (FKind == MD5_ENGINE_PLAIN) {
        Entry.Failed = !FPlain[static_cast<std::size_t>(Lane)]->Start();
        return;
    }
    // Only this lane's column is reset, so the streams in the other lanes go on undisturbed.
    for (int Word = 0; Word < 4; ++Word)
        FState[Word][Lane] = InitialState[Word];
}

bool TMD5Engine::Feed(int Lane, const void* Data, std::size_t Size, bool Last) {
    TLane& Entry = FLanes[static_cast<std::size_t>(Lane)];
    if (Entry.Busy() || Entry.Ended)
        return false;
    Entry.Ended = Last;
    if (FKind == MD5_ENGINE_PLAIN) {
        Entry.PlainData = Data;
        Entry.PlainSize = Size;
        // An empty last piece must still count as pending, or RunPlain would skip the lane and
        // never finish its digest.
        Entry.PlainPending = Size > 0 || Last;
        return true;
    }
    Entry.RunCount = Entry.RunAt = 0;
    Entry.Length += Size;
    const auto* Bytes = static_cast<const std::uint8_t*>(Data);
    std::size_t Left = Size;
    if (Entry.CarrySize > 0 && Left > 0) {
        // With 50 bytes carried and a piece of 100, 14 complete the block and 86 are left: one
        // whole block for the next run and 22 bytes for Carry.
        const std::size_t Taken = std::min(BlockSize - Entry.CarrySize, Left);
        std::memcpy(Entry.Carry + Entry.CarrySize, Bytes, Taken);
        Entry.CarrySize += Taken;
        Bytes += Taken;
        Left -= Taken;
        if (Entry.CarrySize == BlockSize) {
            // Moved aside: Carry takes this piece's own end below while the block still waits for Run.
            std::memcpy(Entry.Joined, Entry.Carry, BlockSize);
            Entry.Runs[Entry.RunCount++] = {Entry.Joined, 1};
            Entry.CarrySize = 0;
        }
    }
    // Here either the carry is empty or the piece is used up.
    if (Left >= BlockSize) {
        Entry.Runs[Entry.RunCount++] = {Bytes, Left / BlockSize};
        Bytes += Left / BlockSize * BlockSize;
        Left %= BlockSize;
    }
    if (Left > 0) {
        std::memcpy(Entry.Carry + Entry.CarrySize, Bytes, Left);
        Entry.CarrySize += Left;
    }
    if (Last) {
        // The end: 0x80, zeros up to 8 bytes short of a block boundary, the length in bits (little endian).
        std::memset(Entry.Tail, 0, sizeof(Entry.Tail));
        std::memcpy(Entry.Tail, Entry.Carry, Entry.CarrySize);
        Entry.Tail[Entry.CarrySize] = 0x80;
        // The end needs one byte for 0x80 and eight for the length, so 55 carried bytes fit in one
        // block and 56 take two.
        const std::size_t Blocks = Entry.CarrySize < BlockSize - 8 ? 1 : 2;
        // Wraps modulo 2^64, as MD5 defines its length field.
        const std::uint64_t Bits = Entry.Length * 8;
        for (int Byte = 0; Byte < 8; ++Byte)
            Entry.Tail[Blocks * BlockSize - 8 + Byte] = static_cast<std::uint8_t>(Bits >> (8 * Byte));
        // The last piece adds at least one block, so even an empty stream makes the lane Busy and
        // gets its digest from Run.
        Entry.Runs[Entry.RunCount++] = {Entry.Tail, Blocks};
        Entry.CarrySize = 0;
    }
    return true;
}

void TMD5Engine::Run() {
    if (FKind == MD5_ENGINE_PLAIN)
        RunPlain();
    else
        RunVector();
}

void TMD5Engine::RunPlain() {
    for (int Lane = 0; Lane < FLaneCount; ++Lane) {
        TLane& Entry = FLanes[static_cast<std::size_t>(Lane)];
        if (!Entry.PlainPending)
            continue;
        Entry.PlainPending = false;
        TPlainLane& Plain = *FPlain[static_cast<std::size_t>(Lane)];
        if (!Entry.Failed && Entry.PlainSize > 0)
            Entry.Failed = !Plain.Update(Entry.PlainData, Entry.PlainSize);
        if (!Entry.Ended)
            continue;
        if (!Entry.Failed)
            Entry.Failed = !Plain.Finish(Entry.Digest);
        // A failed stream still becomes Finished, so a caller waiting for it is not stuck; Digest
        // then returns false with zeros.
        if (Entry.Failed)
            Entry.Digest.fill(0);
        Entry.Finished = true;
    }
}

void TMD5Engine::RunVector() {
#if QUARNEL_MD5_LANES
    for (;;) {
        // Every lane with data takes as many blocks as the shortest current run holds.
        std::size_t Blocks = SIZE_MAX;
        int First = -1;
        for (int Lane = 0; Lane < FLaneCount; ++Lane) {
            const TLane& Entry = FLanes[static_cast<std::size_t>(Lane)];
            if (!Entry.Busy())
                continue;
            Blocks = std::min(Blocks, Entry.Runs[Entry.RunAt].Blocks);
            if (First < 0)
                First = Lane;
        }
        if (First < 0)
            return;
        // An idle lane reads a busy lane's blocks and its state is put back afterwards.
        const std::uint8_t* Data[MD5Lanes512];
        std::uint32_t Saved[4][MD5Lanes512];
        const TLane& Donor = FLanes[static_cast<std::size_t>(First)];
        for (int Lane = 0; Lane < FLaneCount; ++Lane) {
            const TLane& Entry = FLanes[static_cast<std::size_t>(Lane)];
            // The kernel reads Blocks blocks through every pointer, so an idle lane needs a valid
            // one too. The donor's run is long enough, because Blocks is the minimum over the busy
            // lanes.
            Data[Lane] = Entry.Busy() ? Entry.Runs[Entry.RunAt].Data : Donor.Runs[Donor.RunAt].Data;
            for (int Word = 0; Word < 4; ++Word)
                Saved[Word][Lane] = FState[Word][Lane];
        }
        if (FKind == MD5_ENGINE_AVX512)
            MD5Blocks512(FState, Data, Blocks);
        else
            MD5Blocks256(FState, Data, Blocks);
        bool Drained = false;
        for (int Lane = 0; Lane < FLaneCount; ++Lane) {
            TLane& Entry = FLanes[static_cast<std::size_t>(Lane)];
            // Busy answers as it did before the kernel ran, since a lane's RunAt moves only
            // further down, in its own turn.
            if (!Entry.Busy()) {
                for (int Word = 0; Word < 4; ++Word)
                    FState[Word][Lane] = Saved[Word][Lane];
                continue;
            }
            TLane::TRun& Current = Entry.Runs[Entry.RunAt];
            Current.Data += Blocks * BlockSize;
            Current.Blocks -= Blocks;
            if (Current.Blocks > 0)
                continue;
            // Going on to the lane's next run needs nothing from the caller, so it does not count
            // as drained.
            if (++Entry.RunAt < Entry.RunCount)
                continue;
            Drained = true;
            if (Entry.Ended) {
                Entry.Finished = true;
                // Each state word is written low byte first: 0x67452301 would give 01 23 45 67.
                for (int Word = 0; Word < 4; ++Word)
                    for (int Byte = 0; Byte < 4; ++Byte)
                        Entry.Digest[static_cast<std::size_t>(Word * 4 + Byte)] =
                            static_cast<std::uint8_t>(FState[Word][Lane] >> (8 * Byte));
            }
        }
        // Lanes that are not drained keep their place in Runs and resume there on the next call.
        if (Drained)
            return;
    }
#endif
}

bool TMD5Engine::Busy(int Lane) const {
    return FLanes[static_cast<std::size_t>(Lane)].Busy();
}

bool TMD5Engine::Finished(int Lane) const {
    return FLanes[static_cast<std::size_t>(Lane)].Finished;
}

bool TMD5Engine::Digest(int Lane, TMD5Digest& Digest) const {
    const TLane& Entry = FLanes[static_cast<std::size_t>(Lane)];
    Digest = Entry.Finished ? Entry.Digest : TMD5Digest{};
    return Entry.Finished && !Entry.Failed;
}

bool TMD5Engine::Update(int Lane, const void* Data, std::size_t Size) {
    if (!Feed(Lane, Data, Size, false))
        return false;
    // Run may return because another lane was drained, so one call need not be enough. Other lanes
    // holding data advance as well.
    while (Busy(Lane))
        Run();
    return !FLanes[static_cast<std::size_t>(Lane)].Failed;
}

bool TMD5Engine::Final(int Lane, TMD5Digest& Digest) {
    // Feed refuses a stream that has already ended, so a repeated Final just returns the finished
    // result again.
    if (Feed(Lane, nullptr, 0, true))
        while (Busy(Lane))
            Run();
    return this->Digest(Lane, Digest);
}
