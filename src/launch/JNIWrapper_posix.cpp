#include "launch/JNIWrapper.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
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

void* RunThreadRoutine(void* Argument) {
    std::unique_ptr<std::function<void()>> Routine(static_cast<std::function<void()>*>(Argument));
    (*Routine)();
    return nullptr;
}

TJVMLibrary::TEntryPoint ResolveEntryPoint(void* Handle, const char* Name) {
    void* Address = ::dlsym(Handle, Name);
    TJVMLibrary::TEntryPoint EntryPoint = nullptr;
    static_assert(sizeof(EntryPoint) == sizeof(Address));
    std::memcpy(&EntryPoint, &Address, sizeof(Address));
    return EntryPoint;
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

bool TJVMLibrary::Open(const std::string& Path) {
    Close();
    // An empty name would give the program itself.
    if (Path.empty())
        return false;
    // As the java launcher loads it: the runtime's own libraries bind to its symbols.
    void* Handle = ::dlopen(Path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (Handle == nullptr)
        return false;
    FCreateJavaVM = ResolveEntryPoint(Handle, "JNI_CreateJavaVM");
    FGetDefaultJavaVMInitArgs = ResolveEntryPoint(Handle, "JNI_GetDefaultJavaVMInitArgs");
    FGetCreatedJavaVMs = ResolveEntryPoint(Handle, "JNI_GetCreatedJavaVMs");
    FHandle = Handle;
    if (FCreateJavaVM == nullptr || FGetDefaultJavaVMInitArgs == nullptr || FGetCreatedJavaVMs == nullptr) {
        Close();
        return false;
    }
    return true;
}

void TJVMLibrary::Close() {
    if (FHandle != nullptr)
        ::dlclose(FHandle);
    FHandle = nullptr;
    FCreateJavaVM = nullptr;
    FGetDefaultJavaVMInitArgs = nullptr;
    FGetCreatedJavaVMs = nullptr;
}

bool StartDetachedThread(std::function<void()> Routine, std::size_t StackSize) {
    pthread_attr_t Attributes;
    if (::pthread_attr_init(&Attributes) != 0)
        return false;
    bool Started = ::pthread_attr_setdetachstate(&Attributes, PTHREAD_CREATE_DETACHED) == 0 &&
                   ::pthread_attr_setstacksize(&Attributes, StackSize) == 0;
    if (Started) {
        auto Owned = std::make_unique<std::function<void()>>(std::move(Routine));
        pthread_t Thread;
        Started = ::pthread_create(&Thread, &Attributes, RunThreadRoutine, Owned.get()) == 0;
        if (Started)
            Owned.release(); // the thread owns it now
    }
    ::pthread_attr_destroy(&Attributes);
    return Started;
}

void SetJVMLibrarySearchFolder(const std::string& LibraryPath) {
    // Nothing to do: libjvm.so finds its sibling libraries through its own run path.
}

bool SetProcessCurrentFolder(const std::string& Path) {
    return ::chdir(Path.c_str()) == 0;
}

std::string JVMOptionText(const std::string& Option) {
    // The system code page is UTF-8 here: the text goes as it is.
    return Option;
}

const std::string& JVMClassPathSeparator() {
    static const std::string Separator = ":";
    return Separator;
}
