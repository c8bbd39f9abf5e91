#include "util/DetachedThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Counts work begun and ended; waits for the counts to meet.
struct TTally {
    std::mutex Lock;
    std::condition_variable Changed;
    int Begun = 0;
    int Ended = 0;

    void Begin() {
        std::lock_guard Guard(Lock);
        ++Begun;
    }
    // Notifies under the lock: a waiter that has seen the count may destroy the tally at once.
    void End() {
        std::lock_guard Guard(Lock);
        ++Ended;
        Changed.notify_all();
    }
    bool WaitEnded(int Count, std::chrono::seconds Limit = 10s) {
        std::unique_lock Guard(Lock);
        return Changed.wait_for(Guard, Limit, [&] { return Ended >= Count; });
    }
};

} // namespace

// Each thread ends while the next one starts: the moment at which the Windows build's threads library could
// leave a new thread blocked before its first line (under Wine, one start in a few hundred).
TEST(DetachedThread, EveryThreadStartedOneAfterAnotherRunsItsWork) {
    TTally Tally;
    constexpr int Starts = 600;
    for (int I = 0; I < Starts; ++I) {
        ASSERT_TRUE(StartDetachedThread([&Tally] {
            Tally.Begin();
            Tally.End();
        }));
        ASSERT_TRUE(Tally.WaitEnded(I + 1)) << "thread " << I << " of " << Starts << " never ended; begun " << Tally.Begun;
    }
}

TEST(DetachedThread, AReleasedThreadFinishesItsWorkWhetherLetGoByAnotherThreadOrByItself) {
    TTally Tally;
    std::atomic<bool> Go{false};
    std::thread ByOwner([&] {
        while (!Go.load())
            std::this_thread::yield();
        Tally.End();
    });
    ReleaseThread(ByOwner);
    EXPECT_FALSE(ByOwner.joinable());
    Go = true;

    // A thread that lets itself go, as a worker destroyed by its own hand-over does.
    std::thread BySelf;
    std::mutex Started;
    {
        std::lock_guard Guard(Started);
        BySelf = std::thread([&] {
            std::lock_guard Wait(Started); // BySelf is assigned before the thread looks at it
            ReleaseThread(BySelf);
            Tally.End();
        });
    }
    EXPECT_TRUE(Tally.WaitEnded(2));
    std::lock_guard Guard(Started);
    EXPECT_FALSE(BySelf.joinable());
}
