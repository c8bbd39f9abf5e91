// The facade through which the user interface reaches the back end and the game clients: it owns the
// player's login state, the launcher, player, catalogue and Java information, and the skin system.
// Account requests run on worker threads; every callback runs on the user-interface thread.
#pragma once
#include "core/JavaInformation.h"
#include "core/LauncherInformation.h"
#include "core/ServersInformation.h"
#include "core/UserInformation.h"
#include "download/HTTPMultiLoader.h"
#include "integrity/FilesValidation.h"
#include "launch/JNIWrapper.h"
#include "monitoring/ServerQuery.h"
#include "skins/SkinSystem.h"
#include "transport/Authorization.h"
#include "transport/Registration.h"
#include "util/Bytes.h"
#include "util/WorkerThreads.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The outcome of fetching a client's and Java's file lists.
enum QUERY_STATUS_CODE {
    QUERY_STATUS_SUCCESS,
    QUERY_STATUS_DOWNLOAD_ERROR, // no complete reply, or an empty body
    QUERY_STATUS_UNKNOWN_FORMAT, // the list opens but is not a files list the launcher can use
    QUERY_STATUS_DECODING_ERROR, // the body does not open under the key or is not a JSON object
};

struct QUERY_STATUS {
    QUERY_STATUS_CODE StatusCode = QUERY_STATUS_SUCCESS;
    std::string StatusString; // for the player
};

// What the window receives on every delivery of a client's download run.
struct TMultiLoaderDownloadInfo {
    TSummaryDownloadInfo SummaryDownloadInfo;
    TDownloadInfo CurrentDownloadInfo;
    const THTTPSender* HTTPSender = nullptr; // valid during the call only; null in the final update
};

// Each runs on the user-interface thread while the worker that produced it waits.
using TOnQuery = std::function<void(std::int32_t ClientNumber, const QUERY_STATUS& Status)>;
using TOnValidate = std::function<void(std::int32_t ClientNumber, VALIDATION_STATUS ClientStatus, VALIDATION_STATUS JavaStatus)>;
using TOnUpdate = std::function<void(std::int32_t ClientNumber, const TMultiLoaderDownloadInfo& Info)>;

class TLauncherAPI {
public:
    // Create. LauncherOwnPath is the launcher's own file for its hash and self-update (empty: the process's
    // executable).
    TLauncherAPI(const std::string& LocalBaseFolder, const std::string& ServerBaseFolder,
                 const std::string& ServerBaseFolderDownload, const std::string& LauncherOwnPath = {});
    // Destroy: aborts the account requests in flight (their replies are dropped), cancels every client's
    // download and waits until all have ended and every list query and validation has reported (serving
    // hand-overs on the interface thread), then releases everything. On the interface thread.
    ~TLauncherAPI();
    TLauncherAPI(const TLauncherAPI&) = delete;
    TLauncherAPI& operator=(const TLauncherAPI&) = delete;

    // Starts a registration and returns at once; OnReg is called once on the interface thread, unless the
    // request is still in flight when the player logs out or this object goes. SendHWID true sends the
    // password as the uppercase hex of its bytes, false as typed.
    void RegisterPlayer(const std::string& Login, const std::string& Password, bool SendHWID, TOnReg OnReg);
    // Starts the two-phase authorization and returns at once; OnAuth is called once on the interface thread
    // (not at all when logging out or destruction comes first, as for RegisterPlayer). Success means the
    // player is logged in and the launcher, player, catalogue and Java information are filled. The password
    // always travels as hex; SendHWID changes nothing here.
    void Authorize(const std::string& Login, const std::string& Password, bool SendHWID, TOnAuth OnAuth);
    // Logs out: Clear.
    void Deauthorize() { Clear(); }
    // Not authorized; the launcher's back-end data, the catalogue (each client stops monitoring and
    // cancels and waits for its downloads), the player and the Java information are cleared. Account
    // requests in flight are aborted and their replies dropped. List queries and validations still running
    // are waited for first (on the interface thread the wait serves their hand-overs), so none of them
    // touches a cleared entry.
    void Clear();

    // Client operations. ClientNumber indexes Clients(). An entry (or a back-end Java runtime) whose paths
    // are not safe never reaches the disk: its lists are reported as of unknown format, and validation,
    // update and in-game checking refuse it.

