// The window's hand-over to the interface thread over Qt's event loop. A worker's hand-over waits in a
// queue of its own; the event loop drains it, and so does a wait of the interface thread (ServeFor), which
// runs the hand-overs and nothing else: no input or paint event reaches the window in the middle of a
// wait, and a worker that reports while the interface waits for it cannot deadlock.
#pragma once
#include "util/UIDispatcher.h"

#include <QObject>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class TQtDispatcher final : public TUIDispatcher {
public:
    TQtDispatcher(); // the calling thread (Qt's main thread) becomes the interface thread
    ~TQtDispatcher() override;
    TQtDispatcher(const TQtDispatcher&) = delete;
    TQtDispatcher& operator=(const TQtDispatcher&) = delete;

    void Queue(std::function<void()> Work) override;
    bool IsUIThread() const override { return std::this_thread::get_id() == FOwner; }
    void ServeFor(std::chrono::milliseconds Timeout) override;

private:
    void DrainFromEventLoop();
    // Runs the oldest item outside the lock (it may queue more or wait itself); false when none is queued.
    bool RunOne();

    std::thread::id FOwner;
    QObject FReceiver; // lives on the interface thread; the event loop drains through it
    std::mutex FLock;
    std::condition_variable FArrived;
    std::deque<std::function<void()>> FQueue;
    bool FDrainPosted = false; // a drain is on Qt's event queue; items queued now need no other
};

// Installs a TQtDispatcher for the scope of the object.
class TQtDispatcherScope {
public:
    TQtDispatcherScope() { SetUIDispatcher(&FDispatcher); }
    ~TQtDispatcherScope() { SetUIDispatcher(nullptr); }
    TQtDispatcherScope(const TQtDispatcherScope&) = delete;
    TQtDispatcherScope& operator=(const TQtDispatcherScope&) = delete;

private:
    TQtDispatcher FDispatcher;
};
