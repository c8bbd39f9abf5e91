/*
 * Reads the processor and memory figures from /proc as whole texts and leaves their meaning to the
 * shared parsers. A memory hook, when set, takes the place of /proc/meminfo; HookLock guards its
 * pointer but is not held while it runs.
 */
#include "util/SystemInfo.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>

namespace {

std::mutex HookLock;
std::shared_ptr<const TMemoryStatusHook> MemoryHook; // guarded by HookLock

bool ReadProcFile(const char* Path, std::string& Text) {
    std::ifstream Stream(Path, std::ios::binary);
    if (!Stream)
        return false;
    Text.assign(std::istreambuf_iterator<char>(Stream), std::istreambuf_iterator<char>());
    return !Stream.bad();
}

} // namespace

bool SampleSystemTimes(TSystemTimes& Times) {
    std::string Text;
    return ReadProcFile("/proc/stat", Text) && ParseProcStatTimes(Text, Times);
}

void SetMemoryStatusHook(TMemoryStatusHook Hook) {
    std::lock_guard<std::mutex> Guard(HookLock);
    // An empty function is stored as a null pointer, which GetMemoryStatus takes as no hook.
    MemoryHook = Hook ? std::make_shared<const TMemoryStatusHook>(std::move(Hook)) : nullptr;
}

bool GetMemoryStatus(TMemoryStatus& Status) {
    std::shared_ptr<const TMemoryStatusHook> Hook;
    {
        std::lock_guard<std::mutex> Guard(HookLock);
        // This copy keeps the function alive if another thread replaces it during the call.
        Hook = MemoryHook;
    }
    if (Hook) {
        Status = {};
        return (*Hook)(Status);
    }
    std::string Text;
    if (!ReadProcFile("/proc/meminfo", Text)) {
        Status = {};
        return false;
    }
    return ParseMemInfo(Text, Status);
}

std::uint32_t ProcessorCount() {
    static const std::uint32_t Count = [] {
        // sysconf gives -1 on failure, which becomes 1 below.
        const long Online = sysconf(_SC_NPROCESSORS_ONLN);
        return Online > 0 ? static_cast<std::uint32_t>(Online) : 1u;
    }();
    return Count;
}
