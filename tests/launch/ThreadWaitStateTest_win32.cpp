// What the hang watchdog reads of a thread on Windows, checked against threads of this process put in known
// states. The system's snapshot counts a thread as waiting for a user request only in a wait for window
// messages (state Waiting, reason WrUserRequest); a wait for an object (reason UserRequest), a sleep, I/O and
// running are other states.
#include "launch/HangWatchdog.h"
#include "support/UnderWine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include <windows.h>

namespace {

using namespace std::chrono_literals;

// The things a watched thread can be doing; Release ends whatever it does.
struct TScene {
    HANDLE Event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE PipeRead = nullptr, PipeWrite = nullptr;
    std::mutex HeldLock;
    std::atomic<bool> StopFlag{false};
    std::atomic<DWORD> QueueOwner{0}; // the thread whose message queue exists

    TScene() { EXPECT_TRUE(CreatePipe(&PipeRead, &PipeWrite, nullptr, 0)); }
    ~TScene() {
        CloseHandle(Event);
        CloseHandle(PipeRead);
        CloseHandle(PipeWrite);
    }
    void Release() {
        StopFlag = true;
        SetEvent(Event);
        DWORD Written = 0;
        EXPECT_TRUE(WriteFile(PipeWrite, "x", 1, &Written, nullptr));
        if (QueueOwner != 0) {
            EXPECT_TRUE(PostThreadMessageW(QueueOwner, WM_QUIT, 0, 0));
        }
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
    if (GetParam().Expected == THREAD_WAIT_STATE_USER_REQUEST && RunningUnderWine())
        GTEST_SKIP() << WineReportsNoThreadStates;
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
        EXPECT_EQ(ReadThreadWaitState(Process, ThreadID), GetParam().Expected) << "reading " << Reading;
        std::this_thread::sleep_for(2ms);
    }

    if (Held.owns_lock())
        Held.unlock();
    Scene.Release();
    Watched.join();
    const auto Deadline = std::chrono::steady_clock::now() + 5s;
    while (ReadThreadWaitState(Process, ThreadID) != THREAD_WAIT_STATE_ABSENT && std::chrono::steady_clock::now() < Deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(ReadThreadWaitState(Process, ThreadID), THREAD_WAIT_STATE_ABSENT);
}

INSTANTIATE_TEST_SUITE_P(
    States, ThreadWaitStateTest,
    ::testing::Values(
        // Waiting for window messages with no end: the state the watchdog counts up.
        WaitCase{"MessageWait",
                 [](TScene& S) {
                     MSG Message;
                     PeekMessageW(&Message, nullptr, WM_USER, WM_USER, PM_NOREMOVE); // makes the queue
                     S.QueueOwner = GetCurrentThreadId();
                     while (GetMessageW(&Message, nullptr, 0, 0) > 0) {
                     }
                 },
                 THREAD_WAIT_STATE_USER_REQUEST},
        WaitCase{"EventWait", [](TScene& S) { WaitForSingleObject(S.Event, INFINITE); }, THREAD_WAIT_STATE_OTHER},
        WaitCase{"LockContention", [](TScene& S) { std::lock_guard<std::mutex> Guard(S.HeldLock); }, THREAD_WAIT_STATE_OTHER},
        WaitCase{"Sleep",
                 [](TScene& S) {
                     while (!S.StopFlag)
                         Sleep(50);
                 },
                 THREAD_WAIT_STATE_OTHER},
        WaitCase{"BlockingRead",
                 [](TScene& S) {
                     char Byte = 0;
                     DWORD Count = 0;
                     EXPECT_TRUE(ReadFile(S.PipeRead, &Byte, 1, &Count, nullptr));
                 },
                 THREAD_WAIT_STATE_OTHER},
        WaitCase{"Running",
                 [](TScene& S) {
                     while (!S.StopFlag) {
                     }
                 },
                 THREAD_WAIT_STATE_OTHER}),
    [](const ::testing::TestParamInfo<WaitCase>& Info) { return std::string(Info.param.Name); });

TEST(ThreadIdsTest, AThreadIsFoundOnlyUnderItsOwnProcess) {
    EXPECT_NE(ReadThreadWaitState(CurrentProcessID(), CurrentThreadID()), THREAD_WAIT_STATE_ABSENT);
    EXPECT_EQ(ReadThreadWaitState(CurrentProcessID(), 0), THREAD_WAIT_STATE_ABSENT);
    // Windows gives out process ids in steps of four: the next number is no process.
    EXPECT_EQ(ReadThreadWaitState(CurrentProcessID() + 1, CurrentThreadID()), THREAD_WAIT_STATE_ABSENT);
}

} // namespace
