// Hand-over to the user-interface thread. Every callback of the core runs on that thread; a worker that
// reports waits until its callback has returned, so the callback may read and release what the worker
// produced. The window implements the dispatcher over Qt's event loop, the CLI over TMainLoopDispatcher.
#pragma once
#include <chrono>
#include <functional>

class TUIDispatcher {
public:
    virtual ~TUIDispatcher() = default;

    // Queues Work for the user-interface thread and returns at once.
    virtual void Queue(std::function<void()> Work) = 0;
    // True on the thread that runs the hand-overs.
    virtual bool IsUIThread() const = 0;
    // User-interface thread only: runs what is queued, waiting up to Timeout for something to arrive.
    virtual void ServeFor(std::chrono::milliseconds Timeout) = 0;

    // Runs Work on the user-interface thread and returns once it has returned. On that thread itself Work
    // runs at once.
    void Synchronize(const std::function<void()>& Work);
    // Waits until Done() holds. On the user-interface thread it keeps serving hand-overs meanwhile, so a
    // worker that reports while the interface waits for it can never deadlock. Done is polled: it must be
    // cheap and thread-safe.
    void WaitUntil(const std::function<bool()>& Done);
};

// The process's dispatcher. Until a front end installs one, hand-overs run directly on the calling thread
// (a library user without any interface).
TUIDispatcher& UIDispatcher();
// Installs Dispatcher (owned by the caller, which keeps it alive while the core runs); nullptr restores
// the direct default.
void SetUIDispatcher(TUIDispatcher* Dispatcher);
