#include "LegacyPingServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace {

int BoundLoopbackSocket(std::uint16_t& Port) {
    const int Socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Socket < 0)
        throw std::runtime_error("socket");
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof(Address);
    if (bind(Socket, reinterpret_cast<sockaddr*>(&Address), Length) != 0 ||
        getsockname(Socket, reinterpret_cast<sockaddr*>(&Address), &Length) != 0) {
        close(Socket);
        throw std::runtime_error("bind");
    }
    Port = ntohs(Address.sin_port);
    return Socket;
}

} // namespace

std::string KickPacket(const std::u16string& Text) {
    std::string Packet;
    Packet += '\xFF';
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
    close(BoundLoopbackSocket(Port));
    return Port;
}

TLegacyPingServer::TLegacyPingServer(TPingBehaviour Behaviour, std::string Reply, std::chrono::milliseconds Delay)
    : FBehaviour(Behaviour), FReply(std::move(Reply)), FDelay(Delay) {
    FListener = BoundLoopbackSocket(FPort);
    if (listen(FListener, 16) != 0)
        throw std::runtime_error("listen");
    FAcceptThread = std::thread([this] { AcceptLoop(); });
}

TLegacyPingServer::~TLegacyPingServer() {
    Stop();
}

void TLegacyPingServer::AcceptLoop() {
    for (;;) {
        const int Socket = accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (Socket < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return; // the listener was shut down
        }
        std::lock_guard Guard(FLock);
        if (FStopping) {
            close(Socket);
            return;
        }
        FArrivals.push_back(TClock::now());
        FRequests.emplace_back();
        FOpenSockets.push_back(Socket);
        const std::size_t Connection = FArrivals.size() - 1;
        FThreads.emplace_back([this, Socket, Connection] { Serve(Socket, Connection); });
    }
}

void TLegacyPingServer::Serve(int Socket, std::size_t Connection) {
    auto Record = [&](const char* Data, ssize_t Size) {
        std::lock_guard Guard(FLock);
        FRequests[Connection].append(Data, static_cast<std::size_t>(Size));
    };
    if (FBehaviour != TPingBehaviour::CloseAtOnce) {
        // The request is two bytes; they may arrive apart.
        char Buffer[64];
        std::size_t Got = 0;
        while (Got < 2) {
            const ssize_t Size = recv(Socket, Buffer, sizeof(Buffer), 0);
            if (Size <= 0)
                break;
            Record(Buffer, Size);
            Got += static_cast<std::size_t>(Size);
        }
        if (FBehaviour == TPingBehaviour::Answer) {
            std::this_thread::sleep_for(FDelay);
            send(Socket, FReply.data(), FReply.size(), MSG_NOSIGNAL);
        }
        while (FBehaviour == TPingBehaviour::AnswerEndlessly && !FStopping.load() &&
               send(Socket, FReply.data(), FReply.size(), MSG_NOSIGNAL) > 0) {
        }
        // Whatever else the client sends is recorded until it closes (or, for a silent server, until the
        // server stops and shuts the connection down).
        for (;;) {
            const ssize_t Size = recv(Socket, Buffer, sizeof(Buffer), 0);
            if (Size <= 0)
                break;
            Record(Buffer, Size);
        }
    }
    std::lock_guard Guard(FLock);
    FOpenSockets.erase(std::find(FOpenSockets.begin(), FOpenSockets.end(), Socket));
    close(Socket);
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
    shutdown(FListener, SHUT_RDWR);
    FAcceptThread.join();
    close(FListener);
    {
        std::lock_guard Guard(FLock);
        for (const int Socket : FOpenSockets)
            shutdown(Socket, SHUT_RDWR);
    }
    // No thread is added any more: the accept loop has ended.
    for (auto& Thread : FThreads)
        Thread.join();
}
