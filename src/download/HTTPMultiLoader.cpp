#include "download/HTTPMultiLoader.h"

#include "download/TimeManagement.h"
#include "transport/cHash.h"
#include "util/FileAPI.h"
#include "util/PathSafety.h"
#include "util/StringsAPI.h"
#include "util/UIDispatcher.h"

#include <algorithm>
#include <thread>

namespace {

constexpr double SpeedWindowSeconds = 0.6;
constexpr double DeliveryTickSeconds = 0.3;

std::string FailureReason(const THTTPSender& Sender) {
    if (!Sender.Status())
        return "0 " + (Sender.ErrorText().empty() ? std::string("the request did not complete") : Sender.ErrorText());
    return std::to_string(Sender.StatusCode()) + " " + Sender.StatusString();
}

} // namespace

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
}

void THTTPMultiLoader::ResetState() {
    FIsCancelled.store(false);
    FIsPaused.store(false);
    FIsDownloading.store(false);
    FDiskRefused.store(false);
    FCertificateRefused.store(false);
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
        FOnMultiLoad = std::move(OnMultiLoad);
    } catch (...) { // out of memory for the copies
        ResetState();
        FOnMultiLoad = nullptr;
        return false;
    }
    FIsDownloading.store(true);
    // Reset here rather than on the worker, so that a wait begun right after DownloadList cannot return early.
    FDownloadingEvent.Reset();
    FActiveWorkers.fetch_add(1);
    try {
        std::thread([this, MultiThreading] {
            if (MultiThreading)
                DownloadInMultiThreads();
            else
                DownloadInSingleThread();
            FActiveWorkers.fetch_sub(1); // the run's last touch of this object
        }).detach();
    } catch (...) {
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
}

void THTTPMultiLoader::Resume() {
    FIsPaused.store(false);
    {
        std::lock_guard Guard(FSummaryLock);
        FSummaryDownloadInfo.IsPaused = false;
    }
    FPauseEvent.Set();
}

