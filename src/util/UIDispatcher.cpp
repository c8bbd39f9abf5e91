#include "util/UIDispatcher.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Runs everything where it is asked: there is no separate interface thread.
class TDirectDispatcher final : public TUIDispatcher {
public:
    void Queue(std::function<void()> Work) override { Work(); }
    bool IsUIThread() const override { return true; }
    void ServeFor(std::chrono::milliseconds Timeout) override { std::this_thread::sleep_for(Timeout); }
};

TDirectDispatcher DirectDispatcher;
std::atomic<TUIDispatcher*> CurrentDispatcher{&DirectDispatcher};

constexpr std::chrono::milliseconds PollPeriod{5};

} // namespace

void TUIDispatcher::Synchronize(const std::function<void()>& Work) {
    if (IsUIThread()) {
        Work();
        return;
    }
    std::mutex Lock;
    std::condition_variable Finished;
    bool Done = false;
    // The waiting thread owns Lock and Finished; the queued item signals under the lock so the waiter
    // cannot return (and destroy them) before the signal is complete.
    Queue([&] {
        Work();
        std::lock_guard Guard(Lock);
        Done = true;
        Finished.notify_one();
    });
    std::unique_lock Guard(Lock);
    Finished.wait(Guard, [&] { return Done; });
}

void TUIDispatcher::WaitUntil(const std::function<bool()>& Done) {
    const bool Serving = IsUIThread();
    while (!Done()) {
        if (Serving)
            ServeFor(PollPeriod);
        else
            std::this_thread::sleep_for(PollPeriod);
    }
}

TUIDispatcher& UIDispatcher() {
    return *CurrentDispatcher.load();
}

void SetUIDispatcher(TUIDispatcher* Dispatcher) {
    CurrentDispatcher.store(Dispatcher ? Dispatcher : &DirectDispatcher);
}
