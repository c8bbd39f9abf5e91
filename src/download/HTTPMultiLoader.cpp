#include "download/HTTPMultiLoader.h"

#include "download/TimeManagement.h"
#include "transport/TransferBasics.h"
#include "transport/cHash.h"
#include "util/DetachedThread.h"
#include "util/FileAPI.h"
#include "util/PathSafety.h"
#include "util/StringsAPI.h"
#include "util/UIDispatcher.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <list>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr double SpeedWindowSeconds = 0.6;
constexpr double DeliveryTickSeconds = 0.3;
// Requests of one file that may fail in a row (a broken transfer that brought no new byte, a body that
// does not match the list) before the file is given up for this run.
constexpr int MaxFailedAttempts = 3;
// How long the run's thread waits for the network at most before it looks at its flags again.
constexpr int PollMilliseconds = 100;
// Replies up to this length leave no information file: a later run fetches them whole again.
constexpr std::int64_t PartialInfoThreshold = 256 * 1024;
// First line of a partial file's information file.
constexpr const char* PartialInfoMagic = "quarnel-partial 1";
// Transfers of a parallel run in flight at once while the server multiplexes them over HTTP/2: streams of
// one connection cost a request each, not a connection, so the run is no longer bound by round trips in
// MaxParallelDownloads lanes. libcurl's own limit of streams per connection is set to the same; a server
// that allows fewer (SETTINGS_MAX_CONCURRENT_STREAMS) makes libcurl open further connections for the rest,
// never more than MaxParallelDownloads. Each transfer in flight holds its partial file open, an easy handle
// with its 16 KiB receive buffer and an 8 KiB file buffer: about 3 MiB and 100 open files at most.
constexpr std::size_t MultiplexedStreams = 100;
// A parallel run over plain HTTP/1.1 spreads its transfers over up to this many lanes, one per processor:
// each lane is an event loop on a thread of its own, so the run's work (libcurl, the file system) is no
// longer bound to one processor. A lane keeps at least MinSlotsPerLane connections, and gets at least
// MinEntriesPerLane entries of the list: a short run is over before a further thread pays for itself.
constexpr std::size_t MaxLanes = 4;
// libcurl's receive buffer of a transfer over plain http (its own default is 16 KiB): most small files
// arrive in one read and one write, a large one in a quarter of the system calls. Over TLS the replies come
// in records and HTTP/2 frames of 16 KiB, and up to MultiplexedStreams transfers hold a buffer each, so
// they keep the default.
constexpr long PlainReceiveBuffer = 64 * 1024;
constexpr std::size_t MinSlotsPerLane = 4;
constexpr std::size_t MinEntriesPerLane = 64;

fs::path PathOfUTF8(const std::string& Text) {
    return fs::path(std::u8string(Text.begin(), Text.end()));
}

// The reason phrase of a status line that came without one (HTTP/2 sends none).
std::string StandardReason(long Code) {
    switch (Code) {
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 408:
        return "Request Timeout";
    case 410:
        return "Gone";
    case 416:
        return "Range Not Satisfiable";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return {};
    }
}

std::string_view TrimmedLine(const char* Data, std::size_t Size) {
    std::string_view Line(Data, Size);
    while (!Line.empty() && (Line.back() == '\n' || Line.back() == '\r' || Line.back() == ' ' || Line.back() == '\t'))
        Line.remove_suffix(1);
    return Line;
}

// The value of a header line "Name: value" when its name is Name (lower case; ASCII case of the line
// ignored); nothing otherwise.
std::optional<std::string> HeaderOf(std::string_view Line, std::string_view Name) {
    if (Line.size() <= Name.size() || Line[Name.size()] != ':')
        return std::nullopt;
    for (std::size_t Index = 0; Index < Name.size(); ++Index) {
        const char Letter = Line[Index];
        if ((Letter >= 'A' && Letter <= 'Z' ? static_cast<char>(Letter - 'A' + 'a') : Letter) != Name[Index])
            return std::nullopt;
    }
    const auto First = Line.find_first_not_of(" \t", Name.size() + 1);
    return First == std::string_view::npos ? std::string() : std::string(Line.substr(First));
}

} // namespace

// One file of a run, from its first request until it is handled.
struct THTTPMultiLoader::TTransfer {
    THTTPMultiLoader* Loader = nullptr; // for libcurl's callbacks, which get the transfer
    std::size_t Index = 0;
    std::string Link;
    std::string Destination;
    std::string Hash; // the listed digest in lower case; empty: not checked
    fs::path Target;
    fs::path Partial;
    fs::path PartialInfo;

    CURL* Easy = nullptr;
    bool EasyIsClean = false;       // Easy has none of an earlier request's options
    TTrustedStoreHold TrustedStore; // lent to Easy's connections; released after Easy
    curl_slist* RequestHeaders = nullptr;
    char ErrorBuffer[CURL_ERROR_SIZE] = {};
    bool Added = false;  // in the multi handle
    bool Paused = false; // paused by the run (or by its own write callback)
    double LastActivity = 0;

    std::fstream File;
    std::optional<TMD5Context> Digest; // only for a listed digest
    bool InfoOnDisk = false;           // an information file may lie beside the partial file
    bool FirstRequest = true;
    std::int64_t Offset = 0;      // bytes of the partial file asked to be skipped by this request
    std::int64_t Written = 0;     // bytes in the partial file
    std::int64_t BestWritten = 0; // the most the partial file held in this run
    std::int64_t BestBefore = 0;  // BestWritten when the current request started
    int FailedAttempts = 0;

    // The current reply.
    long StatusCode = 0;
    std::string StatusText;
    bool ReplyChecked = false; // the header block of the final reply has been looked at
    bool ErrorReply = false;   // not 2xx: the body is the server's error page, not the file
    std::string Validator;     // the file's "ETag" or "Last-Modified", as the last whole reply gave it
    bool ValidatorIsETag = false;
    std::string ReplyValidator; // the same of the current reply
    bool ReplyValidatorIsETag = false;
    std::int64_t Announced = 0; // the reply's announced body length
    DISK_WRITE_FAILURE DiskFailure = DISK_WRITE_OK;
    std::string DiskText;
    bool Stalled = false;
    bool BadRange = false; // a 206 reply for another range than the one asked for

    TDownloadInfo Info;

    TTransfer() = default;
    TTransfer(const TTransfer&) = delete;
    TTransfer& operator=(const TTransfer&) = delete;
    ~TTransfer() {
        if (RequestHeaders)
            curl_slist_free_all(RequestHeaders);
        if (Easy)
            curl_easy_cleanup(Easy);
    }
};

