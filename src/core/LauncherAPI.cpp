#include "core/LauncherAPI.h"

#include "core/LauncherSettings.h"
#include "transport/Encryption.h"
#include "transport/HTTPUtils.h"
#include "util/StringsAPI.h"
#include "util/UIDispatcher.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <system_error>
#include <thread>

namespace {

// Compact JSON with the members in insertion order. Bytes that are not UTF-8 cannot stand in JSON; they
// are replaced rather than fail (the hex forms never contain any).
std::string CompactJSON(const nlohmann::ordered_json& Document) {
    return Document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string PasswordHex(const std::string& Password) {
    return BytesToHex(BytesOf(Password));
}

// The address of a folder's files list: Base + "/" + Folder + ".json" in URL form.
std::string ListLink(const std::string& Base, const std::string& Folder) {
    return NormalizeSlashes(Base + "/" + Folder + ".json", true);
}

// What the player reads about a failed list; Java selects the Java runtime's wording. A list one of whose
// fetches was refused over a server's certificate is a list that could not be loaded, and the text names the
// certificate (CertificateText) instead of the address, whatever the other fetch ran into. A list refused for
// its size is one of unknown format, with a text of its own.
QUERY_STATUS ListFailure(QUERY_STATUS_CODE Code, bool Java, const std::string& Link, const std::string& CertificateText = {},
                         bool TooLarge = false) {
    const std::string Whose = Java ? "Java" : "клиента";
    const std::string TryAgain = "\r\nПопробуйте снова через несколько минут.";
    if (Code != QUERY_STATUS_SUCCESS && !CertificateText.empty())
        return {QUERY_STATUS_DOWNLOAD_ERROR, "Не удалось загрузить список файлов " + Whose + "!\r\n" + CertificateText};
    if (TooLarge)
        return {QUERY_STATUS_UNKNOWN_FORMAT, "Слишком большой список файлов " + Whose + "!\r\n" + Link +
                                                 "\r\nВ списке может быть не больше " + std::to_string(MaxListEntries) +
                                                 " файлов."};
    switch (Code) {
    case QUERY_STATUS_DOWNLOAD_ERROR:
        return {Code, "Не удалось загрузить список файлов " + Whose + "!\r\n" + Link + TryAgain};
    case QUERY_STATUS_UNKNOWN_FORMAT:
        return {Code, "Неизвестный формат списка файлов " + Whose + "!\r\n" + Link};
    case QUERY_STATUS_DECODING_ERROR:
        return {Code, "Не получилось декодировать список файлов " + Whose + "!\r\n" + Link + TryAgain};
    case QUERY_STATUS_SUCCESS:
        break;
    }
    return {QUERY_STATUS_SUCCESS, "Списки файлов успешно получены!"};
}

// Runs Work on a thread of its own; when no thread can be had, on the calling thread. Returns the thread
// to join (not joinable after the fallback).
template <typename TWork> std::thread StartOrRun(TWork Work) {
    try {
        return std::thread(Work);
    } catch (const std::system_error&) {
        Work();
        return {};
    }
}

} // namespace

// Lives from Authorize until its last callback has returned.
struct TLauncherAPI::TAuthContext {
    std::string Login;
    std::string Password;
    TOnAuth OnAuth;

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
    FAccountWorkers.clear();
    StopClientWork();
    FLauncherInfo.reset();
    FUserInfo.reset();
    FClients.reset();
    FJavaInfo.reset();
    FSkinSystem.reset();
}

std::string TLauncherAPI::ScriptAddress(const char* ScriptName) const {
    return FServerBaseAddress + "/" + ScriptName;
}

TBytes TLauncherAPI::EncryptRequest(const std::string& Text) const {
    TBytes Data = BytesOf(Text); // UTF-8 is this platform's code page
    EncryptData(Data, FEncryptionKey, EnvelopeMinimumSize);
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

template <typename TWorker> TWorker& TLauncherAPI::NewAccountWorker() {
    auto Worker = std::make_unique<TWorker>();
    Worker->SetEncryptionKey(FEncryptionKey);
    TWorker& Started = *Worker;
    FAccountWorkers.push_back(std::move(Worker));
    return Started;
}

void TLauncherAPI::ReleaseAccountWorker(const TScriptRequestWorker* Worker) {
    std::erase_if(FAccountWorkers, [Worker](const auto& Owned) { return Owned.get() == Worker; });
}

void TLauncherAPI::RegisterPlayer(const std::string& Login, const std::string& Password, bool SendHWID, TOnReg OnReg) {
    const TBytes Request = EncryptRequest(RegistrationRequest(Login, Password, SendHWID));
    TRegWorker& Worker = NewAccountWorker<TRegWorker>();
    // A reply arrives only while its worker is owned, so this object is still there.
    Worker.RegisterPlayer(ScriptAddress(RegScriptName), Request,
                          [this, Owned = &Worker, OnReg = std::move(OnReg)](TRegReply Reply) {
                              ReleaseAccountWorker(Owned);
                              FRegResponse = std::move(Reply.Response);
                              if (OnReg)
                                  OnReg(Reply.Status);
                          });
}

void TLauncherAPI::PostAuthRequest(const TBytes& Request, bool PreAuth, TOnAuthReply Done) {
    TAuthWorker& Worker = NewAccountWorker<TAuthWorker>();
    Worker.Authorize(ScriptAddress(AuthScriptName), Request, PreAuth,
                     [this, Owned = &Worker, Done = std::move(Done)](TAuthReply Reply) {
                         ReleaseAccountWorker(Owned);
                         Done(std::move(Reply));
                     });
}

void TLauncherAPI::Authorize(const std::string& Login, const std::string& Password, bool SendHWID, TOnAuth OnAuth) {
    auto Context = std::make_shared<TAuthContext>();
    Context->Login = Login;
    Context->Password = Password;
    Context->OnAuth = std::move(OnAuth);
    PostAuthRequest(EncryptRequest(PreAuthorizationRequest(Login, Password)), true,
                    [this, Context](TAuthReply Reply) { PreAuthorizationDone(Context, Reply.Status); });
}

void TLauncherAPI::PreAuthorizationDone(const std::shared_ptr<TAuthContext>& Context, const AUTH_STATUS& Status) {
    // The token travels in the status; the reply itself is not needed.
    if (Status.StatusCode != AUTH_STATUS_SUCCESS) {
        Context->Report(Status);
        return;
    }
    PostAuthRequest(EncryptRequest(AuthorizationRequest(Context->Login, Context->Password, Status.TokenString)), false,
                    [this, Context](TAuthReply Reply) { AuthorizationDone(Context, Reply); });
}

void TLauncherAPI::AuthorizationDone(const std::shared_ptr<TAuthContext>& Context, const TAuthReply& Reply) {
    if (Reply.Status.StatusCode != AUTH_STATUS_SUCCESS) {
        Context->Report(Reply.Status);
        return;
    }
    auto Fail = [&Context](const char* Text) { Context->Report({AUTH_STATUS_UNKNOWN_ERROR, Text, {}}); };
    if (!FLauncherInfo->ExtractLauncherInfo(&Reply.Response))
        return Fail("Не удалось получить информацию о лаунчере!");
    if (!FUserInfo->ExtractUserInfo(&Reply.Response))
        return Fail("Не удалось получить авторизационные данные игрока!");
    // Work still running on the entries of the earlier catalogue ends before they are replaced.
    StopClientWork();
    const TJSONValue* ServersInfo = GetJSONObject(&Reply.Response, "servers_info");
    if (!FClients->ExtractServersInfo(ServersInfo, FServerBaseAddress))
        return Fail("Не удалось получить информацию о серверах!");
    FJavaInfo->ExtractJavaInfo(ServersInfo);
    FIsAuthorized = true;
    Context->Report(Reply.Status);
}

void TLauncherAPI::StopClientWork() {
    ++FClientWorkGeneration;
    // All downloads are cancelled first and waited for together, so the slowest sets the time, not the sum.
    for (const auto& Client : FClients->ClientsArray())
        Client->MultiLoader().Cancel();
    UIDispatcher().WaitUntil([this] {
        if (FActiveWorkers.load() != 0)
            return false;
        for (const auto& Client : FClients->ClientsArray())
            if (!Client->MultiLoader().DownloadingEvent().IsSet())
                return false;
        return true;
    });
    // Every query and validation has handed over its result: their threads end at once.
    FClientThreads.JoinAll();
}

void TLauncherAPI::Clear() {
    FAccountWorkers.clear();
    StopClientWork();
    FIsAuthorized = false;
    FLauncherInfo->Clear();
    FClients->Clear();
    FUserInfo->Clear();
    FJavaInfo->Clear();
}

namespace {

// The player's own skin or cloak from PNG bytes; false (nothing changed) when they do not decode.
bool LoadPlayerImage(TUserInfo& UserInfo, IMAGE_TYPE ImageType, const TBytes& Image) {
    TBitmap& Bitmap = ImageType == IMAGE_SKIN ? UserInfo.SkinBitmap() : UserInfo.CloakBitmap();
    if (!Bitmap.LoadFromBytes(Image))
        return false;
    if (ImageType == IMAGE_SKIN)
        UserInfo.SetHasSkin(true);
    else
        UserInfo.SetHasCloak(true);
    return true;
}

void LoadDefaultImage(TUserInfo& UserInfo, IMAGE_TYPE ImageType) {
    if (ImageType == IMAGE_SKIN)
        UserInfo.LoadInternalSkin();
    else
        UserInfo.LoadInternalCloak();
}

} // namespace

SKIN_SYSTEM_STATUS TLauncherAPI::SetupPlayerImage(const std::string& Login, const std::string& Password, const std::string& Path,
                                                  IMAGE_TYPE ImageType) {
    TBytes Image;
    const SKIN_SYSTEM_STATUS Status =
        FSkinSystem->SetupImage(ScriptAddress(SkinScriptName), Login, Password, Path, ImageType, Image);
    if (Status == SKIN_SYSTEM_SUCCESS && !LoadPlayerImage(*FUserInfo, ImageType, Image))
        LoadDefaultImage(*FUserInfo, ImageType); // the script took a file the preview cannot show
    return Status;
}

SKIN_SYSTEM_STATUS TLauncherAPI::DeletePlayerImage(const std::string& Login, const std::string& Password, IMAGE_TYPE ImageType) {
    TBytes Image;
    const SKIN_SYSTEM_STATUS Status = FSkinSystem->DeleteImage(ScriptAddress(SkinScriptName), Login, Password, ImageType, Image);
    if (Status == SKIN_SYSTEM_CONNECTION_ERROR)
        return Status; // no answer: the picture stays as it was
    if (Image.empty()) {
        LoadDefaultImage(*FUserInfo, ImageType);
        return Status;
    }
    if (!LoadPlayerImage(*FUserInfo, ImageType, Image)) {
        LoadDefaultImage(*FUserInfo, ImageType);
        return FSkinSystem->RefuseReceivedImage();
    }
    return Status;
}

SKIN_SYSTEM_STATUS TLauncherAPI::SetupSkin(const std::string& Login, const std::string& Password, const std::string& SkinPath) {
    return SetupPlayerImage(Login, Password, SkinPath, IMAGE_SKIN);
}

SKIN_SYSTEM_STATUS TLauncherAPI::SetupCloak(const std::string& Login, const std::string& Password, const std::string& CloakPath) {
    return SetupPlayerImage(Login, Password, CloakPath, IMAGE_CLOAK);
}

SKIN_SYSTEM_STATUS TLauncherAPI::DeleteSkin(const std::string& Login, const std::string& Password) {
    return DeletePlayerImage(Login, Password, IMAGE_SKIN);
}

SKIN_SYSTEM_STATUS TLauncherAPI::DeleteCloak(const std::string& Login, const std::string& Password) {
    return DeletePlayerImage(Login, Password, IMAGE_CLOAK);
}

SKIN_SYSTEM_STATUS TLauncherAPI::DownloadSkin(const std::string& Login, const std::string& Password,
                                              const std::string& Destination) {
    return FSkinSystem->DownloadImage(ScriptAddress(SkinScriptName), Destination, Login, Password, IMAGE_SKIN);
}

SKIN_SYSTEM_STATUS TLauncherAPI::DownloadCloak(const std::string& Login, const std::string& Password,
                                               const std::string& Destination) {
    return FSkinSystem->DownloadImage(ScriptAddress(SkinScriptName), Destination, Login, Password, IMAGE_CLOAK);
}

// ---- Client operations ----

QUERY_STATUS_CODE TLauncherAPI::QueryFilesList(const std::string& Link, TFilesValidator& Validator, std::string& CertificateText,
                                               bool& TooLarge) const {
    TooLarge = false;
    THTTPSender Sender;
    TBytes Body;
    // The HTTP status is not looked at: an error page simply does not open.
    if (!Sender.GET(Link, &Body) || Body.empty()) {
        if (!Sender.CertificateProblem().empty() && CertificateText.empty())
            CertificateText = CertificateFailureText(Link, Sender.CertificateProblem());
        return QUERY_STATUS_DOWNLOAD_ERROR;
    }
    DecryptData(Body, FEncryptionKey);
    // A member named twice would leave it open which of the two the list means: such a list is refused.
    std::string DuplicateKey;
    // A list past the bound of values is refused before it is parsed: it could never be read in whole.
    const std::unique_ptr<TJSONValue> List = ParseJSONObjectUnique(TextOf(Body), DuplicateKey, &TooLarge);
    if (TooLarge)
        return QUERY_STATUS_UNKNOWN_FORMAT;
    if (!List)
        return DuplicateKey.empty() ? QUERY_STATUS_DECODING_ERROR : QUERY_STATUS_UNKNOWN_FORMAT;
    const TJSONValue* Files = nullptr;
    if (!TryGetJSONValue(List.get(), "files", Files))
        return QUERY_STATUS_UNKNOWN_FORMAT;
    // A list the validator refuses (duplicate paths, unsafe paths, malformed elements) leaves its previous
    // list in place and is reported as a list of unknown format.
    const LIST_READING_STATUS Reading = Validator.ExtractValidFilesInfo(Files);
    TooLarge = Reading.StatusCode == LIST_READING_STATUS_TOO_LARGE;
    return Reading.Success() ? QUERY_STATUS_SUCCESS : QUERY_STATUS_UNKNOWN_FORMAT;
}

QUERY_STATUS TLauncherAPI::QueryValidFilesThreadProc(std::int32_t ClientNumber) {
    TMinecraftLauncher& Client = *FClients->Client(ClientNumber);
    const std::string ClientFolder = Client.ServerInfo().ClientFolder;
    const bool ExternalJava = FJavaInfo->ExternalJava();
    const std::string JavaFolder = FJavaInfo->JavaParameters().JavaFolder;

    std::string ClientLink = ListLink(FServerBaseAddressDownload, ClientFolder);
    std::string JavaLink = ListLink(FServerBaseAddressDownload, JavaFolder);
    // Lists of folders that would lead outside the working folder are never fetched.
    if (!Client.HasSafePaths())
        return ListFailure(QUERY_STATUS_UNKNOWN_FORMAT, false, ClientLink);
    if (!ExternalJava && !FJavaInfo->HasSafePaths())
        return ListFailure(QUERY_STATUS_UNKNOWN_FORMAT, true, JavaLink);

    QUERY_STATUS_CODE ClientStatus = QUERY_STATUS_SUCCESS;
    QUERY_STATUS_CODE JavaStatus = QUERY_STATUS_SUCCESS;
    // The first certificate refusal of each list, kept over its retry: it tells more than the retry's failure.
    std::string ClientCertificate;
    std::string JavaCertificate;
    bool ClientTooLarge = false;
    bool JavaTooLarge = false;
    // The client's list on this thread, Java's at the same time on a thread of its own.
    auto Fetch = [&](bool FetchClient, bool FetchJava) {
        std::thread JavaThread;
        if (FetchJava)
            JavaThread = StartOrRun(
                [&] { JavaStatus = QueryFilesList(JavaLink, FJavaInfo->FilesValidator(), JavaCertificate, JavaTooLarge); });
        if (FetchClient)
            ClientStatus = QueryFilesList(ClientLink, Client.FilesValidator(), ClientCertificate, ClientTooLarge);
        if (JavaThread.joinable())
            JavaThread.join();
    };
    Fetch(true, !ExternalJava);

    // Once more under the scripts' address for each list that failed.
    const bool RetryClient = ClientStatus != QUERY_STATUS_SUCCESS;
    const bool RetryJava = !ExternalJava && JavaStatus != QUERY_STATUS_SUCCESS;
    if (RetryClient)
        ClientLink = ListLink(FServerBaseAddress, ClientFolder);
    if (RetryJava)
        JavaLink = ListLink(FServerBaseAddress, JavaFolder);
    if (RetryClient || RetryJava)
        Fetch(RetryClient, RetryJava);

    if (ClientStatus != QUERY_STATUS_SUCCESS)
        return ListFailure(ClientStatus, false, ClientLink, ClientCertificate, ClientTooLarge);
    if (ExternalJava || JavaStatus == QUERY_STATUS_SUCCESS)
        return ListFailure(QUERY_STATUS_SUCCESS, false, {});
    return ListFailure(JavaStatus, true, JavaLink, JavaCertificate, JavaTooLarge);
}

void TLauncherAPI::GetValidFilesList(std::int32_t ClientNumber, TOnQuery OnQuery) {
    if (FClients->Client(ClientNumber) == nullptr)
        return;
    ++FActiveWorkers;
    auto Work = [this, ClientNumber, OnQuery = std::move(OnQuery)] {
        const QUERY_STATUS Status = QueryValidFilesThreadProc(ClientNumber);
        UIDispatcher().Synchronize([&] {
            // The entries are not touched any more: the callback may clear the catalogue.
            --FActiveWorkers;
            if (OnQuery)
                OnQuery(ClientNumber, Status);
        });
    };
    if (!FClientThreads.Start(std::move(Work)))
        --FActiveWorkers;
}

std::string TLauncherAPI::ClientFolderPath(std::int32_t ClientNumber) const {
    const TMinecraftLauncher* Client = FClients->Client(ClientNumber);
    return Client == nullptr ? std::string() : Client->ClientFolderPath(FBaseFolder);
}

ERASE_CLIENT_STATUS TLauncherAPI::EraseClient(std::int32_t ClientNumber) {
    const TMinecraftLauncher* Client = FClients->Client(ClientNumber);
    if (Client == nullptr)
        return {ERASE_CLIENT_NO_CLIENT, "Неверный выбранный клиент!"};
    // A validation or a download started on this thread sets the flag before it returns, so none can
    // begin between this check and the deletion.
    if (Client->GetValidationStatus())
        return {ERASE_CLIENT_BUSY, "Клиент уже обновляется! Дождитесь завершения и попробуйте снова!"};
    return Client->EraseClientFiles(FBaseFolder);
}

bool TLauncherAPI::ValidateClient(std::int32_t ClientNumber, bool Multithreading, TOnValidate OnValidate) {
    TMinecraftLauncher* Client = FClients->Client(ClientNumber);
    if (Client == nullptr || Client->GetValidationStatus())
        return false;
    // Nothing is scanned or deleted through paths that lead outside the working folder.
    if (!Client->HasSafePaths() || (!FJavaInfo->ExternalJava() && !FJavaInfo->HasSafePaths()))
        return false;
    Client->SetValidationStatus(true);
    // Java is taken here, on the caller's thread, before the worker starts, so two validations can never
    // both take it. Left out when external or held by another client.
    bool TookJava = false;
    if (!FJavaInfo->ExternalJava() && !FJavaInfo->GetValidationStatus()) {
        FJavaInfo->SetValidationStatus(true, ClientNumber);
        TookJava = true;
    }
    ++FActiveWorkers;
    auto Work = [this, Client, ClientNumber, Multithreading, TookJava, OnValidate = std::move(OnValidate)] {
        const VALIDATION_STATUS ClientStatus = Client->FilesValidator().Validate(
            FBaseFolder, NormalizeSlashes(Client->ServerInfo().ClientFolder, false), Multithreading);
        VALIDATION_STATUS JavaStatus = VALIDATION_STATUS_SUCCESS;
        if (TookJava)
            JavaStatus = FJavaInfo->FilesValidator().Validate(
                FBaseFolder, NormalizeSlashes(FJavaInfo->JavaParameters().JavaFolder, false), Multithreading);
        UIDispatcher().Synchronize([&] {
            Client->SetValidationStatus(false);
            if (FJavaInfo->GetValidationStatus() && FJavaInfo->GetValidationClientID() == ClientNumber)
                FJavaInfo->SetValidationStatus(false, -1);
            --FActiveWorkers;
            if (OnValidate)
                OnValidate(ClientNumber, ClientStatus, JavaStatus);
        });
    };
    if (!FClientThreads.Start(std::move(Work))) {
        --FActiveWorkers;
        if (TookJava)
            FJavaInfo->SetValidationStatus(false, -1);
        Client->SetValidationStatus(false);
        return false;
    }
    return true;
}

void TLauncherAPI::FillDownloadsList(const std::vector<TAbsentFileInfo>& First, const std::vector<TAbsentFileInfo>* Second,
                                     std::vector<TDownloadFileInfo>& Downloads) {
    Downloads.clear();
    auto Append = [&Downloads](const std::vector<TAbsentFileInfo>& Files) {
        for (const TAbsentFileInfo& File : Files)
            Downloads.push_back({File.Size, File.Link, File.Hash});
    };
    Append(First);
    if (Second != nullptr)
        Append(*Second);
}

bool TLauncherAPI::StartDownloader(const std::vector<TDownloadFileInfo>& Downloads, TMinecraftLauncher& Client,
                                   std::int32_t ClientNumber, bool Multithreading, TOnUpdate OnUpdate,
                                   const THTTPMultiLoader::TTrustedLists& TrustedLists) {
    // The entry owns the downloader, so it outlives every delivery; the Java information lives as long as
    // this object, whose Clear and Destroy wait for the run's end.
    TMinecraftLauncher* Entry = &Client;
    TJavaInfo* Java = FJavaInfo.get();
    auto OnMultiLoad = [Entry, Java, ClientNumber, OnUpdate = std::move(OnUpdate)](
                           const TSummaryDownloadInfo& Summary, const TDownloadInfo& Event, const THTTPSender* Sender) {
        const TMultiLoaderDownloadInfo Info{Summary, Event, Sender};
        if (Summary.IsFinished) {
            Entry->SetValidationStatus(false);
            Entry->FilesValidator().ClearFilesLists();
            if (Java->GetValidationStatus() && Java->GetValidationClientID() == ClientNumber) {
                Java->SetValidationStatus(false, -1);
                Java->FilesValidator().ClearFilesLists();
            }
        }
        if (OnUpdate)
            OnUpdate(ClientNumber, Info);
    };
    return Client.MultiLoader().DownloadList(FBaseFolder, FServerBaseAddressDownload, Downloads, Multithreading,
                                             std::move(OnMultiLoad), TrustedLists);
}

bool TLauncherAPI::UpdateClient(std::int32_t ClientNumber, bool Multithreading, TOnUpdate OnUpdate) {
    TMinecraftLauncher* Client = FClients->Client(ClientNumber);
    if (Client == nullptr || Client->GetValidationStatus())
        return false;
    if (!Client->HasSafePaths() || (!FJavaInfo->ExternalJava() && !FJavaInfo->HasSafePaths()))
        return false;
    Client->SetValidationStatus(true);

    std::vector<TDownloadFileInfo> Downloads;
    // Copy programs are only started when a list of this run vouches for them.
    THTTPMultiLoader::TTrustedLists TrustedLists{&Client->FilesValidator().ValidFiles()};
    bool TookJava = false;
    if (FJavaInfo->GetValidationStatus() || FJavaInfo->ExternalJava()) {
        FillDownloadsList(Client->FilesValidator().AbsentFiles(), nullptr, Downloads);
    } else {
        FJavaInfo->SetValidationStatus(true, ClientNumber);
        TookJava = true;
        FillDownloadsList(Client->FilesValidator().AbsentFiles(), &FJavaInfo->FilesValidator().AbsentFiles(), Downloads);
        TrustedLists.push_back(&FJavaInfo->FilesValidator().ValidFiles());
    }
    if (!StartDownloader(Downloads, *Client, ClientNumber, Multithreading, std::move(OnUpdate), TrustedLists)) {
        // The downloader is still busy with an earlier run: nothing was started, nothing stays taken.
        if (TookJava)
            FJavaInfo->SetValidationStatus(false, -1);
        Client->SetValidationStatus(false);
        return false;
    }
    return true;
}

void TLauncherAPI::StartInGameChecking(std::int32_t ClientNumber, TOnFilesMismatching OnFilesMismatching) {
    TMinecraftLauncher* Client = FClients->Client(ClientNumber);
    // Watching deletes what does not belong: never through paths that lead outside the working folder.
    if (Client == nullptr || !Client->HasSafePaths())
        return;
    Client->FilesValidator().StartFoldersWatching(NormalizeSlashes(FBaseFolder + "/" + Client->ServerInfo().ClientFolder, false),
                                                  OnFilesMismatching);
    if (!FJavaInfo->ExternalJava() && FJavaInfo->HasSafePaths())
        FJavaInfo->FilesValidator().StartFoldersWatching(
            NormalizeSlashes(FBaseFolder + "/" + FJavaInfo->JavaParameters().JavaFolder, false), OnFilesMismatching);
}

void TLauncherAPI::StopInGameChecking(std::int32_t ClientNumber) {
    TMinecraftLauncher* Client = FClients->Client(ClientNumber);
    if (Client == nullptr)
        return;
    Client->FilesValidator().StopFoldersWatching();
    if (!FJavaInfo->ExternalJava())
        FJavaInfo->FilesValidator().StopFoldersWatching();
}

JNI_RETURN_VALUES TLauncherAPI::LaunchClient(std::int32_t ClientNumber, int RAM, bool OptimizeJVM,
                                             bool ExperimentalOptimization) {
    TMinecraftLauncher* Client = FClients->Client(ClientNumber);
    if (Client == nullptr)
        return JNIWRAPPER_UNKNOWN_ERROR;
    return Client->Launch(FBaseFolder, *FUserInfo, *FJavaInfo, RAM, OptimizeJVM, ExperimentalOptimization);
}

void TLauncherAPI::StartMonitoring(int Interval, TOnMonitoring OnMonitoring) {
    for (std::int32_t Index = 0; Index < FClients->Count(); ++Index)
        FClients->Client(Index)->StartMonitoring(Index, Interval, OnMonitoring);
}

void TLauncherAPI::StopMonitoring() {
    for (const auto& Client : FClients->ClientsArray())
        Client->StopMonitoring();
}
