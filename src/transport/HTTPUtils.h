// The one HTTP wrapper of the launcher: POST of sealed and multipart bodies to the back-end scripts, GET of
// lists and images, and file downloads with progress, over one reusable libcurl easy handle.
//
// Every request starts from a clean state (Clear), prepares the address, performs exactly one request and
// records the transport outcome and the HTTP status. Status is true when a whole reply arrived, whatever its
// HTTP code; a reply cut off mid-body, a time-out, a refused or unresolved connection, a TLS failure, an
// abort or a gzip reply that does not inflate make it false. Nothing is retried and nothing throws.
//
// Time-outs (Timeout, milliseconds, when > 0):
//  - every request: the connection (name lookup, TCP and TLS handshakes) must be made within Timeout;
//  - POST: the whole exchange must end within Timeout (the scripts' replies are small);
//  - GET and DownloadFile: no total cap, since a launcher update or a big client file may take minutes;
//    the transfer fails when no byte arrives for Timeout instead (whole seconds, rounded up, at least 1).
//
// TLS: peer and host name are always verified. The defaults' CAFile, when set, is trusted in addition to
// the system's certificate store; both are loaded once into one store that every connection shares. A request refused because
// the server's certificate did not verify says why in CertificateProblem, for the player.
#pragma once
#include "util/Bytes.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Progress of one request, handed to TOnDownload. Byte counts are body bytes only (status line and
// header lines are not counted), so a file's total never exceeds its size.
// Why a download could not put its file on the disk.
enum DISK_WRITE_FAILURE {
    DISK_WRITE_OK,           // nothing failed on the disk
    DISK_WRITE_NO_SPACE,     // the disk, or the player's share of it, is full
    DISK_WRITE_NOT_WRITABLE, // the folder is read-only or not the player's to write in
    DISK_WRITE_OTHER,        // any other failure of the disk
};
// The failure a system error code (an errno value) stands for; DISK_WRITE_OTHER for 0 and the rest. A
// player's exhausted disk quota counts as no space, like a full disk.
DISK_WRITE_FAILURE DiskWriteFailureOf(int ErrorCode);

#ifdef _WIN32
// The certificates of the system's store of trusted roots, as PEM text; empty when the store cannot be read.
// Schannel trusts a CA file given to libcurl in place of the system's store, not beside it: the extra file
// goes in together with these.
std::string SystemRootCertificates();
#endif

// The most a reply body kept in memory may hold (POST, GET and downloads kept in Document), as received
// and again once inflated. No reply of the back end comes near it (a list of a large client is a few MB);
// a hostile or broken one ends its request rather than take the player's memory.
inline constexpr std::size_t MaxReplyInMemory = std::size_t(256) << 20;

struct TDownloadInfo {
    bool IsDownloaded = false;        // true only in the one call made after the request has ended
    std::int64_t FileSize = 0;        // the reply's announced body length; 0 while unknown or not announced
    std::int64_t BytesDownloaded = 0; // body bytes received so far
    std::int32_t TickDownloaded = 0;  // bytes of the block that caused this call; 0 in the final call
    std::string Link;                 // the address as the caller passed it
    std::string Destination;          // the file of a download that saves to disk; empty otherwise
};

// Runs on the requesting thread, inside the receive loop, once per received block and once at the end.
using TOnDownload = std::function<void(const TDownloadInfo&)>;

// What every sender of the process goes out with. The launcher's core sets them once at start-up from its
// build settings.
struct THTTPSenderDefaults {
    std::string UserAgent = "QuarnelLauncher";
    std::string CAFile; // an extra certificate authority file for https; empty: the system store only
    // What a new sender starts with (its Timeout and MaxReplySize properties). The launcher keeps these
    // values; tests shorten them to see a silent or endless server give up quickly.
    std::int32_t Timeout = 10000; // milliseconds
    std::size_t MaxReplySize = MaxReplyInMemory;
};

// What the player reads when the certificate of the server at Address was not accepted: the host and the
// problem (a sender's CertificateProblem).
std::string CertificateFailureText(const std::string& Address, const std::string& Problem);

class THTTPSender {
public:
    THTTPSender();  // Create
    ~THTTPSender(); // Destroy
    THTTPSender(const THTTPSender&) = delete;
    THTTPSender& operator=(const THTTPSender&) = delete;

    // Sends Request exactly as it stands, with MimeType as its content type; a multipart body goes the
    // same way with MimeType set to its header. Response (may be null) receives the reply body, inflated
    // when the reply says "Content-Encoding: gzip". Returns Status: an HTTP error code still counts as true.
    bool POST(const std::string& Host, const TBytes& Request, TBytes* Response = nullptr);
    bool POST(const std::string& Host, const std::string& Request, TBytes* Response = nullptr);
    bool GET(const std::string& Host, TBytes* Response = nullptr);
    // Keeps the body as received (never inflated) in Document. Returns IsSuccessfulStatus.
    bool DownloadFile(const std::string& Host, const TOnDownload& OnDownload);
    // Saves the body to Destination (folders created on the way) through a temporary file beside it, which
    // replaces Destination only when the request completed at transport level, an HTTP error reply
    // included; after a transport failure, an abort or a failed write the temporary file is removed and
    // Destination is untouched. PartialSaving true writes each block as it arrives and keeps nothing in
    // Document (memory stays bounded); false keeps the body in Document as well and writes it at the end.
    // A body that cannot be saved makes Status false, and DiskFailure says why. Returns IsSuccessfulStatus.
    bool DownloadFile(const std::string& Host, const std::string& Destination, const TOnDownload& OnDownload, bool PartialSaving);
    // Why the last download to a file could not create its folder or write, close or rename its file;
    // DISK_WRITE_OK when the disk did not fail it.
    DISK_WRITE_FAILURE DiskFailure() const { return FDiskFailure; }

