// Status of a game server through the legacy server-list ping (one TCP exchange: the bytes 0xFE 0x01 out,
// one kick packet back), and the monitoring loop that queries one server periodically and hands each
// result to the interface thread.
#pragma once
#include "util/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// The result of one query. All texts are empty (and IsActive false) when the server did not answer.
struct TMonitoringInfo {
    bool IsActive = false;      // a non-empty reply was received
    std::string MOTD;           // the text before the last two fields, from its third character on
    std::string MaxPlayers;     // the text after the last "§"
    std::string CurrentPlayers; // the text between the last two "§"
};

// Index: the client entry's position in the catalogue. Runs on the interface thread.
using TOnMonitoring = std::function<void(int Index, const TMonitoringInfo& Info)>;

// A reply is read with one receive of at most this many bytes.
constexpr std::size_t ServerReplyBufferSize = 1024;

// Turns the bytes of one receive into the result: the bytes are read as 16-bit little-endian code values
// from offset 0 (a value whose high byte lies past the end counts that byte as zero), every zero value
// becomes "§", and the text is split from its end into MaxPlayers, CurrentPlayers and MOTD. The packet's
// 3-byte header ends up as the first two characters, which MOTD leaves out. An empty reply gives an
// inactive, empty result.
TMonitoringInfo DecodeServerStatus(const TBytes& Reply);

// Queries Host (a name or a dotted IPv4 address; the first IPv4 address of a name is used) on Port.
// Timeout (milliseconds) bounds the connect and the wait for the reply; 0 means a blocking connect and a
// receive without limit. Returns Info.IsActive. Any thread.
bool QueryServerStatus(const std::string& Host, std::uint16_t Port, TMonitoringInfo& Info, std::uint16_t Timeout);

// One periodic query of a server. The loop runs on a thread of its own; each result reaches OnMonitoring on
// the interface thread (through UIDispatcher), and the loop waits for it. The thread shares only its own
// state with the monitor, so a monitor (and the entry owning it) may be released while a query is under
// way: neither Stop nor destruction waits for the query.
class TServerMonitor {
public:
    TServerMonitor() = default;
    ~TServerMonitor(); // Stop
    TServerMonitor(const TServerMonitor&) = delete;
    TServerMonitor& operator=(const TServerMonitor&) = delete;

    // Stops a loop already running, then starts a new one. The loop reads the port from PortText once (a
    // text that is not a port number ends it before the first query, with nothing reported) and queries
    // every Interval milliseconds, with the low 16 bits of Interval as the query's time limit; the time a
    // query takes is deducted from the pause after it.
    void Start(int Index, const std::string& Host, const std::string& PortText, int Interval, TOnMonitoring OnMonitoring);
    // No callback of this monitor runs after Stop has returned on the interface thread, even when a query
    // is under way; the loop ends once that query is over, or at once when it is pausing.
    void Stop();
    // True between Start and Stop.
    bool IsMonitoring() const;

    // Loop threads of all monitors that have not ended yet (stopped ones included until their query is
    // over). Lets a front end or a test wait until no thread still uses the dispatcher.
    static int RunningLoops();

private:
    struct TLoopState;
    static void RunLoop(std::shared_ptr<TLoopState> State, int Index, std::string Host, std::string PortText, int Interval,
                        TOnMonitoring OnMonitoring);

    mutable std::mutex FLock;
    std::shared_ptr<TLoopState> FState; // the running loop's state; null when stopped
};

// Platform layer (ServerQuery_posix.cpp / _win32.cpp).

// Connects to Host:Port over IPv4 within Timeout milliseconds (0: blocking), sends 0xFE 0x01 and receives
// once, at most ServerReplyBufferSize bytes, waiting at most Timeout milliseconds for them (0: no limit).
// True with the received bytes in Reply; false (Reply empty) when the name does not resolve, the connection
// is not made, or the receive fails, times out or gets nothing.
bool ExchangeServerPing(const std::string& Host, std::uint16_t Port, std::uint16_t Timeout, TBytes& Reply);
