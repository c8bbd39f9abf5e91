// The hang watchdog of the game's main thread: while the game runs it reads the thread's state twice a
// round, counts waits for another thread up and everything else down, and ends the whole process with a
// message when the count reaches its limit. It is never stopped: it lives as long as the process.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// Shows a fatal message. The default writes "Title: Text" to stderr; the window sets its own (a box that
// closes itself after 5000 ms). Called on the watchdog's thread; the process ends when it returns.
using TOnFatalMessage = std::function<void(const std::string& Text, const std::string& Title)>;
void SetFatalMessageHandler(TOnFatalMessage Handler);

// One watchdog round: read the main thread's state, wait SnapshotDelay, count, wait Interval.
struct TWatchdogPeriods {
    std::chrono::milliseconds SnapshotDelay{100};
    std::chrono::milliseconds Interval{500};
};
// Takes effect for watchdogs started afterwards.
void SetWatchdogPeriods(const TWatchdogPeriods& Periods);

// Starts the watchdog of thread ThreadID of process ProcessID. When no thread can be had for it, the game
// runs unwatched.
void StartHangWatchdog(std::int64_t ProcessID, std::int64_t ThreadID);

// ---- Platform layer ---------------------------------------------------------------------------------

// What the watchdog sees of a thread.
enum THREAD_WAIT_STATE {
    THREAD_WAIT_STATE_ABSENT,       // no such thread (any more)
    THREAD_WAIT_STATE_USER_REQUEST, // blocked, with no time limit, until another thread wakes it
    THREAD_WAIT_STATE_OTHER,        // running, or blocked in anything else (I/O, a sleep, a timed wait)
};
// POSIX: sleeping ("S") in a futex wait without a timeout, per /proc/<pid>/task/<tid>/stat and .../syscall.
// Windows: state Waiting with the wait reason WrUserRequest (a wait for window messages) in a snapshot of
// the system's processes; a wait for an object has the reason UserRequest and counts as other.
THREAD_WAIT_STATE ReadThreadWaitState(std::int64_t ProcessID, std::int64_t ThreadID);
std::int64_t CurrentThreadID();
std::int64_t CurrentProcessID();
