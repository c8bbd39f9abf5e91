#include "download/TimeManagement.h"
#include "util/CPUIDInfo.h"

#include <atomic>
#include <limits>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#define QUARNEL_HAS_TSC 1
#elif defined(_M_X64) || defined(_M_IX86)
#include <intrin.h>
#define QUARNEL_HAS_TSC 1
#else
#define QUARNEL_HAS_TSC 0
#endif

namespace {

constexpr std::int64_t MicrosecondsPerSecond = 1000000;
constexpr std::int64_t CalibrationMicroseconds = 10000;
constexpr std::int32_t StartupMeasurements = 3;

// Written whole by a calibration, so a reader never sees a half-finished value.
std::atomic<double> GTimestampFrequency{0.0};
std::once_flag GInitialized;

using TCounterReader = std::uint64_t (*)();

#if QUARNEL_HAS_TSC
std::uint64_t ReadTSC() {
    return __rdtsc();
}
std::uint64_t ReadTSCP() {
    unsigned int Processor = 0; // IA32_TSC_AUX, not needed
    return __rdtscp(&Processor);
}
#else
std::uint64_t ReadMonotonicCounter() {
    return static_cast<std::uint64_t>(ReadPerformanceCounter());
}
#endif

TCounterReader ChooseCounterReader() {
#if QUARNEL_HAS_TSC
    // RDTSCP waits for the preceding instructions to finish, so it orders better around the timed code.
    return CPUFeatures().RDTSCP ? ReadTSCP : ReadTSC;
#else
    return ReadMonotonicCounter;
#endif
}

// Chosen once per process, on first use.
TCounterReader CounterReader() {
    static const TCounterReader Reader = ChooseCounterReader();
    return Reader;
}

} // namespace

void InitializeTimeManagement() {
    std::call_once(GInitialized, [] {
        FillCPUFeatures();
        (void)CounterReader();
        CalibrateTimestampFrequency(StartupMeasurements);
    });
}

double TimestampFrequency() {
    return GTimestampFrequency.load(std::memory_order_acquire);
}

std::uint64_t ReadTimestamp() {
    return CounterReader()();
}

std::uint32_t ReadTimestampLow() {
    return static_cast<std::uint32_t>(ReadTimestamp());
}

std::uint32_t ReadTimestampHigh() {
    return static_cast<std::uint32_t>(ReadTimestamp() >> 32);
}

double ReadTimestampSeconds() {
    double Frequency = TimestampFrequency();
    if (Frequency <= 0) {
        InitializeTimeManagement();
        Frequency = TimestampFrequency();
        // A counter that did not advance during the calibration: fall back to the system clock rather
        // than divide by zero.
        if (Frequency <= 0)
            return static_cast<double>(ReadPerformanceCounter()) / static_cast<double>(PerformanceCounterFrequency());
    }
    return static_cast<double>(static_cast<std::int64_t>(ReadTimestamp())) / Frequency;
}

void BusyWait(std::int64_t Microseconds) {
    if (Microseconds <= 0)
        return;
    const std::int64_t Start = ReadPerformanceCounter();
    const std::int64_t Frequency = PerformanceCounterFrequency();
    // Whole seconds and the rest apart, so that long waits cannot overflow the product; the result is
    // the same truncated tick count as Microseconds * Frequency / 1000000.
    const std::int64_t Seconds = Microseconds / MicrosecondsPerSecond;
    const std::int64_t Rest = Microseconds % MicrosecondsPerSecond;
    const std::int64_t Limit = std::numeric_limits<std::int64_t>::max();
    std::int64_t End = Limit;
    if (Seconds <= (Limit - Start) / Frequency) {
        const std::int64_t Ticks = Seconds * Frequency + Rest * Frequency / MicrosecondsPerSecond;
        if (Ticks <= Limit - Start)
            End = Start + Ticks;
    }
    while (ReadPerformanceCounter() < End) {
    }
}

double MeasureTimestampFrequency(std::int64_t Microseconds) {
    if (Microseconds <= 0)
        return 0;
    std::uint64_t Start = 0, Finish = 0;
    {
        TRealtimePriorityScope Priority;
        Start = ReadTimestamp();
        BusyWait(Microseconds);
        Finish = ReadTimestamp();
    }
    return static_cast<double>(Finish - Start) * static_cast<double>(MicrosecondsPerSecond) / static_cast<double>(Microseconds);
}

void CalibrateTimestampFrequency(std::int32_t Count) {
    if (Count <= 0)
        return;
    double Sum = 0;
    for (std::int32_t Index = 0; Index < Count; ++Index)
        Sum += MeasureTimestampFrequency(CalibrationMicroseconds);
    GTimestampFrequency.store(Sum / Count, std::memory_order_release);
}
