// Threads an object starts for short pieces of work (a list query, a validation) and owns: it joins them
// before it goes. Threads that have finished are joined whenever another one starts, so an owner that
// lives as long as the process keeps none of them around.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class TWorkerThreads {
public:
    TWorkerThreads() = default;
    ~TWorkerThreads() { JoinAll(); }
    TWorkerThreads(const TWorkerThreads&) = delete;
    TWorkerThreads& operator=(const TWorkerThreads&) = delete;

    // Runs Work on a new thread; false, with Work not run, when no thread can be had.
    bool Start(std::function<void()> Work);
    // Waits until every thread has ended. None of them may be waiting for the calling thread (a hand-over
    // to the interface thread that the caller would have to serve).
    void JoinAll();

    // Start and JoinAll are called on the owner's thread only.

private:
    struct TWorker {
        std::shared_ptr<std::atomic<bool>> Finished; // set as the work's last step
        std::jthread Thread;
    };

    std::vector<TWorker> FWorkers;
};
