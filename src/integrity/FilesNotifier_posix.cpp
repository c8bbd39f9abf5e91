// Folder watching over inotify. Windows watches a whole tree with one call; here every subfolder gets a
// watch of its own, added as subfolders appear, and the kernel's events are mapped to the action codes:
// IN_CREATE and an IN_MOVED_TO from outside are "added", IN_DELETE "removed", IN_MODIFY, IN_ATTRIB and
// IN_CLOSE_WRITE "modified", IN_MOVED_FROM "old name", and an IN_MOVED_TO that completes a rename inside
// the watched tree "new name".
#include "integrity/FilesNotifier.h"

#include "integrity/FilesScanner.h"
#include "util/DetachedThread.h"
#include "util/StringsAPI.h"
#include "util/UIDispatcher.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <map>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

struct TFilesNotifier::TFolder {
    int Descriptor = -1;
    ~TFolder() {
        if (Descriptor != -1)
            ::close(Descriptor);
    }
};

// The watches of one run: descriptor -> folder relative to the watched folder ("" for the folder itself).
class TInotifyTree {
public:
    TInotifyTree(int Inotify, std::string Base, std::uint32_t Mask) : FInotify(Inotify), FBase(std::move(Base)), FMask(Mask) {}

    bool AddTop(int FolderDescriptor) {
        // The folder that was opened, even if its path has changed since.
        const std::string Path = "/proc/self/fd/" + std::to_string(FolderDescriptor);
        // Not IN_DONT_FOLLOW here: the descriptor's entry in /proc is itself a link to the folder.
        const int Watch = ::inotify_add_watch(FInotify, Path.c_str(), FMask & ~static_cast<std::uint32_t>(IN_DONT_FOLLOW));
        if (Watch == -1)
            return false;
        FTop = Watch;
        FFolders[Watch].clear();
        return true;
    }

    // Watches Relative and every real subfolder below it (links are not followed). Found, when given,
    // receives the names (relative to the watched folder) of everything already inside: it may have
    // arrived before the watch did.
    void AddTree(const std::string& Relative, std::vector<std::string>* Found) {
        const std::string Path = FBase + LocalPathDelimiter() + Relative;
        const int Watch = ::inotify_add_watch(FInotify, Path.c_str(), FMask);
        if (Watch == -1)
            return;
        FFolders[Watch] = Relative;
        std::vector<TScannedEntry> Entries;
        if (!ListEntriesNoFollow(Path, Entries))
            return;
        for (const TScannedEntry& Entry : Entries) {
            const std::string Name = Relative + LocalPathDelimiter() + Entry.Name;
            if (Found)
                Found->push_back(Name);
            if (Entry.Kind == SCANNED_ENTRY_FOLDER)
                AddTree(Name, Found);
        }
    }

    void AddSubfolders() {
        std::vector<TScannedEntry> Entries;
        if (!ListEntriesNoFollow(FBase, Entries))
            return;
        for (const TScannedEntry& Entry : Entries)
            if (Entry.Kind == SCANNED_ENTRY_FOLDER)
                AddTree(Entry.Name, nullptr);
    }

    // Drops the watches of Relative and everything below it (the folder left the tree).
    void RemoveTree(const std::string& Relative) {
        const std::string Prefix = Relative + LocalPathDelimiter();
        for (auto It = FFolders.begin(); It != FFolders.end();) {
            if (It->first != FTop && (It->second == Relative || It->second.compare(0, Prefix.size(), Prefix) == 0)) {
                ::inotify_rm_watch(FInotify, It->first);
                It = FFolders.erase(It);
            } else {
                ++It;
            }
        }
    }

    void Forget(int Watch) { FFolders.erase(Watch); }
    bool HasTop() const { return FFolders.count(FTop) > 0; }

    // The event's name relative to the watched folder; false for a watch that is no longer known.
    bool NameOf(const inotify_event& Event, std::string& Name) const {
        const auto Found = FFolders.find(Event.wd);
        if (Found == FFolders.end())
            return false;
        Name = Found->second.empty() ? std::string(Event.name) : Found->second + LocalPathDelimiter() + Event.name;
        return true;
    }

private:
    int FInotify;
    std::string FBase;
    std::uint32_t FMask;
    int FTop = -1;
    std::map<int, std::string> FFolders;
};

