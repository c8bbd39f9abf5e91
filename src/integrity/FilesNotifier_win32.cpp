// Folder watching over ReadDirectoryChangesW: one call covers the whole tree. The folder is read with
// overlapped calls so that a stop request ends the wait at once; the first call is made before
// StartWatching returns, so every change from then on is recorded by the system.
#include "integrity/FilesNotifier.h"

#include "util/DetachedThread.h"
#include "util/StringsAPI.h"
#include "util/UIDispatcher.h"

#include <atomic>
#include <cstddef>

#include <windows.h>

struct TFilesNotifier::TFolder {
    HANDLE Handle = INVALID_HANDLE_VALUE;
    ~TFolder() {
        if (Handle != INVALID_HANDLE_VALUE)
            CloseHandle(Handle);
    }
};

// Everything the watcher thread uses. Shared with the thread, so that a notifier released from inside its
// own handler (or while its thread is still winding down) leaves the thread nothing dangling.
struct TFilesNotifier::TWatch {
    std::atomic<bool> Active{true};
    std::atomic<bool> Running{true};
    std::atomic<std::thread::id> HandlerThread{}; // the thread inside this watch's handler, if any
    HANDLE StopEvent = nullptr;                   // set: the pending wait for changes ends
    HANDLE Folder = INVALID_HANDLE_VALUE;         // the watch's own duplicate of the notifier's folder handle
    OVERLAPPED Pending{};                         // the read in flight; its event is signalled with changes
    bool ReadIssued = false;
    bool WatchSubfolders = false;
    DWORD NotifyFilter = 0;
    TFilesNotifier* Sender = nullptr; // valid while Active
    TOnDirChange Handler;
    std::function<bool(const std::string&)> Filter;
    // The system writes the changes here; DWORD-aligned as it requires, at most 64 KiB for network folders.
    alignas(DWORD) unsigned char Buffer[64 * 1024];

    bool IssueRead() {
        ResetEvent(Pending.hEvent);
        ReadIssued = ReadDirectoryChangesW(Folder, Buffer, sizeof(Buffer), WatchSubfolders ? TRUE : FALSE, NotifyFilter, nullptr,
                                           &Pending, nullptr) != 0;
        return ReadIssued;
    }

    ~TWatch() {
        if (ReadIssued) {
            CancelIoEx(Folder, &Pending);
            DWORD Ignored = 0;
            GetOverlappedResult(Folder, &Pending, &Ignored, TRUE); // the buffer stays in use until this returns
        }
        if (Folder != INVALID_HANDLE_VALUE)
            CloseHandle(Folder);
        if (Pending.hEvent != nullptr)
            CloseHandle(Pending.hEvent);
        if (StopEvent != nullptr)
            CloseHandle(StopEvent);
    }
};

namespace {

void HandOver(const std::shared_ptr<TFilesNotifier::TWatch>& Watch, const TNotifyStruct& Batch) {
    UIDispatcher().Synchronize([&Watch, &Batch] {
        // A stop requested meanwhile drops the batch: the notifier may be on its way out.
        if (!Watch->Active.load())
            return;
        // A copy: the handler may release the notifier (and with it the stored handler) while it runs.
        const TOnDirChange Handler = Watch->Handler;
        Watch->HandlerThread.store(std::this_thread::get_id());
        try {
            Handler(*Watch->Sender, Batch);
        } catch (...) {
            // A failing handler must not end the watcher thread (and with it the process).
        }
        Watch->HandlerThread.store(std::thread::id());
    });
}

// The batch the system wrote: FILE_NOTIFY_INFORMATION records chained by their offsets, names in UTF-16
// relative to the watched folder.
TNotifyStruct BatchOf(const TFilesNotifier::TWatch& Watch, DWORD Size) {
    TNotifyStruct Batch;
    constexpr DWORD HeadSize = offsetof(FILE_NOTIFY_INFORMATION, FileName);
    for (DWORD At = 0; At + HeadSize <= Size;) {
        const auto* Record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(Watch.Buffer + At);
        if (Record->FileNameLength > Size - At - HeadSize)
            break;
        const std::string Name = UTF8FromWide(Record->FileName, Record->FileNameLength / sizeof(WCHAR));
        if (!Name.empty() && Watch.Filter(Name))
            Batch.Changes.push_back(TFileChangesInfo{Name, static_cast<std::uint8_t>(Record->Action)});
        if (Record->NextEntryOffset == 0)
            break;
        At += Record->NextEntryOffset;
    }
    Batch.ChangesCount = static_cast<std::uint32_t>(Batch.Changes.size());
    return Batch;
}

void Execute(std::shared_ptr<TFilesNotifier::TWatch> Watch) {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); // refusal is harmless
    while (Watch->ReadIssued && Watch->Active.load()) {
        const HANDLE Waits[2] = {Watch->Pending.hEvent, Watch->StopEvent};
        const DWORD Woken = WaitForMultipleObjects(2, Waits, FALSE, INFINITE);
        if (Woken != WAIT_OBJECT_0 || !Watch->Active.load())
            break; // the stop event, or a failed wait; the destructor cancels the read
        DWORD Size = 0;
        const bool Read = GetOverlappedResult(Watch->Folder, &Watch->Pending, &Size, FALSE) != 0;
        Watch->ReadIssued = false;
        if (!Read)
            break; // the folder is gone or can no longer be read
        // Size 0: more changes than the buffer holds; they are lost and nothing is rescanned.
        const TNotifyStruct Batch = Size > 0 ? BatchOf(*Watch, Size) : TNotifyStruct();
        // The next read is issued before the batch is handed over, so nothing is missed meanwhile.
        const bool Again = Watch->IssueRead();
        if (!Batch.Changes.empty() && Watch->Handler && Watch->Active.load())
            HandOver(Watch, Batch);
        if (!Again)
            break;
    }
    Watch->Running.store(false);
}

} // namespace

