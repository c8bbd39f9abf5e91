/*
 * Carries one game client from the back end's JSON to the running game. Extraction clears the
 * entry, starts a thread for the preview, fills FServerInfo, hands the file lists to the validator
 * and ends by judging the paths. Launch relies on that verdict, expands the templates inside
 * FServerInfo and copies the result into the parameters of LaunchGame. The preview's fields belong
 * to its thread until WaitForPreview has joined it; the validation flag has a lock of its own.
 */
#include "core/MinecraftLauncher.h"

#include "core/BuiltInImages.h"
#include "core/DownloadHelper.h"
#include "core/JavaInformation.h"
#include "core/LauncherSettings.h"
#include "core/UserInformation.h"
#include "integrity/FilesScanner.h"
#include "util/FileAPI.h"
#include "util/PathSafety.h"
#include "util/StringsAPI.h"

#include <filesystem>
#include <system_error>
#include <thread>

namespace {

// Value starts empty and the reader's result is not looked at, so a missing field becomes an empty
// text.
std::string ReadText(const TJSONValue* Object, const char* Name) {
    std::string Value;
    ReadJSONString(Value, Object, Name);
    return Value;
}

} // namespace

TMinecraftLauncher::TMinecraftLauncher()
    : FFilesValidator(std::make_unique<TFilesValidator>()), FMultiLoader(std::make_unique<THTTPMultiLoader>()) {
    // The process-wide settings are read here, so SetLauncherSettings has to run before an entry
    // is created.
    FFilesValidator->SetSettingsStoreKey(LauncherSettings().RegistryKeyName);
    FMultiLoader->SetOptions(MultiLoaderOptionsOf(LauncherSettings()));
    Clear();
}

TMinecraftLauncher::~TMinecraftLauncher() {
    StopMonitoring();
    // Cancel comes before the wait, which would otherwise last until the running transfers end by
    // themselves. Clear does not touch the downloader.
    FMultiLoader->Cancel();
    FMultiLoader->WaitForDownloadComplete();
    Clear();
}

void TMinecraftLauncher::Clear() {
    // The preview thread writes FHasPreview and FPreviewBitmap without a lock. Joining it first
    // keeps a late picture from racing with the resets below or overwriting them.
    WaitForPreview();
    FServerInfo = TServerInfo();
    FHasSafePaths = false;
    FUnsafePath.clear();
    FHasPreview = false;
    StopMonitoring();
    SetValidationStatus(false);
    FPreviewBitmap.Clear();
    FFilesValidator->Clear();
}

void TMinecraftLauncher::SetValidationStatus(bool Status) {
    std::lock_guard<std::mutex> Guard(FValidationStatusCriticalSection);
    FValidationStatus = Status;
}

bool TMinecraftLauncher::GetValidationStatus() const {
    std::lock_guard<std::mutex> Guard(FValidationStatusCriticalSection);
    return FValidationStatus;
}

void TMinecraftLauncher::ExtractClientInfo(const TJSONValue* ClientInfo, const std::string& HostBaseFolder) {
    BeginClientInfoExtraction(ClientInfo, HostBaseFolder);
    WaitForPreview();
}

void TMinecraftLauncher::WaitForPreview() {
    if (FPreviewThread.joinable())
        FPreviewThread.join();
}

