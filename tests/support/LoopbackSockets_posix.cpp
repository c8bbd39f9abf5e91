#include "support/LoopbackSockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

namespace {

sockaddr_in LoopbackAddress(int Port) {
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Address.sin_port = htons(static_cast<std::uint16_t>(Port));
    return Address;
}

} // namespace

int LoopbackListen(int& Port, bool Listen) {
    Port = 0;
    // Close-on-exec keeps child processes from inheriting the socket and holding the port or
    // connection open.
    const int Socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Socket < 0)
        return -1;
    const int Yes = 1;
    setsockopt(Socket, SOL_SOCKET, SO_REUSEADDR, &Yes, sizeof Yes);
    sockaddr_in Address = LoopbackAddress(0);
    socklen_t Length = sizeof Address;
    // Binding to port 0 lets the system choose; getsockname then overwrites Address with the port
    // it chose.
    if (bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 || (Listen && listen(Socket, 64) != 0) ||
        getsockname(Socket, reinterpret_cast<sockaddr*>(&Address), &Length) != 0) {
        close(Socket);
        return -1;
    }
    Port = ntohs(Address.sin_port);
    return Socket;
}

int LoopbackAccept(int Listener) {
    const int Socket = accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (Socket < 0)
        return -1;
    const int NoDelay = 1;
    setsockopt(Socket, IPPROTO_TCP, TCP_NODELAY, &NoDelay, sizeof NoDelay);
    return Socket;
}

int LoopbackConnect(int Port) {
    const int Socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Socket < 0)
        return -1;
    const sockaddr_in Address = LoopbackAddress(Port);
    if (connect(Socket, reinterpret_cast<const sockaddr*>(&Address), sizeof Address) != 0) {
        close(Socket);
        return -1;
    }
    return Socket;
}

long LoopbackSend(int Socket, const char* Data, std::size_t Size) {
    return static_cast<long>(send(Socket, Data, Size, MSG_NOSIGNAL));
}

long LoopbackReceive(int Socket, char* Data, std::size_t Size) {
    return static_cast<long>(recv(Socket, Data, Size, 0));
}

void LoopbackLimitSend(int Socket) {
    const int Buffer = 16 * 1024;
    setsockopt(Socket, SOL_SOCKET, SO_SNDBUF, &Buffer, sizeof Buffer);
}

long LoopbackSendWithin(int Socket, const char* Data, std::size_t Size, int Milliseconds) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Milliseconds);
    while (true) {
        // Worked out anew each turn, so an interrupted wait does not start over: of 200 ms, 150
        // already spent leave 50.
        const auto Left =
            std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now()).count();
        pollfd Wait{Socket, POLLOUT, 0};
        const int Ready = poll(&Wait, 1, static_cast<int>(std::max<long long>(0, Left)));
        if (Ready < 0 && errno != EINTR)
            return -1;
        if (Ready > 0) {
            // Without MSG_DONTWAIT a send larger than the free room would block past the deadline.
            const long Sent = send(Socket, Data, Size, MSG_NOSIGNAL | MSG_DONTWAIT);
            // A full buffer or a signal leads to another wait. A result of 0 becomes -1, as 0 is
            // kept for the time-out.
            if (Sent >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return Sent > 0 ? Sent : -1;
        }
        // Time is up only after a poll that began with nothing left, so room that appears at the
        // last moment is still used.
        if (Ready == 0 && Left <= 0)
            return 0;
    }
}

// The descriptor stays open, so its number cannot be reused before the owner closes it.
void LoopbackShutdown(int Socket) {
    if (Socket >= 0)
        shutdown(Socket, SHUT_RDWR);
}

void LoopbackClose(int Socket) {
    if (Socket >= 0)
        close(Socket);
}