    // Fetches the client's and (unless Java is external) Java's file lists at the same time on worker
    // threads, each first under the files address and, when that fails, once more under the scripts'
    // address, into the validators. OnQuery is called once on the interface thread. Out of range: nothing.
    void GetValidFilesList(std::int32_t ClientNumber, TOnQuery OnQuery);
    // Validates the client's folder and, when no other client holds it and it is not external, Java's, on
    // a worker thread; OnValidate is called once on the interface thread. False (nothing started) when
    // ClientNumber is out of range, the client is busy or its paths are not safe.
    bool ValidateClient(std::int32_t ClientNumber, bool Multithreading, TOnValidate OnValidate);
    // Downloads the files the last validation found absent (the client's, and Java's when no other client
    // holds it) with the client's downloader. OnUpdate gets every delivery; the final update frees the
    // client (and Java) and clears the validators' result lists. False as for ValidateClient.
    bool UpdateClient(std::int32_t ClientNumber, bool Multithreading, TOnUpdate OnUpdate);
    // The client's folder (working folder + "/" + client folder); empty when ClientNumber is out of range or
    // the client folder does not name a folder below the working folder.
    std::string ClientFolderPath(std::int32_t ClientNumber) const;
    // Deletes everything inside the client's folder; the folder stays. Refused while a validation or an
    // update of the client runs, and for a folder that is not safely below the working folder
    // (TMinecraftLauncher::EraseClientFiles). Interface thread.
    ERASE_CLIENT_STATUS EraseClient(std::int32_t ClientNumber);
    // Starts the game (caller's thread). JNIWRAPPER_UNKNOWN_ERROR when ClientNumber is out of range.
    JNI_RETURN_VALUES LaunchClient(std::int32_t ClientNumber, int RAM, bool OptimizeJVM, bool ExperimentalOptimization);
    // Watches the client's checked folders, and Java's unless it is external, while the game runs.
    void StartInGameChecking(std::int32_t ClientNumber, TOnFilesMismatching OnFilesMismatching);
    // Stops the watching of the client and, unless it is external, of Java.
    void StopInGameChecking(std::int32_t ClientNumber);
    // Status queries of every server, each with its catalogue index, every Interval milliseconds.
    void StartMonitoring(int Interval, TOnMonitoring OnMonitoring);
    void StopMonitoring();

    // Skin and cloak of the player through the skin script. After an upload the player's picture is the
    // uploaded file; after a deletion that the script answered it is the image the reply returned, else the
    // built-in default.
    SKIN_SYSTEM_STATUS SetupSkin(const std::string& Login, const std::string& Password, const std::string& SkinPath);
    SKIN_SYSTEM_STATUS SetupCloak(const std::string& Login, const std::string& Password, const std::string& CloakPath);
    SKIN_SYSTEM_STATUS DeleteSkin(const std::string& Login, const std::string& Password);
    SKIN_SYSTEM_STATUS DeleteCloak(const std::string& Login, const std::string& Password);
    SKIN_SYSTEM_STATUS DownloadSkin(const std::string& Login, const std::string& Password, const std::string& Destination);
    SKIN_SYSTEM_STATUS DownloadCloak(const std::string& Login, const std::string& Password, const std::string& Destination);

    // The request texts: compact JSON, members in the back end's order, every value a string.
    static std::string RegistrationRequest(const std::string& Login, const std::string& Password, bool SendHWID);
    static std::string PreAuthorizationRequest(const std::string& Login, const std::string& Password);
    static std::string AuthorizationRequest(const std::string& Login, const std::string& Password, const std::string& Token);

    const std::string& LocalWorkingFolder() const { return FBaseFolder; }
    void SetLocalWorkingFolder(const std::string& Folder) { FBaseFolder = Folder; }
    const std::string& ServerWorkingFolder() const { return FServerBaseAddress; }
    void SetServerWorkingFolder(const std::string& Address) { FServerBaseAddress = Address; }
    const std::string& ServerWorkingFolderDownload() const { return FServerBaseAddressDownload; }
    void SetServerWorkingFolderDownload(const std::string& Address) { FServerBaseAddressDownload = Address; }
    const TBytes& EncryptionKey() const { return FEncryptionKey; }
    // The back end's envelope key, for the account requests, the lists and the skin script.
    void SetEncryptionKey(const TBytes& Key) {
        FEncryptionKey = Key;
        FSkinSystem->SetEncryptionKey(Key);
    }