void TMinecraftLauncher::BeginClientInfoExtraction(const TJSONValue* ClientInfo, const std::string& HostBaseFolder) {
    // Also joins the preview thread of an earlier extraction: assigning to a std::thread that is
    // still joinable ends the program.
    Clear();
    if (ClientInfo == nullptr)
        return;

    std::string Preview;
    if (GetJSONString(ClientInfo, "preview", Preview)) {
        // Both texts are captured by copy because the thread can outlive this call's arguments. A
        // name that is no built-in picture is fetched: base "files" and preview "a.png" give
        // "files/a.png".
        auto Resolve = [this, Preview, HostBaseFolder] {
            FHasPreview = LoadBuiltInImage(Preview, FPreviewBitmap);
            if (!FHasPreview)
                FHasPreview = DownloadBitmap(HostBaseFolder + "/" + Preview, FPreviewBitmap);
        };
        try {
            // std::thread throws when the system cannot start another thread. The picture is then
            // settled on the calling thread, and WaitForPreview finds nothing to join.
            FPreviewThread = std::thread(Resolve);
        } catch (const std::system_error&) {
            Resolve();
        }
    }

    FServerInfo.Name = ReadText(ClientInfo, "name");
    FServerInfo.Info = ReadText(ClientInfo, "info");
    FServerInfo.IP = ReadText(ClientInfo, "ip");
    FServerInfo.Port = ReadText(ClientInfo, "port");
    FServerInfo.ClientFolder = NormalizeSlashes(ReadText(ClientInfo, "client_folder"), false);
    FServerInfo.NativesFolder = NormalizeSlashes(ReadText(ClientInfo, "natives_path"), false);
    FServerInfo.AssetsFolder = NormalizeSlashes(ReadText(ClientInfo, "assets_path"), false);
    FServerInfo.AssetIndex = ReadText(ClientInfo, "asset_index");
    FServerInfo.Version = ReadText(ClientInfo, "version");
    FServerInfo.MainClass = ReadText(ClientInfo, "main_class");
    FServerInfo.Arguments = ReadText(ClientInfo, "arguments");

    const TJSONValue* Jars = GetJSONArray(ClientInfo, "jars");
    if (Jars != nullptr) {
        for (const TJSONValue& Jar : *Jars)
            FServerInfo.JarFolders.push_back(ReadText(&Jar, "name"));
    }

    FFilesValidator->ExtractCheckingsInfo(GetJSONArray(ClientInfo, "checked_folders"));
    const TJSONValue* Addons = GetJSONArray(ClientInfo, "addons");
    FFilesValidator->ExtractAddonsInfo(Addons);
    if (Addons != nullptr) {
        for (const TJSONValue& Addon : *Addons)
            FServerInfo.Addons.push_back({ReadText(&Addon, "name"), ReadText(&Addon, "id"), GetJSONBoolean(&Addon, "enabled")});
    }
    // Runs last because it reads the folders and jar templates filled in above, still in the form
    // FillParams later replaces.
    CheckPaths();
}

void TMinecraftLauncher::CheckPaths() {
    std::vector<const std::string*> Optional = {&FServerInfo.NativesFolder, &FServerInfo.AssetsFolder};
    for (const auto& Jar : FServerInfo.JarFolders)
        Optional.push_back(&Jar);
    FUnsafePath.clear();
    if (!IsSafeRelativePath(FServerInfo.ClientFolder)) {
        FUnsafePath = FServerInfo.ClientFolder;
    } else {
        // The order decides which path is reported: natives, assets, then jars. With assets "../a"
        // and a jar "../b", FUnsafePath becomes "../a".
        for (const std::string* Path : Optional)
            if (!IsSafeRelativePathOrEmpty(*Path)) {
                FUnsafePath = *Path;
                break;
            }
    }
    // A missing client folder is unsafe yet leaves FUnsafePath empty, so that text alone cannot
    // decide. With ClientFolder "" the second condition holds and the first makes the verdict
    // false.
    FHasSafePaths = IsSafeRelativePath(FServerInfo.ClientFolder) && FUnsafePath.empty();
}

// Base folder "/work" and client folder "clients/one" give "/work/clients/one". The folder is
// checked here again, so the result does not depend on FHasSafePaths.
std::string TMinecraftLauncher::ClientFolderPath(const std::string& BaseFolder) const {
    const std::string Folder = NormalizeSlashes(FServerInfo.ClientFolder, false);
    if (!IsSafeSubfolderPath(Folder))
        return {};
    return BaseFolder + "/" + Folder;
}

ERASE_CLIENT_STATUS TMinecraftLauncher::EraseClientFiles(const std::string& BaseFolder) const {
    const std::string Folder = ClientFolderPath(BaseFolder);
    if (Folder.empty())
        return {ERASE_CLIENT_UNSAFE_FOLDER,
                "Папка клиента указана неверно: она должна лежать внутри рабочей папки. Ничего не стёрто."};
    // Every level below the working folder must be a real folder, or the deletion would follow the link.
    if (!CheckedFolderStaysInside(BaseFolder, FServerInfo.ClientFolder))
        return {ERASE_CLIENT_UNSAFE_FOLDER, "Папка клиента ведёт по ссылке за пределы рабочей папки. Ничего не стёрто."};
    // The error_code form does not throw: a folder that is missing or cannot be queried counts as
    // nothing to erase, which is a success.
    std::error_code Missing;
    if (!std::filesystem::is_directory(PathFromUTF8(Folder), Missing))
        return {}; // nothing there yet
    if (!ShellDelete(Folder + "/*", false))
        return {ERASE_CLIENT_DELETION_ERROR, "Не получилось стереть все файлы из папки с клиентом!\r\nВозможно, игра ещё "
                                             "запущена: завершите её и попробуйте снова."};
    return {};
}

