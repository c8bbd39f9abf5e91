// One game client of the server catalogue: the server's description from the back end, its preview
// picture, the validator of its files, its downloader and its busy flags.
#pragma once
#include "core/Bitmap.h"
#include "download/HTTPMultiLoader.h"
#include "integrity/FilesValidation.h"
#include "launch/JNIWrapper.h"
#include "monitoring/ServerQuery.h"
#include "transport/JSONUtils.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The catalogue's short record of an add-on, for the add-ons menu (the validator keeps its own TAddonInfo
// with the files).
struct TServerAddonInfo {
    std::string Name;
    std::string Id;
    bool Enabled = false; // the back end's default state
};

class TUserInfo;
class TJavaInfo;

// What erasing a client's files came to ("Стереть клиент").
enum ERASE_CLIENT_STATUS_CODE {
    ERASE_CLIENT_SUCCESS,
    ERASE_CLIENT_NO_CLIENT,      // the client number is not in the catalogue
    ERASE_CLIENT_BUSY,           // a validation or a download of the client runs
    ERASE_CLIENT_UNSAFE_FOLDER,  // the folder is not one below the working folder, or a link leads there
    ERASE_CLIENT_DELETION_ERROR, // some entries could not be deleted
};

struct ERASE_CLIENT_STATUS {
    ERASE_CLIENT_STATUS_CODE StatusCode = ERASE_CLIENT_SUCCESS;
    std::string StatusString; // for the player; empty on success
};

using TStringArray = std::vector<std::string>;
using TAddonInfoArray = std::vector<TServerAddonInfo>;

struct TServerInfo {
    std::string Name;
    std::string Info;
    std::string IP;
    std::string Port;         // text; a JSON number is kept as its decimal text
    std::string ClientFolder; // relative to the working folder, local form
    TStringArray JarFolders;  // class-path templates, as given
    TAddonInfoArray Addons;
    std::string NativesFolder; // template, local form
    std::string AssetsFolder;  // relative to the client folder, local form
    std::string AssetIndex;
    std::string Version;
    std::string MainClass;
    std::string Arguments; // the game's argument template
};

class TMinecraftLauncher {
public:
    TMinecraftLauncher(); // Create: preview bitmap, validator, downloader and lock, then Clear
    // Destroy: stops monitoring, cancels the downloader and waits for its final update (serving hand-overs
    // on the interface thread), then Clear.
    ~TMinecraftLauncher();
    TMinecraftLauncher(const TMinecraftLauncher&) = delete;
    TMinecraftLauncher& operator=(const TMinecraftLauncher&) = delete;

    // Fills the entry from one element of "servers" (null leaves it empty). The preview is a built-in
    // picture when "preview" names one (no request), else fetched from HostBaseFolder + "/" + "preview",
    // on a thread of its own while the rest is read; returns once it is settled. "checked_folders" and
    // "addons" also go to the validator.
    void ExtractClientInfo(const TJSONValue* ClientInfo, const std::string& HostBaseFolder);
    // The two halves of ExtractClientInfo: everything but the wait for the preview, and the wait. The
    // catalogue fills its entries with the first on the worker pool and then waits for all previews, so
    // every preview is fetched at the same time whatever the number of processors.
    void BeginClientInfoExtraction(const TJSONValue* ClientInfo, const std::string& HostBaseFolder);
    void WaitForPreview();
    // Empties the description, the preview (transparent, size kept) and the validator; flags false.
    void Clear();

    // Busy flag: true while a validation or an update of this client runs. Any thread.
    void SetValidationStatus(bool Status);
    bool GetValidationStatus() const;

    // True when every path the back end gave for this client stays below the working folder: a client
    // folder that is not empty, and natives and assets folders and jar templates that are relative and
    // never climb out with "..". Decided when the entry is filled, before any template is expanded. An
    // entry without safe paths is kept for display, but nothing may touch the disk through it.
    bool HasSafePaths() const { return FHasSafePaths; }
    // The first path that is not safe, as the back end gave it (empty for a missing client folder).
    const std::string& UnsafePath() const { return FUnsafePath; }

