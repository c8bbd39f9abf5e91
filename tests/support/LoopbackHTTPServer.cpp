/*
 * Accepts loopback connections on one thread and gives each connection a thread of its own, which
 * reads a request, records it, asks the handler for a reply and sends it, again while the
 * connection is kept. Serve drives that cycle and sends through SendBody and SendAll; its returns
 * go through Forget. FLock guards the open sockets, the connection threads and the recorded
 * requests, while FStopping is the flag the loops test. Stop ends the accept thread first, since
 * only then can no new connection appear, and wakes and joins the others after that.
 */
#include "support/LoopbackHTTPServer.h"

#include "support/LoopbackSockets.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace {

std::string Lower(std::string Text) {
    std::transform(Text.begin(), Text.end(), Text.begin(),
                   [](unsigned char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C + 32) : static_cast<char>(C); });
    return Text;
}

std::string Trim(const std::string& Text) {
    // For " a b " First is 1 and the last kept character is at 3, so 3 characters are taken. Blank
    // text returns early, because substr would throw on npos.
    const auto First = Text.find_first_not_of(" \t");
    if (First == std::string::npos)
        return {};
    return Text.substr(First, Text.find_last_not_of(" \t") - First + 1);
}

constexpr std::size_t MaxHeadSize = 64 * 1024;

} // namespace

std::string TLoopbackRequest::Header(const std::string& Name) const {
    const std::string Wanted = Lower(Name);
    for (const auto& [Key, Value] : Headers)
        if (Lower(Key) == Wanted)
            return Value;
    return {};
}

// Tells an absent header from one sent with an empty value, which Header cannot do.
bool TLoopbackRequest::HasHeader(const std::string& Name) const {
    const std::string Wanted = Lower(Name);
    return std::any_of(Headers.begin(), Headers.end(), [&](const auto& Item) { return Lower(Item.first) == Wanted; });
}

TLoopbackReply TLoopbackReply::File(const TLoopbackRequest& Request, const std::string& Body, const std::string& ETag) {
    TLoopbackReply Reply = Text(200, Body);
    Reply.Headers.emplace_back("ETag", ETag);
    Reply.Headers.emplace_back("Accept-Ranges", "bytes");
    const std::string Range = Request.Header("Range");
    const std::string IfRange = Request.Header("If-Range");
    unsigned long long Start = 0;
    // Only an open-ended range is honoured: "bytes=0-5" gets the whole body with status 200. The
    // prefix test comes first, so back() is never called on an empty Range.
    if (Range.rfind("bytes=", 0) != 0 || Range.back() != '-' || (!IfRange.empty() && IfRange != ETag))
        return Reply;
    try {
        Start = std::stoull(Range.substr(6));
    } catch (...) {
        return Reply;
    }
    // A start equal to the size also gets the full reply. An empty body therefore ends here, and
    // Body.size() - 1 below cannot wrap around.
    if (Start >= Body.size())
        return Reply;
    Reply.Status = 206;
    Reply.Reason = "Partial Content";
    Reply.Body = Body.substr(Start);
    // The last position is inclusive: a 10-byte body asked for from 4 gives "bytes 4-9/10" and 6
    // bytes of body.
    Reply.Headers.emplace_back("Content-Range", "bytes " + std::to_string(Start) + "-" + std::to_string(Body.size() - 1) + "/" +
                                                    std::to_string(Body.size()));
    return Reply;
}

TLoopbackReply TLoopbackReply::Text(int Status, std::string Body, std::string Reason) {
    TLoopbackReply Reply;
    Reply.Status = Status;
    Reply.Body = std::move(Body);
    if (!Reason.empty())
        Reply.Reason = std::move(Reason);
    else if (Status == 404)
        Reply.Reason = "Not Found";
    else if (Status == 500)
        Reply.Reason = "Internal Server Error";
    else if (Status != 200)
        Reply.Reason = "Status";
    return Reply;
}

