// What the hang watchdog reads of a thread, checked against threads of this process put in known states.
#include "launch/HangWatchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <thread>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// The things a watched thread can be doing; Release ends whatever it does.
struct TScene {
    std::mutex Lock;
    std::mutex HeldLock;
    std::condition_variable Signal;
    bool Stop = false;
    std::atomic<bool> StopFlag{false};
    int Pipe[2] = {-1, -1};

    TScene() { EXPECT_EQ(::pipe(Pipe), 0); }
    ~TScene() {
        ::close(Pipe[0]);
        ::close(Pipe[1]);
    }
    void Release() {
        {
            std::lock_guard<std::mutex> Guard(Lock);
            Stop = true;
        }
        StopFlag = true;
        Signal.notify_all();
        const char Byte = 0;
        EXPECT_EQ(::write(Pipe[1], &Byte, 1), 1);
    }
};

struct WaitCase {
    const char* Name;
    void (*Behave)(TScene&);
    THREAD_WAIT_STATE Expected;
};
std::ostream& operator<<(std::ostream& Out, const WaitCase& Case) {
    return Out << Case.Name; // stable test names: the case, not its bytes
}

class ThreadWaitStateTest : public ::testing::TestWithParam<WaitCase> {};

TEST_P(ThreadWaitStateTest, ReadsTheThreadAsTheWatchdogMust) {
    TScene Scene;
    std::unique_lock<std::mutex> Held(Scene.HeldLock, std::defer_lock);
    if (std::string(GetParam().Name) == "LockContention")
        Held.lock();
    std::atomic<std::int64_t> ThreadID{0};
    std::thread Watched([&] {
        ThreadID = CurrentThreadID();
        GetParam().Behave(Scene);
    });
    while (ThreadID == 0)
        std::this_thread::yield();
    const std::int64_t Process = CurrentProcessID();

    if (GetParam().Expected == THREAD_WAIT_STATE_USER_REQUEST) {
        const auto Deadline = std::chrono::steady_clock::now() + 10s;
        while (ReadThreadWaitState(Process, ThreadID) != THREAD_WAIT_STATE_USER_REQUEST &&
               std::chrono::steady_clock::now() < Deadline)
            std::this_thread::sleep_for(5ms);
    } else {
        std::this_thread::sleep_for(100ms); // long enough to be inside the call being checked
    }
    for (int Reading = 0; Reading < 20; ++Reading) {
        ASSERT_EQ(ReadThreadWaitState(Process, ThreadID), GetParam().Expected) << "reading " << Reading;
        std::this_thread::sleep_for(2ms);
    }

    if (Held.owns_lock())
        Held.unlock();
    Scene.Release();
    Watched.join();
    // The kernel lets go of an ended thread a moment after the join returns.
    const auto Deadline = std::chrono::steady_clock::now() + 5s;
    while (ReadThreadWaitState(Process, ThreadID) != THREAD_WAIT_STATE_ABSENT && std::chrono::steady_clock::now() < Deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(ReadThreadWaitState(Process, ThreadID), THREAD_WAIT_STATE_ABSENT);
}

INSTANTIATE_TEST_SUITE_P(States, ThreadWaitStateTest,
                         ::testing::Values(
                             // Waiting for another thread, with no end: what a hung game's main thread does.
                             WaitCase{"ConditionWait",
                                      [](TScene& S) {
                                          std::unique_lock<std::mutex> Guard(S.Lock);
                                          S.Signal.wait(Guard, [&] { return S.Stop; });
                                      },
                                      THREAD_WAIT_STATE_USER_REQUEST},
                             WaitCase{"LockContention", [](TScene& S) { std::lock_guard<std::mutex> Guard(S.HeldLock); },
                                      THREAD_WAIT_STATE_USER_REQUEST},
                             // A wait with a time limit is how the JVM sleeps: the thread will come back by itself.
                             WaitCase{"TimedConditionWait",
                                      [](TScene& S) {
                                          std::unique_lock<std::mutex> Guard(S.Lock);
                                          while (!S.Stop)
                                              S.Signal.wait_for(Guard, 30s);
                                      },
                                      THREAD_WAIT_STATE_OTHER},
                             WaitCase{"Sleep",
                                      [](TScene& S) {
                                          while (!S.StopFlag)
                                              std::this_thread::sleep_for(50ms);
                                      },
                                      THREAD_WAIT_STATE_OTHER},
                             WaitCase{"BlockingRead",
                                      [](TScene& S) {
                                          char Byte;
                                          EXPECT_EQ(::read(S.Pipe[0], &Byte, 1), 1);
                                      },
                                      THREAD_WAIT_STATE_OTHER},
                             WaitCase{"Running",
                                      [](TScene& S) {
                                          while (!S.StopFlag) {
                                          }
                                      },
                                      THREAD_WAIT_STATE_OTHER}),
                         [](const ::testing::TestParamInfo<WaitCase>& Info) { return std::string(Info.param.Name); });

TEST(ThreadIdsTest, UnknownThreadIsAbsentAndTheMainThreadIsNot) {
    EXPECT_EQ(ReadThreadWaitState(CurrentProcessID(), 0), THREAD_WAIT_STATE_ABSENT);
    EXPECT_EQ(CurrentProcessID(), static_cast<std::int64_t>(::getpid()));
    // The main thread of a process has the process's id.
    EXPECT_NE(ReadThreadWaitState(CurrentProcessID(), CurrentProcessID()), THREAD_WAIT_STATE_ABSENT);
}

} // namespace
