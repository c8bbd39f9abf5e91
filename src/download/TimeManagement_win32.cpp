#include "download/TimeManagement.h"

#include <windows.h>

std::int64_t ReadPerformanceCounter() {
    LARGE_INTEGER Now{};
    QueryPerformanceCounter(&Now); // cannot fail on any system that runs this program
    return Now.QuadPart;
}

std::int64_t PerformanceCounterFrequency() {
    static const std::int64_t Frequency = [] {
        LARGE_INTEGER Value{};
        QueryPerformanceFrequency(&Value); // fixed at boot
        return Value.QuadPart;
    }();
    return Frequency;
}

// The process's priority class goes to realtime (the system grants "high" without the right to more) and
// the calling thread to time-critical; both come back afterwards.
TRealtimePriorityScope::TRealtimePriorityScope() {
    const DWORD SavedClass = GetPriorityClass(GetCurrentProcess());
    const int SavedPriority = GetThreadPriority(GetCurrentThread());
    if (SavedClass == 0 || SavedPriority == THREAD_PRIORITY_ERROR_RETURN)
        return;
    FSavedPolicy = static_cast<int>(SavedClass);
    FSavedPriority = SavedPriority;
    const bool ClassRaised = SetPriorityClass(GetCurrentProcess(), REALTIME_PRIORITY_CLASS) != 0;
    const bool ThreadRaised = SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) != 0;
    FRaised = ClassRaised || ThreadRaised;
}

TRealtimePriorityScope::~TRealtimePriorityScope() {
    if (!FRaised)
        return;
    SetThreadPriority(GetCurrentThread(), FSavedPriority);
    SetPriorityClass(GetCurrentProcess(), static_cast<DWORD>(FSavedPolicy));
}
