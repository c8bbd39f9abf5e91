// The dispatcher of a front end without a window (the CLI, tests): the thread that creates it is the
// user-interface thread and serves hand-overs whenever it waits through the dispatcher.
#pragma once
#include "util/UIDispatcher.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class TMainLoopDispatcher final : public TUIDispatcher {
public:
    TMainLoopDispatcher(); // the calling thread becomes the user-interface thread

    void Queue(std::function<void()> Work) override;
    bool IsUIThread() const override { return std::this_thread::get_id() == FOwner; }
    void ServeFor(std::chrono::milliseconds Timeout) override;

private:
    std::thread::id FOwner;
    std::mutex FLock;
    std::condition_variable FArrived;
    std::deque<std::function<void()>> FQueue;
};

// Installs a TMainLoopDispatcher for the scope of the object (front ends and tests).
class TMainLoopScope {
public:
    TMainLoopScope() { SetUIDispatcher(&FDispatcher); }
    ~TMainLoopScope() { SetUIDispatcher(nullptr); }
    TMainLoopScope(const TMainLoopScope&) = delete;
    TMainLoopScope& operator=(const TMainLoopScope&) = delete;
    TMainLoopDispatcher& Dispatcher() { return FDispatcher; }

private:
    TMainLoopDispatcher FDispatcher;
};
