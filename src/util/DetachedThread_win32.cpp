#include "util/DetachedThread.h"

#include <memory>
#include <system_error>

#include <process.h>
#include <windows.h>

// A detached winpthreads thread hands its bookkeeping back while it is still ending, and a thread started
// at that moment can block for ever inside the library before its first line (seen under Wine, one start
// in a few hundred). Threads nobody joins are therefore the C runtime's own, which the library only meets
// as foreign threads, and a std::thread that has to be let go is joined by one of them instead of detached.

namespace {

unsigned __stdcall RunWork(void* Argument) {
    const std::unique_ptr<std::function<void()>> Work(static_cast<std::function<void()>*>(Argument));
    (*Work)();
    return 0;
}

template <typename TThread> void Release(TThread& Thread) {
    if (!Thread.joinable())
        return;
    auto Joiner = std::make_shared<TThread>(std::move(Thread));
    if (!StartDetachedThread([Joiner] { Joiner->join(); }))
        Joiner->detach(); // no thread to join it: the library's own way is all that is left
}

} // namespace

bool StartDetachedThread(std::function<void()> Work) {
    auto Owned = std::make_unique<std::function<void()>>(std::move(Work));
    const auto Handle = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, RunWork, Owned.get(), 0, nullptr));
    if (Handle == nullptr)
        return false;
    Owned.release(); // the thread owns it now
    CloseHandle(Handle);
    return true;
}

void ReleaseThread(std::thread& Thread) {
    Release(Thread);
}

void ReleaseThread(std::jthread& Thread) {
    Release(Thread);
}