TFilesNotifier::TFilesNotifier(const std::string& Directory, const std::string& FilesTypes, const std::string& ExclusivesTypes)
    : FBaseFolder(Directory), FDirHandle(std::make_unique<TFolder>()) {
    // Backup semantics open a folder; every sharing flag lets the watched files be created, renamed and
    // deleted as if nobody watched.
    FDirHandle->Handle =
        CreateFileW(WideFromUTF8(Directory).c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    FFilesTypesCount = SplitString(FilesTypes, ',', FFilesTypes);
    FExclusivesTypesCount = SplitString(ExclusivesTypes, ',', FExclusivesTypes);
}

TFilesNotifier::~TFilesNotifier() {
    StopWatching();
}

bool TFilesNotifier::IsWatching() const {
    return FWatch && FWatch->Running.load();
}

void TFilesNotifier::StartWatching(bool WatchSubfolders, std::uint32_t NotifyFilter) {
    StopWatching();
    auto Watch = std::make_shared<TWatch>();
    Watch->StopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Watch->Pending.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Watch->WatchSubfolders = WatchSubfolders;
    Watch->NotifyFilter = NotifyFilter;
    Watch->Sender = this;
    Watch->Handler = FOnDirChange;
    // Copies of the patterns: the thread may outlive the notifier by a moment.
    Watch->Filter = [FilesTypes = FFilesTypes, ExclusivesTypes = FExclusivesTypes](const std::string& Name) {
        return NamePassesPatterns(Name, FilesTypes, ExclusivesTypes);
    };
    if (Watch->StopEvent == nullptr || Watch->Pending.hEvent == nullptr) {
        Watch->Running.store(false); // without a way to stop it, no thread is started
        FWatch = std::move(Watch);
        return;
    }
    // A folder that could not be opened ends the watch at once, as its first read fails.
    HANDLE Process = GetCurrentProcess();
    if (FDirHandle->Handle != INVALID_HANDLE_VALUE &&
        DuplicateHandle(Process, FDirHandle->Handle, Process, &Watch->Folder, 0, FALSE, DUPLICATE_SAME_ACCESS))
        Watch->IssueRead();
    FIsActive = true;
    FWatch = Watch;
    FWatcherHandle = std::thread(Execute, std::move(Watch));
}

void TFilesNotifier::RequestStop() {
    FIsActive = false;
    if (!FWatch)
        return;
    FWatch->Active.store(false);
    if (FWatch->StopEvent != nullptr)
        SetEvent(FWatch->StopEvent);
}

void TFilesNotifier::WaitStopped() {
    if (FWatcherHandle.joinable()) {
        const std::thread::id Self = std::this_thread::get_id();
        if (FWatcherHandle.get_id() == Self || FWatch->HandlerThread.load() == Self) {
            // Stopped from inside this watch's own handler: the thread ends as soon as the handler returns,
            // holding its own share of the watch.
            ReleaseThread(FWatcherHandle);
        } else {
            // On the interface thread the wait keeps serving hand-overs: the watcher may be waiting in one.
            const std::shared_ptr<TWatch> Watch = FWatch;
            UIDispatcher().WaitUntil([&Watch] { return !Watch->Running.load(); });
            FWatcherHandle.join();
        }
    }
    FWatch.reset();
}
