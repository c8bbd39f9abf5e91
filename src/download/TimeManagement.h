// The launcher's high-resolution clock: the processor's time-stamp counter, calibrated once per process
// against the system's monotonic clock. The downloader and the server monitor time themselves with it.
#pragma once
#include <cstdint>

// Chooses the counter instruction (RDTSCP when the processor has it, else RDTSC) and calibrates the
// frequency with 3 measurements (about 30 ms). Runs once per process whatever the number of calls or
// threads; ReadTimestampSeconds runs it on first use, so calling it at start-up only moves the cost.
void InitializeTimeManagement();

// Counter ticks per second; 0 until the clock has been calibrated.
double TimestampFrequency();

// The raw counter, its low 32 bits and its high 32 bits. Where the processor has no time-stamp counter
// the counter is the system's monotonic clock in its own ticks. Any thread.
std::uint64_t ReadTimestamp();
std::uint32_t ReadTimestampLow();
std::uint32_t ReadTimestampHigh();

// The counter in seconds (counter as signed 64-bit / TimestampFrequency). Monotonic; any thread.
double ReadTimestampSeconds();

// Spins until Microseconds have passed on the system's monotonic clock; never sleeps or yields.
// Returns at once for 0 or less.
void BusyWait(std::int64_t Microseconds);

// Counter ticks per second measured over a busy wait of Microseconds, with the calling thread raised to
// realtime priority for the wait where the system allows it. 0 for a duration of 0 or less.
double MeasureTimestampFrequency(std::int64_t Microseconds);

// Sets the frequency to the mean of Count measurements over 10 ms each; 0 or less changes nothing.
void CalibrateTimestampFrequency(std::int32_t Count);

// Platform layer (TimeManagement_posix.cpp / _win32.cpp).

// The system's monotonic performance counter and its ticks per second.
std::int64_t ReadPerformanceCounter();
std::int64_t PerformanceCounterFrequency();

// Raises the calling thread (and, where the system has one, the process's priority class) to realtime
// priority for the scope's life and restores what was there before. Failures are ignored: without the
// right the measurement simply runs at normal priority.
class TRealtimePriorityScope {
public:
    TRealtimePriorityScope();
    ~TRealtimePriorityScope();
    TRealtimePriorityScope(const TRealtimePriorityScope&) = delete;
    TRealtimePriorityScope& operator=(const TRealtimePriorityScope&) = delete;

private:
    bool FRaised = false;
    int FSavedPolicy = 0;   // POSIX scheduling policy / Windows priority class
    int FSavedPriority = 0; // the thread's priority under that policy
};
