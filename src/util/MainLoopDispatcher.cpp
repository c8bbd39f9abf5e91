#include "util/MainLoopDispatcher.h"

TMainLoopDispatcher::TMainLoopDispatcher() : FOwner(std::this_thread::get_id()) {}

void TMainLoopDispatcher::Queue(std::function<void()> Work) {
    // The signal goes out under the lock: once the item can be taken, the queueing thread touches the
    // dispatcher no more, so the interface thread may serve it, end and destroy the dispatcher at once.
    std::lock_guard Guard(FLock);
    FQueue.push_back(std::move(Work));
    FArrived.notify_one();
}

void TMainLoopDispatcher::ServeFor(std::chrono::milliseconds Timeout) {
    {
        std::unique_lock Guard(FLock);
        if (!FArrived.wait_for(Guard, Timeout, [this] { return !FQueue.empty(); }))
            return;
    }
    // One item at a time, outside the lock: a hand-over may queue more work or wait through the dispatcher
    // itself, and such a nested wait must still find the items queued behind it.
    for (;;) {
        std::function<void()> Work;
        {
            std::lock_guard Guard(FLock);
            if (FQueue.empty())
                return;
            Work = std::move(FQueue.front());
            FQueue.pop_front();
        }
        Work();
    }
}