void THTTPMultiLoader::Cancel() {
    FIsCancelled.store(true);
    {
        std::lock_guard Guard(FSummaryLock);
        FSummaryDownloadInfo.IsCancelled = true;
    }
    {
        // A transfer that receives nothing has no progress event to notice the flag in.
        std::lock_guard Guard(FSendersLock);
        for (THTTPSender* Sender : FActiveSenders)
            Sender->RequestAbort();
    }
    Resume();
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

void THTTPMultiLoader::RunSlot() {
    THTTPSender Sender; // reused for every file of this slot, so its connection is kept alive between them
    struct TRegistration {
        THTTPMultiLoader& Loader;
        THTTPSender& Sender;
        TRegistration(THTTPMultiLoader& Owner, THTTPSender& Slot) : Loader(Owner), Sender(Slot) {
            std::lock_guard Guard(Loader.FSendersLock);
            Loader.FActiveSenders.push_back(&Sender);
        }
        ~TRegistration() {
            std::lock_guard Guard(Loader.FSendersLock);
            std::erase(Loader.FActiveSenders, &Sender);
        }
    } Registration(*this, Sender);
    while (!FIsCancelled.load() && !FDiskRefused.load() && !FCertificateRefused.load()) {
        const std::size_t Index = FNextEntry.fetch_add(1);
        if (Index >= FDownloads.size())
            break;
        bool Abandoned = false;
        try {
            Abandoned = !HandleEntry(Index, Sender);
        } catch (...) { // out of memory on the way; the file is reported like any other failure
            try {
                AddError({FDownloads[Index].RelativeLink, {}, "0 the entry could not be handled"});
            } catch (...) {
            }
            CountHandled();
        }
        if (Abandoned)
            break;
    }
}

bool THTTPMultiLoader::HandleEntry(std::size_t Index, THTTPSender& Sender) {
    const TDownloadFileInfo& Entry = FDownloads[Index];
    const std::string Link = NormalizeSlashes(FRemoteBaseAddress + "/" + Entry.RelativeLink, true);
    const std::string Destination = NormalizeSlashes(FLocalBaseFolder + "/" + Entry.RelativeLink, false);

    if (!IsSafeRelativePath(Entry.RelativeLink)) {
        AddError({Link, Destination, "0 refused: the path is not inside the working folder"});
        CountHandled();
        return true;
    }
    if (StartVerifiedCopyProgram(Index, Destination)) {
        CountHandled();
        return true;
    }

    Sender.Clear();
    const bool Successful = Sender.DownloadFile(
        Link, Destination, [this, &Sender](const TDownloadInfo& Event) { OnProgress(Event, Sender); }, true);
    if (FIsCancelled.load())
        return false; // abandoned: not counted; an aborted transfer has left the destination alone
    if (!Successful) {
        const DISK_WRITE_FAILURE DiskFailure = Sender.DiskFailure();
        AddError({Link, Destination, FailureReason(Sender), DiskFailure, Sender.CertificateProblem()});
        if (DiskFailure == DISK_WRITE_NO_SPACE || DiskFailure == DISK_WRITE_NOT_WRITABLE)
            FDiskRefused.store(true);
        if (!Sender.CertificateProblem().empty())
            FCertificateRefused.store(true);
    }
    CountHandled();
    return true;
}

bool THTTPMultiLoader::StartVerifiedCopyProgram(std::size_t Index, const std::string& Destination) const {
    const std::string Program = Destination + CopyProgramSuffix();
    if (!FileExistsByOpen(Program))
        return false;
    // A program found on disk runs only when it is exactly the one the valid-files list describes.
    const std::optional<TValidFileInfo>& Listed = FCopyPrograms[Index];
    if (!Listed || GetFileSize64ByName(Program) != Listed->Size)
        return false;
    TMD5Digest Digest;
    if (!CalcFileMD5(Program, Digest) || DigestToHex(Digest) != LowerCaseASCII(Listed->Hash))
        return false;
    return StartCopyProgram(Program, {"-p" + FCopyProgramPassword}, ExtractPathWithDelimiter(Destination));
}

void THTTPMultiLoader::OnProgress(const TDownloadInfo& Event, THTTPSender& Sender) {
    FPauseEvent.Wait(); // a paused run holds its transfers here, connections open
    if (FIsCancelled.load()) {
        Sender.RequestAbort();
        return;
    }
    std::lock_guard Guard(FMultiLoadCriticalSection);
    const auto Tick = static_cast<std::uint64_t>(std::max<std::int32_t>(Event.TickDownloaded, 0));
    FAccumulator += Tick;
    {
        std::lock_guard SummaryGuard(FSummaryLock);
        FSummaryDownloadInfo.Downloaded += Tick;
    }
    UpdateDownloadInfo(Event, Sender);
}

void THTTPMultiLoader::UpdateDownloadInfo(const TDownloadInfo& Event, const THTTPSender& Sender) {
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
                    FOnMultiLoad(Summary, Event, &Sender);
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
    RunSlots(std::min<std::size_t>(1, FDownloads.size()));
    SendFinalUpdate();
}

void THTTPMultiLoader::DownloadInMultiThreads() {
    StartRun();
    RunSlots(std::min(FParallelism, FDownloads.size()));
    SendFinalUpdate();
}

void THTTPMultiLoader::RunSlots(std::size_t Slots) {
    std::vector<std::thread> Threads;
    for (std::size_t Slot = 0; Slot < Slots; ++Slot) {
        {
            std::lock_guard Guard(FSendersLock);
            ++FRunningSlots;
        }
        try {
            Threads.emplace_back([this] {
                RunSlot();
                {
                    std::lock_guard Guard(FSendersLock);
                    --FRunningSlots;
                }
                FSlotsChanged.notify_all();
            });
        } catch (...) { // no more threads to be had: the slots that exist share the list
            std::lock_guard Guard(FSendersLock);
            --FRunningSlots;
            break;
        }
    }
    if (Threads.empty() && Slots > 0)
        RunSlot();
    {
        // An abort asked for while a slot was between two files is forgotten when the slot's sender starts its
        // next request; after a cancel the abort is therefore repeated until every slot has ended.
        std::unique_lock Guard(FSendersLock);
        while (FRunningSlots > 0) {
            FSlotsChanged.wait_for(Guard, std::chrono::milliseconds(100));
            if (FIsCancelled.load())
                for (THTTPSender* Sender : FActiveSenders)
                    Sender->RequestAbort();
        }
    }
    for (std::thread& Thread : Threads)
        Thread.join();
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
