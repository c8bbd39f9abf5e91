// Orderings that ThreadSanitizer cannot see for itself. The shared thread pool (oneTBB) hands its tasks
// from thread to thread inside libtbb, which is not instrumented: without these marks every value a caller
// prepares before a parallel loop would be reported as raced by the iterations that read it. In builds
// without ThreadSanitizer the marks are empty.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define QUARNEL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUARNEL_THREAD_SANITIZER 1
#endif
#endif

#if defined(QUARNEL_THREAD_SANITIZER)
extern "C" void __tsan_acquire(void* Address);
extern "C" void __tsan_release(void* Address);
#endif

// The edges of one parallel loop: what the caller did before the loop happens before every iteration, and
// every iteration happens before what the caller does after it. The iterations stay unordered among
// themselves, so a race between two of them is still reported.
//
//     TParallelLoopEdges Edges;
//     tbb::parallel_for(std::size_t(0), Count, Edges.Body([&](std::size_t Index) { ... }));
//     Edges.Joined();
class TParallelLoopEdges {
public:
    TParallelLoopEdges() { Release(&FStart); }
    TParallelLoopEdges(const TParallelLoopEdges&) = delete;
    TParallelLoopEdges& operator=(const TParallelLoopEdges&) = delete;

    // Body with the marks around each call; Body must outlive the loop.
    template <typename TBody> auto Body(const TBody& Body) {
        return [this, &Body](auto Index) {
            Acquire(&FStart);
            Body(Index);
            Release(&FEnd);
        };
    }
    // After the loop has returned.
    void Joined() { Acquire(&FEnd); }

private:
#if defined(QUARNEL_THREAD_SANITIZER)
    static void Acquire(char* Token) {
        __tsan_acquire(Token);
    }
    static void Release(char* Token) {
        __tsan_release(Token);
    }
#else
    static void Acquire(char*) {}
    static void Release(char*) {}
#endif
    char FStart = 0; // the addresses stand for the two edges
    char FEnd = 0;
};