// JarFolders, Arguments and NativesFolder are not among the values: they are the templates that
// FillParams expands with them.
TLaunchTemplateValues TMinecraftLauncher::TemplateValues(const std::string& BaseFolder, const TUserInfo& UserInfo,
                                                         const TJavaInfo& JavaInfo) const {
    TLaunchTemplateValues Values;
    Values.BaseFolder = BaseFolder;
    Values.ClientFolder = FServerInfo.ClientFolder;
    Values.AssetsFolder = FServerInfo.AssetsFolder;
    Values.AssetIndex = FServerInfo.AssetIndex;
    Values.Version = FServerInfo.Version;
    Values.IP = FServerInfo.IP;
    Values.Port = FServerInfo.Port;
    Values.JavaFolder = JavaInfo.JavaParameters().JavaFolder;
    Values.JVMPath = JavaInfo.JavaParameters().JVMPath;
    Values.Login = UserInfo.UserLogonData().Login;
    Values.AccessToken = UserInfo.UserLogonData().AccessToken;
    Values.UUID = UserInfo.UserLogonData().UUID;
    return Values;
}

std::optional<std::string> TMinecraftLauncher::ExpandTemplate(const std::string& Template, const std::string& BaseFolder,
                                                              const TUserInfo& UserInfo, const TJavaInfo& JavaInfo) const {
    // The leading :: picks the free function; the bare name would find this member, which takes
    // other arguments.
    return ::ExpandTemplate(Template, TemplateValues(BaseFolder, UserInfo, JavaInfo));
}

// Overwrites the templates in FServerInfo with text for this player and runtime; a new extraction
// is what brings the placeholders back.
bool TMinecraftLauncher::FillParams(const std::string& BaseFolder, const TUserInfo& UserInfo, const TJavaInfo& JavaInfo) {
    return ExpandLaunchTemplates(FServerInfo.JarFolders, FServerInfo.Arguments, FServerInfo.NativesFolder,
                                 TemplateValues(BaseFolder, UserInfo, JavaInfo));
}

JNI_RETURN_VALUES TMinecraftLauncher::Launch(const std::string& BaseFolder, TUserInfo& UserInfo, TJavaInfo& JavaInfo, int RAM,
                                             bool OptimizeJVM, bool ExperimentalOptimization) {
    // Paths from the back end that leave the working folder never reach the disk or the JVM.
    if (!FHasSafePaths || !JavaInfo.HasSafePaths())
        return JNIWRAPPER_INVALID_ARGUMENTS;
    // Has to precede the copying below: the expansion happens in place, and Parameters takes its
    // templates from FServerInfo.
    if (!FillParams(BaseFolder, UserInfo, JavaInfo))
        return JNIWRAPPER_INVALID_ARGUMENTS;

    const TJavaParameters& Java = JavaInfo.JavaParameters();
    TLaunchParameters Parameters;
    Parameters.BaseFolder = BaseFolder;
    Parameters.ClientFolder = FServerInfo.ClientFolder;
    Parameters.JarFolders = FServerInfo.JarFolders;
    Parameters.NativesFolder = FServerInfo.NativesFolder;
    Parameters.AssetsFolder = FServerInfo.AssetsFolder;
    Parameters.MainClass = FServerInfo.MainClass;
    Parameters.Arguments = FServerInfo.Arguments;
    Parameters.ExternalJava = JavaInfo.ExternalJava();
    Parameters.JavaFolder = Java.JavaFolder;
    Parameters.JVMPath = Java.JVMPath;
    Parameters.JNIVersion = Java.JNIVersion;
    Parameters.JavaArguments = Java.Arguments;
    Parameters.RAM = RAM;
    Parameters.OptimizeJVM = OptimizeJVM;
    Parameters.ExperimentalOptimization = ExperimentalOptimization;
    return LaunchGame(Parameters);
}

// Address and port come from the extracted entry, so extraction goes first. Clear, and with it a
// new extraction, stops the loop.
void TMinecraftLauncher::StartMonitoring(int ServerNumber, int Interval, TOnMonitoring OnMonitoring) {
    FServerMonitor.Start(ServerNumber, FServerInfo.IP, FServerInfo.Port, Interval, std::move(OnMonitoring));
}

void TMinecraftLauncher::StopMonitoring() {
    FServerMonitor.Stop();
}
