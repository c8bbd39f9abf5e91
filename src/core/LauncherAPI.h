// The facade through which the user interface reaches the back end and the game clients: it owns the
// player's login state, the launcher, player, catalogue and Java information, and the skin system.
// Account requests run on worker threads; every callback runs on the user-interface thread.
#pragma once
#include "core/JavaInformation.h"
#include "core/LauncherInformation.h"
#include "core/ServersInformation.h"
#include "core/UserInformation.h"
#include "skins/SkinSystem.h"
#include "transport/Authorization.h"
#include "transport/Registration.h"
#include "util/Bytes.h"

#include <memory>
#include <string>

class TLauncherAPI {
public:
    // Create. LauncherOwnPath is the launcher's own file for its hash and self-update (empty: the process's
    // executable).
    TLauncherAPI(const std::string& LocalBaseFolder, const std::string& ServerBaseFolder,
                 const std::string& ServerBaseFolderDownload, const std::string& LauncherOwnPath = {});
    // Destroy: cancels every client's download and waits until all have ended (serving hand-overs on the
    // interface thread), then releases everything. No account request may still be in flight.
    ~TLauncherAPI();
    TLauncherAPI(const TLauncherAPI&) = delete;
    TLauncherAPI& operator=(const TLauncherAPI&) = delete;

    // Starts a registration and returns at once; OnReg is called once on the interface thread. SendHWID
    // true sends the password as the uppercase hex of its bytes, false as typed.
    void RegisterPlayer(const std::string& Login, const std::string& Password, bool SendHWID, TOnReg OnReg);
    // Starts the two-phase authorization and returns at once; OnAuth is called once on the interface thread.
    // Success means the player is logged in and the launcher, player, catalogue and Java information are
    // filled. The password always travels as hex; SendHWID changes nothing here.
    void Authorize(const std::string& Login, const std::string& Password, bool SendHWID, TOnAuth OnAuth);
    // Logs out: Clear.
    void Deauthorize() { Clear(); }
    // Not authorized; the launcher's back-end data, the catalogue (each client stops monitoring and
    // cancels and waits for its downloads), the player and the Java information are cleared.
    void Clear();

    // Skin and cloak of the player through the skin script.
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
    void SetEncryptionKey(const TBytes& Key) { FEncryptionKey = Key; }

    TLauncherInfo& LauncherInfo() { return *FLauncherInfo; }
    TUserInfo& UserInfo() { return *FUserInfo; }
    TClients& Clients() { return *FClients; }
    TJavaInfo& JavaInfo() { return *FJavaInfo; }
    TSkinSystemWrapper& SkinSystem() { return *FSkinSystem; }
    bool IsAuthorized() const { return FIsAuthorized; }

    // The replies as the workers left them; read on the interface thread. The authorization replies are
    // released as soon as they have been processed.
    const TJSONValue* RegResponse() const { return FRegResponse.get(); }
    const TJSONValue* PreAuthResponse() const { return FPreAuthResponse.get(); }
    const TJSONValue* AuthResponse() const { return FAuthResponse.get(); }

private:
    struct TAuthContext;

    TBytes EncryptRequest(const std::string& Text) const;
    std::string ScriptAddress(const char* ScriptName) const;
    static void PreAuthorizationDone(const std::shared_ptr<TAuthContext>& Context, const AUTH_STATUS& Status);
    static void AuthorizationDone(const std::shared_ptr<TAuthContext>& Context, const AUTH_STATUS& Status);

    std::string FBaseFolder;
    std::string FServerBaseAddress;
    std::string FServerBaseAddressDownload;
    TBytes FEncryptionKey;
    std::unique_ptr<TLauncherInfo> FLauncherInfo;
    std::unique_ptr<TUserInfo> FUserInfo;
    std::unique_ptr<TClients> FClients;
    std::unique_ptr<TJavaInfo> FJavaInfo;
    // Written by the workers before they hand over, read and released on the interface thread only. The
    // workers themselves own themselves and are not kept.
    TJSONReplyField FRegResponse;
    TJSONReplyField FAuthResponse;
    TJSONReplyField FPreAuthResponse;
    bool FIsAuthorized = false;
    std::unique_ptr<TSkinSystemWrapper> FSkinSystem;
};