    TLauncherInfo& LauncherInfo() { return *FLauncherInfo; }
    TUserInfo& UserInfo() { return *FUserInfo; }
    TClients& Clients() { return *FClients; }
    TJavaInfo& JavaInfo() { return *FJavaInfo; }
    TSkinSystemWrapper& SkinSystem() { return *FSkinSystem; }
    bool IsAuthorized() const { return FIsAuthorized; }
    // Changes each time the work on the catalogue's entries is brought to an end (logging out, a login that
    // replaces the catalogue, destruction). A chain of client operations started under one value must not
    // go on under another: its entry may be gone.
    std::uint64_t ClientWorkGeneration() const { return FClientWorkGeneration; }

    // The reply of the last registration (null when none came or it was not a JSON object). The
    // authorization replies are not kept: they are processed as they arrive.
    const TJSONValue* RegResponse() const { return FRegResponse.is_null() ? nullptr : &FRegResponse; }

private:
    struct TAuthContext;

    TBytes EncryptRequest(const std::string& Text) const;
    SKIN_SYSTEM_STATUS SetupPlayerImage(const std::string& Login, const std::string& Password, const std::string& Path,
                                        IMAGE_TYPE ImageType);
    SKIN_SYSTEM_STATUS DeletePlayerImage(const std::string& Login, const std::string& Password, IMAGE_TYPE ImageType);
    std::string ScriptAddress(const char* ScriptName) const;
    // A new account worker, owned until its reply has been handled (ReleaseAccountWorker).
    template <typename TWorker> TWorker& NewAccountWorker();
    void ReleaseAccountWorker(const TScriptRequestWorker* Worker);
    // Posts one sealed request to the authorization script; Done gets its reply on the interface thread.
    void PostAuthRequest(const TBytes& Request, bool PreAuth, TOnAuthReply Done);
    void PreAuthorizationDone(const std::shared_ptr<TAuthContext>& Context, const AUTH_STATUS& Status);
    void AuthorizationDone(const std::shared_ptr<TAuthContext>& Context, const TAuthReply& Reply);

    // Brings the work on the catalogue's entries to an end: cancels every download and waits until the
    // downloads have ended and the list queries and validations have reported.
    void StopClientWork();
    QUERY_STATUS QueryValidFilesThreadProc(std::int32_t ClientNumber);
    // A list refused over the server's certificate also sets CertificateText (what the player reads);
    // TooLarge: the list was refused for its size (MaxListEntries files, MaxJSONValues values).
    QUERY_STATUS_CODE QueryFilesList(const std::string& Link, TFilesValidator& Validator, std::string& CertificateText,
                                     bool& TooLarge) const;
    static void FillDownloadsList(const std::vector<TAbsentFileInfo>& First, const std::vector<TAbsentFileInfo>* Second,
                                  std::vector<TDownloadFileInfo>& Downloads);
    bool StartDownloader(const std::vector<TDownloadFileInfo>& Downloads, TMinecraftLauncher& Client, std::int32_t ClientNumber,
                         bool Multithreading, TOnUpdate OnUpdate, const THTTPMultiLoader::TTrustedLists& TrustedLists);

    std::string FBaseFolder;
    std::string FServerBaseAddress;
    std::string FServerBaseAddressDownload;
    TBytes FEncryptionKey;
    std::unique_ptr<TLauncherInfo> FLauncherInfo;
    std::unique_ptr<TUserInfo> FUserInfo;
    std::unique_ptr<TClients> FClients;
    std::unique_ptr<TJavaInfo> FJavaInfo;
    TJSONValue FRegResponse; // interface thread only
    bool FIsAuthorized = false;
    std::unique_ptr<TSkinSystemWrapper> FSkinSystem;
    // Registration and authorization requests in flight. Their replies reach this object only while it
    // owns their worker; dropping a worker aborts its request and drops its reply.
    std::vector<std::unique_ptr<TScriptRequestWorker>> FAccountWorkers;
    // List queries and validations whose callback has not begun yet; each works on the catalogue's entries.
    std::atomic<int> FActiveWorkers{0};
    std::uint64_t FClientWorkGeneration = 0; // interface thread only
    TWorkerThreads FClientThreads;           // the list queries' and validations' threads
};
