#include "util/WorkerThreads.h"

#include <openssl/crypto.h>

#include <condition_variable>
#include <mutex>

namespace {
std::mutex CountLock;
std::condition_variable CountChanged;
int Count = 0;
} // namespace

TWorkerThreadScope::TWorkerThreadScope() {
    std::lock_guard Guard(CountLock);
    ++Count;
}

TWorkerThreadScope::~TWorkerThreadScope() {
    // libcrypto keeps per-thread state that it would release only after the thread has ended; release it
    // now, so a worker that no longer counts holds nothing.
    OPENSSL_thread_stop();
    std::lock_guard Guard(CountLock);
    --Count;
    CountChanged.notify_all();
}

int RunningWorkerThreads() {
    std::lock_guard Guard(CountLock);
    return Count;
}

bool WaitForWorkerThreads(std::chrono::milliseconds Timeout) {
    std::unique_lock Guard(CountLock);
    return CountChanged.wait_for(Guard, Timeout, [] { return Count == 0; });
}
