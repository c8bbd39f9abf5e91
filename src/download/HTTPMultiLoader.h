// The multi-file downloader: a list of files, given by paths relative to a remote base address, fetched into
// the same relative places below a local base folder. A run has one worker thread of its own, which drives
// the transfers of the run on one of the downloader's libcurl multi handles (a lane): one file after the
// other, or up to the options' MaxParallelDownloads transfers at once. Where a TLS server offers HTTP/2, the
// transfers of a run are streams of one connection, up to 100 of them at once (MaxParallelDownloads then
// bounds only the connections); otherwise they keep up to MaxParallelDownloads HTTP/1.1 connections alive.
// A long parallel run over plain http, where every transfer needs a connection of its own anyway, is spread
// over one lane per processor (at most four, each with its share of the connections and a thread of its
// own), all taking the next entry of the one list; the progress of every lane goes through one summary.
// The multi handles, and with them their connections, live as long as the downloader, so the rounds of an
// update reuse them; name lookups and TLS sessions come from the process's cache (transport/TransferBasics.h).
//
// Bodies are streamed into a partial file beside the destination (destination + PartialFileSuffix()),
// which replaces the destination only once the reply has arrived whole and, when the list gave the file's
// MD5, once its size and digest (computed while receiving) match the list. A body that does not match is
// discarded and fetched again, up to three times, and then recorded as an error naming "size" or "MD5"; it
// never lands in place. A complete HTTP error reply of a file without a listed digest still becomes the
// file (the validation after the run finds and repairs it).
//
// A transfer broken after some bytes (a dropped connection, a server that gave up on a long pause, a
// stall) continues with a range request into its partial file, checked with If-Range against the ETag or
// Last-Modified the server sent, which is kept in a small information file beside the partial file
// (PartialFileInfoSuffix()) together with the listed digest; a 200 reply restarts the file from its first
// byte. A run killed with its partial files on disk leaves them to the next run of the same files, which
// continues them; the validation before that run deletes those whose file is no longer to be fetched.
// A cancelled run and a file that finally failed remove their partial files. A transfer is broken off as
// stalled when it receives nothing for THTTPSender's default time-out (whole seconds, rounded up), which
// also bounds each connect.
//
// A server certificate the launcher does not accept fails its file at once, never asked again, with the
// problem in the player's words on the error; the first such refusal ends the run as a full disk does.
// Every connection verifies against the certificate store the process shares (transport/TransferBasics.h).
//
// Progress is kept in a summary (files handled, bytes, a speed smoothed over the last five 0.6 s windows,
// the remaining time) and handed to the interface thread at most every 0.3 s, the worker waiting until the
// callback has returned. The run's last delivery, and the only one with IsFinished, is the final update.
//
// A file whose local copy program (destination + CopyProgramSuffix()) lies on disk is not downloaded when
// that program is vouched for by a valid-files list with its size and MD5: the program is started instead.
// An unlisted, changed or unstartable program is ignored and the file is downloaded as any other.
#pragma once
#include "download/ArithmeticAverage.h"
#include "integrity/ValidationTypes.h"
#include "transport/HTTPUtils.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

// One file to fetch.
struct TDownloadFileInfo {
    std::int32_t Size = 0;    // expected size in bytes; checked only together with Hash
    std::string RelativeLink; // relative to both base addresses; either separator
    // The listed MD5 as hexadecimal text (either case). Empty: the body is not checked, Size only counts
    // for the totals.
    std::string Hash{};
};

// One file of the run that did not arrive as a successful reply.
struct TDownloadError {
    std::string Link;        // the remote address (URL form)
    std::string Destination; // the full local path
    // The status code in decimal, one blank and the status text ("404 Not Found"). A request that did not
    // complete has the code 0 followed by the reason it failed; a refused list entry says why it was refused.
    std::string Reason;
    // Set when the disk, not the network, failed the file. No space and a folder that cannot be written
    // end the run: the entries not yet started are left unhandled, as they could only fail the same way.
    DISK_WRITE_FAILURE DiskFailure = DISK_WRITE_OK;
    // Set, in the player's words, when the server's certificate was not accepted (THTTPSender's
    // CertificateProblem). That ends the run as well: every further file would go to the same server.
    std::string CertificateProblem{};
};

