#include "download/TimeManagement.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

std::int64_t ReadPerformanceCounter() {
    // The raw clock is not slewed by time synchronisation, so intervals on it are the hardware's own.
    timespec Now{};
    clock_gettime(CLOCK_MONOTONIC_RAW, &Now);
    return static_cast<std::int64_t>(Now.tv_sec) * 1000000000 + Now.tv_nsec;
}

std::int64_t PerformanceCounterFrequency() {
    return 1000000000;
}

// Linux has no process-wide priority class: scheduling is per thread, so only the calling thread moves
// to SCHED_FIFO at the highest priority. Without CAP_SYS_NICE or an RLIMIT_RTPRIO allowance it stays
// where it was.
TRealtimePriorityScope::TRealtimePriorityScope() {
    sched_param Saved{};
    int Policy = 0;
    if (pthread_getschedparam(pthread_self(), &Policy, &Saved) != 0)
        return;
    FSavedPolicy = Policy;
    FSavedPriority = Saved.sched_priority;
    sched_param Raised{};
    Raised.sched_priority = sched_get_priority_max(SCHED_FIFO);
    FRaised = pthread_setschedparam(pthread_self(), SCHED_FIFO, &Raised) == 0;
}

TRealtimePriorityScope::~TRealtimePriorityScope() {
    if (!FRaised)
        return;
    sched_param Saved{};
    Saved.sched_priority = FSavedPriority;
    pthread_setschedparam(pthread_self(), FSavedPolicy, &Saved);
}