struct TTransferCallbacks {
    static std::size_t Write(char* Data, std::size_t Size, std::size_t Count, void* UserData) {
        auto* Transfer = static_cast<THTTPMultiLoader::TTransfer*>(UserData);
        return Transfer->Loader->ReceiveBlock(*Transfer, Data, Size * Count);
    }
    static std::size_t Header(char* Data, std::size_t Size, std::size_t Count, void* UserData) {
        auto* Transfer = static_cast<THTTPMultiLoader::TTransfer*>(UserData);
        try {
            return Transfer->Loader->ReceiveHeaderLine(*Transfer, Data, Size * Count) ? Size * Count : 0;
        } catch (...) {
            return 0;
        }
    }
};

void TMultiLoaderEvent::Set() {
    std::lock_guard Guard(FLock);
    FSignalled.store(true);
    FChanged.notify_all();
}

void TMultiLoaderEvent::Reset() {
    std::lock_guard Guard(FLock);
    FSignalled.store(false);
}

void TMultiLoaderEvent::Wait() const {
    std::unique_lock Guard(FLock);
    FChanged.wait(Guard, [this] { return FSignalled.load(); });
}

THTTPMultiLoader::THTTPMultiLoader() {
    ResetState();
}

THTTPMultiLoader::~THTTPMultiLoader() {
    FDestroying.store(true);
    if (FIsDownloading.load() || FActiveWorkers.load() > 0)
        Cancel();
    WaitForDownloadComplete();
    ResetState();
    for (void* Multi : FMultiHandles)
        curl_multi_cleanup(static_cast<CURLM*>(Multi));
}

void THTTPMultiLoader::ResetState() {
    FIsCancelled.store(false);
    FIsPaused.store(false);
    FIsDownloading.store(false);
    FDiskRefused.store(false);
    FCertificateRefused.store(false);
    FConnectionsOpened.store(0);
    {
        std::lock_guard Guard(FErrorsLock);
        FDownloadErrorsList.clear();
    }
    FAccumulator = 0;
    FInitialTimerValue = FCurrentTimerValue = FElapsedTime = 0;
    FTickInitialTimerValue = FTickCurrentTimerValue = FTickElapsedTime = 0;
    FAverageSpeed.Clear();
    {
        std::lock_guard Guard(FSummaryLock);
        FSummaryDownloadInfo = TSummaryDownloadInfo();
    }
    FDownloads.clear();
    FCopyPrograms.clear();
    FLocalBaseFolder.clear();
    FRemoteBaseAddress.clear();
    FCopyProgramPassword.clear();
    FNextEntry.store(0);
    {
        std::lock_guard Guard(FFoldersLock);
        FFolders.clear();
    }
    FPauseEvent.Set();
    FDownloadingEvent.Set();
}

bool THTTPMultiLoader::DownloadList(const std::string& LocalBaseFolder, const std::string& RemoteBaseAddress,
                                    const std::vector<TDownloadFileInfo>& Downloads, bool MultiThreading,
                                    TOnMultiLoad OnMultiLoad, const TTrustedLists& TrustedCopyPrograms) {
    if (FIsDownloading.load() || FDestroying.load())
        return false;
    ResetState();
    try {
        FLocalBaseFolder = LocalBaseFolder;
        FRemoteBaseAddress = RemoteBaseAddress;
        FDownloads = Downloads;
        // The records are copied now: the lists may be refilled by a file-list query while the run goes on.
        FCopyPrograms.assign(FDownloads.size(), std::nullopt);
        for (std::size_t Index = 0; Index < FDownloads.size(); ++Index) {
            const std::string ProgramLink = FDownloads[Index].RelativeLink + CopyProgramSuffix();
            for (const TValidFiles* List : TrustedCopyPrograms) {
                TValidFileInfo Record;
                if (List && List->Get(ProgramLink, Record)) {
                    FCopyPrograms[Index] = Record;
                    break;
                }
            }
        }
        FCopyProgramPassword = FOptions.CopyProgramPassword;
        FParallelism = MultiThreading ? static_cast<std::size_t>(std::max(1, FOptions.MaxParallelDownloads)) : 1;
        FTimeoutMilliseconds = THTTPSender::Defaults().Timeout;
        FOnMultiLoad = std::move(OnMultiLoad);
        if (!FRunSender)
            FRunSender = std::make_unique<THTTPSender>();
    } catch (...) { // out of memory for the copies
        ResetState();
        FOnMultiLoad = nullptr;
        return false;
    }
    FIsDownloading.store(true);
    // Reset here rather than on the worker, so that a wait begun right after DownloadList cannot return early.
    FDownloadingEvent.Reset();
    FActiveWorkers.fetch_add(1);
    bool Started = false;
    try {
        Started = StartDetachedThread([this, MultiThreading] {
            if (MultiThreading)
                DownloadInMultiThreads();
            else
                DownloadInSingleThread();
            FActiveWorkers.fetch_sub(1); // the run's last touch of this object
        });
    } catch (...) { // out of memory for the thread's share
    }
    if (!Started) {
        FActiveWorkers.fetch_sub(1);
        ResetState();
        FOnMultiLoad = nullptr;
        return false;
    }
    return true;
}

void THTTPMultiLoader::Pause() {
    FIsPaused.store(true);
    {
        std::lock_guard Guard(FSummaryLock);
        FSummaryDownloadInfo.IsPaused = true;
    }
    FPauseEvent.Reset();
    WakeRun();
}

void THTTPMultiLoader::Resume() {
    FIsPaused.store(false);
    {
        std::lock_guard Guard(FSummaryLock);
        FSummaryDownloadInfo.IsPaused = false;
    }
    FPauseEvent.Set();
    WakeRun();
}

void THTTPMultiLoader::Cancel() {
    FIsCancelled.store(true);
    {
        std::lock_guard Guard(FSummaryLock);
        FSummaryDownloadInfo.IsCancelled = true;
    }
    Resume();
}

void THTTPMultiLoader::WakeRun() {
    std::lock_guard Guard(FMultiLock);
    for (void* Multi : FMultis)
        curl_multi_wakeup(static_cast<CURLM*>(Multi));
}

void THTTPMultiLoader::WaitForDownloadComplete() {
    UIDispatcher().WaitUntil([this] { return FDownloadingEvent.IsSet() && FActiveWorkers.load() == 0; });
}

std::vector<TDownloadError> THTTPMultiLoader::DownloadErrorsList() const {
    std::lock_guard Guard(FErrorsLock);
    return FDownloadErrorsList;
}