// Progress of one run.
struct TSummaryDownloadInfo {
    bool IsFinished = false;          // the run has ended; only in the final update
    bool IsCancelled = false;         // Cancel was called during the run
    bool IsPaused = false;            // the run is paused
    bool IsAllDownloaded = false;     // set at the end: every entry of the list was handled
    std::int32_t FilesCount = 0;      // entries in the list
    std::int32_t FilesDownloaded = 0; // entries handled: downloaded, failed, refused or given to a copy program
    std::uint64_t FullSize = 0;       // sum of the entries' Size
    // Body bytes received on all connections of the run. Lowered to FullSize at every speed update, so it
    // exceeds FullSize only between two updates and only when the list understates the sizes.
    std::uint64_t Downloaded = 0;
    float Speed = 0;         // bytes per second, mean of the last five window speeds
    float RemainingTime = 0; // seconds; 0 while no speed has been measured
};

// Runs on the interface thread with the worker waiting. Event is the progress record of the file whose
// event caused the call: BytesDownloaded and FileSize count from the file's first byte, also when the
// transfer continued a partial file. Sender is the run's sender object, valid during the call only: the
// transfers of a run share one multi handle, so it carries no state of the file. In the final update
// Event is all zero and Sender is null.
using TOnMultiLoad =
    std::function<void(const TSummaryDownloadInfo& Summary, const TDownloadInfo& Event, const THTTPSender* Sender)>;

// A manual-reset event whose state can also be polled, so that the interface thread can wait for it through
// UIDispatcher().WaitUntil and keep serving hand-overs meanwhile.
class TMultiLoaderEvent {
public:
    explicit TMultiLoaderEvent(bool Signalled) : FSignalled(Signalled) {}
    TMultiLoaderEvent(const TMultiLoaderEvent&) = delete;
    TMultiLoaderEvent& operator=(const TMultiLoaderEvent&) = delete;

    void Set();
    void Reset();
    bool IsSet() const { return FSignalled.load(); }
    // Blocks until the event is signalled. Never on the interface thread while a worker may need it.
    void Wait() const;

private:
    mutable std::mutex FLock;
    mutable std::condition_variable FChanged;
    std::atomic<bool> FSignalled;
};

// What the deployment decides for every run of a downloader.
struct TMultiLoaderOptions {
    std::string CopyProgramPassword; // handed to each local copy program as "-p" + password
    // Connections at once in the parallel mode, and transfers at once unless they are HTTP/2 streams (at
    // least 1 is used).
    std::int32_t MaxParallelDownloads = 16;
};

class THTTPMultiLoader {
public:
    // Valid-files lists that vouch for local copy programs, owned by the caller and read only while
    // DownloadList runs. A copy program is looked up under the entry's RelativeLink + CopyProgramSuffix().
    using TTrustedLists = std::vector<const TValidFiles*>;

    THTTPMultiLoader(); // Create
    // Destroy. A run in progress is cancelled, and its final update is delivered before Destroy returns (on
    // the interface thread the wait keeps serving hand-overs). Never call it from the downloader's own
    // callback: the worker that waits for that callback is what Destroy waits for.
    ~THTTPMultiLoader();
    THTTPMultiLoader(const THTTPMultiLoader&) = delete;
    THTTPMultiLoader& operator=(const THTTPMultiLoader&) = delete;

    // Starts a run over a copy of Downloads and returns true at once. False, with nothing changed, while a
    // run is in progress (until its final update has begun) or while the downloader is being destroyed.
    // Entries whose path is absolute or climbs out of the local base folder are refused: never requested,
    // never written, recorded in the error list and counted as handled.
    bool DownloadList(const std::string& LocalBaseFolder, const std::string& RemoteBaseAddress,
                      const std::vector<TDownloadFileInfo>& Downloads, bool MultiThreading, TOnMultiLoad OnMultiLoad,
                      const TTrustedLists& TrustedCopyPrograms = {});
    // Open transfers pause, their connections open, and no further one starts until Resume or Cancel. A
    // server that gives up on a paused transfer meanwhile is asked for the rest with a range request.
    void Pause();
    void Resume();
    // Marks the run cancelled and wakes a paused run. Running transfers are aborted (a silent connection
    // included), no further entry starts, and the only delivery still to come is the final update. Safe from
    // the callback.
    void Cancel();
    // Returns once the run has ended and its final update has been delivered (at once when idle). On the
    // interface thread the wait keeps serving hand-overs. Never from the downloader's own callback.
    void WaitForDownloadComplete();

