// A game server's status side on 127.0.0.1 for tests: an ephemeral port, a thread per connection, and one
// behaviour for every connection (answer the legacy ping, close at once, or stay silent). It records when
// each connection arrived and what the client sent.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The kick packet of a status reply: 0xFF, the length in characters (16-bit big-endian), the text in
// UTF-16 big-endian.
std::string KickPacket(const std::u16string& Text);

enum class TPingBehaviour {
    Answer,          // read the request, wait Delay, send the reply, close
    CloseAtOnce,     // accept and close without reading or sending
    StaySilent,      // read the request, then send nothing until the client leaves or the server stops
    AnswerEndlessly, // read the request, then send the reply again and again until the client leaves
};

class TLegacyPingServer {
public:
    using TClock = std::chrono::steady_clock;

    explicit TLegacyPingServer(TPingBehaviour Behaviour, std::string Reply = {},
                               std::chrono::milliseconds Delay = std::chrono::milliseconds(0));
    ~TLegacyPingServer(); // Stop
    TLegacyPingServer(const TLegacyPingServer&) = delete;
    TLegacyPingServer& operator=(const TLegacyPingServer&) = delete;

    std::uint16_t Port() const { return FPort; }
    int ConnectionCount() const;
    std::vector<TClock::time_point> Arrivals() const; // when each connection was accepted, in order
    std::vector<std::string> Requests() const;        // every byte each client sent, by connection
    // Closes the listening socket and every connection, and joins the threads. Idempotent.
    void Stop();

private:
    void AcceptLoop();
    void Serve(int Socket, std::size_t Connection);

    TPingBehaviour FBehaviour;
    std::string FReply;
    std::chrono::milliseconds FDelay;
    int FListener = -1;
    std::uint16_t FPort = 0;
    std::atomic<bool> FStopping{false};
    mutable std::mutex FLock;
    std::vector<TClock::time_point> FArrivals;
    std::vector<std::string> FRequests;
    std::vector<int> FOpenSockets;
    std::vector<std::thread> FThreads;
    std::thread FAcceptThread;
};

// A loopback port with nothing listening on it (bound once, then released).
std::uint16_t ClosedLoopbackPort();