TSummaryDownloadInfo THTTPMultiLoader::SummaryDownloadInfo() const {
    std::lock_guard Guard(FSummaryLock);
    return FSummaryDownloadInfo;
}

void THTTPMultiLoader::CountDownloadSize() {
    std::uint64_t FullSize = 0;
    for (const TDownloadFileInfo& Entry : FDownloads)
        FullSize += static_cast<std::uint64_t>(std::max<std::int32_t>(Entry.Size, 0));
    std::lock_guard Guard(FSummaryLock);
    FSummaryDownloadInfo.FilesCount = static_cast<std::int32_t>(FDownloads.size());
    FSummaryDownloadInfo.FullSize = FullSize;
}

void THTTPMultiLoader::StartRun() {
    CountDownloadSize();
    std::lock_guard Guard(FMultiLoadCriticalSection);
    FInitialTimerValue = ReadTimestampSeconds();
    FTickInitialTimerValue = FInitialTimerValue;
}

bool THTTPMultiLoader::PrepareEntry(std::size_t Index, TTransfer& Transfer) {
    const TDownloadFileInfo& Entry = FDownloads[Index];
    const std::string Link = NormalizeSlashes(FRemoteBaseAddress + "/" + Entry.RelativeLink, true);
    const std::string Destination = NormalizeSlashes(FLocalBaseFolder + "/" + Entry.RelativeLink, false);

    if (!IsSafeRelativePath(Entry.RelativeLink)) {
        AddError({Link, Destination, "0 refused: the path is not inside the working folder"});
        CountHandled();
        return false;
    }
    if (StartVerifiedCopyProgram(Index, Destination)) {
        CountHandled();
        return false;
    }
    Transfer.Loader = this;
    Transfer.Index = Index;
    Transfer.Link = Link;
    Transfer.Destination = Destination;
    Transfer.Hash = LowerCaseASCII(Entry.Hash);
    if (!Transfer.Hash.empty())
        Transfer.Digest.emplace();
    Transfer.Target = PathOfUTF8(Destination);
    Transfer.Partial = PathOfUTF8(Destination + PartialFileSuffix());
    Transfer.PartialInfo = PathOfUTF8(Destination + PartialFileInfoSuffix());
    Transfer.Info.Link = Link;
    Transfer.Info.Destination = Destination;
    return true;
}

bool THTTPMultiLoader::StartVerifiedCopyProgram(std::size_t Index, const std::string& Destination) const {
    // A program found on disk runs only when it is exactly the one the valid-files list describes; an entry
    // without a listed program needs no look at the disk.
    const std::optional<TValidFileInfo>& Listed = FCopyPrograms[Index];
    if (!Listed)
        return false;
    const std::string Program = Destination + CopyProgramSuffix();
    if (!FileExistsByOpen(Program) || GetFileSize64ByName(Program) != Listed->Size)
        return false;
    TMD5Digest Digest;
    if (!CalcFileMD5(Program, Digest) || DigestToHex(Digest) != LowerCaseASCII(Listed->Hash))
        return false;
    return StartCopyProgram(Program, {"-p" + FCopyProgramPassword}, ExtractPathWithDelimiter(Destination));
}

namespace {

// What an information file says: the digest the partial file was fetched for and the server's validator.
struct TPartialInfo {
    std::string Hash;
    std::string Validator;
    bool ValidatorIsETag = false;
};

std::optional<TPartialInfo> ReadPartialInfo(const fs::path& Path) {
    std::ifstream In(Path, std::ios::binary);
    std::string Magic, HashLine, ValidatorLine;
    if (!In || !std::getline(In, Magic) || Magic != PartialInfoMagic || !std::getline(In, HashLine) ||
        !std::getline(In, ValidatorLine))
        return std::nullopt;
    TPartialInfo Info;
    if (HashLine.rfind("md5 ", 0) != 0)
        return std::nullopt;
    Info.Hash = HashLine.substr(4);
    if (ValidatorLine.rfind("etag ", 0) == 0) {
        Info.Validator = ValidatorLine.substr(5);
        Info.ValidatorIsETag = true;
    } else if (ValidatorLine.rfind("modified ", 0) == 0) {
        Info.Validator = ValidatorLine.substr(9);
    } else if (ValidatorLine != "none") {
        return std::nullopt;
    }
    return Info;
}

bool WritePartialInfo(const fs::path& Path, const TPartialInfo& Info) {
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out << PartialInfoMagic << "\n"
        << "md5 " << Info.Hash << "\n"
        << (Info.Validator.empty() ? std::string("none") : (Info.ValidatorIsETag ? "etag " : "modified ") + Info.Validator)
        << "\n";
    Out.close();
    return !Out.fail();
}

// Feeds the first Size bytes of a file into Digest. False when they cannot all be read.
bool HashFilePrefix(const fs::path& Path, std::int64_t Size, TMD5Context& Digest) {
    std::ifstream In(Path, std::ios::binary);
    std::vector<char> Buffer(256 * 1024);
    while (In && Size > 0) {
        In.read(Buffer.data(), static_cast<std::streamsize>(std::min<std::int64_t>(Size, Buffer.size())));
        const std::streamsize Got = In.gcount();
        if (Got <= 0)
            break;
        if (!Digest.Update(Buffer.data(), static_cast<std::size_t>(Got)))
            return false;
        Size -= Got;
    }
    return Size == 0;
}

} // namespace

int THTTPMultiLoader::LookAtFolder(TTransfer& Transfer, bool& PartialLeft) {
    const fs::path Folder = Transfer.Target.parent_path();
    // Names compared with ASCII letters folded, as a file system may fold them: a name that only might be
    // left is looked for on disk.
    const std::string PartialName = LowerCaseASCII(UTF8FromPath(Transfer.Partial.filename()));
    const std::string InfoName = LowerCaseASCII(UTF8FromPath(Transfer.PartialInfo.filename()));
    std::lock_guard Guard(FFoldersLock);
    auto Found = FFolders.find(UTF8FromPath(Folder));
    if (Found == FFolders.end()) {
        TFolderState State;
        std::error_code Error;
        if (!Folder.empty()) {
            // A folder made now holds nothing of an earlier run.
            const bool Made = fs::create_directories(Folder, Error);
            if (Error)
                return Error.value();
            State.Listed = true;
            if (!Made) {
                const std::string PartialSuffix = LowerCaseASCII(PartialFileSuffix());
                const std::string InfoSuffix = LowerCaseASCII(PartialFileInfoSuffix());
                for (fs::directory_iterator It(Folder, Error), End; !Error && It != End; It.increment(Error)) {
                    std::string Name = LowerCaseASCII(UTF8FromPath(It->path().filename()));
                    if (Name.ends_with(PartialSuffix) || Name.ends_with(InfoSuffix))
                        State.Leftovers.insert(std::move(Name));
                }
                // A folder that cannot be looked through: every file of it looks for itself.
                State.Listed = !Error;
            }
        }
        Found = FFolders.emplace(UTF8FromPath(Folder), std::move(State)).first;
    }
    const TFolderState& State = Found->second;
    PartialLeft = !State.Listed || State.Leftovers.count(PartialName) > 0;
    Transfer.InfoOnDisk = !State.Listed || State.Leftovers.count(InfoName) > 0;
    return 0;
}