    // Read by DownloadList: a change applies to the runs started afterwards. Set them on the thread that
    // starts the runs.
    const TMultiLoaderOptions& Options() const { return FOptions; }
    void SetOptions(const TMultiLoaderOptions& Options) { FOptions = Options; }

    bool IsPaused() const { return FIsPaused.load(); }
    bool IsCancelled() const { return FIsCancelled.load(); }
    // True from DownloadList until the final update is handed to the interface thread.
    bool IsDownloading() const { return FIsDownloading.load(); }
    // Signalled while no run is in progress; reset by DownloadList, set just before the final update.
    const TMultiLoaderEvent& DownloadingEvent() const { return FDownloadingEvent; }
    // Copies: the running run's state so far, or the last run's until the next DownloadList.
    std::vector<TDownloadError> DownloadErrorsList() const;
    // Connections the transfers of the running or last run had to open; reused ones (from the pool, or
    // streams of a multiplexed connection) do not count.
    std::int32_t ConnectionsOpened() const { return FConnectionsOpened.load(); }
    TSummaryDownloadInfo SummaryDownloadInfo() const;

private:
    struct TTransfer;
    friend struct TTransferCallbacks; // libcurl's C callbacks, beside the implementation

    void ResetState();
    // A disk or a certificate refused a file: no further entry starts, no broken transfer is asked again.
    bool Refused() const { return FDiskRefused.load() || FCertificateRefused.load(); }
    // The run's stall time-out in whole seconds (the sender's time-out rounded up); 0: none.
    int StallSeconds() const { return FTimeoutMilliseconds > 0 ? (FTimeoutMilliseconds + 999) / 1000 : 0; }
    void CountDownloadSize();
    void StartRun();
    // Drives the run's transfers on lanes of their own until the list is done, the run is cancelled or the
    // disk refused: up to Slots at once over as many connections, or, when MayMultiplex and the server
    // answers over HTTP/2, up to a stream limit of their own over one connection.
    void RunTransfers(std::size_t Slots, bool MayMultiplex);
    // How many lanes a run of Slots connections is spread over.
    std::size_t LanesFor(std::size_t Slots, bool MayMultiplex) const;
    // One lane: takes entries of the list until none is left and drives their transfers on Multi, up to
    // Slots at once (or the stream limit once multiplexed).
    void RunLane(void* Multi, std::size_t Slots, bool MayMultiplex);
    // The next entry of the list nobody has taken yet; false when none is left.
    bool TakeEntry(std::size_t& Index);
    // The steps before a transfer: a refused path or a started copy program handle the entry at once
    // (false); otherwise Transfer is prepared for its first request (true).
    bool PrepareEntry(std::size_t Index, TTransfer& Transfer);
    bool StartVerifiedCopyProgram(std::size_t Index, const std::string& Destination) const;
    // Opens the partial file (continuing what an earlier transfer left when it can be trusted) and adds the
    // transfer's request to Multi. False when the disk refused; the transfer's failure says why.
    bool StartRequest(TTransfer& Transfer, void* Multi);
    // Called when a request has ended; true when the transfer is to be requested again.
    bool FinishRequest(TTransfer& Transfer, int Result);
    void DiscardPartial(TTransfer& Transfer);
    void RemovePartialInfo(TTransfer& Transfer);
    // Makes the destination's folder when the run meets it first and looks through it for partial and
    // information files earlier runs left; tells whether Transfer's partial file may be among them (and
    // notes the same of its information file). An error code when the folder cannot be made, else 0.
    int LookAtFolder(TTransfer& Transfer, bool& PartialLeft);
    void EndEntry(TTransfer& Transfer);
    bool ReceiveHeaderLine(TTransfer& Transfer, const char* Data, std::size_t Size);
    std::size_t ReceiveBlock(TTransfer& Transfer, const char* Data, std::size_t Size);
    void OnProgress(const TDownloadInfo& Event);
    void UpdateDownloadInfo(const TDownloadInfo& Event);
    void UpdateSpeedInfo();
    void AddError(TDownloadError Error);
    void CountHandled();
    void WakeRun();
    void DownloadInSingleThread();
    void DownloadInMultiThreads();
    void SendFinalUpdate();

