#include "monitoring/ServerQuery.h"

#include "util/StringsAPI.h"

#include <chrono>
#include <cstring>

#include <winsock2.h>
#include <ws2tcpip.h>

namespace {

// Windows Sockets 2.2, started once for the process and left running: the status query may run on any
// thread, at any time, until the process ends.
bool WinsockStarted() {
    static const bool Started = [] {
        WSADATA Data{};
        return WSAStartup(MAKEWORD(2, 2), &Data) == 0;
    }();
    return Started;
}

class TSocket {
public:
    TSocket()
        : FHandle(WinsockStarted() ? WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT)
                                   : INVALID_SOCKET) {}
    ~TSocket() {
        if (FHandle != INVALID_SOCKET)
            closesocket(FHandle);
    }
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;
    SOCKET Handle() const { return FHandle; }

private:
    SOCKET FHandle;
};

// Waits for Events on Socket for at most Timeout milliseconds (0: without limit). True when the socket
// became ready (an error or a hang-up counts as ready: the next call reports it).
bool WaitFor(SOCKET Socket, short Events, std::uint16_t Timeout) {
    WSAPOLLFD Entry{Socket, Events, 0};
    return WSAPoll(&Entry, 1, Timeout != 0 ? static_cast<INT>(Timeout) : -1) > 0;
}

bool SetNonBlocking(SOCKET Socket, bool NonBlocking) {
    u_long Mode = NonBlocking ? 1 : 0;
    return ioctlsocket(Socket, FIONBIO, &Mode) == 0;
}

bool Connect(SOCKET Socket, const sockaddr_in& Address, std::uint16_t Timeout) {
    const auto* Target = reinterpret_cast<const sockaddr*>(&Address);
    if (Timeout == 0)
        return connect(Socket, Target, sizeof(Address)) == 0;
    if (!SetNonBlocking(Socket, true))
        return false;
    bool Made = connect(Socket, Target, sizeof(Address)) == 0;
    if (!Made && WSAGetLastError() == WSAEWOULDBLOCK) {
        // A refused connection reports itself as an error event (WSAPoll: POLLERR or POLLHUP); the outcome
        // is in SO_ERROR either way.
        WSAPOLLFD Entry{Socket, POLLWRNORM, 0};
        if (WSAPoll(&Entry, 1, Timeout) > 0) {
            int Error = 0;
            int Length = sizeof(Error);
            Made = getsockopt(Socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&Error), &Length) == 0 && Error == 0 &&
                   (Entry.revents & POLLWRNORM) != 0;
        }
    }
    return Made && SetNonBlocking(Socket, false);
}

} // namespace

bool ExchangeServerPing(const std::string& Host, std::uint16_t Port, std::uint16_t Timeout, TBytes& Reply) {
    Reply.clear();
    TSocket Socket;
    if (Socket.Handle() == INVALID_SOCKET)
        return false;

    // The first IPv4 address of the name; GetAddrInfoW takes the name as it is, Cyrillic domains included.
    ADDRINFOW Hints{};
    Hints.ai_family = AF_INET;
    Hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* Found = nullptr;
    if (Host.empty() || GetAddrInfoW(WideFromUTF8(Host).c_str(), nullptr, &Hints, &Found) != 0 || Found == nullptr)
        return false;
    sockaddr_in Address{};
    std::memcpy(&Address, Found->ai_addr, sizeof(Address));
    FreeAddrInfoW(Found);
    Address.sin_port = htons(Port);

    if (!Connect(Socket.Handle(), Address, Timeout))
        return false;
    const char Request[2] = {static_cast<char>(0xFE), static_cast<char>(0x01)};
    if (send(Socket.Handle(), Request, sizeof(Request), 0) != static_cast<int>(sizeof(Request)))
        return false;
    // A server that accepts and stays silent must not hold the caller: the wait for the reply has the
    // connect's limit.
    if (Timeout != 0 && !WaitFor(Socket.Handle(), POLLRDNORM, Timeout))
        return false;
    Reply.assign(ServerReplyBufferSize, 0);
    const int Received = recv(Socket.Handle(), reinterpret_cast<char*>(Reply.data()), static_cast<int>(Reply.size()), 0);
    shutdown(Socket.Handle(), SD_BOTH);
    if (Received <= 0) {
        Reply.clear();
        return false;
    }
    Reply.resize(static_cast<std::size_t>(Received));
    return true;
}