void THTTPMultiLoader::RemovePartialInfo(TTransfer& Transfer) {
    if (!Transfer.InfoOnDisk)
        return;
    std::error_code Ignored;
    fs::remove(Transfer.PartialInfo, Ignored);
    Transfer.InfoOnDisk = false;
}

void THTTPMultiLoader::DiscardPartial(TTransfer& Transfer) {
    if (Transfer.File.is_open())
        Transfer.File.close();
    std::error_code Ignored;
    fs::remove(Transfer.Partial, Ignored);
    RemovePartialInfo(Transfer);
    Transfer.Written = 0;
    if (Transfer.Digest)
        Transfer.Digest->Reset();
}

bool THTTPMultiLoader::StartRequest(TTransfer& Transfer, void* Multi) {
    std::error_code Error;
    Transfer.DiskFailure = DISK_WRITE_OK;
    Transfer.DiskText.clear();
    auto DiskRefused = [&Transfer](int Code, const std::string& What) {
        Transfer.DiskFailure = DiskWriteFailureOf(Code);
        if (Transfer.DiskFailure == DISK_WRITE_OK)
            Transfer.DiskFailure = DISK_WRITE_OTHER;
        Transfer.DiskText = What + ": " + std::generic_category().message(Code);
        return false;
    };
    if (Transfer.FirstRequest) {
        Transfer.FirstRequest = false;
        // What the run met in the destination's folder: made once, looked through once for what earlier
        // runs left, so that a file with nothing left costs no look at the disk of its own.
        bool PartialLeft = false;
        if (const int Code = LookAtFolder(Transfer, PartialLeft); Code != 0)
            return DiskRefused(Code, "the destination folder cannot be created");
        // What an earlier run left is continued when it was fetched for the same digest and can be checked:
        // by the listed digest at the end, or by the server's validator. Without a partial file there is
        // nothing to look at (an information file left alone is replaced or removed with this transfer's).
        const std::int64_t LeftSize = !PartialLeft ? -1
                                      : fs::is_regular_file(Transfer.Partial, Error)
                                          ? static_cast<std::int64_t>(fs::file_size(Transfer.Partial, Error))
                                          : -1;
        const std::optional<TPartialInfo> Left =
            LeftSize > 0 && !Error ? ReadPartialInfo(Transfer.PartialInfo) : std::optional<TPartialInfo>();
        if (LeftSize < 0 && !Error) {
            // Nothing left: the transfer starts from its first byte as it is.
        } else if (Left && Left->Hash == Transfer.Hash && (!Left->Validator.empty() || !Transfer.Hash.empty()) &&
                   (Transfer.Hash.empty() || HashFilePrefix(Transfer.Partial, LeftSize, *Transfer.Digest))) {
            Transfer.Written = Transfer.BestWritten = LeftSize;
            Transfer.Validator = Left->Validator;
            Transfer.ValidatorIsETag = Left->ValidatorIsETag;
            // Counted as received, so that the summary reaches the list's total.
            std::lock_guard Guard(FSummaryLock);
            FSummaryDownloadInfo.Downloaded += static_cast<std::uint64_t>(LeftSize);
        } else {
            DiscardPartial(Transfer);
        }
    }

    // The partial file holds the Written bytes whose digest is in Transfer.Digest; the request asks for
    // the rest of them.
    Transfer.Offset = Transfer.Written;
    Transfer.BestBefore = Transfer.BestWritten;
    errno = 0;
    if (Transfer.Offset > 0)
        Transfer.File.open(Transfer.Partial, std::ios::binary | std::ios::in | std::ios::out);
    else
        Transfer.File.open(Transfer.Partial, std::ios::binary | std::ios::out | std::ios::trunc);
    if (!Transfer.File.is_open())
        return DiskRefused(errno ? errno : EIO, "the temporary file cannot be created");
    if (Transfer.Offset > 0)
        Transfer.File.seekp(Transfer.Offset);

    Transfer.StatusCode = 0;
    Transfer.StatusText.clear();
    Transfer.ReplyChecked = false;
    Transfer.ErrorReply = false;
    Transfer.Announced = 0;
    Transfer.Stalled = false;
    Transfer.BadRange = false;
    Transfer.Paused = false;
    Transfer.ErrorBuffer[0] = 0;
    Transfer.Info.IsDownloaded = false;
    Transfer.Info.TickDownloaded = 0;
    Transfer.Info.BytesDownloaded = Transfer.Written;
    Transfer.Info.FileSize = 0;

    if (!Transfer.Easy)
        Transfer.Easy = curl_easy_init();
    else if (!Transfer.EasyIsClean)
        curl_easy_reset(Transfer.Easy);
    Transfer.EasyIsClean = false;
    CURL* Easy = Transfer.Easy;
    if (!Easy)
        return DiskRefused(ENOMEM, "the transfer cannot be prepared");
    if (Transfer.RequestHeaders) {
        curl_slist_free_all(Transfer.RequestHeaders);
        Transfer.RequestHeaders = nullptr;
    }
    Transfer.TrustedStore = ApplyTransferBasics(Easy, THTTPSender::PrepareAddress(Transfer.Link));
    curl_easy_setopt(Easy, CURLOPT_ERRORBUFFER, Transfer.ErrorBuffer);
    curl_easy_setopt(Easy, CURLOPT_HTTPGET, 1L);
    if (FTimeoutMilliseconds > 0)
        curl_easy_setopt(Easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(FTimeoutMilliseconds));
    // Over TLS the transfers wait for the first connection's protocol: with HTTP/2 they all become its
    // streams. Plain http never multiplexes, so waiting there would only hold transfers back.
    if (LowerCaseASCII(Transfer.Link.substr(0, 6)) == "https:")
        curl_easy_setopt(Easy, CURLOPT_PIPEWAIT, 1L);
    else
        curl_easy_setopt(Easy, CURLOPT_BUFFERSIZE, PlainReceiveBuffer);
    curl_easy_setopt(Easy, CURLOPT_PRIVATE, &Transfer);
    curl_easy_setopt(Easy, CURLOPT_WRITEFUNCTION, &TTransferCallbacks::Write);
    curl_easy_setopt(Easy, CURLOPT_WRITEDATA, &Transfer);
    curl_easy_setopt(Easy, CURLOPT_HEADERFUNCTION, &TTransferCallbacks::Header);
    curl_easy_setopt(Easy, CURLOPT_HEADERDATA, &Transfer);
    if (Transfer.Offset > 0) {
        const std::string Range = std::to_string(Transfer.Offset) + "-";
        curl_easy_setopt(Easy, CURLOPT_RANGE, Range.c_str());
        if (!Transfer.Validator.empty()) {
            // If-Range takes a strong validator; a weak ETag cannot vouch for the bytes.
            if (!Transfer.ValidatorIsETag || Transfer.Validator.rfind("W/", 0) != 0)
                Transfer.RequestHeaders = curl_slist_append(nullptr, ("If-Range: " + Transfer.Validator).c_str());
        }
        curl_easy_setopt(Easy, CURLOPT_HTTPHEADER, Transfer.RequestHeaders);
    }
    Transfer.LastActivity = ReadTimestampSeconds();
    if (curl_multi_add_handle(static_cast<CURLM*>(Multi), Easy) != CURLM_OK) {
        curl_easy_setopt(Easy, CURLOPT_PRIVATE, nullptr);
        return DiskRefused(ENOMEM, "the transfer cannot be started");
    }
    Transfer.Added = true;
    return true;
}

