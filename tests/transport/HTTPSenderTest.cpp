/*
 * Drives THTTPSender against real servers on the local machine and checks both what arrived on the
 * wire and what the caller gets back. Plain HTTP tests give a loopback server a lambda that shapes
 * its reply (slow, cut short, silent, compressed), make requests, then read the server's record of
 * them; the HTTPS test uses nginx with certificates issued on the spot. Several tests reuse one
 * sender on purpose, so that state left by one request, such as an error, an abort or a document,
 * would show in the next. The sender's defaults are shared by the whole process, so tests that
 * change them belong to the HTTPSender fixture, which restores them.
 */
#include "transport/HTTPUtils.h"

#include "support/LoopbackHTTPServer.h"
#include "support/SmallDisk.h"
#include "support/TLSServer.h"
#include "support/UnderWine.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

namespace {

std::string Text(const TBytes& Bytes) {
    return TextOf(Bytes);
}

// The Index / 251 term keeps the pattern from repeating every 256 bytes: index 0 gives 0, while
// index 256 gives (1792 + 1) & 0xFF = 1. A block that is lost, doubled or moved therefore changes
// the text. The result depends on the index alone, so a shorter body is a prefix of a longer one.
std::string PatternBody(std::size_t Size) {
    std::string Body(Size, '\0');
    for (std::size_t Index = 0; Index < Size; ++Index)
        Body[Index] = static_cast<char>((Index * 7 + Index / 251) & 0xFF);
    return Body;
}

// Produces the zlib wrapping, whose header and trailer differ from gzip's, for the case where a
// server labels such data gzip. Size goes into compress2 as the room available and comes back as
// the bytes written, so the final resize cuts off the unused tail that compressBound reserved.
std::string ZlibText(const std::string& Data) {
    uLongf Size = compressBound(static_cast<uLong>(Data.size()));
    std::string Output(Size, '\0');
    compress2(reinterpret_cast<Bytef*>(Output.data()), &Size, reinterpret_cast<const Bytef*>(Data.data()),
              static_cast<uLong>(Data.size()), Z_BEST_SPEED);
    Output.resize(Size);
    return Output;
}

// Lists folders as well as files, with paths relative to Folder, so a test can compare the whole
// tree and notice a stray temporary file or folder. The order of directory iteration is
// unspecified, hence the sort. Folder must exist, because the iterator throws otherwise.
std::vector<std::string> FolderEntries(const std::filesystem::path& Folder) {
    std::vector<std::string> Names;
    for (const auto& Entry : std::filesystem::recursive_directory_iterator(Folder))
        Names.push_back(std::filesystem::relative(Entry.path(), Folder).string());
    std::sort(Names.begin(), Names.end());
    return Names;
}

// The senders' defaults are process-wide; every test leaves them as it found them.
class HTTPSender : public ::testing::Test {
protected:
    void TearDown() override { THTTPSender::SetDefaults(Saved); }
    // Read while the fixture is constructed, before the test body can call SetDefaults. GoogleTest
    // runs TearDown even when an ASSERT leaves the body early, so the values are restored then
    // too.
    THTTPSenderDefaults Saved = THTTPSender::Defaults();
};

} // namespace

// Requested goes into the address given to the sender; OnTheWire is the path the server must have
// recorded for it.
struct PathCase {
    const char* Requested;
    const char* OnTheWire;
};
// GoogleTest finds this overload by the argument's type and uses it to describe the parameter.
// Without it the struct would be dumped as raw bytes, here pointer values that say nothing about
// the case.
void PrintTo(const PathCase& Case, std::ostream* Out) {
    *Out << Case.Requested;
}
class HTTPSenderPath : public ::testing::TestWithParam<PathCase> {};
// The count is asserted before Requests()[0] is read, so a request that never arrived ends the
// test instead of indexing an empty list.
TEST_P(HTTPSenderPath, ArrivesNormalisedAndEncoded) {
    TLoopbackHTTPServer Server([](const TLoopbackRequest&) { return TLoopbackReply::Text(200, "ok"); });
    THTTPSender Sender;
    ASSERT_TRUE(Sender.GET(Server.Address(GetParam().Requested))) << Sender.ErrorText();
    ASSERT_EQ(Server.Requests().size(), 1u);
    EXPECT_EQ(Server.Requests()[0].Path, GetParam().OnTheWire);
}
// A "#" has to become %23, or it would start a fragment and the rest of the name would never be
// sent. Backslashes turn into slashes and a doubled leading slash into one. Escapes already
// present are kept, so %41 must not become %2541, and the query's "?", "&", "=" and ":" stay as
// they are.
INSTANTIATE_TEST_SUITE_P(Addresses, HTTPSenderPath,
                         ::testing::Values(PathCase{"/a b/x#y.txt", "/a%20b/x%23y.txt"}, PathCase{"//x\\y", "/x/y"},
                                           PathCase{"/c/./../d", "/c/./../d"}, // dot segments are the server's business
                                           PathCase{"/%41lready%20encoded?q=1&r=a:b", "/%41lready%20encoded?q=1&r=a:b"},
                                           PathCase{"/!\"$'()*+,;<>@[]^`{|}~",
                                                    "/%21%22%24%27%28%29%2A%2B%2C%3B%3C%3E%40%5B%5D%5E%60%7B%7C%7D%7E"}));

