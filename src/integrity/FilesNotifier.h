// Watches one folder for changes on a thread of its own, keeps the names that match the folder's mask and
// are not excluded, and hands each batch to a handler on the user-interface thread while it waits.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Action codes of a change, as the system numbers them.
enum : std::uint8_t {
    FILE_ACTION_ADDED = 1,
    FILE_ACTION_REMOVED = 2,
    FILE_ACTION_MODIFIED = 3,
    FILE_ACTION_RENAMED_OLD_NAME = 4,
    FILE_ACTION_RENAMED_NEW_NAME = 5,
};

// What to watch (the system's FILE_NOTIFY_CHANGE_* values).
enum : std::uint32_t {
    FILE_NOTIFY_CHANGE_FILE_NAME = 0x001,
    FILE_NOTIFY_CHANGE_DIR_NAME = 0x002,
    FILE_NOTIFY_CHANGE_ATTRIBUTES = 0x004,
    FILE_NOTIFY_CHANGE_SIZE = 0x008,
    FILE_NOTIFY_CHANGE_LAST_WRITE = 0x010,
    FILE_NOTIFY_CHANGE_SECURITY = 0x100,
};

// One change: the name relative to the watched folder (subfolders included, local form) and its action.
struct TFileChangesInfo {
    std::string FileName;
    std::uint8_t Action = 0;
};

// One batch, in the order the system reported the changes.
struct TNotifyStruct {
    std::uint32_t ChangesCount = 0;
    std::vector<TFileChangesInfo> Changes;
};

class TFilesNotifier;
using TOnDirChange = std::function<void(TFilesNotifier& Sender, const TNotifyStruct& Changes)>;

class TFilesNotifier {
public:
    // Create: stores the folder, opens it and splits both pattern lists at ","; does not start watching. A
    // folder that cannot be opened gives a notifier whose watching ends at once.
    TFilesNotifier(const std::string& Directory, const std::string& FilesTypes, const std::string& ExclusivesTypes);
    ~TFilesNotifier(); // Destroy: StopWatching, then closes the folder
    TFilesNotifier(const TFilesNotifier&) = delete;
    TFilesNotifier& operator=(const TFilesNotifier&) = delete;

    // Stops a running watch first. WatchSubfolders also covers subfolders created later.
    void StartWatching(bool WatchSubfolders, std::uint32_t NotifyFilter);
    // Ends the watcher thread and waits for it; returns promptly, without waiting for a further change. On
    // the user-interface thread the wait keeps serving hand-overs, so a watcher caught in one cannot block
    // it; a batch still waiting then is dropped.
    void StopWatching();

    // The two halves of StopWatching, so that several notifiers can be told at once and then waited for.
    void RequestStop();
    void WaitStopped();

    const std::string& BaseFolder() const { return FBaseFolder; }
    // Set before StartWatching: a running watch keeps the handler it started with.
    const TOnDirChange& OnDirChange() const { return FOnDirChange; }
    void SetOnDirChange(TOnDirChange Handler) { FOnDirChange = std::move(Handler); }
    // True while the watcher thread runs.
    bool IsWatching() const;

    // The filter of one name: with no mask pieces every name passes; otherwise the first matching piece
    // lets it through unless an exclusion pattern matches it too (wildcards, ASCII letters folded).
    bool NamePasses(const std::string& Name) const;

private:
    static bool NamePassesPatterns(const std::string& Name, const std::vector<std::string>& FilesTypes,
                                   const std::vector<std::string>& ExclusivesTypes);

    struct TFolder; // the open folder
public:
    struct TWatch; // one run of the watcher thread: shared with it, so it may outlive the notifier

private:
    bool FIsActive = false; // a watch was started and not yet stopped
    std::string FBaseFolder;
    std::vector<std::string> FFilesTypes;
    std::vector<std::string> FExclusivesTypes;
    int FFilesTypesCount = 0;
    int FExclusivesTypesCount = 0;
    std::unique_ptr<TFolder> FDirHandle;
    std::shared_ptr<TWatch> FWatch;
    std::thread FWatcherHandle;
    TOnDirChange FOnDirChange;
};