std::string GZipText(const std::string& Data) {
    z_stream Stream{};
    // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer instead of its
    // own format.
    if (deflateInit2(&Stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // Room for the worst case lets one deflate call with Z_FINISH complete the stream; the string
    // is cut to the bytes really written afterwards.
    std::string Output(deflateBound(&Stream, static_cast<uLong>(Data.size())) + 32, '\0');
    Stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data.data()));
    Stream.avail_in = static_cast<uInt>(Data.size());
    Stream.next_out = reinterpret_cast<Bytef*>(Output.data());
    Stream.avail_out = static_cast<uInt>(Output.size());
    const int Result = deflate(&Stream, Z_FINISH);
    Output.resize(Stream.total_out);
    // Released before the result is tested, so the throw below does not leak the stream's memory.
    deflateEnd(&Stream);
    if (Result != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    return Output;
}

TLoopbackHTTPServer::TLoopbackHTTPServer(TLoopbackHandler Handler) : FHandler(std::move(Handler)) {
    FListenSocket = LoopbackListen(FPort);
    if (FListenSocket < 0)
        throw std::runtime_error("cannot listen on the loopback interface");
    // Started last, when the port and the listening socket are set, because the loop uses the
    // socket at once.
    FAcceptThread = std::thread([this] { AcceptLoop(); });
}

TLoopbackHTTPServer::~TLoopbackHTTPServer() {
    Stop();
}

std::string TLoopbackHTTPServer::Address(const std::string& Path) const {
    return "http://127.0.0.1:" + std::to_string(FPort) + Path;
}

std::vector<TLoopbackRequest> TLoopbackHTTPServer::Requests() const {
    std::lock_guard Guard(FLock);
    return FRequests;
}

// Must not be called from a handler, whose own thread would then be joined. It waits for running
// handlers to return, so what they capture by reference has to live until then.
void TLoopbackHTTPServer::Stop() {
    if (FStopping.exchange(true))
        return;
    // The accept loop waits in accept: a connection of our own wakes it to see the stop.
    LoopbackClose(LoopbackConnect(FPort));
    if (FAcceptThread.joinable())
        FAcceptThread.join();
    std::vector<std::thread> Threads;
    {
        std::lock_guard Guard(FLock);
        for (const int Socket : FOpenSockets)
            LoopbackShutdown(Socket); // wakes reads and writes blocked on it
        // The threads are moved out and joined without the lock, since each needs FLock in Forget
        // to finish.
        Threads = std::move(FConnectionThreads);
    }
    // FLock was taken after FStopping was set, so a thread in NeverAnswer has either seen the flag
    // or is already waiting; the wake-up cannot fall between its test and its wait.
    FStopped.notify_all();
    for (auto& Thread : Threads)
        Thread.join();
    LoopbackClose(FListenSocket);
}

void TLoopbackHTTPServer::AcceptLoop() {
    while (!FStopping.load()) {
        const int Socket = LoopbackAccept(FListenSocket);
        // Tested before the socket is counted, so the connection Stop makes to wake this loop does
        // not show in ConnectionCount.
        if (FStopping.load()) {
            LoopbackClose(Socket);
            return;
        }
        if (Socket < 0)
            continue;
        std::lock_guard Guard(FLock);
        const int Connection = ++FConnectionCount;
        FOpenSockets.insert(Socket);
        FConnectionThreads.emplace_back([this, Socket, Connection] { Serve(Socket, Connection); });
    }
}

// Erasing and closing happen under one lock. Otherwise the system could hand the same number to a
// new connection, and Stop could shut down the wrong socket or miss one.
void TLoopbackHTTPServer::Forget(int Socket) {
    std::lock_guard Guard(FLock);
    FOpenSockets.erase(Socket);
    LoopbackClose(Socket);
}

// Repeats until all is sent, as one send may take only part of the data. Only a time-out, reported
// as 0, is counted as given up; a failure just returns false.
bool TLoopbackHTTPServer::SendAll(int Socket, const char* Data, std::size_t Size, int GiveUpMilliseconds) {
    while (Size > 0) {
        const long Sent = GiveUpMilliseconds > 0 ? LoopbackSendWithin(Socket, Data, Size, GiveUpMilliseconds)
                                                 : LoopbackSend(Socket, Data, Size);
        if (Sent == 0 && GiveUpMilliseconds > 0)
            ++FGivenUpCount;
        if (Sent <= 0)
            return false;
        Data += Sent;
        Size -= static_cast<std::size_t>(Sent);
    }
    return true;
}

bool TLoopbackHTTPServer::SendBody(int Socket, const std::string& Body, const TLoopbackReply& Reply) {
    if (Reply.Endless) {
        // The copy without Endless sends the body once per turn with the same throttle and
        // time-out. The result is false even after a normal stop, which makes Serve close the
        // connection.
        TLoopbackReply Once = Reply;
        Once.Endless = false;
        while (!Body.empty() && !FStopping.load())
            if (!SendBody(Socket, Body, Once))
                return false;
        return false;
    }
    std::size_t Limit = Body.size();
    // The length announced in the head stays that of the whole body, so the client sees a body cut
    // short. With 0 only the head goes out.
    if (Reply.DropAfterBytes >= 0)
        Limit = std::min<std::size_t>(Limit, static_cast<std::size_t>(Reply.DropAfterBytes));
    if (Reply.BytesPerSecond == 0)
        return SendAll(Socket, Body.data(), Limit, Reply.SendTimeoutMilliseconds);
    // Twenty slices a second.
    const std::size_t Slice = std::max<std::size_t>(1, Reply.BytesPerSecond / 20);
    for (std::size_t Offset = 0; Offset < Limit; Offset += Slice) {
        if (FStopping.load() ||
            !SendAll(Socket, Body.data() + Offset, std::min(Slice, Limit - Offset), Reply.SendTimeoutMilliseconds))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Buffer outlives each request: bytes read past the end of one are the start of the next on the
// same connection.
void TLoopbackHTTPServer::Serve(int Socket, int Connection) {
    std::string Buffer;
    char Chunk[16 * 1024];
    auto ReadMore = [&]() {
        const long Received = LoopbackReceive(Socket, Chunk, sizeof Chunk);
        if (Received <= 0)
            return false;
        Buffer.append(Chunk, static_cast<std::size_t>(Received));
        return true;
    };
    while (!FStopping.load()) {
        std::size_t HeadEnd;
        while ((HeadEnd = Buffer.find("\r\n\r\n")) == std::string::npos) {
            if (Buffer.size() > MaxHeadSize || !ReadMore()) {
                Forget(Socket);
                return;
            }
        }
        TLoopbackRequest Request;
        Request.Connection = Connection;
        const std::string Head = Buffer.substr(0, HeadEnd);
        Buffer.erase(0, HeadEnd + 4);
        std::size_t LineStart = 0;
        bool First = true;
        // With <= an empty head still gets one turn, where the missing request line is noticed and
        // the connection closed.
        while (LineStart <= Head.size()) {
            auto LineEnd = Head.find("\r\n", LineStart);
            if (LineEnd == std::string::npos)
                LineEnd = Head.size();
            const std::string Line = Head.substr(LineStart, LineEnd - LineStart);
            LineStart = LineEnd + 2;
            if (First) {
                First = false;
                const auto Space1 = Line.find(' ');
                // Searching from the end keeps spaces inside the target: "GET /a b HTTP/1.1" gives
                // the path "/a b".
                const auto Space2 = Line.rfind(' ');
                if (Space1 == std::string::npos || Space2 == Space1) {
                    Forget(Socket);
                    return;
                }
                Request.Method = Line.substr(0, Space1);
                Request.Path = Line.substr(Space1 + 1, Space2 - Space1 - 1);
                Request.Version = Line.substr(Space2 + 1);
                continue;
            }
            const auto Colon = Line.find(':');
            if (Colon != std::string::npos)
                Request.Headers.emplace_back(Line.substr(0, Colon), Trim(Line.substr(Colon + 1)));
        }
        // A client that sends Expect may hold its body back until this interim reply, so it must
        // go out before the body is read.
        if (Lower(Request.Header("Expect")) == "100-continue" && !SendAll(Socket, "HTTP/1.1 100 Continue\r\n\r\n", 25)) {
            Forget(Socket);
            return;
        }
        const std::string LengthText = Request.Header("Content-Length");
        const std::size_t Length = LengthText.empty() ? 0 : std::stoull(LengthText);
        while (Buffer.size() < Length) {
            if (!ReadMore()) {
                Forget(Socket);
                return;
            }
        }
        Request.Body = Buffer.substr(0, Length);
        Buffer.erase(0, Length);
        {
            // Recorded before the handler runs, so requests that are never answered or whose
            // handler throws are listed too.
            std::lock_guard Guard(FLock);
            FRequests.push_back(Request);
        }

        TLoopbackReply Reply;
        try {
            Reply = FHandler(Request);
        } catch (const std::exception& Error) {
            Reply = TLoopbackReply::Text(500, Error.what());
        }
        if (Reply.NeverAnswer) {
            std::unique_lock Guard(FLock);
            FStopped.wait(Guard, [this] { return FStopping.load(); });
            Guard.unlock();
            Forget(Socket);
            return;
        }
        const std::string Body = Reply.GZip ? GZipText(Reply.Body) : Reply.Body;
        // Without a length only the end of the connection marks the end of the body, so these
        // replies cannot keep it open.
        const bool Close = Reply.Close || Reply.WithoutContentLength || Reply.Endless || Reply.DropAfterBytes >= 0 ||
                           Lower(Request.Header("Connection")) == "close";
        std::string ReplyHead = "HTTP/1.1 " + std::to_string(Reply.Status) + " " + Reply.Reason + "\r\n";
        for (const auto& [Name, Value] : Reply.Headers)
            ReplyHead += Name + ": " + Value + "\r\n";
        for (const auto& Cookie : Reply.Cookies)
            ReplyHead += "Set-Cookie: " + Cookie + "\r\n";
        if (Reply.GZip)
            ReplyHead += "Content-Encoding: gzip\r\n";
        if (!Reply.WithoutContentLength && !Reply.Endless)
            ReplyHead += "Content-Length: " + std::to_string(Body.size()) + "\r\n";
        if (Close)
            ReplyHead += "Connection: close\r\n";
        ReplyHead += "\r\n";
        if (Reply.SendTimeoutMilliseconds > 0)
            LoopbackLimitSend(Socket);
        // A HEAD request gets the same head, length included, but no body.
        const bool Sent =
            SendAll(Socket, ReplyHead.data(), ReplyHead.size()) && (Request.Method == "HEAD" || SendBody(Socket, Body, Reply));
        if (!Sent || Close) {
            Forget(Socket);
            return;
        }
    }
    Forget(Socket);
}

int FreeLoopbackPort() {
    int Port = 0;
    // The port is bound without listening, just to learn a free number, and released at once. If
    // binding fails, Port stays 0 and closing -1 does nothing.
    LoopbackClose(LoopbackListen(Port, false));
    return Port;
}

bool LoopbackPortAccepts(int Port) {
    // This is a real connection: a TLoopbackHTTPServer on that port counts it.
    const int Socket = LoopbackConnect(Port);
    LoopbackClose(Socket);
    return Socket >= 0;
}