    // BaseFolder + "/" + the client folder, or empty when the client folder does not name a folder below
    // BaseFolder (empty, absolute, "." or climbing out with "..").
    std::string ClientFolderPath(const std::string& BaseFolder) const;
    // Deletes everything inside the client folder below BaseFolder; the folder itself stays (a missing one
    // has nothing to delete). Refused, with nothing deleted, when ClientFolderPath is empty or any folder on
    // the way from BaseFolder down to the client folder is a symbolic link: the deletion must not land
    // outside the working folder. Links inside the client folder are deleted as links, never followed. The
    // caller makes sure that no validation or download of the client runs.
    ERASE_CLIENT_STATUS EraseClientFiles(const std::string& BaseFolder) const;

    // Starts the game in this process: FillParams, then the launch with the client's expanded templates and
    // the runtime of JavaInfo (the player's own when it is external). An entry whose paths are not safe
    // (or a back-end runtime whose paths are not) is refused with JNIWRAPPER_INVALID_ARGUMENTS before
    // anything is expanded or touched. Returns when the game's main is about to run or the start failed.
    JNI_RETURN_VALUES Launch(const std::string& BaseFolder, TUserInfo& UserInfo, TJavaInfo& JavaInfo, int RAM, bool OptimizeJVM,
                             bool ExperimentalOptimization);
    // Expands the class-path templates, the argument line and the natives folder in place. The expanded
    // text holds no placeholders, so a second call changes nothing. False, with nothing changed, when the
    // expansion would pass its bounds (values of the catalogue that name one another); Launch then refuses
    // with JNIWRAPPER_INVALID_ARGUMENTS.
    bool FillParams(const std::string& BaseFolder, const TUserInfo& UserInfo, const TJavaInfo& JavaInfo);
    // One template expanded with this entry's, the player's and the runtime's values; nothing past the bound.
    std::optional<std::string> ExpandTemplate(const std::string& Template, const std::string& BaseFolder,
                                              const TUserInfo& UserInfo, const TJavaInfo& JavaInfo) const;

    // Queries this entry's game server every Interval milliseconds; each result reaches OnMonitoring on the
    // interface thread with ServerNumber as the index. A loop already running is stopped first.
    void StartMonitoring(int ServerNumber, int Interval, TOnMonitoring OnMonitoring);
    // No callback of this entry's loop runs once this has returned on the interface thread.
    void StopMonitoring();

    const TServerInfo& ServerInfo() const { return FServerInfo; }
    bool HasPreview() const { return FHasPreview; }
    const TBitmap& PreviewBitmap() const { return FPreviewBitmap; }
    TFilesValidator& FilesValidator() { return *FFilesValidator; }
    const TFilesValidator& FilesValidator() const { return *FFilesValidator; }
    THTTPMultiLoader& MultiLoader() { return *FMultiLoader; }
    bool MonitoringStatus() const { return FServerMonitor.IsMonitoring(); }

private:
    void CheckPaths();

    mutable std::mutex FValidationStatusCriticalSection;
    bool FValidationStatus = false; // under FValidationStatusCriticalSection
    bool FHasPreview = false;
    // Fetches the preview; while it runs it alone touches FHasPreview and FPreviewBitmap.
    std::thread FPreviewThread;
    TServerInfo FServerInfo;
    TBitmap FPreviewBitmap;
    std::unique_ptr<TFilesValidator> FFilesValidator;
    std::unique_ptr<THTTPMultiLoader> FMultiLoader;
    TLaunchTemplateValues TemplateValues(const std::string& BaseFolder, const TUserInfo& UserInfo,
                                         const TJavaInfo& JavaInfo) const;

    // Server monitoring keeps its loop here; Destroy and Clear stop it.
    TServerMonitor FServerMonitor;
    bool FHasSafePaths = false;
    std::string FUnsafePath;
};
