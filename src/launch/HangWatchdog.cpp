#include "launch/HangWatchdog.h"

#include "util/DetachedThread.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// The watchdog fires when the main thread has been seen waiting this many more times than not.
constexpr int WatchdogLimit = 10;

const char* const HangMessageText = "Основной поток Майнкрафта завис.\r\nТребуется перезапуск лаунчера.";
const char* const HangMessageTitle = "Minecraft завис!";

std::mutex HooksLock;
std::shared_ptr<const TOnFatalMessage> FatalMessageHandler; // guarded by HooksLock
TWatchdogPeriods WatchdogPeriods;                           // guarded by HooksLock

void ShowFatalMessage(const std::string& Text, const std::string& Title) {
    std::shared_ptr<const TOnFatalMessage> Handler;
    {
        std::lock_guard<std::mutex> Guard(HooksLock);
        Handler = FatalMessageHandler;
    }
    if (Handler && *Handler) {
        (*Handler)(Text, Title);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", Title.c_str(), Text.c_str());
    std::fflush(stderr);
}

void Sleep(std::chrono::milliseconds Period) {
    if (Period.count() > 0)
        std::this_thread::sleep_for(Period);
}

} // namespace

// Counts the main thread's waits up and every other reading down; at the limit the game is taken for hung
// and the whole process ends. Never stopped: it lives as long as the process.
void StartHangWatchdog(std::int64_t ProcessID, std::int64_t ThreadID) {
    TWatchdogPeriods Periods;
    {
        std::lock_guard<std::mutex> Guard(HooksLock);
        Periods = WatchdogPeriods;
    }
    // Without a thread for the watchdog the game runs unwatched rather than not at all.
    (void)StartDetachedThread([Periods, ProcessID, ThreadID] {
        int Counter = 0;
        for (;;) {
            const THREAD_WAIT_STATE State = ReadThreadWaitState(ProcessID, ThreadID);
            Sleep(Periods.SnapshotDelay);
            if (State == THREAD_WAIT_STATE_USER_REQUEST) {
                if (Counter < WatchdogLimit)
                    ++Counter;
            } else if (State == THREAD_WAIT_STATE_OTHER) {
                if (Counter > 0)
                    --Counter;
            }
            if (Counter >= WatchdogLimit) {
                ShowFatalMessage(HangMessageText, HangMessageTitle);
                std::_Exit(0);
            }
            Sleep(Periods.Interval);
        }
    });
}

void SetFatalMessageHandler(TOnFatalMessage Handler) {
    auto Shared = std::make_shared<const TOnFatalMessage>(std::move(Handler));
    std::lock_guard<std::mutex> Guard(HooksLock);
    FatalMessageHandler = std::move(Shared);
}

void SetWatchdogPeriods(const TWatchdogPeriods& Periods) {
    std::lock_guard<std::mutex> Guard(HooksLock);
    WatchdogPeriods = Periods;
}
