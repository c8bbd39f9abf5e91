/*
 * Takes processor times, memory status and processor count straight from Windows calls. A memory
 * hook, when set, answers instead of the system; its pointer is copied under HookLock and called
 * after the lock is released, so a hook may itself call SetMemoryStatusHook.
 */
#include "util/SystemInfo.h"

#include <memory>
#include <mutex>
#include <utility>

#include <windows.h>

namespace {

std::mutex HookLock;
std::shared_ptr<const TMemoryStatusHook> MemoryHook; // guarded by HookLock

std::uint64_t Ticks(const FILETIME& Time) {
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined; high 1 and low 0
    // give 4294967296.
    return (static_cast<std::uint64_t>(Time.dwHighDateTime) << 32) | Time.dwLowDateTime;
}

} // namespace

// In 100-nanosecond units; the kernel time already includes the idle time.
bool SampleSystemTimes(TSystemTimes& Times) {
    FILETIME Idle{}, Kernel{}, User{};
    if (!GetSystemTimes(&Idle, &Kernel, &User))
        return false;
    Times.IdleTime = Ticks(Idle);
    Times.KernelTime = Ticks(Kernel);
    Times.UserTime = Ticks(User);
    Times.NiceTime = 0;
    return true;
}

void SetMemoryStatusHook(TMemoryStatusHook Hook) {
    std::lock_guard<std::mutex> Guard(HookLock);
    MemoryHook = Hook ? std::make_shared<const TMemoryStatusHook>(std::move(Hook)) : nullptr;
}

bool GetMemoryStatus(TMemoryStatus& Status) {
    std::shared_ptr<const TMemoryStatusHook> Hook;
    {
        std::lock_guard<std::mutex> Guard(HookLock);
        Hook = MemoryHook;
    }
    // Zeroed before either path, so a failed system call leaves zeros.
    Status = {};
    if (Hook)
        return (*Hook)(Status);
    MEMORYSTATUSEX Memory{};
    // The call fails unless the structure's size is filled in first.
    Memory.dwLength = sizeof(Memory);
    if (!GlobalMemoryStatusEx(&Memory))
        return false;
    Status.MemoryLoad = Memory.dwMemoryLoad;
    Status.TotalPhysical = Memory.ullTotalPhys;
    Status.AvailablePhysical = Memory.ullAvailPhys;
    return true;
}

std::uint32_t ProcessorCount() {
    // Initialized once, even when several threads make the first call together.
    static const std::uint32_t Count = [] {
        SYSTEM_INFO Info{};
        GetSystemInfo(&Info);
        return Info.dwNumberOfProcessors > 0 ? static_cast<std::uint32_t>(Info.dwNumberOfProcessors) : 1u;
    }();
    return Count;
}
