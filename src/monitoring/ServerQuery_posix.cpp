#include "monitoring/ServerQuery.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

class TSocket {
public:
    TSocket() : FHandle(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~TSocket() {
        if (FHandle >= 0)
            close(FHandle);
    }
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;
    int Handle() const { return FHandle; }

private:
    int FHandle;
};

// Waits for Events on Socket for at most Timeout milliseconds (0: without limit), across interruptions.
// True when the socket became ready (an error or a hang-up counts as ready: the next call reports it).
bool WaitFor(int Socket, short Events, std::uint16_t Timeout) {
    using Clock = std::chrono::steady_clock;
    const auto Deadline = Clock::now() + std::chrono::milliseconds(Timeout);
    for (;;) {
        int Left = -1;
        if (Timeout != 0) {
            const auto Rest = std::chrono::ceil<std::chrono::milliseconds>(Deadline - Clock::now()).count();
            Left = Rest > 0 ? static_cast<int>(Rest) : 0;
        }
        pollfd Entry{Socket, Events, 0};
        const int Ready = poll(&Entry, 1, Left);
        if (Ready > 0)
            return true;
        if (Ready == 0 || errno != EINTR)
            return false;
    }
}

bool SetNonBlocking(int Socket, bool NonBlocking) {
    const int Flags = fcntl(Socket, F_GETFL);
    if (Flags < 0)
        return false;
    return fcntl(Socket, F_SETFL, NonBlocking ? (Flags | O_NONBLOCK) : (Flags & ~O_NONBLOCK)) == 0;
}

bool Connect(int Socket, const sockaddr_in& Address, std::uint16_t Timeout) {
    const auto* Target = reinterpret_cast<const sockaddr*>(&Address);
    if (Timeout == 0)
        return connect(Socket, Target, sizeof(Address)) == 0;
    if (!SetNonBlocking(Socket, true))
        return false;
    bool Made = connect(Socket, Target, sizeof(Address)) == 0;
    if (!Made && (errno == EINPROGRESS || errno == EINTR) && WaitFor(Socket, POLLOUT, Timeout)) {
        // A refused connection also makes the socket writable; its outcome is in SO_ERROR.
        int Error = 0;
        socklen_t Length = sizeof(Error);
        Made = getsockopt(Socket, SOL_SOCKET, SO_ERROR, &Error, &Length) == 0 && Error == 0;
    }
    return Made && SetNonBlocking(Socket, false);
}

} // namespace

bool ExchangeServerPing(const std::string& Host, std::uint16_t Port, std::uint16_t Timeout, TBytes& Reply) {
    Reply.clear();
    TSocket Socket;
    if (Socket.Handle() < 0)
        return false;

    // getaddrinfo is thread-safe, unlike gethostbyname; the first IPv4 address is taken.
    addrinfo Hints{};
    Hints.ai_family = AF_INET;
    Hints.ai_socktype = SOCK_STREAM;
    addrinfo* Found = nullptr;
    if (Host.empty() || getaddrinfo(Host.c_str(), nullptr, &Hints, &Found) != 0 || Found == nullptr)
        return false;
    sockaddr_in Address{};
    std::memcpy(&Address, Found->ai_addr, sizeof(Address));
    freeaddrinfo(Found);
    Address.sin_port = htons(Port);

    if (!Connect(Socket.Handle(), Address, Timeout))
        return false;
    const unsigned char Request[2] = {0xFE, 0x01};
    if (send(Socket.Handle(), Request, sizeof(Request), MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(Request)))
        return false;
    // A server that accepts and stays silent must not hold the caller: the wait for the reply has the
    // connect's limit.
    if (Timeout != 0 && !WaitFor(Socket.Handle(), POLLIN, Timeout))
        return false;
    Reply.assign(ServerReplyBufferSize, 0);
    ssize_t Received;
    do {
        Received = recv(Socket.Handle(), Reply.data(), Reply.size(), 0);
    } while (Received < 0 && errno == EINTR);
    shutdown(Socket.Handle(), SHUT_RDWR);
    if (Received <= 0) {
        Reply.clear();
        return false;
    }
    Reply.resize(static_cast<std::size_t>(Received));
    return true;
}