bool THTTPMultiLoader::ReceiveHeaderLine(TTransfer& Transfer, const char* Data, std::size_t Size) {
    Transfer.LastActivity = ReadTimestampSeconds();
    const std::string_view Line = TrimmedLine(Data, Size);
    if (Line.starts_with("HTTP/")) {
        // A status line starts the header block of a reply ("HTTP/1.1 200 OK", "HTTP/2 200"); an interim
        // 1xx reply is followed by the real one.
        Transfer.StatusCode = 0;
        Transfer.StatusText.clear();
        Transfer.ReplyValidator.clear();
        Transfer.ReplyValidatorIsETag = false;
        std::size_t At = Line.find_first_of(" \t");
        At = At == std::string_view::npos ? Line.size() : Line.find_first_not_of(" \t", At);
        std::size_t Digits = 0;
        for (; At != std::string_view::npos && At < Line.size() && Line[At] >= '0' && Line[At] <= '9' && Digits < 9;
             ++At, ++Digits)
            Transfer.StatusCode = Transfer.StatusCode * 10 + (Line[At] - '0');
        if (Digits > 0 && At < Line.size()) {
            const auto Text = Line.find_first_not_of(' ', At);
            if (Text != std::string_view::npos)
                Transfer.StatusText = std::string(Line.substr(Text));
        }
        return true;
    }
    if (!Line.empty()) {
        if (const auto ETag = HeaderOf(Line, "etag")) {
            Transfer.ReplyValidator = *ETag;
            Transfer.ReplyValidatorIsETag = true;
        } else if (const auto Modified = HeaderOf(Line, "last-modified"); Modified && !Transfer.ReplyValidatorIsETag) {
            Transfer.ReplyValidator = *Modified;
        } else if (const auto Range = HeaderOf(Line, "content-range")) {
            // "bytes START-END/TOTAL": the reply must continue exactly where the partial file ends.
            long long Start = -1;
            Transfer.BadRange = std::sscanf(Range->c_str(), "bytes %lld-", &Start) != 1 || Start != Transfer.Offset;
        }
        return true;
    }
    if (Transfer.StatusCode >= 100 && Transfer.StatusCode < 200)
        return true; // the end of an interim reply
    // The end of the final reply's header block: decide what its body is.
    Transfer.ReplyChecked = true;
    // The latest reply tells whether the run's transfers are streams of one connection (see RunTransfers).
    long Version = 0;
    if (curl_easy_getinfo(Transfer.Easy, CURLINFO_HTTP_VERSION, &Version) == CURLE_OK)
        FMultiplexed.store(Version == CURL_HTTP_VERSION_2_0);
    curl_off_t Announced = -1;
    curl_easy_getinfo(Transfer.Easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &Announced);
    Transfer.Announced = Announced > 0 ? Announced : 0;
    const bool Successful = Transfer.StatusCode >= 200 && Transfer.StatusCode < 300;
    const bool Continues = Transfer.StatusCode == 206 && Transfer.Offset > 0;
    if (Continues && Transfer.BadRange)
        return false; // broken off; the file starts again
    if (!Continues && Transfer.Written > 0) {
        // A whole body instead of the rest (the file changed, or the server ignores ranges): the file
        // starts again from its first byte.
        Transfer.File.close();
        Transfer.File.open(Transfer.Partial, std::ios::binary | std::ios::out | std::ios::trunc);
        Transfer.Written = 0;
        Transfer.Offset = 0;
        if (Transfer.Digest)
            Transfer.Digest->Reset();
        if (!Transfer.File.is_open()) {
            Transfer.DiskFailure = DiskWriteFailureOf(errno);
            Transfer.DiskText = "the temporary file cannot be written";
            return false;
        }
    }
    Transfer.ErrorReply = !Successful;
    if (Successful && !Continues) {
        Transfer.Validator = Transfer.ReplyValidator;
        Transfer.ValidatorIsETag = Transfer.ReplyValidatorIsETag;
        // What a later run needs to continue the file, should this one be killed. Small files are
        // simply fetched again; without the information a big one is too, which is all a failure costs.
        if (Transfer.Announced == 0 || Transfer.Announced > PartialInfoThreshold) {
            Transfer.InfoOnDisk = true;
            WritePartialInfo(Transfer.PartialInfo, {Transfer.Hash, Transfer.Validator, Transfer.ValidatorIsETag});
        }
    }
    return true;
}

