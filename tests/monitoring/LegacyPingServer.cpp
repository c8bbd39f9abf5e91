/*
 * Plays one chosen behaviour to TCP clients on loopback and keeps a record of them. An accept
 * thread notes each connection under FLock and hands it to a thread of its own, which reads,
 * answers and finally closes the socket. A connection has the same index in FArrivals and
 * FRequests, so the two vectors must grow together. Stop works in a fixed order: flag, wake-up
 * connection, join of the accept thread, shutdown of the open sockets, join of the serving
 * threads.
 */
#include "LegacyPingServer.h"

#include "support/LoopbackSockets.h"

#include <algorithm>
#include <stdexcept>

namespace {

int BoundLoopbackSocket(std::uint16_t& Port, bool Listen) {
    int Number = 0;
    const int Socket = LoopbackListen(Number, Listen);
    if (Socket < 0)
        throw std::runtime_error("bind");
    Port = static_cast<std::uint16_t>(Number);
    return Socket;
}

} // namespace

std::string KickPacket(const std::u16string& Text) {
    std::string Packet;
    Packet += '\xFF';
    // The length counts UTF-16 units, not bytes: "A Server§3§20" has 13, so the header is FF 00 0D
    // and 26 bytes of text follow.
    Packet += static_cast<char>((Text.size() >> 8) & 0xFF);
    Packet += static_cast<char>(Text.size() & 0xFF);
    for (const char16_t Code : Text) {
        Packet += static_cast<char>(Code >> 8);
        Packet += static_cast<char>(Code & 0xFF);
    }
    return Packet;
}

std::uint16_t ClosedLoopbackPort() {
    std::uint16_t Port = 0;
    LoopbackClose(BoundLoopbackSocket(Port, false));
    return Port;
}

TLegacyPingServer::TLegacyPingServer(TPingBehaviour Behaviour, std::string Reply, std::chrono::milliseconds Delay)
    : FBehaviour(Behaviour), FReply(std::move(Reply)), FDelay(Delay) {
    FListener = BoundLoopbackSocket(FPort, true);
    // Started last, because the loop uses the listener and the other members at once.
    FAcceptThread = std::thread([this] { AcceptLoop(); });
}

TLegacyPingServer::~TLegacyPingServer() {
    Stop();
}

void TLegacyPingServer::AcceptLoop() {
    for (;;) {
        const int Socket = LoopbackAccept(FListener);
        std::lock_guard Guard(FLock);
        if (FStopping) {
            LoopbackClose(Socket);
            return; // woken by Stop's own connection
        }
        if (Socket < 0)
            continue;
        FArrivals.push_back(TClock::now());
        FRequests.emplace_back();
        FOpenSockets.push_back(Socket);
        const std::size_t Connection = FArrivals.size() - 1;
        FThreads.emplace_back([this, Socket, Connection] { Serve(Socket, Connection); });
    }
}

void TLegacyPingServer::Serve(int Socket, std::size_t Connection) {
    auto Record = [&](const char* Data, long Size) {
        std::lock_guard Guard(FLock);
        // Looked up by index under the lock each time, since a new connection may reallocate
        // FRequests.
        FRequests[Connection].append(Data, static_cast<std::size_t>(Size));
    };
    if (FBehaviour != TPingBehaviour::CloseAtOnce) {
        // The request is two bytes; they may arrive apart.
        char Buffer[64];
        std::size_t Got = 0;
        while (Got < 2) {
            const long Size = LoopbackReceive(Socket, Buffer, sizeof(Buffer));
            if (Size <= 0)
                break;
            Record(Buffer, Size);
            Got += static_cast<std::size_t>(Size);
        }
        if (FBehaviour == TPingBehaviour::Answer) {
            // Stop cannot interrupt this sleep, so its join may take up to FDelay longer.
            std::this_thread::sleep_for(FDelay);
            LoopbackSend(Socket, FReply.data(), FReply.size());
        }
        while (FBehaviour == TPingBehaviour::AnswerEndlessly && !FStopping.load() &&
               LoopbackSend(Socket, FReply.data(), FReply.size()) > 0) {
        }
        // Whatever else the client sends is recorded until it closes (or, for a silent server, until the
        // server stops and shuts the connection down).
        for (;;) {
            const long Size = LoopbackReceive(Socket, Buffer, sizeof(Buffer));
            if (Size <= 0)
                break;
            Record(Buffer, Size);
        }
    }
    std::lock_guard Guard(FLock);
    // Removal and close share one lock, so Stop cannot shut down a number that was already closed
    // and perhaps given to another socket.
    FOpenSockets.erase(std::find(FOpenSockets.begin(), FOpenSockets.end(), Socket));
    LoopbackClose(Socket);
}

int TLegacyPingServer::ConnectionCount() const {
    std::lock_guard Guard(FLock);
    return static_cast<int>(FArrivals.size());
}

std::vector<TLegacyPingServer::TClock::time_point> TLegacyPingServer::Arrivals() const {
    std::lock_guard Guard(FLock);
    return FArrivals;
}

std::vector<std::string> TLegacyPingServer::Requests() const {
    std::lock_guard Guard(FLock);
    return FRequests;
}

void TLegacyPingServer::Stop() {
    if (FStopping.exchange(true))
        return;
    LoopbackClose(LoopbackConnect(FPort)); // wakes the accept loop, which sees FStopping
    FAcceptThread.join();
    LoopbackClose(FListener);
    {
        // The lock must be released before the joins below: a serving thread needs it to finish.
        // Shutdown merely ends its blocking calls; the thread itself closes the socket.
        std::lock_guard Guard(FLock);
        for (const int Socket : FOpenSockets)
            LoopbackShutdown(Socket);
    }
    // No thread is added any more: the accept loop has ended.
    for (auto& Thread : FThreads)
        Thread.join();
}
