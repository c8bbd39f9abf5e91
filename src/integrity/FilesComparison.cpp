#include "integrity/FilesComparison.h"

#include "util/Bytes.h"
#include "util/FileAPI.h"
#include "util/StringsAPI.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <memory>

namespace {

// One worker: an engine, a file per lane and a piece buffer per lane. Files come from the shared queue.
class TComparingWorker {
public:
    TComparingWorker(const std::vector<TFileComparison>& Files, const std::vector<std::size_t>& Order,
                     std::atomic<std::size_t>& Next, MD5_ENGINE_KIND Kind, const TOnFileCompared& OnCompared)
        : FFiles(Files), FOrder(Order), FNext(Next), FEngine(Kind), FOnCompared(OnCompared),
          FLanes(static_cast<std::size_t>(FEngine.Lanes())),
          FBuffers(std::make_unique<std::uint8_t[]>(ComparisonPieceSize * FLanes.size())) {}

    void Run() {
        for (int Lane = 0; Lane < FEngine.Lanes(); ++Lane)
            TakeNextFile(Lane);
        for (;;) {
            bool AnyOpen = false;
            for (const TLane& Entry : FLanes)
                AnyOpen = AnyOpen || Entry.Handle.Valid();
            if (!AnyOpen)
                return;
            FEngine.Run();
            for (int Lane = 0; Lane < FEngine.Lanes(); ++Lane) {
                TLane& Entry = FLanes[static_cast<std::size_t>(Lane)];
                if (!Entry.Handle.Valid() || FEngine.Busy(Lane))
                    continue;
                if (FEngine.Finished(Lane)) {
                    TMD5Digest Digest{};
                    const bool Hashed = FEngine.Digest(Lane, Digest);
                    Finish(Lane, Hashed && HexOf(Digest.data(), Digest.size(), false) == LowerCaseASCII(File(Lane).Hash));
                    TakeNextFile(Lane);
                } else if (!ReadPiece(Lane)) {
                    Finish(Lane, false);
                    TakeNextFile(Lane);
                }
            }
        }
    }

private:
    struct TLane {
        std::size_t File = 0;
        TFileHandle Handle; // valid while the lane has a file
        std::int64_t Left = 0;
    };

    const TFileComparison& File(int Lane) const { return FFiles[FLanes[static_cast<std::size_t>(Lane)].File]; }

    // Gives Lane the next file that opens with its listed size; the others are judged on the way.
    void TakeNextFile(int Lane) {
        TLane& Entry = FLanes[static_cast<std::size_t>(Lane)];
        for (;;) {
            const std::size_t At = FNext.fetch_add(1, std::memory_order_relaxed);
            if (At >= FOrder.size())
                return;
            Entry.File = FOrder[At];
            const TFileComparison& Current = FFiles[Entry.File];
            // One open for the size and the contents. The real 64-bit size is compared, so a file of
            // 4 GiB + n never passes for a listed n.
            Entry.Handle =
                OpenFileHandle(Current.FullPath, FILE_DISPOSITION_OPEN_EXISTING, FILE_ACCESS_READ, FILE_SHARING_READ, false);
            const std::int64_t Size = Entry.Handle.Valid() ? GetHandleSize(Entry.Handle) : -1;
            if (Size >= 0 && Size == Current.Size) {
                Entry.Left = Size;
                FEngine.Start(Lane);
                if (ReadPiece(Lane))
                    return;
            }
            Finish(Lane, false);
        }
    }

    // Reads the lane's next piece into its buffer and feeds it. False when the file cannot be read to its
    // listed size (it shrank, or the read failed).
    bool ReadPiece(int Lane) {
        TLane& Entry = FLanes[static_cast<std::size_t>(Lane)];
        std::uint8_t* Buffer = FBuffers.get() + ComparisonPieceSize * static_cast<std::size_t>(Lane);
        const auto Piece = static_cast<std::size_t>(std::min<std::int64_t>(Entry.Left, ComparisonPieceSize));
        if (Piece > 0 && !ReadExact(Entry.Handle, Buffer, Piece))
            return false;
        Entry.Left -= static_cast<std::int64_t>(Piece);
        return FEngine.Feed(Lane, Buffer, Piece, Entry.Left == 0);
    }

    void Finish(int Lane, bool Same) {
        TLane& Entry = FLanes[static_cast<std::size_t>(Lane)];
        Entry.Handle.Close(); // before the verdict, which may delete the file
        FOnCompared(FFiles[Entry.File], Same);
    }

    const std::vector<TFileComparison>& FFiles;
    const std::vector<std::size_t>& FOrder;
    std::atomic<std::size_t>& FNext; // the queue's head, shared by the workers
    TMD5Engine FEngine;
    const TOnFileCompared& FOnCompared;
    std::vector<TLane> FLanes;
    std::unique_ptr<std::uint8_t[]> FBuffers; // ComparisonPieceSize per lane
};

} // namespace

void CompareFiles(const std::vector<TFileComparison>& Files, MD5_ENGINE_KIND Kind, bool Parallel,
                  const TOnFileCompared& OnCompared) {
    if (Files.empty())
        return;
    std::vector<std::size_t> Order(Files.size());
    for (std::size_t Index = 0; Index < Order.size(); ++Index)
        Order[Index] = Index;
    std::stable_sort(Order.begin(), Order.end(),
                     [&](std::size_t Left, std::size_t Right) { return Files[Left].Size > Files[Right].Size; });
    std::atomic<std::size_t> Next{0};
    const MD5_ENGINE_KIND Supported = SupportedMD5EngineKind(Kind);
    auto RunWorker = [&] { TComparingWorker(Files, Order, Next, Supported, OnCompared).Run(); };
    if (!Parallel) {
        RunWorker();
        return;
    }
    // With fewer files than lanes in all, fewer workers keep every lane busy just as well.
    const std::size_t Lanes = static_cast<std::size_t>(MD5EngineLanes(Supported));
    const int Workers = static_cast<int>(
        std::min<std::size_t>({static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency())),
                               static_cast<std::size_t>(MaxComparisonWorkers), (Files.size() + Lanes - 1) / Lanes}));
    // One task per worker, never two on one thread while another thread idles.
    tbb::parallel_for(
        tbb::blocked_range<int>(0, Workers, 1),
        [&](const tbb::blocked_range<int>& Range) {
            for (int Worker = Range.begin(); Worker != Range.end(); ++Worker)
                RunWorker();
        },
        tbb::simple_partitioner());
}