    bool IsSuccessfulStatus() const { return FStatus && FStatusCode >= 200 && FStatusCode < 300; }
    // Without a stream nothing happens; else the stream gets the reply body when Status is true, and is
    // emptied when it is false.
    void FillResponse(TBytes* Response) const;
    // Forgets the previous request: body, header lines, status, progress, callback and a pending abort.
    // MimeType, UseGZip, Timeout and MaxReplySize survive; open connections are kept for reuse.
    void Clear();

    // Ends the current request as soon as libcurl next reports progress or data (within about a second
    // even on a silent connection), with Status false. Safe from any thread and from the progress
    // callback; the next request's Clear resets it.
    void RequestAbort() { FAbortRequested.store(true); }

    // Properties.
    std::int32_t Timeout() const { return FTimeout; }
    void SetTimeout(std::int32_t Timeout) { FTimeout = Timeout; }
    bool UseGZip() const { return FUseGZip; }
    void SetUseGZip(bool UseGZip) { FUseGZip = UseGZip; }
    // The bound of reply bodies kept in memory; the defaults' MaxReplySize unless set.
    std::size_t MaxReplySize() const { return FMaxReplySize; }
    void SetMaxReplySize(std::size_t MaxReplySize) { FMaxReplySize = MaxReplySize; }
    const std::string& MimeType() const { return FMimeType; }
    void SetMimeType(const std::string& MimeType) { FMimeType = MimeType; }
    bool Status() const { return FStatus; }
    std::int32_t StatusCode() const { return FStatusCode; }
    const std::string& StatusString() const { return FStatusString; } // reason phrase of the status line
    const TDownloadInfo& DownloadInfo() const { return FDownloadInfo; }

    // The reply body of the last request (inflated after POST and GET when it was gzip).
    const TBytes& Document() const { return FDocument; }
    // The reply header lines of the last request as "name=value" (the first colon became "=" unless an
    // "=" stands before it), without the status line.
    const std::vector<std::string>& Headers() const { return FHeaders; }
    // The value of the first reply header named Name (compared without regard to ASCII case), spaces
    // trimmed; empty when there is none.
    std::string HeaderValue(const std::string& Name) const;
    // Why the last request failed at transport level, in English, for diagnostics; empty after success.
    const std::string& ErrorText() const { return FErrorText; }
    // Why the server's certificate was not accepted in the last request, in Russian for the player
    // ("сертификат выдан для другого имени"); empty unless the request failed on the certificate's check.
    const std::string& CertificateProblem() const { return FCertificateProblem; }

    // Address preparation: URL-form slash normalising, then percent-encoding of the characters that
    // must not stand raw in an address. An already percent-encoded address passes unchanged.
    static std::string PrepareAddress(const std::string& Address);

    // The process-wide defaults: each request reads the user agent and the certificate authority as it
    // starts, each new sender takes its time-out and reply bound from them. Safe from any thread.
    static void SetDefaults(const THTTPSenderDefaults& Defaults);
    static THTTPSenderDefaults Defaults();

private:
    enum class TMethod { Post, Get, Download };
    struct TCurlDeleter {
        void operator()(void* Handle) const;
    };

    bool Request(TMethod Method, const std::string& Host, const TBytes* Body, TBytes* Response);
    bool Perform(TMethod Method, const std::string& Host, const TBytes* Body);
    bool FinishDownload();
    void DecodeReply();

    friend struct THTTPSenderCallbacks; // libcurl's C callbacks, defined beside the implementation
    bool ReceiveBlock(const char* Data, std::size_t Size);
    // Records why the disk refused (an errno value) for DiskFailure and the diagnostic text.
    void NoteDiskFailure(int ErrorCode);
    void ReceiveHeaderLine(const char* Data, std::size_t Size);

    std::unique_ptr<void, TCurlDeleter> FHTTPSend; // the easy handle; its connection cache outlives Clear
    TBytes FDocument;
    std::vector<std::string> FHeaders;
    std::int32_t FTimeout = 10000;
    bool FUseGZip = false;
    std::string FMimeType = "application/x-www-form-urlencoded";
    bool FStatus = false;
    bool FStatusLineSeen = false;
    std::int32_t FStatusCode = 0;
    std::string FStatusString;
    std::string FErrorText;
    std::string FCertificateProblem;
    TDownloadInfo FDownloadInfo;
    TOnDownload FOnDownload;
    bool FPartialSaving = false;
    std::ofstream FileHandle; // temporary file of partial saving, open while its request runs
    bool FWriteFailed = false;
    bool FReplyTooLarge = false;
    std::size_t FMaxReplySize = MaxReplyInMemory;
    DISK_WRITE_FAILURE FDiskFailure = DISK_WRITE_OK;
    std::string FDiskErrorText; // ": " and the system's wording of the disk's failure
    bool FCallbackFailed = false;
    std::atomic<bool> FAbortRequested{false};
};
