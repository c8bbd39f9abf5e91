#include "launch/HangWatchdog.h"

#include <vector>

#include <windows.h>

#include <winternl.h>

namespace {

constexpr NTSTATUS InfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004);
constexpr ULONG ThreadStateWaiting = 5;
constexpr ULONG WaitReasonUserRequest = 13; // WrUserRequest

// The threads' records follow their process's record directly.
static_assert(sizeof(SYSTEM_PROCESS_INFORMATION) == 0x100, "the x64 layout of the process record");

} // namespace

// A snapshot of every process and thread (system process information); the thread waiting, with the wait
// reason "user request", is blocked until another thread wakes it.
THREAD_WAIT_STATE ReadThreadWaitState(std::int64_t ProcessID, std::int64_t ThreadID) {
    std::vector<unsigned char> Buffer(1024);
    NTSTATUS Status;
    for (;;) {
        ULONG Needed = 0;
        Status = NtQuerySystemInformation(SystemProcessInformation, Buffer.data(), static_cast<ULONG>(Buffer.size()), &Needed);
        if (Status != InfoLengthMismatch)
            break;
        Buffer.assign(Buffer.size() * 2, 0);
    }
    if (!NT_SUCCESS(Status))
        return THREAD_WAIT_STATE_ABSENT; // nothing seen: the count stays as it is
    for (std::size_t At = 0;;) {
        const auto* Process = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(Buffer.data() + At);
        if (reinterpret_cast<ULONG_PTR>(Process->UniqueProcessId) == static_cast<ULONG_PTR>(ProcessID)) {
            const auto* Threads = reinterpret_cast<const SYSTEM_THREAD_INFORMATION*>(Process + 1);
            for (ULONG Index = 0; Index < Process->NumberOfThreads; ++Index) {
                const SYSTEM_THREAD_INFORMATION& Thread = Threads[Index];
                if (reinterpret_cast<ULONG_PTR>(Thread.ClientId.UniqueThread) != static_cast<ULONG_PTR>(ThreadID))
                    continue;
                return Thread.ThreadState == ThreadStateWaiting && Thread.WaitReason == WaitReasonUserRequest
                           ? THREAD_WAIT_STATE_USER_REQUEST
                           : THREAD_WAIT_STATE_OTHER;
            }
            return THREAD_WAIT_STATE_ABSENT;
        }
        if (Process->NextEntryOffset == 0)
            return THREAD_WAIT_STATE_ABSENT;
        At += Process->NextEntryOffset;
    }
}

std::int64_t CurrentThreadID() {
    return static_cast<std::int64_t>(GetCurrentThreadId());
}

std::int64_t CurrentProcessID() {
    return static_cast<std::int64_t>(GetCurrentProcessId());
}
