// The files validator: brings a client's (or the Java runtime's) folder in line with the back end's lists,
// deleting what does not belong and listing what is missing, and watches the checked folders while the
// game runs.
#pragma once
#include "integrity/FilesComparison.h"
#include "integrity/FilesScanner.h"
#include "integrity/ValidationTypes.h"
#include "transport/JSONUtils.h"
#include "util/MD5Engine.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TFilesNotifier;

enum VALIDATION_STATUS {
    VALIDATION_STATUS_SUCCESS,
    VALIDATION_STATUS_DELETION_ERROR, // ErrorFiles names what could not be deleted
    VALIDATION_STATUS_NEED_UPDATE,    // AbsentFiles names what has to be fetched
    // The lists name a place outside the client's folder (an absolute path, "..", a listed file of another
    // folder) or could not be read; nothing was scanned, deleted or listed. FailureText says why.
    VALIDATION_STATUS_LIST_ERROR,
};

// The outcome of reading one of the lists (what a refused list leaves behind: see the reading operations).
enum LIST_READING_STATUS_CODE {
    LIST_READING_STATUS_SUCCESS,
    LIST_READING_STATUS_DUPLICATE,   // two paths with one key
    LIST_READING_STATUS_MALFORMED,   // an element that is not an object, a size that is not an integer
    LIST_READING_STATUS_UNSAFE_PATH, // an absolute path or one that climbs out with ".."
    LIST_READING_STATUS_TOO_LARGE,   // more files than MaxListEntries
};

// The most files one valid-files list may name. Real clients list some thousands of files (tens of
// thousands for the largest); a list of this size already costs about 190 MB while it is read, and each
// further 100,000 files about 95 MB more, so a longer list is refused rather than read.
inline constexpr std::size_t MaxListEntries = 200000;

struct LIST_READING_STATUS {
    LIST_READING_STATUS_CODE StatusCode = LIST_READING_STATUS_SUCCESS;
    std::string StatusString; // what is wrong, for the player; empty on success
    bool Success() const { return StatusCode == LIST_READING_STATUS_SUCCESS; }
};

// Called on the user-interface thread with the files a change batch left that could not be deleted. The
// list is only valid during the call.
using TOnFilesMismatching = std::function<void(const std::vector<std::string>& ErrorFiles)>;

// One add-on of a game client: a named group of files the player may switch off.
class TAddonInfo {
public:
    TAddonInfo() { Clear(); } // Create

    // Empties Files, clears Id and Name, sets Enabled false.
    void Clear();
    // Applies the player's stored choice ("addon_" + Id in the settings store named SettingsStoreKey): "true"
    // switches the add-on on, "false" off, anything else keeps the current value. An empty key: no store.
    void Update(const std::string& SettingsStoreKey);

    const std::string& Id() const { return FId; }
    void SetId(const std::string& Value) { FId = Value; }
    const std::string& Name() const { return FName; }
    void SetName(const std::string& Value) { FName = Value; }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value) { FEnabled = Value; }
    // Each relative to the client's folder, as listed.
    const std::vector<std::string>& Files() const { return FFiles; }
    std::vector<std::string>& Files() { return FFiles; }

private:
    std::string FId;
    std::string FName;
    bool FEnabled = false;
    std::vector<std::string> FFiles;
};

using TCheckingsList = std::vector<TFilesScannerStruct>;
using TAddonsList = std::vector<std::unique_ptr<TAddonInfo>>;

class TFilesValidator {
public:
    TFilesValidator();  // Create
    ~TFilesValidator(); // Destroy: Clear first, so watching has stopped
    TFilesValidator(const TFilesValidator&) = delete;
    TFilesValidator& operator=(const TFilesValidator&) = delete;

    // Reading of the lists (member "checked_folders" of a server or of "java_info", member "addons" of a
    // server, member "files" of a file list). Each takes the JSON array or null; null or an empty array
    // leaves the list empty. A malformed file list leaves the previous valid-files list in place; malformed
    // checked folders or add-ons leave their list empty and make every validation refuse with
    // VALIDATION_STATUS_LIST_ERROR until a good list is read. The outcome says what is wrong.
    LIST_READING_STATUS ExtractCheckingsInfo(const TJSONValue* CheckingsInfo);
    LIST_READING_STATUS ExtractAddonsInfo(const TJSONValue* AddonsInfo);
    LIST_READING_STATUS ExtractValidFilesInfo(const TJSONValue* ValidFilesJSON);

    // Steps of a validation, public because the add-ons menu and tests use them on their own.
    void UpdateAddonsInfo(); // each add-on's Update with SettingsStoreKey
    void FillDisabledAddonFiles();
    void RemoveDisabledAddonsFromAbsent();

    // Brings BaseFolder/RelativeWorkingFolder in line with the lists. Runs on a worker thread; validations
    // and change batches of one validator take turns. With Multithreading the loops run on the shared
    // worker pool. Never throws.
    VALIDATION_STATUS Validate(const std::string& BaseFolder, const std::string& RelativeWorkingFolder, bool Multithreading);