TEST_F(HTTPSender, PostSendsTheBodyExactlyWithItsTypeAndTheLaunchersName) {
    TLoopbackHTTPServer Server([](const TLoopbackRequest&) { return TLoopbackReply::Text(200, "done"); });
    TBytes Body;
    // Every byte value occurs once, zero included, so a body handled as a C string or converted as
    // text would arrive changed. The resize below then pads the 256 bytes with zeros up to 4000.
    for (int Byte = 0; Byte < 256; ++Byte)
        Body.push_back(static_cast<std::uint8_t>(Byte));
    Body.resize(4000, 0x00); // long enough that a 100-continue wait would show
    THTTPSender::SetDefaults({"QuarnelLauncher/8 (0.8.0)", ""});
    THTTPSender Sender;
    EXPECT_EQ(Sender.MimeType(), "application/x-www-form-urlencoded");
    TBytes Response;
    ASSERT_TRUE(Sender.POST(Server.Address("/auth.php"), Body, &Response)) << Sender.ErrorText();
    EXPECT_EQ(Text(Response), "done");
    Sender.SetMimeType("multipart/form-data; boundary=XYZ");
    // Goes through the same sender after SetMimeType, this time with a std::string body, and shows
    // that the new type replaces the form type of the first request.
    ASSERT_TRUE(Sender.POST(Server.Address("/skinsUtils.php"), std::string("--XYZ--\r\n"), &Response));

    const auto Requests = Server.Requests();
    ASSERT_EQ(Requests.size(), 2u);
    EXPECT_EQ(Requests[0].Method, "POST");
    EXPECT_EQ(Requests[0].Body, Text(Body));
    EXPECT_EQ(Requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    // Gzip has not been switched on for this sender, so it must not offer it. The next check
    // matters because libcurl can add "Expect: 100-continue" to larger POST bodies by itself and
    // then hold the body back while it waits for the server.
    EXPECT_FALSE(Requests[0].HasHeader("Accept-Encoding"));
    EXPECT_FALSE(Requests[0].HasHeader("Expect"));
    EXPECT_EQ(Requests[0].Header("User-Agent"), "QuarnelLauncher/8 (0.8.0)");
    EXPECT_EQ(Requests[1].Header("Content-Type"), "multipart/form-data; boundary=XYZ");
    EXPECT_EQ(Requests[1].Body, "--XYZ--\r\n");
}

// Separates a completed exchange from a successful one: with a 404, POST and Status() are true
// while IsSuccessfulStatus() is false. DownloadFile is stricter and returns false for the same
// reply, yet its body can still be read from Document().
TEST_F(HTTPSender, ErrorReplyCompletesWithItsBodyReasonAndHeaders) {
    TLoopbackHTTPServer Server([](const TLoopbackRequest&) {
        auto Reply = TLoopbackReply::Text(404, "no such script", "Not Found Here");
        Reply.Headers = {{"X-Plain", "1"}, {"X-Odd=name", "v:w"}};
        return Reply;
    });
    THTTPSender Sender;
    TBytes Response = BytesOf("stale");
    EXPECT_TRUE(Sender.POST(Server.Address("/reg.php"), BytesOf("x"), &Response));
    EXPECT_TRUE(Sender.Status());
    EXPECT_FALSE(Sender.IsSuccessfulStatus());
    EXPECT_EQ(Sender.StatusCode(), 404);
    EXPECT_EQ(Sender.StatusString(), "Not Found Here");
    EXPECT_EQ(Text(Response), "no such script");
    const auto& Headers = Sender.Headers();
    // Header lines are kept with "=" in place of the first colon, so "X-Plain: 1" is found as
    // "X-Plain= 1". A line that already has "=" before its colon stays unchanged, as the next
    // check shows. HeaderValue looks the name up regardless of case.
    EXPECT_NE(std::find(Headers.begin(), Headers.end(), "X-Plain= 1"), Headers.end());
    EXPECT_NE(std::find(Headers.begin(), Headers.end(), "X-Odd=name: v:w"), Headers.end()); // "=" before the colon
    EXPECT_EQ(Sender.HeaderValue("x-plain"), "1");
    EXPECT_FALSE(Sender.DownloadFile(Server.Address("/f"), nullptr));
    EXPECT_EQ(Text(Sender.Document()), "no such script");
}

// One server reply and what GET must make of it. DownloadFile needs no expectation of its own,
// since it has to succeed and return Body unchanged in every case, even when the gzip label is
// false.
struct EncodingCase {
    const char* Name;
    const char* HeaderName;
    const char* HeaderValue;
    std::string Body;     // as sent
    bool Status;          // of GET
    std::string AfterGet; // the response after GET
};
void PrintTo(const EncodingCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}
class HTTPSenderEncoding : public ::testing::TestWithParam<EncodingCase> {};
TEST_P(HTTPSenderEncoding, GetInflatesGzipAndDownloadKeepsTheBodyAsSent) {
    const auto& Case = GetParam();
    TLoopbackHTTPServer Server([&](const TLoopbackRequest&) {
        auto Reply = TLoopbackReply::Text(200, Case.Body);
        Reply.Headers = {{Case.HeaderName, Case.HeaderValue}};
        return Reply;
    });
    THTTPSender Sender;
    Sender.SetUseGZip(true);
    TBytes Response = BytesOf("stale");
    EXPECT_EQ(Sender.GET(Server.Address("/list.json"), &Response), Case.Status) << Sender.ErrorText();
    // Compared inside EXPECT_TRUE so that a mismatch prints a size and not two bodies of up to
    // 100000 bytes. The "stale" content put in beforehand proves that a failed inflation empties
    // the response.
    EXPECT_TRUE(Text(Response) == Case.AfterGet) << Response.size() << " bytes";
    EXPECT_EQ(Server.Requests().back().Header("Accept-Encoding"), "gzip");

    EXPECT_TRUE(Sender.DownloadFile(Server.Address("/list.json"), nullptr)) << Sender.ErrorText();
    EXPECT_TRUE(Text(Sender.Document()) == Case.Body) << Sender.Document().size() << " bytes";
}
// Has to stay above Packed, which is built from it: namespace-scope objects in one source file are
// initialised from top to bottom.
const std::string Plain = PatternBody(100000);
const std::string Packed = GZipText(Plain);
// Gzip allows several members in a row, so inflation must go on after the first one ends: "one,"
// and "two" give "one,two". Bytes after the last member that are not another member fail the
// request. CutInTheTrailer removes 3 of the 8 bytes that hold the checksum and length, so all the
// data is there but cannot be confirmed; that fails as well, and no partial text is handed out.
INSTANTIATE_TEST_SUITE_P(
    Replies, HTTPSenderEncoding,
    ::testing::Values(
        EncodingCase{"Gzip", "Content-Encoding", "gzip", Packed, true, Plain},
        EncodingCase{"NameInOtherCaseValueInSpaces", "content-ENCODING", "  gzip ", GZipText("small"), true, "small"},
        EncodingCase{"ZlibUnderTheGzipName", "Content-Encoding", "gzip", ZlibText("zlib"), true, "zlib"},
        EncodingCase{"TwoGzipMembers", "Content-Encoding", "gzip", GZipText("one,") + GZipText("two"), true, "one,two"},
        EncodingCase{"OtherEncodingUntouched", "Content-Encoding", "deflate", GZipText("x"), true, GZipText("x")},
        EncodingCase{"NotGzipAtAll", "Content-Encoding", "gzip", "plain text", false, ""},
        EncodingCase{"CutInTheMiddle", "Content-Encoding", "gzip", Packed.substr(0, Packed.size() / 2), false, ""},
        EncodingCase{"CutInTheTrailer", "Content-Encoding", "gzip", Packed.substr(0, Packed.size() - 3), false, ""},
        EncodingCase{"TrailingJunk", "Content-Encoding", "gzip", GZipText("x") + "junk", false, ""}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A body kept in memory ends its request past the bound, as received and once inflated (a small packed
// reply that unpacks to much more); a body of exactly the bound is kept. Files saved while they arrive
// are not held to it.
TEST_F(HTTPSender, RepliesPastTheBoundInMemoryEndTheRequest) {
    // 256 * 1024 = 262144, the number that the error texts below spell out; changing the bound
    // means changing those strings.
    constexpr std::size_t Bound = 256 * 1024;
    const std::string Exact = PatternBody(Bound), Over = PatternBody(Bound + 1);
    // 16 * 262144 bytes, 4 MiB of one repeated character, pack into far less than the bound. The
    // reply therefore passes the check on received bytes and can fail only while it is being
    // inflated; the ASSERT_LT below guards that premise.
    const std::string Bomb = GZipText(std::string(16 * Bound, '0'));
    TLoopbackHTTPServer Server([&](const TLoopbackRequest& Request) {
        if (Request.Path == "/bomb") {
            auto Reply = TLoopbackReply::Text(200, Bomb);
            Reply.Headers = {{"Content-Encoding", "gzip"}};
            return Reply;
        }
        return TLoopbackReply::Text(200, Request.Path == "/exact" ? Exact : Over);
    });
    THTTPSender Sender;
    EXPECT_EQ(Sender.MaxReplySize(), MaxReplyInMemory);
    Sender.SetMaxReplySize(Bound);
    ASSERT_LT(Bomb.size(), Bound);
    TBytes Response;
    EXPECT_TRUE(Sender.GET(Server.Address("/exact"), &Response)) << Sender.ErrorText();
    EXPECT_EQ(Response.size(), Bound);
    EXPECT_FALSE(Sender.GET(Server.Address("/over"), &Response));
    EXPECT_EQ(Sender.ErrorText(), "the reply is larger than 262144 bytes");
    EXPECT_TRUE(Response.empty());
    // SetUseGZip was never called on this sender, yet a reply marked gzip is still inflated, so
    // the bound has to hold for unrequested compression too.
    EXPECT_FALSE(Sender.GET(Server.Address("/bomb"), &Response));
    EXPECT_EQ(Sender.ErrorText(), "the reply is marked gzip but cannot be inflated within 262144 bytes");

    TTempDir Temp;
    // The last argument selects saving while the data arrives. With true, the body one byte over
    // the bound is written in full; with false it is first collected in memory, so the same body
    // fails and no file may appear.
    EXPECT_TRUE(Sender.DownloadFile(Server.Address("/over"), (Temp.Path() / "f").string(), nullptr, true));
    EXPECT_EQ(ReadFileText(Temp.Path() / "f").size(), Bound + 1);
    EXPECT_FALSE(Sender.DownloadFile(Server.Address("/over"), (Temp.Path() / "g").string(), nullptr, false));
    EXPECT_FALSE(std::filesystem::exists(Temp.Path() / "g"));
}

TEST_F(HTTPSender, GzipIsOnlyAskedForWhenSwitchedOn) {
    TLoopbackHTTPServer Server([](const TLoopbackRequest&) { return TLoopbackReply::Text(200, "x"); });
    THTTPSender Sender;
    ASSERT_TRUE(Sender.GET(Server.Address("/")));
    EXPECT_FALSE(Server.Requests().back().HasHeader("Accept-Encoding"));
}

TEST_F(HTTPSender, DownloadReportsEveryBlockThenOneFinalCall) {
    const std::string Body = PatternBody(300000);
    TLoopbackHTTPServer Server([&](const TLoopbackRequest& Request) {
        auto Reply = TLoopbackReply::Text(200, Body);
        Reply.BytesPerSecond = 2000000; // several blocks
        Reply.WithoutContentLength = Request.Path == "/unannounced";
        return Reply;
    });
    for (const std::string Path : {"/announced", "/unannounced"}) {
        SCOPED_TRACE(Path);
        std::vector<TDownloadInfo> Calls;
        THTTPSender Sender;
        const std::string Link = Server.Address(Path);
        ASSERT_TRUE(Sender.DownloadFile(Link, [&](const TDownloadInfo& Info) { Calls.push_back(Info); })) << Sender.ErrorText();
        EXPECT_EQ(Text(Sender.Document()), Body);
        ASSERT_GE(Calls.size(), 2u);
        // TickDownloaded is the size of one block and BytesDownloaded the running sum, so after
        // blocks of 1000 and 500 bytes the second call reports 500 and 1500. FileSize is 0 when
        // the server announced no length.
        std::int64_t Total = 0;
        for (std::size_t Index = 0; Index + 1 < Calls.size(); ++Index) {
            EXPECT_FALSE(Calls[Index].IsDownloaded);
            EXPECT_GT(Calls[Index].TickDownloaded, 0);
            Total += Calls[Index].TickDownloaded;
            EXPECT_EQ(Calls[Index].BytesDownloaded, Total);
            EXPECT_EQ(Calls[Index].FileSize, Path == "/announced" ? std::int64_t(Body.size()) : 0);
            EXPECT_EQ(Calls[Index].Link, Link);
        }
        // The closing call carries no new data, so its tick is 0 while the total is repeated.
        // Destination is empty because this download went to memory.
        const TDownloadInfo& Final = Calls.back();
        EXPECT_TRUE(Final.IsDownloaded);
        EXPECT_EQ(Final.TickDownloaded, 0);
        EXPECT_EQ(Final.BytesDownloaded, std::int64_t(Body.size()));
        EXPECT_TRUE(Final.Destination.empty());
    }
}

TEST_F(HTTPSender, ReusesTheConnectionButNeverSendsCookiesBack) {
    TLoopbackHTTPServer Server([](const TLoopbackRequest&) {
        auto Reply = TLoopbackReply::Text(200, "x");
        // Both cookies would apply to the path requested next, so a sender that stored them would
        // have to return them in the second and third requests.
        Reply.Cookies = {"session=secret; Path=/", "other=1"};
        return Reply;
    });
    THTTPSender Sender;
    ASSERT_TRUE(Sender.POST(Server.Address("/auth.php"), BytesOf("a")));
    ASSERT_TRUE(Sender.GET(Server.Address("/auth.php")));
    ASSERT_TRUE(Sender.DownloadFile(Server.Address("/auth.php"), nullptr));
    const auto Requests = Server.Requests();
    ASSERT_EQ(Requests.size(), 3u);
    for (const auto& Request : Requests)
        EXPECT_FALSE(Request.HasHeader("Cookie"));
    // POST, GET and DownloadFile share one connection; a sender that opened a new one for each
    // call would count 3 here.
    EXPECT_EQ(Server.ConnectionCount(), 1);
}

TEST_F(HTTPSender, TransportFailuresAreValues) {
    TLoopbackHTTPServer Silent([](const TLoopbackRequest&) {
        TLoopbackReply Reply;
        Reply.NeverAnswer = true;
        return Reply;
    });
    TLoopbackHTTPServer Dropping([](const TLoopbackRequest&) {
        auto Reply = TLoopbackReply::Text(200, PatternBody(50000));
        Reply.DropAfterBytes = 20000;
        return Reply;
    });
    const int ClosedPort = FreeLoopbackPort(); // nobody listens there
    // In order: a server that never replies, a body cut after 20000 of its 50000 bytes, a port
    // without a listener, a scheme other than HTTP, and a line break that tries to smuggle in a
    // header. The last one points at Silent's port, so that an injected header would be found in
    // its recorded requests below.
    const std::string Addresses[] = {Silent.Address("/never"), Dropping.Address("/cut"),
                                     "http://127.0.0.1:" + std::to_string(ClosedPort) + "/", "file:///etc/hostname",
                                     "http://127.0.0.1:" + std::to_string(Silent.Port()) + "/a\r\nX-Injected: 1"};
    THTTPSender Sender;
    Sender.SetTimeout(1000);
    for (const auto& Address : Addresses) {
        SCOPED_TRACE(Address);
        TBytes Response = BytesOf("stale");
        EXPECT_FALSE(Sender.POST(Address, BytesOf("x"), &Response));
        // Holds for the cut reply too: the 20000 bytes that did arrive must not reach the caller
        // as if they were a whole body.
        EXPECT_TRUE(Response.empty());
        EXPECT_FALSE(Sender.GET(Address, &Response));
        EXPECT_TRUE(Response.empty());
        EXPECT_FALSE(Sender.Status());
        EXPECT_FALSE(Sender.ErrorText().empty());
        EXPECT_EQ(Sender.CertificateProblem(), ""); // only a refused certificate is named as one
        int FinalCalls = 0;
        // Adding the bool counts just the closing calls. Exactly one is due even when the transfer
        // never started, so a caller can rely on it to end its progress display.
        EXPECT_FALSE(Sender.DownloadFile(Address, [&](const TDownloadInfo& Info) { FinalCalls += Info.IsDownloaded; }));
        EXPECT_EQ(FinalCalls, 1);
    }
    for (const auto& Request : Silent.Requests())
        EXPECT_FALSE(Request.HasHeader("X-Injected"));
}

TEST_F(HTTPSender, SteadySlowDownloadOutlivesTheTimeout) {
    // 3 s of data at a steady pace against a 1 s time-out: only a silent connection may be cut.
    const std::string Body = PatternBody(30000);
    TLoopbackHTTPServer Server([&](const TLoopbackRequest&) {
        auto Reply = TLoopbackReply::Text(200, Body);
        Reply.BytesPerSecond = 10000;
        return Reply;
    });
    THTTPSender Sender;
    Sender.SetTimeout(1000);
    TBytes Response;
    EXPECT_TRUE(Sender.GET(Server.Address("/launcher"), &Response)) << Sender.ErrorText();
    EXPECT_EQ(Text(Response), Body);
}

TEST_F(HTTPSender, AbortEndsTheRequestAndTheNextOneStartsClean) {
    const std::string Body = PatternBody(400000);
    TLoopbackHTTPServer Server([&](const TLoopbackRequest& Request) {
        auto Reply = TLoopbackReply::Text(200, Request.Path == "/small" ? "small" : Body);
        Reply.BytesPerSecond = Request.Path == "/small" ? 0 : 40000;
        Reply.NeverAnswer = Request.Path == "/silent";
        return Reply;
    });
    THTTPSender Sender;
    std::int64_t Received = 0;
    int FinalCalls = 0;
    // Asks for the abort from inside the progress callback, on the thread that is running the
    // transfer. At 40000 bytes a second the 400000 bytes would take about 10 s, so the first block
    // comes long before the end.
    auto Progress = [&](const TDownloadInfo& Info) {
        Received = Info.BytesDownloaded;
        FinalCalls += Info.IsDownloaded;
        if (!Info.IsDownloaded)
            Sender.RequestAbort();
    };
    EXPECT_FALSE(Sender.DownloadFile(Server.Address("/big"), Progress));
    EXPECT_FALSE(Sender.Status());
    EXPECT_EQ(FinalCalls, 1);
    EXPECT_LT(Received, std::int64_t(Body.size()));

    // From another thread, while the server says nothing at all: the abort, not the time-out, ends it.
    Sender.SetTimeout(20000);
    // The pause lets the GET below get under way first. With a 20 s time-out the error text tells
    // which of the two ended the request. The check before join() is an EXPECT because an ASSERT
    // would return early and destroy a joinable std::thread, which terminates the process.
    std::thread Canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Sender.RequestAbort();
    });
    EXPECT_FALSE(Sender.GET(Server.Address("/silent")));
    Canceller.join();
    EXPECT_FALSE(Sender.Status());
    EXPECT_EQ(Sender.ErrorText(), "the request was aborted");

    // An abort must not carry over: if the request for it stayed set, this download on the same
    // sender would end at once.
    EXPECT_TRUE(Sender.DownloadFile(Server.Address("/small"), nullptr)) << Sender.ErrorText();
    EXPECT_EQ(Text(Sender.Document()), "small");
}

// The parameter is the last argument of DownloadFile: true writes the file while receiving, false
// writes it once the body is complete. Both modes must leave the same files behind.
class HTTPSenderSaving : public ::testing::TestWithParam<bool> {};
TEST_P(HTTPSenderSaving, ReplacesTheFileOnlyWhenTheTransferCompleted) {
    const bool PartialSaving = GetParam();
    const std::string Body = PatternBody(3 * 1024 * 1024);
    TLoopbackHTTPServer Server([&](const TLoopbackRequest& Request) {
        if (Request.Path == "/missing")
            return TLoopbackReply::Text(404, "missing page");
        auto Reply = TLoopbackReply::Text(200, Body);
        if (Request.Path == "/cut")
            Reply.DropAfterBytes = 1024 * 1024;
        return Reply;
    });
    TTempDir Temp;
    const auto Existing = Temp.Write("client/mods/a.jar", "old contents");
    THTTPSender Sender;

    std::vector<TDownloadInfo> Calls;
    auto Progress = [&](const TDownloadInfo& Info) { Calls.push_back(Info); };
    EXPECT_FALSE(Sender.DownloadFile(Server.Address("/cut"), Existing.string(), Progress, PartialSaving));
    EXPECT_FALSE(Sender.Status());
    EXPECT_EQ(ReadFileText(Existing), "old contents");
    // Comparing the whole tree shows that no partly written file remains next to the old one after
    // the cut at 1 MiB of 3 MiB.
    EXPECT_EQ(FolderEntries(Temp.Path()), (std::vector<std::string>{"client", "client/mods", "client/mods/a.jar"}));
    ASSERT_FALSE(Calls.empty());
    EXPECT_EQ(Calls.back().Destination, Existing.string());

    EXPECT_TRUE(Sender.DownloadFile(Server.Address("/whole"), Existing.string(), Progress, PartialSaving));
    EXPECT_TRUE(ReadFileText(Existing) == Body);
    // When the body is saved as it arrives, no copy stays in memory; otherwise Document() still
    // holds all of it.
    EXPECT_EQ(Sender.Document().size(), PartialSaving ? 0u : Body.size());

    const auto Fresh = Temp.Path() / "java" / "lib" / "page.html";
    // The folders java/lib do not exist yet and are created by the download. A 404 is a completed
    // transfer, so its page is saved and Status() is true although the call returns false; callers
    // must not take the file's presence for success.
    EXPECT_FALSE(Sender.DownloadFile(Server.Address("/missing"), Fresh.string(), Progress, PartialSaving));
    EXPECT_TRUE(Sender.Status());
    EXPECT_EQ(Sender.StatusCode(), 404);
    EXPECT_EQ(ReadFileText(Fresh), "missing page");
    EXPECT_EQ(FolderEntries(Temp.Path()),
              (std::vector<std::string>{"client", "client/mods", "client/mods/a.jar", "java", "java/lib", "java/lib/page.html"}));

    // A destination that is a folder cannot be replaced: a failure, and nothing left behind.
    EXPECT_FALSE(Sender.DownloadFile(Server.Address("/whole"), (Temp.Path() / "java").string(), Progress, PartialSaving));
    EXPECT_FALSE(Sender.Status());
    EXPECT_EQ(FolderEntries(Temp.Path()),
              (std::vector<std::string>{"client", "client/mods", "client/mods/a.jar", "java", "java/lib", "java/lib/page.html"}));
}
// A disk too small for the body: the good file stays as it was, nothing is left beside it, and the sender
// says the disk had no room. A disk that cannot be written at all says so as well.
TEST_P(HTTPSenderSaving, AFullOrReadOnlyDiskKeepsTheOldFileAndSaysWhy) {
    const bool PartialSaving = GetParam();
    const std::string Body = PatternBody(3 * 1024 * 1024);
    TLoopbackHTTPServer Server([&](const TLoopbackRequest&) { return TLoopbackReply::Text(200, Body); });
    TTempDir Temp;
    THTTPSender Sender;
    {
        TSmallDisk Disk(Temp.Path() / "small", 1024 * 1024);
        // Mounting may not be possible on the machine, and then the test is skipped. Once this
        // first disk has mounted, a failure to mount the read-only one is treated as a real error
        // and asserted.
        if (!Disk.Mounted())
            GTEST_SKIP() << Disk.Reason();
        const auto Existing = Temp.Write("small/client/a.jar", "old contents");
        EXPECT_FALSE(Sender.DownloadFile(Server.Address("/big"), Existing.string(), nullptr, PartialSaving));
        EXPECT_EQ(Sender.DiskFailure(), DISK_WRITE_NO_SPACE) << Sender.ErrorText();
        EXPECT_EQ(ReadFileText(Existing), "old contents");
        EXPECT_EQ(FolderEntries(Temp.Path() / "small"), (std::vector<std::string>{"client", "client/a.jar"}));
    }
    TSmallDisk ReadOnly(Temp.Path() / "read-only", 1024 * 1024, /*ReadOnly=*/true);
    ASSERT_TRUE(ReadOnly.Mounted()) << ReadOnly.Reason();
    EXPECT_FALSE(
        Sender.DownloadFile(Server.Address("/big"), (Temp.Path() / "read-only/client/a.jar").string(), nullptr, PartialSaving));
    EXPECT_EQ(Sender.DiskFailure(), DISK_WRITE_NOT_WRITABLE) << Sender.ErrorText();
    // A failure of the network is no failure of the disk.
    EXPECT_FALSE(Sender.DownloadFile("http://127.0.0.1:1/a", (Temp.Path() / "b").string(), nullptr, PartialSaving));
    // The same sender reported DISK_WRITE_NOT_WRITABLE for the request before, so this also proves
    // that the disk result is reset for every new request.
    EXPECT_EQ(Sender.DiskFailure(), DISK_WRITE_OK);
}
INSTANTIATE_TEST_SUITE_P(Modes, HTTPSenderSaving, ::testing::Bool(),
                         [](const auto& Info) { return Info.param ? "WhileReceiving" : "AtTheEnd"; });

// What each refusal of the disk means for the player. An exhausted quota is a full disk to the player; no
// quota can be set on a disk here (root ignores quotas, and tmpfs has none), so its code is checked alone.
TEST(DiskWriteFailure, AnExhaustedQuotaCountsAsAFullDisk) {
    // Code 0 maps to DISK_WRITE_OTHER and not to DISK_WRITE_OK, so a failed write that left no
    // error code is still reported as a failure.
    const std::pair<int, DISK_WRITE_FAILURE> Cases[] = {{ENOSPC, DISK_WRITE_NO_SPACE},
                                                        {EFBIG, DISK_WRITE_NO_SPACE},      {EROFS, DISK_WRITE_NOT_WRITABLE},
                                                        {EACCES, DISK_WRITE_NOT_WRITABLE}, {EPERM, DISK_WRITE_NOT_WRITABLE},
                                                        {EIO, DISK_WRITE_OTHER},           {0, DISK_WRITE_OTHER}};
    for (const auto& [Code, Failure] : Cases)
        EXPECT_EQ(DiskWriteFailureOf(Code), Failure) << Code;
#ifdef EDQUOT // the C library of Windows knows no quotas
    EXPECT_EQ(DiskWriteFailureOf(EDQUOT), DISK_WRITE_NO_SPACE);
#endif
}

TEST_F(HTTPSender, HttpsTrustsTheConfiguredAuthorityAndNothingUnknown) {
    // The server's certificate names one of two names of this machine; Other is the name it does not vouch
    // for. libcurl 7.88's own check of a certificate against a CA file on Schannel (Windows) matches DNS names
    // only, never an IP address, so there the certificate names "localhost".
#ifdef _WIN32
    const std::string Named = "localhost", Other = "127.0.0.1", Names = "DNS:localhost";
#else
    const std::string Named = "127.0.0.1", Other = "localhost", Names = "IP:127.0.0.1";
#endif
    TTestCertificateAuthority Authority;
    ASSERT_TRUE(Authority.Valid()) << Authority.Log();
    TTempDir Root;
    Root.Write("list.json", "{\"files\":[]}");
    TNginxServer Server(Root.Path(), Authority.Issue({Names}), false);
    ASSERT_TRUE(Server.Running()) << Server.Log();
    auto At = [&Server](const std::string& Host) {
        return "https://" + Host + ":" + std::to_string(Server.Port()) + "/list.json";
    };

    THTTPSender Sender;
    TBytes Response;
    if (RunningUnderWine()) {
        // Wine's Schannel takes any certificate when libcurl leaves the check to it (no CA file): it does not
        // honour SCH_CRED_AUTO_CRED_VALIDATION. Windows refuses the unknown authority here.
        std::cout << "[ SKIPPED  ] the unknown authority without a CA file: Wine's Schannel does not check the chain\n";
    } else {
        EXPECT_FALSE(Sender.GET(At(Named), &Response));
        // The handshake is refused before any HTTP is exchanged, so there is no status code to
        // report.
        EXPECT_EQ(Sender.StatusCode(), 0);
        EXPECT_EQ(Sender.CertificateProblem(), "сертификат выдан неизвестным центром сертификации");
        // The message names the host alone; the text function has to take it out of the full
        // address, leaving off scheme, port and path.
        EXPECT_EQ(CertificateFailureText(At(Named), Sender.CertificateProblem()),
                  "Не удалось проверить сертификат сервера " + Named +
                      ": сертификат выдан неизвестным центром сертификации.");
    }

    // Changes a copy of the current defaults so that the other fields keep their values. Sender
    // was constructed earlier and still accepts the server afterwards, which shows that the CA
    // file is looked up for each request and not fixed at construction. TearDown removes the
    // setting again for later tests.
    auto Defaults = THTTPSender::Defaults();
    Defaults.CAFile = Authority.CAFile().string();
    THTTPSender::SetDefaults(Defaults);
    EXPECT_TRUE(Sender.GET(At(Named), &Response)) << Sender.ErrorText();
    EXPECT_EQ(Text(Response), "{\"files\":[]}");
    // The refusal for an unknown authority must not linger after a request that succeeded.
    EXPECT_EQ(Sender.CertificateProblem(), "");

    // The authority vouches for one name only; another name for the same server is refused.
    EXPECT_FALSE(Sender.GET(At(Other)));
    EXPECT_EQ(Sender.CertificateProblem(), "сертификат выдан для другого имени");
    EXPECT_EQ(CertificateFailureText(At(Other), Sender.CertificateProblem()),
              "Не удалось проверить сертификат сервера " + Other + ": сертификат выдан для другого имени.");

    // An unknown authority stays unknown beside the configured one.
    TTestCertificateAuthority Stranger;
    ASSERT_TRUE(Stranger.Valid()) << Stranger.Log();
    TTempDir StrangerRoot;
    StrangerRoot.Write("list.json", "{}");
    // Issued for the same name as the first server's certificate, so the name matches and the
    // unknown authority is the one reason left for refusing it.
    TNginxServer Unknown(StrangerRoot.Path(), Stranger.Issue({Names}), false);
    ASSERT_TRUE(Unknown.Running()) << Unknown.Log();
    EXPECT_FALSE(Sender.GET("https://" + Named + ":" + std::to_string(Unknown.Port()) + "/list.json"));
    EXPECT_EQ(Sender.CertificateProblem(), "сертификат выдан неизвестным центром сертификации");
}
