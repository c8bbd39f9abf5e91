// Self-releasing worker threads (account requests, list queries, validations) are never joined. A front
// end that is about to end the process waits for them first, so none is cut off halfway through its
// clean-up (its thread-local state released, its sender closed).
#pragma once
#include <chrono>

// Counts one running worker for its lifetime; the thread's body holds one.
class TWorkerThreadScope {
public:
    TWorkerThreadScope();
    ~TWorkerThreadScope();
    TWorkerThreadScope(const TWorkerThreadScope&) = delete;
    TWorkerThreadScope& operator=(const TWorkerThreadScope&) = delete;
};

// Workers running now.
int RunningWorkerThreads();
// Waits until no worker runs, at most Timeout; true when none runs. Must not be called by a worker, nor on
// the interface thread while a worker still waits for a hand-over there.
bool WaitForWorkerThreads(std::chrono::milliseconds Timeout);