    // Watches every checked folder below ClientFolder (the full path of the client's or Java's folder) and
    // re-checks each changed file on the user-interface thread; files that had to go but could not be
    // deleted reach OnFilesMismatching. Replaces any earlier watching.
    void StartFoldersWatching(const std::string& ClientFolder, TOnFilesMismatching OnFilesMismatching);
    void StopFoldersWatching();

    void ClearCheckingsList();
    void ClearAddonsList();
    void ClearFilesLists();
    void ClearValidFilesList();
    // StopFoldersWatching, ClearFilesLists, ClearValidFilesList, ClearCheckingsList, ClearAddonsList.
    void Clear();

    // Results of the last validation (or change batch). Read them when no validation runs.
    const std::vector<std::string>& ErrorFiles() const { return FErrorFiles; }
    const std::vector<TAbsentFileInfo>& AbsentFiles() const { return FAbsentFiles; }
    // Every path of ErrorFiles followed by CR LF, as the error message shows them.
    std::string ErrorFilesText() const;
    // Why the last validation ended with VALIDATION_STATUS_LIST_ERROR; empty otherwise.
    const std::string& FailureText() const { return FFailureText; }

    // The settings store that holds the player's add-on choices; empty (the default): the lists' states stay.
    const std::string& SettingsStoreKey() const { return FSettingsStoreKey; }
    void SetSettingsStoreKey(const std::string& Key) { FSettingsStoreKey = Key; }

    // The MD5 engine a validation hashes with (DefaultMD5EngineKind unless set); a kind this processor
    // lacks falls back to the widest it runs. Tests and measurements force the narrower paths with it.
    MD5_ENGINE_KIND HashEngine() const { return FHashEngine; }
    void SetHashEngine(MD5_ENGINE_KIND Kind) { FHashEngine = Kind; }

    const std::string& BaseFolder() const { return FBaseFolder; }
    const std::string& RelativeWorkingPath() const { return FRelativeWorkingPath; }
    const TCheckingsList& CheckingsList() const { return FCheckingsList; }
    const TAddonsList& AddonsList() const { return FAddonsList; }
    const TValidFiles& ValidFiles() const { return FValidFiles; }
    const std::vector<std::string>& DisabledAddonsFiles() const { return FDisabledAddonsFiles; }
    bool IsWatching() const { return !FWatchers.empty(); }

private:
    void FillLocalFilesArray(bool Multithreading);
    void ValidateAllFilesLists(bool Multithreading);
    void ClearLocalFilesArray(bool Multithreading);
    void FillAbsentFilesList(bool Multithreading);
    void ValidateFile(const std::string& FullPath);
    // The checks a file's path allows: false when they settled it (left alone or deleted), true when its
    // contents decide and Comparison says what it must hold.
    bool CheckFilePath(const std::string& FullPath, TFileComparison& Comparison);
    // The verdict on a compared file: a file that differs, or belongs to a disabled add-on, is deleted.
    void FinishFile(const std::string& FullPath, bool Same);
    void DeleteInvalidFile(const std::string& FullPath);
    // Deletes the partial downloads kept by the validation whose files are not among the absent ones.
    void SettlePartialFiles();
    void AddErrorFile(const std::string& FullPath);
    void AddAbsentFile(const TAbsentFileInfo& FileInfo);
    bool IsDisabledAddonFile(const std::string& FullPath) const;
    // The client's folder in key form with one trailing delimiter.
    std::string ClientFolderKey() const;
    // Empty when every path the lists name stays below the client's folder; else what is wrong.
    std::string CheckListsStayInside() const;

    std::string FSettingsStoreKey;
    MD5_ENGINE_KIND FHashEngine = DefaultMD5EngineKind();
    std::string FBaseFolder;
    std::string FRelativeWorkingPath;
    mutable std::mutex FCriticalSection; // guards the appends to FErrorFiles and FAbsentFiles
    TCheckingsList FCheckingsList;
    TAddonsList FAddonsList;
    TValidFiles FValidFiles;
    std::vector<std::string> FErrorFiles;
    std::vector<TAbsentFileInfo> FAbsentFiles;
    std::vector<std::vector<std::string>> FLocalFiles; // one scan per checked folder, during a validation
    std::vector<std::string> FDisabledAddonsFiles;     // sorted full paths, lower case
    std::vector<std::unique_ptr<TFilesNotifier>> FWatchers;
    std::string FFailureText;
    std::string FCheckingsError; // why the last checked-folder list was refused; validation refuses meanwhile
    std::string FAddonsError;    // the same for the add-ons
    std::mutex FValidationLock;  // one validation or change batch at a time
    // Partial downloads of listed files met during a validation: full path and the key of their file.
    // Only a validation keeps them; the watcher deletes them like any other stranger.
    bool FKeepingPartialFiles = false;
    std::vector<std::pair<std::string, std::string>> FPartialFiles;
};

// Lower case of every letter, not only ASCII (Cyrillic included), as the system folds file names for the
// add-on comparison.
std::string LowerCaseLocale(const std::string& Text);