std::size_t THTTPMultiLoader::ReceiveBlock(TTransfer& Transfer, const char* Data, std::size_t Size) {
    if (FIsCancelled.load())
        return 0;
    if (FIsPaused.load()) {
        // libcurl keeps the block and hands it over again when the transfer is continued.
        Transfer.Paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    Transfer.LastActivity = ReadTimestampSeconds();
    errno = 0;
    Transfer.File.write(Data, static_cast<std::streamsize>(Size));
    if (!Transfer.File) {
        Transfer.DiskFailure = DiskWriteFailureOf(errno);
        if (Transfer.DiskFailure == DISK_WRITE_OK)
            Transfer.DiskFailure = DISK_WRITE_OTHER;
        Transfer.DiskText = "the reply body could not be stored: " + std::generic_category().message(errno ? errno : EIO);
        return 0;
    }
    // The digest is only ever compared with the list's: without one, hashing would be wasted work.
    if (!Transfer.ErrorReply && !Transfer.Hash.empty())
        Transfer.Digest->Update(Data, Size);
    Transfer.Written += static_cast<std::int64_t>(Size);
    Transfer.BestWritten = std::max(Transfer.BestWritten, Transfer.Written);

    TDownloadInfo& Info = Transfer.Info;
    Info.FileSize = Transfer.Announced > 0 ? Transfer.Offset + Transfer.Announced : 0;
    Info.TickDownloaded = static_cast<std::int32_t>(std::min<std::size_t>(Size, INT32_MAX));
    Info.BytesDownloaded = Transfer.Written;
    OnProgress(Info);
    Info.TickDownloaded = 0;
    return FIsCancelled.load() ? 0 : Size;
}

bool THTTPMultiLoader::FinishRequest(TTransfer& Transfer, int ResultCode) {
    const auto Result = static_cast<CURLcode>(ResultCode);
    if (Transfer.File.is_open()) {
        errno = 0;
        Transfer.File.close();
        if (Transfer.File.fail() && Transfer.DiskFailure == DISK_WRITE_OK && Result == CURLE_OK) {
            Transfer.DiskFailure = DiskWriteFailureOf(errno);
            if (Transfer.DiskFailure == DISK_WRITE_OK)
                Transfer.DiskFailure = DISK_WRITE_OTHER;
            Transfer.DiskText = "the temporary file cannot be written";
        }
    }
    const TDownloadFileInfo& Entry = FDownloads[Transfer.Index];
    auto Fail = [&](const std::string& Reason, DISK_WRITE_FAILURE DiskFailure, const std::string& CertificateProblem = {}) {
        DiscardPartial(Transfer);
        AddError({Transfer.Link, Transfer.Destination, Reason, DiskFailure, CertificateProblem});
        if (DiskFailure == DISK_WRITE_NO_SPACE || DiskFailure == DISK_WRITE_NOT_WRITABLE)
            FDiskRefused.store(true);
        if (!CertificateProblem.empty())
            FCertificateRefused.store(true);
        return false;
    };
    auto TryAgain = [&](const std::string& Reason) {
        // A request that brought the file further is not held against it.
        if (Transfer.Written > Transfer.BestBefore)
            Transfer.FailedAttempts = 0;
        if (++Transfer.FailedAttempts >= MaxFailedAttempts)
            return Fail(Reason, DISK_WRITE_OK);
        return true;
    };

    if (Transfer.DiskFailure != DISK_WRITE_OK)
        return Fail("0 " + Transfer.DiskText, Transfer.DiskFailure);
    if (Transfer.BadRange) {
        DiscardPartial(Transfer); // the server's idea of the file differs: start again from its first byte
        return TryAgain("0 the server answered a range request with another range");
    }
    if (const std::string Problem = CertificateProblemOf(Transfer.Easy, Result, Transfer.ErrorBuffer); !Problem.empty()) {
        // A server the launcher cannot trust stays so: asking again only repeats the handshake.
        return Fail("0 " + DescribeTransferFailure(Result, Transfer.ErrorBuffer), DISK_WRITE_OK, Problem);
    }
    if (Result != CURLE_OK || !Transfer.ReplyChecked) {
        // Broken off: the partial file keeps what arrived, the next request asks for the rest. An error
        // page's body is not part of the file.
        if (Transfer.ErrorReply)
            DiscardPartial(Transfer);
        const std::string Reason = Transfer.Stalled     ? "no data arrived for " + std::to_string(StallSeconds()) + " s"
                                   : Result != CURLE_OK ? DescribeTransferFailure(Result, Transfer.ErrorBuffer)
                                                        : "no status line was received";
        return TryAgain("0 " + Reason);
    }
    std::error_code Error;
    if (Transfer.ErrorReply) {
        if (Transfer.StatusCode == 416 && Transfer.Offset > 0) {
            DiscardPartial(Transfer); // the partial file is longer than the file now: start again
            return TryAgain("416 " + (Transfer.StatusText.empty() ? StandardReason(416) : Transfer.StatusText));
        }
        const std::string Reason = std::to_string(Transfer.StatusCode) + " " +
                                   (Transfer.StatusText.empty() ? StandardReason(Transfer.StatusCode) : Transfer.StatusText);
        if (!Transfer.Hash.empty())
            return Fail(Reason, DISK_WRITE_OK); // a listed file never becomes an error page
        // Without a listed digest the error page becomes the file; the validation after the run sees it.
        AddError({Transfer.Link, Transfer.Destination, Reason});
        RemovePartialInfo(Transfer);
        fs::rename(Transfer.Partial, Transfer.Target, Error);
        if (Error)
            DiscardPartial(Transfer);
        return false;
    }
    if (!Transfer.Hash.empty()) {
        TMD5Digest Digest;
        const std::int64_t Listed = Entry.Size;
        if (Transfer.Written != Listed) {
            DiscardPartial(Transfer);
            return TryAgain("0 the size of the received file (" + std::to_string(Transfer.Written) +
                            " bytes) differs from the list's " + std::to_string(Listed));
        }
        if (!Transfer.Digest->Final(Digest) || DigestToHex(Digest) != Transfer.Hash) {
            DiscardPartial(Transfer);
            return TryAgain("0 the MD5 of the received file differs from the list's");
        }
    }
    fs::rename(Transfer.Partial, Transfer.Target, Error);
    if (Error)
        return Fail("0 the destination cannot be replaced: " + Error.message(), DiskWriteFailureOf(Error.value()));
    RemovePartialInfo(Transfer);
    return false;
}

void THTTPMultiLoader::EndEntry(TTransfer& Transfer) {
    // The end-of-file event of the entry, as every file has one.
    Transfer.Info.IsDownloaded = true;
    Transfer.Info.TickDownloaded = 0;
    OnProgress(Transfer.Info);
    CountHandled();
}

bool THTTPMultiLoader::TakeEntry(std::size_t& Index) {
    if (FNextEntry.load() >= FDownloads.size())
        return false;
    Index = FNextEntry.fetch_add(1);
    return Index < FDownloads.size();
}

std::size_t THTTPMultiLoader::LanesFor(std::size_t Slots, bool MayMultiplex) const {
    // Streams of one HTTP/2 connection belong to one lane; only a TLS server can offer them.
    if (!MayMultiplex || LowerCaseASCII(FRemoteBaseAddress.substr(0, 6)) == "https:")
        return 1;
    const std::size_t Processors = std::max(1u, std::thread::hardware_concurrency());
    return std::max<std::size_t>(
        1, std::min({Processors, MaxLanes, Slots / MinSlotsPerLane, FDownloads.size() / MinEntriesPerLane}));
}

void THTTPMultiLoader::RunTransfers(std::size_t Slots, bool MayMultiplex) {
    const std::size_t Lanes = LanesFor(Slots, MayMultiplex);
    // Made by the first run that needs them and kept, with their idle connections, for the next runs.
    while (FMultiHandles.size() < Lanes) {
        CURLM* Multi = curl_multi_init();
        if (!Multi)
            break;
        try {
            FMultiHandles.push_back(Multi);
        } catch (...) {
            curl_multi_cleanup(Multi);
            break;
        }
    }
    if (FMultiHandles.empty()) {
        for (std::size_t Index = 0; TakeEntry(Index);) {
            AddError({FDownloads[Index].RelativeLink, {}, "0 the transfers cannot be prepared"});
            CountHandled();
        }
        return;
    }
    const std::size_t Count = std::min(Lanes, FMultiHandles.size());
    FMultiplexed.store(false);
    {
        std::lock_guard Guard(FMultiLock);
        FMultis.assign(FMultiHandles.begin(), FMultiHandles.begin() + static_cast<std::ptrdiff_t>(Count));
    }
    // The connections are shared out among the lanes; a lane whose thread cannot start leaves its entries
    // to the others.
    auto ShareOf = [&](std::size_t Lane) { return Slots / Count + (Lane < Slots % Count ? 1 : 0); };
    std::vector<std::jthread> Helpers; // joined before the run ends, also when a lane throws
    for (std::size_t Lane = 1; Lane < Count; ++Lane) {
        try {
            Helpers.emplace_back([this, Multi = FMultiHandles[Lane], Share = ShareOf(Lane), MayMultiplex] {
                RunLane(Multi, Share, MayMultiplex);
            });
        } catch (...) {
            break;
        }
    }
    RunLane(FMultiHandles[0], ShareOf(0), MayMultiplex);
    for (std::jthread& Helper : Helpers)
        Helper.join();
    {
        std::lock_guard Guard(FMultiLock);
        FMultis.clear();
    }
    // The run's transfers, handles and buffers are gone: their memory goes back rather than staying with
    // the process until the next run.
    ReleaseFreedMemory();
}

void THTTPMultiLoader::RunLane(void* MultiHandle, std::size_t Slots, bool MayMultiplex) {
    auto* Multi = static_cast<CURLM*>(MultiHandle);
    curl_multi_setopt(Multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
    // Slots bounds the connections, and the transfers as long as they are not multiplexed.
    curl_multi_setopt(Multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(Slots));
    curl_multi_setopt(Multi, CURLMOPT_MAX_CONCURRENT_STREAMS, static_cast<long>(MultiplexedStreams));

    std::list<std::unique_ptr<TTransfer>> Running;
    auto Remove = [&](TTransfer& Transfer) {
        if (!Transfer.Added)
            return;
        curl_multi_remove_handle(Multi, Transfer.Easy);
        curl_easy_setopt(Transfer.Easy, CURLOPT_PRIVATE, nullptr);
        Transfer.Added = false;
    };
    // The easy handles of ended transfers, cleared, for the next ones: a new file costs no new handle and
    // no new receive buffer.
    std::vector<CURL*> Idle;
    auto Park = [&](TTransfer& Transfer) {
        if (!Transfer.Easy || Transfer.Added)
            return;
        curl_easy_reset(Transfer.Easy);
        try {
            Idle.push_back(Transfer.Easy);
        } catch (...) {
            curl_easy_cleanup(Transfer.Easy);
        }
        Transfer.Easy = nullptr;
    };
    // Starts (or starts again) a transfer; false when it has been handled (its request could not start).
    auto Start = [&](TTransfer& Transfer) {
        if (StartRequest(Transfer, Multi))
            return true;
        FinishRequest(Transfer, CURLE_OK);
        EndEntry(Transfer);
        return false;
    };
    bool RunPaused = false;

    while (!FIsCancelled.load()) {
        const bool Paused = FIsPaused.load();
        // Once the server has answered over HTTP/2, further transfers become streams of its connection (the
        // first ones waited for it with PIPEWAIT); over HTTP/1.1 each transfer in flight needs a connection.
        const std::size_t InFlight = MayMultiplex && FMultiplexed.load() ? std::max(Slots, MultiplexedStreams) : Slots;
        std::size_t Index = 0;
        while (!Paused && !Refused() && Running.size() < InFlight && TakeEntry(Index)) {
            auto Transfer = std::make_unique<TTransfer>();
            if (!Idle.empty()) {
                Transfer->Easy = Idle.back();
                Transfer->EasyIsClean = true;
                Idle.pop_back();
            }
            bool Prepared = false;
            try {
                Prepared = PrepareEntry(Index, *Transfer);
            } catch (...) { // out of memory on the way; the file is reported like any other failure
                AddError({FDownloads[Index].RelativeLink, {}, "0 the entry could not be handled"});
                CountHandled();
            }
            if (Prepared && Start(*Transfer))
                Running.push_back(std::move(Transfer));
            if (FIsCancelled.load())
                break;
        }
        if (Running.empty() && (FNextEntry.load() >= FDownloads.size() || Refused()))
            break;

        // Pause holds every open transfer, connections kept; Resume lets them go on.
        const double Now = ReadTimestampSeconds();
        for (auto& Transfer : Running) {
            if (Paused && !Transfer->Paused) {
                Transfer->Paused = true;
                curl_easy_pause(Transfer->Easy, CURLPAUSE_ALL);
            } else if (!Paused && Transfer->Paused) {
                Transfer->Paused = false;
                Transfer->LastActivity = Now;
                curl_easy_pause(Transfer->Easy, CURLPAUSE_CONT);
            }
        }
        RunPaused = Paused;

        int StillRunning = 0;
        curl_multi_perform(Multi, &StillRunning);

        // Stalled transfers are broken off here, and continued like any other broken transfer.
        std::vector<std::pair<TTransfer*, CURLcode>> Ended;
        int Queued = 0;
        while (CURLMsg* Message = curl_multi_info_read(Multi, &Queued)) {
            void* Transfer = nullptr;
            if (Message->msg == CURLMSG_DONE &&
                curl_easy_getinfo(Message->easy_handle, CURLINFO_PRIVATE, &Transfer) == CURLE_OK && Transfer)
                Ended.emplace_back(static_cast<TTransfer*>(Transfer), Message->data.result);
        }
        if (!RunPaused) {
            const double Later = ReadTimestampSeconds();
            for (auto& Transfer : Running) {
                const bool AlreadyEnded =
                    std::any_of(Ended.begin(), Ended.end(), [&](const auto& Item) { return Item.first == Transfer.get(); });
                if (!AlreadyEnded && !Transfer->Paused && StallSeconds() > 0 && Later - Transfer->LastActivity > StallSeconds()) {
                    Transfer->Stalled = true;
                    Ended.emplace_back(Transfer.get(), CURLE_OPERATION_TIMEDOUT);
                }
            }
        }
        for (auto& [Transfer, Result] : Ended) {
            long Connects = 0;
            if (curl_easy_getinfo(Transfer->Easy, CURLINFO_NUM_CONNECTS, &Connects) == CURLE_OK)
                FConnectionsOpened.fetch_add(static_cast<std::int32_t>(Connects));
            Remove(*Transfer);
            if (FIsCancelled.load())
                break;
            bool Again = false;
            try {
                Again = FinishRequest(*Transfer, Result);
            } catch (...) {
                DiscardPartial(*Transfer);
                AddError({Transfer->Link, Transfer->Destination, "0 the entry could not be handled"});
            }
            if (Again && !Refused() && Start(*Transfer))
                continue;
            if (!Again)
                EndEntry(*Transfer);
            Park(*Transfer);
            Running.remove_if([Done = Transfer](const auto& Item) { return Item.get() == Done; });
        }
        if (FIsCancelled.load())
            break;
        // A transfer that ended makes room for the next one at once.
        if (Ended.empty())
            curl_multi_poll(Multi, nullptr, 0, PollMilliseconds, nullptr);
    }

    // A cancelled run abandons its open transfers: not counted, and their partial files go.
    for (auto& Transfer : Running) {
        Remove(*Transfer);
        DiscardPartial(*Transfer);
    }
    Running.clear();
    for (CURL* Easy : Idle)
        curl_easy_cleanup(Easy);
}

void THTTPMultiLoader::OnProgress(const TDownloadInfo& Event) {
    std::lock_guard Guard(FMultiLoadCriticalSection);
    const auto Tick = static_cast<std::uint64_t>(std::max<std::int32_t>(Event.TickDownloaded, 0));
    FAccumulator += Tick;
    {
        std::lock_guard SummaryGuard(FSummaryLock);
        FSummaryDownloadInfo.Downloaded += Tick;
    }
    UpdateDownloadInfo(Event);
}

void THTTPMultiLoader::UpdateDownloadInfo(const TDownloadInfo& Event) {
    const double Now = ReadTimestampSeconds();
    FCurrentTimerValue = FTickCurrentTimerValue = Now;
    FElapsedTime = Now - FInitialTimerValue;
    FTickElapsedTime = Now - FTickInitialTimerValue;

    if (FElapsedTime >= SpeedWindowSeconds) {
        if (!Event.IsDownloaded) {
            UpdateSpeedInfo();
            FAccumulator = 0;
        }
        FInitialTimerValue = ReadTimestampSeconds();
    }

    if (FTickElapsedTime >= DeliveryTickSeconds) {
        // A transfer that was past the cancel check when Cancel came delivers nothing more.
        if (FOnMultiLoad && !FIsCancelled.load()) {
            const TSummaryDownloadInfo Summary = SummaryDownloadInfo();
            UIDispatcher().Synchronize([&] {
                try {
                    FOnMultiLoad(Summary, Event, FRunSender.get());
                } catch (...) { // the interface's fault must not leave the worker waiting forever
                }
            });
        }
        FTickInitialTimerValue = ReadTimestampSeconds();
    }
}

void THTTPMultiLoader::UpdateSpeedInfo() {
    // No measured window (nothing was received): the speed keeps its value rather than dividing by zero.
    if (FElapsedTime > 0)
        FAverageSpeed.Add(static_cast<float>(static_cast<double>(FAccumulator) / FElapsedTime));
    const float Average = FAverageSpeed.LastAverage();
    std::lock_guard Guard(FSummaryLock);
    TSummaryDownloadInfo& Summary = FSummaryDownloadInfo;
    Summary.Speed = Average;
    if (Summary.FullSize < Summary.Downloaded)
        Summary.Downloaded = Summary.FullSize;
    Summary.RemainingTime = Average > 0 ? static_cast<float>(Summary.FullSize - Summary.Downloaded) / Average : 0.0f;
}

void THTTPMultiLoader::AddError(TDownloadError Error) {
    std::lock_guard Guard(FErrorsLock);
    FDownloadErrorsList.push_back(std::move(Error));
}

void THTTPMultiLoader::CountHandled() {
    std::lock_guard Guard(FSummaryLock);
    ++FSummaryDownloadInfo.FilesDownloaded;
}

void THTTPMultiLoader::DownloadInSingleThread() {
    StartRun();
    RunTransfers(1, false);
    SendFinalUpdate();
}

void THTTPMultiLoader::DownloadInMultiThreads() {
    StartRun();
    RunTransfers(FParallelism, true);
    SendFinalUpdate();
}

void THTTPMultiLoader::SendFinalUpdate() {
    {
        std::lock_guard Guard(FMultiLoadCriticalSection);
        UpdateSpeedInfo();
    }
    {
        std::lock_guard Guard(FSummaryLock);
        FSummaryDownloadInfo.IsAllDownloaded = FSummaryDownloadInfo.FilesCount == FSummaryDownloadInfo.FilesDownloaded;
        FSummaryDownloadInfo.IsFinished = true;
    }
    FDownloadingEvent.Set();
    UIDispatcher().Synchronize([this] {
        // Taken out first: the callback may start the next run, which stores its own callback.
        TOnMultiLoad Callback = std::move(FOnMultiLoad);
        FOnMultiLoad = nullptr;
        const TSummaryDownloadInfo Summary = SummaryDownloadInfo();
        FIsDownloading.store(false);
        if (Callback) {
            try {
                Callback(Summary, TDownloadInfo(), nullptr);
            } catch (...) {
            }
        }
    });
}
