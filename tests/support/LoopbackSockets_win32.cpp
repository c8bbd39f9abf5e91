// Winsock. A SOCKET is kept as an int: socket handles are small values that fit, as Windows guarantees
// for handles shared with 32-bit code.
#include "support/LoopbackSockets.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <mutex>

namespace {

void StartWinsock() {
    static std::once_flag Started;
    std::call_once(Started, [] {
        WSADATA Data;
        WSAStartup(MAKEWORD(2, 2), &Data);
    });
}

SOCKET Handle(int Socket) {
    return static_cast<SOCKET>(static_cast<std::uintptr_t>(static_cast<unsigned>(Socket)));
}

int Number(SOCKET Socket) {
    return Socket == INVALID_SOCKET ? -1 : static_cast<int>(Socket);
}

sockaddr_in LoopbackAddress(int Port) {
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Address.sin_port = htons(static_cast<u_short>(Port));
    return Address;
}

} // namespace

int LoopbackListen(int& Port, bool Listen) {
    StartWinsock();
    Port = 0;
    // Not inherited by the programs the tests start.
    const SOCKET Socket = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (Socket == INVALID_SOCKET)
        return -1;
    sockaddr_in Address = LoopbackAddress(0);
    int Length = sizeof Address;
    if (bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 || (Listen && listen(Socket, 64) != 0) ||
        getsockname(Socket, reinterpret_cast<sockaddr*>(&Address), &Length) != 0) {
        closesocket(Socket);
        return -1;
    }
    Port = ntohs(Address.sin_port);
    return Number(Socket);
}

int LoopbackAccept(int Listener) {
    const SOCKET Socket = accept(Handle(Listener), nullptr, nullptr);
    if (Socket == INVALID_SOCKET)
        return -1;
    const BOOL NoDelay = TRUE;
    setsockopt(Socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&NoDelay), sizeof NoDelay);
    return Number(Socket);
}

int LoopbackConnect(int Port) {
    StartWinsock();
    const SOCKET Socket = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (Socket == INVALID_SOCKET)
        return -1;
    const sockaddr_in Address = LoopbackAddress(Port);
    if (connect(Socket, reinterpret_cast<const sockaddr*>(&Address), sizeof Address) != 0) {
        closesocket(Socket);
        return -1;
    }
    return Number(Socket);
}

long LoopbackSend(int Socket, const char* Data, std::size_t Size) {
    return send(Handle(Socket), Data, static_cast<int>(std::min<std::size_t>(Size, INT_MAX)), 0);
}

long LoopbackReceive(int Socket, char* Data, std::size_t Size) {
    return recv(Handle(Socket), Data, static_cast<int>(std::min<std::size_t>(Size, INT_MAX)), 0);
}

void LoopbackLimitSend(int Socket) {
    const int Buffer = 16 * 1024;
    setsockopt(Handle(Socket), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&Buffer), sizeof Buffer);
}

long LoopbackSendWithin(int Socket, const char* Data, std::size_t Size, int Milliseconds) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Milliseconds);
    while (true) {
        const auto Left =
            std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now()).count();
        WSAPOLLFD Wait{Handle(Socket), POLLWRNORM, 0};
        const int Ready = WSAPoll(&Wait, 1, static_cast<INT>(std::max<long long>(0, Left)));
        if (Ready == SOCKET_ERROR)
            return -1;
        if (Ready > 0) {
            // Non-blocking for this one send only, so it moves what fits and never waits.
            u_long NonBlocking = 1;
            ioctlsocket(Handle(Socket), FIONBIO, &NonBlocking);
            const int Sent = send(Handle(Socket), Data, static_cast<int>(std::min<std::size_t>(Size, INT_MAX)), 0);
            const int Error = WSAGetLastError();
            NonBlocking = 0;
            ioctlsocket(Handle(Socket), FIONBIO, &NonBlocking);
            if (Sent >= 0 || Error != WSAEWOULDBLOCK)
                return Sent > 0 ? Sent : -1;
        }
        if (Ready == 0 && Left <= 0)
            return 0;
    }
}

void LoopbackShutdown(int Socket) {
    if (Socket < 0)
        return;
    shutdown(Handle(Socket), SD_BOTH);
    // A shutdown does not end a recv another thread waits in (Windows completes it only when data or the
    // peer's end arrives): cancel it, so that the server's connection threads end while a client still holds
    // its connection open.
    CancelIoEx(reinterpret_cast<HANDLE>(Handle(Socket)), nullptr);
}

void LoopbackClose(int Socket) {
    if (Socket >= 0)
        closesocket(Handle(Socket));
}
