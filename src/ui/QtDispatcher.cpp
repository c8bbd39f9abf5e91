#include "ui/QtDispatcher.h"

#include <QMetaObject>

TQtDispatcher::TQtDispatcher() : FOwner(std::this_thread::get_id()) {}

// Drains still on Qt's queue are bound to FReceiver and are dropped with it.
TQtDispatcher::~TQtDispatcher() = default;

void TQtDispatcher::Queue(std::function<void()> Work) {
    bool Post = false;
    {
        std::lock_guard Guard(FLock);
        FQueue.push_back(std::move(Work));
        Post = !FDrainPosted;
        FDrainPosted = true;
    }
    FArrived.notify_one();
    if (Post)
        QMetaObject::invokeMethod(
            &FReceiver, [this] { DrainFromEventLoop(); }, Qt::QueuedConnection);
}

void TQtDispatcher::ServeFor(std::chrono::milliseconds Timeout) {
    {
        std::unique_lock Guard(FLock);
        if (!FArrived.wait_for(Guard, Timeout, [this] { return !FQueue.empty(); }))
            return;
    }
    while (RunOne()) {
    }
}

void TQtDispatcher::DrainFromEventLoop() {
    // One item per event: an item that opens a modal loop (a message box) leaves a drain posted for the
    // items behind it, so they still run, in order, while the box is open.
    RunOne();
}

bool TQtDispatcher::RunOne() {
    std::function<void()> Work;
    bool More = false;
    {
        std::lock_guard Guard(FLock);
        if (FQueue.empty())
            return false;
        Work = std::move(FQueue.front());
        FQueue.pop_front();
        More = !FQueue.empty();
        FDrainPosted = More;
    }
    if (More)
        QMetaObject::invokeMethod(
            &FReceiver, [this] { DrainFromEventLoop(); }, Qt::QueuedConnection);
    Work();
    return true;
}
