#include "launch/HangWatchdog.h"

#include <cstdlib>

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The whole of a small /proc file; false when it cannot be read.
bool ReadProcFile(const std::string& Path, std::string& Text) {
    const int Descriptor = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (Descriptor < 0)
        return false;
    Text.clear();
    char Buffer[512];
    for (;;) {
        const ssize_t Count = ::read(Descriptor, Buffer, sizeof(Buffer));
        if (Count < 0) {
            ::close(Descriptor);
            return false;
        }
        if (Count == 0)
            break;
        Text.append(Buffer, static_cast<std::size_t>(Count));
    }
    ::close(Descriptor);
    return true;
}

// The "syscall" file: the number of the system call the thread is blocked in and its arguments in hex,
// or "running", or "-1 ..." when it is blocked outside a system call. A futex wait without a time limit is
// a wait for another thread to wake it; with one (how the JVM sleeps and parks for a while) it is a sleep.
bool IsUntimedFutexWait(const std::string& SyscallText) {
    const char* Text = SyscallText.c_str();
    char* End = nullptr;
    const long Number = std::strtol(Text, &End, 10);
    if (End == Text)
        return false;
    // futex(address, operation, value, timeout, ...) and futex_waitv(waiters, count, flags, timeout, clock).
    unsigned long long Arguments[4] = {};
    for (unsigned long long& Argument : Arguments) {
        const char* Rest = End;
        Argument = std::strtoull(Rest, &End, 16);
        if (End == Rest)
            return false;
    }
    const bool Untimed = Arguments[3] == 0;
#ifdef SYS_futex_waitv
    if (Number == SYS_futex_waitv)
        return Untimed;
#endif
    if (Number != SYS_futex)
        return false;
    switch (Arguments[1] & FUTEX_CMD_MASK) {
    case FUTEX_WAIT:
    case FUTEX_WAIT_BITSET:
    case FUTEX_WAIT_REQUEUE_PI:
    case FUTEX_LOCK_PI:
#ifdef FUTEX_LOCK_PI2
    case FUTEX_LOCK_PI2:
#endif
        return Untimed;
    default:
        return false;
    }
}

} // namespace

THREAD_WAIT_STATE ReadThreadWaitState(std::int64_t ProcessID, std::int64_t ThreadID) {
    const std::string Folder = "/proc/" + std::to_string(ProcessID) + "/task/" + std::to_string(ThreadID) + "/";
    std::string Stat;
    if (!ReadProcFile(Folder + "stat", Stat))
        return THREAD_WAIT_STATE_ABSENT;
    // "tid (name) S ...": the name may hold blanks and parentheses, the state follows the last ")".
    const std::size_t NameEnd = Stat.rfind(')');
    if (NameEnd == std::string::npos || NameEnd + 2 >= Stat.size())
        return THREAD_WAIT_STATE_OTHER;
    if (Stat[NameEnd + 2] != 'S')
        return THREAD_WAIT_STATE_OTHER;
    std::string Syscall;
    if (!ReadProcFile(Folder + "syscall", Syscall))
        return THREAD_WAIT_STATE_OTHER;
    return IsUntimedFutexWait(Syscall) ? THREAD_WAIT_STATE_USER_REQUEST : THREAD_WAIT_STATE_OTHER;
}

std::int64_t CurrentThreadID() {
    return static_cast<std::int64_t>(::syscall(SYS_gettid));
}

std::int64_t CurrentProcessID() {
    return static_cast<std::int64_t>(::getpid());
}
