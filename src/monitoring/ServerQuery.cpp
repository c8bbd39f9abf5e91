#include "monitoring/ServerQuery.h"

#include "download/TimeManagement.h"
#include "util/DetachedThread.h"
#include "util/UIDispatcher.h"
#include "util/UnicodeText.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr char16_t SectionSign = 0x00A7; // "§", the field separator of both reply forms

using TCodeValues = std::vector<char16_t>;

// Code values [First, Last) as UTF-8. The values come off the wire shifted by a byte, so surrogates may
// stand alone: each of those becomes U+FFFD.
std::string ToUTF8(const TCodeValues& Values, std::size_t First, std::size_t Last) {
    std::string Text;
    for (std::size_t i = First; i < Last; ++i) {
        const char16_t Value = Values[i];
        if (Value >= 0xD800 && Value <= 0xDBFF && i + 1 < Last && Values[i + 1] >= 0xDC00 && Values[i + 1] <= 0xDFFF) {
            AppendUTF8(Text, 0x10000 + ((char32_t(Value) - 0xD800) << 10) + (char32_t(Values[i + 1]) - 0xDC00));
            ++i;
        } else if (Value >= 0xD800 && Value <= 0xDFFF) {
            AppendUTF8(Text, 0xFFFD);
        } else {
            AppendUTF8(Text, Value);
        }
    }
    return Text;
}

// Position of the last separator before End, or npos.
std::size_t LastSeparator(const TCodeValues& Values, std::size_t End) {
    for (std::size_t i = End; i > 0; --i)
        if (Values[i - 1] == SectionSign)
            return i - 1;
    return std::string::npos;
}

// The port number of a decimal text; false for anything else (signs, blanks, values past 65535).
bool ParsePort(const std::string& Text, std::uint16_t& Port) {
    int Value = 0;
    const char* End = Text.data() + Text.size();
    const auto [Stop, Error] = std::from_chars(Text.data(), End, Value);
    if (Text.empty() || Error != std::errc() || Stop != End || Value < 0 || Value > 0xFFFF)
        return false;
    Port = static_cast<std::uint16_t>(Value);
    return true;
}

std::atomic<int> LiveLoops{0};

} // namespace

TMonitoringInfo DecodeServerStatus(const TBytes& Reply) {
    TMonitoringInfo Info;
    if (Reply.empty())
        return Info;
    Info.IsActive = true;
    // Every value that starts within the reply belongs to the text; zeros (the separators of the newer
    // form, and the length's low byte of a 256-character packet) read as "§". The receive buffer is
    // zero-filled, so a value cut off by the end has a zero high byte.
    TCodeValues Values;
    Values.reserve(Reply.size() / 2 + 1);
    for (std::size_t i = 0; i < Reply.size(); i += 2) {
        const char16_t High = i + 1 < Reply.size() ? Reply[i + 1] : 0;
        const char16_t Value = static_cast<char16_t>(Reply[i] | (High << 8));
        Values.push_back(Value == 0 ? SectionSign : Value);
    }
    // From the end: each field is what follows the last separator (the whole rest when there is none),
    // and the text before that separator is what is left for the next field.
    std::size_t End = Values.size();
    auto TakeField = [&](std::string& Field) {
        const std::size_t Separator = LastSeparator(Values, End);
        const std::size_t Start = Separator == std::string::npos ? 0 : Separator + 1;
        Field = ToUTF8(Values, Start, End);
        End = Separator == std::string::npos ? 0 : Separator;
    };
    TakeField(Info.MaxPlayers);
    TakeField(Info.CurrentPlayers);
    if (End > 2)
        Info.MOTD = ToUTF8(Values, 2, End);
    return Info;
}

bool QueryServerStatus(const std::string& Host, std::uint16_t Port, TMonitoringInfo& Info, std::uint16_t Timeout) {
    Info = TMonitoringInfo();
    TBytes Reply;
    if (!ExchangeServerPing(Host, Port, Timeout, Reply) || Reply.empty())
        return false;
    Info = DecodeServerStatus(Reply);
    return Info.IsActive;
}

// What a loop thread shares with its monitor. Running is the monitoring flag: written under Lock (so a
// pausing loop cannot miss the wake-up), read by the loop before each query and on the interface thread
// before each callback.
struct TServerMonitor::TLoopState {
    std::mutex Lock;
    std::condition_variable Wake;
    std::atomic<bool> Running{true};

    void Stop() {
        {
            std::lock_guard Guard(Lock);
            Running = false;
        }
        Wake.notify_all();
    }
};

TServerMonitor::~TServerMonitor() {
    Stop();
}

void TServerMonitor::Start(int Index, const std::string& Host, const std::string& PortText, int Interval,
                           TOnMonitoring OnMonitoring) {
    std::lock_guard Guard(FLock);
    // Each start gets its own state: the earlier loop sees its own flag fall and ends, whatever the new
    // one does.
    if (FState)
        FState->Stop();
    FState = std::make_shared<TLoopState>();
    ++LiveLoops;
    if (!StartDetachedThread([State = FState, Index, Host, PortText, Interval, OnMonitoring = std::move(OnMonitoring)]() mutable {
            RunLoop(std::move(State), Index, std::move(Host), std::move(PortText), Interval, std::move(OnMonitoring));
        })) {
        // No thread to be had: the server shows no status rather than the launcher failing.
        --LiveLoops;
        FState.reset();
    }
}

void TServerMonitor::Stop() {
    std::lock_guard Guard(FLock);
    if (FState)
        FState->Stop();
    FState.reset();
}

bool TServerMonitor::IsMonitoring() const {
    std::lock_guard Guard(FLock);
    return FState != nullptr;
}

int TServerMonitor::RunningLoops() {
    return LiveLoops.load();
}

void TServerMonitor::RunLoop(std::shared_ptr<TLoopState> State, int Index, std::string Host, std::string PortText, int Interval,
                             TOnMonitoring OnMonitoring) {
    std::uint16_t Port = 0;
    if (ParsePort(PortText, Port)) {
        const auto Timeout = static_cast<std::uint16_t>(static_cast<unsigned>(Interval) & 0xFFFF);
        while (State->Running) {
            const double Started = ReadTimestampSeconds();
            TMonitoringInfo Info;
            QueryServerStatus(Host, Port, Info, Timeout);
            const double Remaining = Interval / 1000.0 - (ReadTimestampSeconds() - Started);
            if (State->Running) {
                // Stop runs on the interface thread, so the flag checked there cannot fall between the
                // check and the call.
                UIDispatcher().Synchronize([&] {
                    if (State->Running && OnMonitoring)
                        OnMonitoring(Index, Info);
                });
            }
            if (Remaining > 0.001) {
                std::unique_lock Guard(State->Lock);
                State->Wake.wait_for(Guard, std::chrono::milliseconds(std::llround(Remaining * 1000)),
                                     [&] { return !State->Running; });
            }
        }
    }
    // The callback may hold what its owner captured: release it before the thread counts as ended.
    OnMonitoring = nullptr;
    --LiveLoops;
}