    TMultiLoaderEvent FPauseEvent{true};       // signalled while the run may proceed
    TMultiLoaderEvent FDownloadingEvent{true}; // signalled while no run is in progress
    std::atomic<bool> FIsPaused{false};
    std::atomic<bool> FIsCancelled{false};
    std::atomic<bool> FIsDownloading{false};
    std::atomic<bool> FDiskRefused{false};        // a file met a full or read-only disk: no further entry starts
    std::atomic<bool> FCertificateRefused{false}; // the server's certificate was not accepted: likewise
    std::atomic<bool> FDestroying{false};
    std::atomic<int> FActiveWorkers{0}; // run threads that may still touch this object
    std::atomic<std::int32_t> FConnectionsOpened{0};

    mutable std::mutex FErrorsLock; // never held across a hand-over
    std::vector<TDownloadError> FDownloadErrorsList;

    // Speed windows and delivery ticks, in seconds of ReadTimestampSeconds; touched by the run's thread
    // only, and by SendFinalUpdate on it.
    std::mutex FMultiLoadCriticalSection;
    std::uint64_t FAccumulator = 0; // bytes since the current speed window began
    double FInitialTimerValue = 0;
    double FCurrentTimerValue = 0;
    double FElapsedTime = 0;
    double FTickInitialTimerValue = 0;
    double FTickCurrentTimerValue = 0;
    double FTickElapsedTime = 0;
    TAverageOverLastValues FAverageSpeed{5};

    TMultiLoaderOptions FOptions;
    TOnMultiLoad FOnMultiLoad;
    std::vector<TDownloadFileInfo> FDownloads;
    std::vector<std::optional<TValidFileInfo>> FCopyPrograms; // per entry: its copy program's listed record
    std::string FLocalBaseFolder;
    std::string FRemoteBaseAddress;
    std::string FCopyProgramPassword; // the run's copy of the option
    std::size_t FParallelism = 1;
    // THTTPSender's default time-out when the run started (milliseconds): for connecting, and for a transfer
    // that receives nothing while not paused, which is then broken off and continued anew.
    std::int32_t FTimeoutMilliseconds = 10000;
    // The destination folders the run has met (UTF-8 paths): made, and the names of the partial and
    // information files found in them then, ASCII letters folded. Listed is false where the folder could
    // not be looked through, so that each file there looks for its own.
    struct TFolderState {
        bool Listed = false;
        std::set<std::string> Leftovers;
    };
    std::mutex FFoldersLock;
    std::map<std::string, TFolderState> FFolders;
    std::atomic<std::size_t> FNextEntry{0}; // the first entry no lane has taken; may run past the end
    std::atomic<bool> FMultiplexed{false};  // the latest reply came over HTTP/2

    // Handed to the callback as the sender of every progress delivery (see TOnMultiLoad).
    std::unique_ptr<THTTPSender> FRunSender;
    std::mutex FMultiLock;      // guards FMultis for the wake-ups from other threads
    std::vector<void*> FMultis; // the multi handles of the running run's lanes
    // The multi handles of the lanes (made as runs need them), each used by one lane's thread at a time;
    // the first is every run's first lane, so a short run reuses the connections of the one before.
    std::vector<void*> FMultiHandles;

    mutable std::mutex FSummaryLock; // never held across a hand-over; taken after FMultiLoadCriticalSection
    TSummaryDownloadInfo FSummaryDownloadInfo;
};

// Platform layer (HTTPMultiLoader_posix.cpp / _win32.cpp).

// What follows a destination's name in the name of its local copy program.
const char* CopyProgramSuffix();
// Hands memory the allocator keeps after a run back to the system (the lanes' threads free what they used
// in allocation areas of their own), so that it does not stay resident until the next run.
void ReleaseFreedMemory();
// Starts Program directly (no shell) with Arguments after its own name, in WorkingFolder, without waiting
// for it. False when it could not be started.
bool StartCopyProgram(const std::string& Program, const std::vector<std::string>& Arguments, const std::string& WorkingFolder);
