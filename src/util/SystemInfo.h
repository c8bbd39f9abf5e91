// Readings of the machine for the hardware monitor and the memory check before a game starts:
// processor times and load, physical memory, processor count.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

// Processor times since boot, summed over all processors, in the system's units (clock ticks on
// Linux). KernelTime includes IdleTime, so User + Kernel + Nice is the whole elapsed processor time.
struct TSystemTimes {
    std::uint64_t IdleTime = 0;
    std::uint64_t UserTime = 0;
    std::uint64_t KernelTime = 0;
    std::uint64_t NiceTime = 0;

    bool operator==(const TSystemTimes&) const = default;
};

// Physical memory. MemoryLoad is the percentage in use, 0 to 100.
struct TMemoryStatus {
    std::uint32_t MemoryLoad = 0;
    std::uint64_t TotalPhysical = 0;     // bytes
    std::uint64_t AvailablePhysical = 0; // bytes
};

// Takes a sample; false when the system cannot be read, and Times is then untouched.
bool SampleSystemTimes(TSystemTimes& Times);

using TSystemTimesSampler = bool (*)(TSystemTimes& Times);

// Load in percent since Previous, which then becomes the new sample. A failed sample gives 0 and
// leaves Previous as it was, so the next reading covers the longer span.
std::int32_t GetProcessorLoad(TSystemTimes& Previous, TSystemTimesSampler Sample = SampleSystemTimes);

// The load between two samples: (busy - idle) * 100 / busy in unsigned 64-bit arithmetic, where busy is
// the growth of User + Kernel + Nice and idle the growth of IdleTime; 0 when idle is not below busy.
// Previous becomes Current.
std::int32_t ComputeProcessorLoad(TSystemTimes& Previous, const TSystemTimes& Current);

// The aggregate "cpu" line of a /proc/stat text: idle + iowait is idle, user + nice is user,
// system + irq + softirq + steal + idle is kernel, nice stays 0 (guest times are already inside user and
// nice). Fields a kernel does not report count as 0. False, Times untouched, without such a line.
bool ParseProcStatTimes(const std::string& Text, TSystemTimes& Times);

// Reads the memory status; false when the system cannot be read, and Status is then all zeros.
bool GetMemoryStatus(TMemoryStatus& Status);

// Test hook of the platform layer: while set, GetMemoryStatus returns what the function gives instead of
// reading the system, so a test can try the memory check before a game starts with any amount of free
// memory. Pass an empty function to clear.
using TMemoryStatusHook = std::function<bool(TMemoryStatus& Status)>;
void SetMemoryStatusHook(TMemoryStatusHook Hook);

// MemTotal and MemAvailable (kB) of a /proc/meminfo text; load = (total - available) * 100 / total.
// False, Status all zeros, when either is missing or the total is 0.
bool ParseMemInfo(const std::string& Text, TMemoryStatus& Status);

// The number of logical processors online, read once; at least 1.
std::uint32_t ProcessorCount();
