#include "core/LauncherAPI.h"

#include "core/LauncherSettings.h"
#include "transport/Encryption.h"
#include "util/UIDispatcher.h"

#include <nlohmann/json.hpp>

namespace {

// Every request is sealed with this minimum size, so short logins do not show in the message length.
constexpr std::uint32_t RequestMinimumSize = 204;

// Compact JSON with the members in insertion order. Bytes that are not UTF-8 cannot stand in JSON; they
// are replaced rather than fail (the hex forms never contain any).
std::string CompactJSON(const nlohmann::ordered_json& Document) {
    return Document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string PasswordHex(const std::string& Password) {
    return BytesToHex(BytesOf(Password));
}

} // namespace

// Lives from Authorize until its last callback has returned.
struct TLauncherAPI::TAuthContext {
    std::string Login;
    std::string Password;
    bool SendHWID = false;
    TOnAuth OnAuth;
    TBytes AuthRequest; // the sealed second request
    TLauncherAPI* LauncherAPI = nullptr;
    AUTH_STATUS Status; // failures of the final processing

    void Report(const AUTH_STATUS& Result) const {
        if (OnAuth)
            OnAuth(Result);
    }
};

TLauncherAPI::TLauncherAPI(const std::string& LocalBaseFolder, const std::string& ServerBaseFolder,
                           const std::string& ServerBaseFolderDownload, const std::string& LauncherOwnPath)
    : FBaseFolder(LocalBaseFolder), FServerBaseAddress(ServerBaseFolder), FServerBaseAddressDownload(ServerBaseFolderDownload) {
    FLauncherInfo = std::make_unique<TLauncherInfo>(LauncherOwnPath);
    FUserInfo = std::make_unique<TUserInfo>();
    FClients = std::make_unique<TClients>();
    FJavaInfo = std::make_unique<TJavaInfo>();
    FSkinSystem = std::make_unique<TSkinSystemWrapper>();
}

TLauncherAPI::~TLauncherAPI() {
    // All downloads are cancelled first and waited for together, so the slowest sets the time, not the sum.
    for (const auto& Client : FClients->ClientsArray())
        Client->MultiLoader().Cancel();
    UIDispatcher().WaitUntil([this] {
        for (const auto& Client : FClients->ClientsArray())
            if (!Client->MultiLoader().DownloadingEvent().IsSet())
                return false;
        return true;
    });
    FLauncherInfo.reset();
    FUserInfo.reset();
    FClients.reset();
    FJavaInfo.reset();
    FSkinSystem.reset();
    FRegResponse.reset();
}

std::string TLauncherAPI::ScriptAddress(const char* ScriptName) const {
    return FServerBaseAddress + "/" + ScriptName;
}

TBytes TLauncherAPI::EncryptRequest(const std::string& Text) const {
    TBytes Data = BytesOf(Text); // UTF-8 is this platform's code page
    EncryptData(Data, FEncryptionKey, RequestMinimumSize);
    return Data;
}

std::string TLauncherAPI::RegistrationRequest(const std::string& Login, const std::string& Password, bool SendHWID) {
    nlohmann::ordered_json Request;
    Request["action"] = "auth";
    Request["login"] = Login;
    Request["password"] = SendHWID ? PasswordHex(Password) : Password;
    return CompactJSON(Request);
}

std::string TLauncherAPI::PreAuthorizationRequest(const std::string& Login, const std::string& Password) {
    nlohmann::ordered_json Request;
    Request["action"] = "preauth";
    Request["login"] = Login;
    Request["password"] = PasswordHex(Password);
    return CompactJSON(Request);
}

std::string TLauncherAPI::AuthorizationRequest(const std::string& Login, const std::string& Password, const std::string& Token) {
    nlohmann::ordered_json Request;
    Request["action"] = "auth";
    Request["login"] = Login;
    Request["password"] = PasswordHex(Password);
    Request["token"] = Token;
    return CompactJSON(Request);
}

void TLauncherAPI::RegisterPlayer(const std::string& Login, const std::string& Password, bool SendHWID, TOnReg OnReg) {
    const TBytes Request = EncryptRequest(RegistrationRequest(Login, Password, SendHWID));
    auto* Worker = new TRegWorker();
    Worker->SetEncryptionKey(FEncryptionKey);
    Worker->RegisterPlayer(ScriptAddress(RegScriptName), Request, FRegResponse,
                           [OnReg = std::move(OnReg)](const REG_STATUS& Status) {
                               if (OnReg)
                                   OnReg(Status);
                           });
}

void TLauncherAPI::Authorize(const std::string& Login, const std::string& Password, bool SendHWID, TOnAuth OnAuth) {
    auto Context = std::make_shared<TAuthContext>();
    Context->Login = Login;
    Context->Password = Password;
    Context->SendHWID = SendHWID;
    Context->OnAuth = std::move(OnAuth);
    Context->LauncherAPI = this;

    const TBytes Request = EncryptRequest(PreAuthorizationRequest(Login, Password));
    auto* Worker = new TAuthWorker();
    Worker->SetEncryptionKey(FEncryptionKey);
    Worker->Authorize(ScriptAddress(AuthScriptName), Request, true, FPreAuthResponse,
                      [Context](const AUTH_STATUS& Status) { PreAuthorizationDone(Context, Status); });
}

void TLauncherAPI::PreAuthorizationDone(const std::shared_ptr<TAuthContext>& Context, const AUTH_STATUS& Status) {
    TLauncherAPI& API = *Context->LauncherAPI;
    // The token travels in the status; the reply is not needed any more. Released before anything else
    // runs, so a callback that starts another authorization finds the field free.
    API.FPreAuthResponse.reset();
    if (Status.StatusCode != AUTH_STATUS_SUCCESS) {
        Context->Report(Status);
        return;
    }
    Context->AuthRequest = API.EncryptRequest(AuthorizationRequest(Context->Login, Context->Password, Status.TokenString));
    auto* Worker = new TAuthWorker();
    Worker->SetEncryptionKey(API.FEncryptionKey);
    Worker->Authorize(API.ScriptAddress(AuthScriptName), Context->AuthRequest, false, API.FAuthResponse,
                      [Context](const AUTH_STATUS& Final) { AuthorizationDone(Context, Final); });
}

void TLauncherAPI::AuthorizationDone(const std::shared_ptr<TAuthContext>& Context, const AUTH_STATUS& Status) {
    TLauncherAPI& API = *Context->LauncherAPI;
    // Taken out of the field at once: it is released when this processing ends, whatever the outcome.
    const std::unique_ptr<TJSONValue> Reply = std::move(API.FAuthResponse);
    if (Status.StatusCode != AUTH_STATUS_SUCCESS) {
        Context->Report(Status);
        return;
    }
    auto Fail = [&Context](const char* Text) {
        Context->Status = {AUTH_STATUS_UNKNOWN_ERROR, Text, {}};
        Context->Report(Context->Status);
    };
    if (!API.FLauncherInfo->ExtractLauncherInfo(Reply.get()))
        return Fail("Не удалось получить информацию о лаунчере!");
    if (!API.FUserInfo->ExtractUserInfo(Reply.get()))
        return Fail("Не удалось получить авторизационные данные игрока!");
    const TJSONValue* ServersInfo = GetJSONObject(Reply.get(), "servers_info");
    if (!API.FClients->ExtractServersInfo(ServersInfo, API.FServerBaseAddress))
        return Fail("Не удалось получить информацию о серверах!");
    API.FJavaInfo->ExtractJavaInfo(ServersInfo);
    API.FIsAuthorized = true;
    Context->Report(Status);
}

void TLauncherAPI::Clear() {
    FIsAuthorized = false;
    FLauncherInfo->Clear();
    FClients->Clear();
    FUserInfo->Clear();
    FJavaInfo->Clear();
}

SKIN_SYSTEM_STATUS TLauncherAPI::SetupSkin(const std::string& Login, const std::string& Password, const std::string& SkinPath) {
    return FSkinSystem->SetupImage(ScriptAddress(SkinScriptName), Login, Password, SkinPath, IMAGE_SKIN, *FUserInfo);
}

SKIN_SYSTEM_STATUS TLauncherAPI::SetupCloak(const std::string& Login, const std::string& Password, const std::string& CloakPath) {
    return FSkinSystem->SetupImage(ScriptAddress(SkinScriptName), Login, Password, CloakPath, IMAGE_CLOAK, *FUserInfo);
}

SKIN_SYSTEM_STATUS TLauncherAPI::DeleteSkin(const std::string& Login, const std::string& Password) {
    return FSkinSystem->DeleteImage(ScriptAddress(SkinScriptName), Login, Password, IMAGE_SKIN, *FUserInfo);
}

SKIN_SYSTEM_STATUS TLauncherAPI::DeleteCloak(const std::string& Login, const std::string& Password) {
    return FSkinSystem->DeleteImage(ScriptAddress(SkinScriptName), Login, Password, IMAGE_CLOAK, *FUserInfo);
}

SKIN_SYSTEM_STATUS TLauncherAPI::DownloadSkin(const std::string& Login, const std::string& Password,
                                              const std::string& Destination) {
    return FSkinSystem->DownloadImage(ScriptAddress(SkinScriptName), Destination, Login, Password, IMAGE_SKIN);
}

SKIN_SYSTEM_STATUS TLauncherAPI::DownloadCloak(const std::string& Login, const std::string& Password,
                                               const std::string& Destination) {
    return FSkinSystem->DownloadImage(ScriptAddress(SkinScriptName), Destination, Login, Password, IMAGE_CLOAK);
}