// Everything the watcher thread uses. Shared with the thread, so that a notifier released from inside its
// own handler (or while its thread is still winding down) leaves the thread nothing dangling.
struct TFilesNotifier::TWatch {
    std::atomic<bool> Active{true};
    std::atomic<bool> Running{true};
    std::atomic<std::thread::id> HandlerThread{}; // the thread inside this watch's handler, if any
    int StopEvent = -1;                           // eventfd: a write ends the pending wait for changes
    int Folder = -1;                              // the notifier's open folder (a copy, closed by the notifier)
    TFilesNotifier* Sender = nullptr;             // valid while Active
    TOnDirChange Handler;
    std::function<bool(const std::string&)> Filter;
    std::string BaseFolder;
    int Inotify = -1;                   // the kernel's queue of changes, with its watches already in place
    std::unique_ptr<TInotifyTree> Tree; // null when the folder could not be watched: the thread ends at once

    ~TWatch() {
        if (StopEvent != -1)
            ::close(StopEvent);
        if (Inotify != -1)
            ::close(Inotify);
    }
};

namespace {

constexpr std::uint32_t NameChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

// The kernel's event mask for a notify filter. Subfolder creations and moves are always needed to keep the
// watches of a recursive watch complete.
std::uint32_t InotifyMask(std::uint32_t NotifyFilter, bool WatchSubfolders) {
    // IN_EXCL_UNLINK: a file deleted while still open (a copy being written, say) reports nothing more.
    std::uint32_t Mask = IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK | IN_DELETE_SELF | IN_MOVE_SELF;
    if (NotifyFilter & (FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME))
        Mask |= NameChanges;
    if (NotifyFilter & (FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SECURITY))
        Mask |= IN_ATTRIB;
    if (NotifyFilter & (FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE))
        Mask |= IN_MODIFY;
    if (NotifyFilter & FILE_NOTIFY_CHANGE_LAST_WRITE)
        Mask |= IN_CLOSE_WRITE;
    if (WatchSubfolders)
        Mask |= IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO;
    return Mask;
}

// Whether the filter asked for this event at all (the mask may carry more for the watches' own sake).
bool Wanted(const inotify_event& Event, std::uint32_t NotifyFilter) {
    const bool IsFolder = (Event.mask & IN_ISDIR) != 0;
    if (Event.mask & NameChanges)
        return (NotifyFilter & (IsFolder ? FILE_NOTIFY_CHANGE_DIR_NAME : FILE_NOTIFY_CHANGE_FILE_NAME)) != 0;
    if (Event.mask & IN_ATTRIB)
        return (NotifyFilter & (FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SECURITY)) != 0;
    if (Event.mask & IN_MODIFY)
        return (NotifyFilter & (FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE)) != 0;
    if (Event.mask & IN_CLOSE_WRITE)
        return (NotifyFilter & FILE_NOTIFY_CHANGE_LAST_WRITE) != 0;
    return false;
}

// A line of the batch for one event.
std::uint8_t ActionOf(const inotify_event& Event, const std::deque<std::uint32_t>& RenameCookies) {
    if (Event.mask & IN_CREATE)
        return FILE_ACTION_ADDED;
    if (Event.mask & IN_DELETE)
        return FILE_ACTION_REMOVED;
    if (Event.mask & IN_MOVED_FROM)
        return FILE_ACTION_RENAMED_OLD_NAME;
    if (Event.mask & IN_MOVED_TO)
        return std::find(RenameCookies.begin(), RenameCookies.end(), Event.cookie) != RenameCookies.end()
                   ? FILE_ACTION_RENAMED_NEW_NAME
                   : FILE_ACTION_ADDED;
    return FILE_ACTION_MODIFIED;
}

void HandOver(const std::shared_ptr<TFilesNotifier::TWatch>& Watch, const TNotifyStruct& Batch);

void Execute(std::shared_ptr<TFilesNotifier::TWatch> Watch, bool WatchSubfolders, std::uint32_t NotifyFilter) {
    // One step below normal priority; refusal is harmless.
    errno = 0;
    const int Priority = ::getpriority(PRIO_PROCESS, 0);
    if (errno == 0)
        ::setpriority(PRIO_PROCESS, 0, Priority + 1);

    const int Inotify = Watch->Inotify;
    if (Watch->Tree) {
        TInotifyTree& Tree = *Watch->Tree;
        alignas(inotify_event) char Buffer[64 * 1024];
        std::deque<std::uint32_t> RenameCookies; // of recent IN_MOVED_FROM events, to pair their IN_MOVED_TO
        while (Watch->Active.load()) {
            pollfd Waits[2] = {{Inotify, POLLIN, 0}, {Watch->StopEvent, POLLIN, 0}};
            if (::poll(Waits, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (Waits[1].revents != 0 || !Watch->Active.load())
                break;
            const ssize_t Got = ::read(Inotify, Buffer, sizeof(Buffer));
            if (Got < 0) {
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                break;
            }
            TNotifyStruct Batch;
            auto Add = [&](const std::string& Name, std::uint8_t Action) {
                if (!Name.empty() && Watch->Filter(Name))
                    Batch.Changes.push_back(TFileChangesInfo{Name, Action});
            };
            for (ssize_t At = 0; At + static_cast<ssize_t>(sizeof(inotify_event)) <= Got;) {
                const auto& Event = *reinterpret_cast<const inotify_event*>(Buffer + At);
                At += static_cast<ssize_t>(sizeof(inotify_event) + Event.len);
                // An overflowed queue loses its changes; nothing is rescanned.
                if (Event.mask & IN_Q_OVERFLOW)
                    continue;
                if (Event.mask & IN_IGNORED) {
                    Tree.Forget(Event.wd);
                    continue;
                }
                std::string Name;
                if (Event.len == 0 || !Tree.NameOf(Event, Name))
                    continue; // an event of a watched folder itself, or of one no longer watched
                if (Event.mask & IN_MOVED_FROM) {
                    RenameCookies.push_back(Event.cookie);
                    if (RenameCookies.size() > 64)
                        RenameCookies.pop_front();
                }
                std::vector<std::string> Found;
                if (WatchSubfolders && (Event.mask & IN_ISDIR)) {
                    if (Event.mask & (IN_CREATE | IN_MOVED_TO))
                        Tree.AddTree(Name, &Found);
                    else if (Event.mask & IN_MOVED_FROM)
                        Tree.RemoveTree(Name);
                }
                if (Wanted(Event, NotifyFilter))
                    Add(Name, ActionOf(Event, RenameCookies));
                // What was already inside a folder that just appeared counts as added with it.
                for (const std::string& Inside : Found)
                    Add(Inside, FILE_ACTION_ADDED);
            }
            if (!Tree.HasTop())
                break; // the watched folder itself is gone
            Batch.ChangesCount = static_cast<std::uint32_t>(Batch.Changes.size());
            if (!Batch.Changes.empty() && Watch->Handler && Watch->Active.load())
                HandOver(Watch, Batch);
        }
    }
    Watch->Running.store(false);
}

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

} // namespace

TFilesNotifier::TFilesNotifier(const std::string& Directory, const std::string& FilesTypes, const std::string& ExclusivesTypes)
    : FBaseFolder(Directory), FDirHandle(std::make_unique<TFolder>()) {
    FDirHandle->Descriptor = ::open(Directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
    Watch->StopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    Watch->Folder = FDirHandle->Descriptor;
    Watch->Sender = this;
    Watch->Handler = FOnDirChange;
    Watch->BaseFolder = FBaseFolder;
    // Copies of the patterns: the thread may outlive the notifier by a moment.
    // The watches are in place before this returns: every change from now on is seen.
    Watch->Inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (Watch->Inotify != -1 && Watch->Folder != -1) {
        auto Tree = std::make_unique<TInotifyTree>(Watch->Inotify, FBaseFolder, InotifyMask(NotifyFilter, WatchSubfolders));
        // A folder that could not be opened ends the watch at once, as its first read would fail.
        if (Tree->AddTop(Watch->Folder)) {
            if (WatchSubfolders)
                Tree->AddSubfolders();
            Watch->Tree = std::move(Tree);
        }
    }
    Watch->Filter = [FilesTypes = FFilesTypes, ExclusivesTypes = FExclusivesTypes](const std::string& Name) {
        return NamePassesPatterns(Name, FilesTypes, ExclusivesTypes);
    };
    if (Watch->StopEvent == -1) {
        Watch->Running.store(false); // without a way to stop it, no thread is started
        FWatch = std::move(Watch);
        return;
    }
    FIsActive = true;
    FWatch = Watch;
    FWatcherHandle = std::thread(Execute, std::move(Watch), WatchSubfolders, NotifyFilter);
}

void TFilesNotifier::RequestStop() {
    FIsActive = false;
    if (!FWatch)
        return;
    FWatch->Active.store(false);
    const std::uint64_t One = 1;
    if (FWatch->StopEvent != -1)
        (void)!::write(FWatch->StopEvent, &One, sizeof(One));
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
