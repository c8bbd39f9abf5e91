// An HTTP/1.1 server on 127.0.0.1 for tests: an ephemeral port, a thread per connection, keep-alive, and
// a handler that answers each request. Replies can be slowed down, cut off mid-body, withheld, endless,
// gzipped, or carry cookies; the server counts connections so tests can see keep-alive reuse.
//
//     TLoopbackHTTPServer Server([](const TLoopbackRequest& Request) {
//         return TLoopbackReply::Text(200, "hello");
//     });
//     Sender.GET(Server.Address("/file.txt"));
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using THeaderList = std::vector<std::pair<std::string, std::string>>;

struct TLoopbackRequest {
    std::string Method;
    std::string Path; // the request target exactly as it stood on the request line
    std::string Version;
    THeaderList Headers; // in arrival order, names as sent
    std::string Body;
    int Connection = 0; // 1 for the first accepted connection, 2 for the second, ...

    // The first header named Name (ASCII case ignored); empty when absent.
    std::string Header(const std::string& Name) const;
    bool HasHeader(const std::string& Name) const;
};

struct TLoopbackReply {
    int Status = 200;
    std::string Reason = "OK";
    THeaderList Headers;
    std::string Body;
    std::vector<std::string> Cookies; // each becomes one "Set-Cookie" line
    bool GZip = false;                // send Body gzip-compressed, with "Content-Encoding: gzip"

    // Delivery of the body.
    std::size_t BytesPerSecond = 0;    // throttle; 0 sends at full speed
    long long DropAfterBytes = -1;     // close the connection after this many body bytes (-1: never)
    bool NeverAnswer = false;          // read the request, then stay silent until the server stops
    bool WithoutContentLength = false; // announce no length; the body ends when the connection closes
    // Send Body again and again until the client leaves or the server stops; no length is announced unless
    // Headers give one.
    bool Endless = false;
    bool Close = false; // close the connection after this reply
    // Give up, and close the connection, when a send of the body stays blocked this long because the
    // client reads nothing (a paused transfer), as a web server's send time-out does. 0: wait for ever.
    int SendTimeoutMilliseconds = 0;

    static TLoopbackReply Text(int Status, std::string Body, std::string Reason = {});
    // Body as a file with the strong validator ETag: a request "Range: bytes=N-" is answered with 206 and the
    // rest of Body from N, unless an If-Range differs from ETag or N is past the end (then 200 and all of it).
    static TLoopbackReply File(const TLoopbackRequest& Request, const std::string& Body, const std::string& ETag);
};

using TLoopbackHandler = std::function<TLoopbackReply(const TLoopbackRequest&)>;

class TLoopbackHTTPServer {
public:
    // The handler runs on the connection's thread; several may run at once.
    explicit TLoopbackHTTPServer(TLoopbackHandler Handler);
    ~TLoopbackHTTPServer(); // Stop
    TLoopbackHTTPServer(const TLoopbackHTTPServer&) = delete;
    TLoopbackHTTPServer& operator=(const TLoopbackHTTPServer&) = delete;

    int Port() const { return FPort; }
    // "http://127.0.0.1:<port>" followed by Path.
    std::string Address(const std::string& Path = {}) const;
    int ConnectionCount() const { return FConnectionCount.load(); }
    // Replies whose body the server stopped sending because the client read nothing for the reply's
    // SendTimeoutMilliseconds.
    int GivenUpCount() const { return FGivenUpCount.load(); }
    // Every request received so far, in order of arrival.
    std::vector<TLoopbackRequest> Requests() const;
    // Closes every connection (silent and slow ones included) and joins the threads. Idempotent.
    void Stop();

private:
    void AcceptLoop();
    void Serve(int Socket, int Connection);
    // GiveUpMilliseconds > 0: give up (counted) when no room to send comes for that long.
    bool SendAll(int Socket, const char* Data, std::size_t Size, int GiveUpMilliseconds = 0);
    bool SendBody(int Socket, const std::string& Body, const TLoopbackReply& Reply);
    void Forget(int Socket);

    TLoopbackHandler FHandler;
    int FListenSocket = -1;
    int FPort = 0;
    std::atomic<bool> FStopping{false};
    std::atomic<int> FConnectionCount{0};
    std::atomic<int> FGivenUpCount{0};
    std::thread FAcceptThread;
    mutable std::mutex FLock;
    std::condition_variable FStopped;
    std::vector<std::thread> FConnectionThreads;
    std::set<int> FOpenSockets;
    std::vector<TLoopbackRequest> FRequests;
};

// gzip-compresses Data (a complete gzip member).
std::string GZipText(const std::string& Data);

// A loopback port nobody listens on at this moment (the system's choice), 0 when none could be had.
int FreeLoopbackPort();
// True when something accepts connections on the loopback port.
bool LoopbackPortAccepts(int Port);
