/*
 * Checks how worker threads hand callbacks to the interface thread and wait for them to finish. A
 * TMainLoopScope makes the test's own thread the interface thread, which serves Synchronize calls
 * while it is inside WaitUntil. Each test with a loop therefore waits for its workers' flag or
 * counter first and joins afterwards, because joining first would block the very thread the
 * workers need.
 */
#include "util/MainLoopDispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(UIDispatcher, WorkerHandOverRunsOnTheInterfaceThreadAndTheWorkerWaits) {
    TMainLoopScope Loop;
    const auto InterfaceThread = std::this_thread::get_id();
    std::atomic<bool> WorkerDone{false};
    std::thread::id RanOn;
    bool WorkerSawResult = false;
    std::thread Worker([&] {
        int Result = 0;
        UIDispatcher().Synchronize([&] {
            RanOn = std::this_thread::get_id();
            Result = 42;
        });
        WorkerSawResult = Result == 42; // the callback has returned before Synchronize does
        WorkerDone = true;
    });
    UIDispatcher().WaitUntil([&] { return WorkerDone.load(); });
    Worker.join();
    EXPECT_EQ(RanOn, InterfaceThread);
    EXPECT_TRUE(WorkerSawResult);
}

TEST(UIDispatcher, NestedWaitInsideAHandOverStillServesLaterHandOvers) {
    // Worker A's callback waits for worker B, whose hand-over is queued behind A's: the nested wait must
    // serve it, or the interface thread would wait forever.
    TMainLoopScope Loop;
    std::atomic<bool> BReported{false}, ADone{false};
    std::thread B;
    std::thread A([&] {
        UIDispatcher().Synchronize([&] {
            // B starts from within A's callback, so its own hand-over can only be served by the
            // nested wait on the next line.
            B = std::thread([&] { UIDispatcher().Synchronize([&] { BReported = true; }); });
            UIDispatcher().WaitUntil([&] { return BReported.load(); });
        });
        ADone = true;
    });
    UIDispatcher().WaitUntil([&] { return ADone.load(); });
    A.join();
    B.join();
    EXPECT_TRUE(BReported);
}

TEST(UIDispatcher, ManyWorkersAllHandedOverInOneThread) {
    TMainLoopScope Loop;
    int Count = 0; // touched only on the interface thread, so no lock
    std::atomic<int> Finished{0};
    std::vector<std::thread> Workers;
    for (int Index = 0; Index < 8; ++Index)
        Workers.emplace_back([&] {
            for (int Step = 0; Step < 50; ++Step)
                UIDispatcher().Synchronize([&] { ++Count; });
            // Counted after the worker's last Synchronize has returned, so a value of 8 means all
            // 8 * 50 = 400 callbacks have run.
            ++Finished;
        });
    UIDispatcher().WaitUntil([&] { return Finished.load() == 8; });
    for (auto& Worker : Workers)
        Worker.join();
    EXPECT_EQ(Count, 400);
}

TEST(UIDispatcher, WithoutAnInstalledLoopHandOversRunOnTheCallingThread) {
    std::thread::id RanOn;
    // No loop is installed and nobody would serve a queue, so a callback that was queued would
    // leave Join waiting forever.
    std::thread Worker([&] { UIDispatcher().Synchronize([&] { RanOn = std::this_thread::get_id(); }); });
    // The id has to be read before the join, after which the thread object no longer has one.
    const auto WorkerId = Worker.get_id();
    Worker.join();
    EXPECT_EQ(RanOn, WorkerId);
}
