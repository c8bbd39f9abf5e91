#include "core/MinecraftLauncher.h"

#include "core/BuiltInImages.h"
#include "core/DownloadHelper.h"
#include "util/PathSafety.h"
#include "util/StringsAPI.h"

#include <system_error>
#include <thread>

namespace {

std::string ReadText(const TJSONValue* Object, const char* Name) {
    std::string Value;
    ReadJSONString(Value, Object, Name);
    return Value;
}

} // namespace

TMinecraftLauncher::TMinecraftLauncher()
    : FFilesValidator(std::make_unique<TFilesValidator>()), FMultiLoader(std::make_unique<THTTPMultiLoader>()) {
    Clear();
}

TMinecraftLauncher::~TMinecraftLauncher() {
    FMonitoringStatus = false; // StopMonitoring: the monitoring loop of this entry ends here
    FMultiLoader->Cancel();
    FMultiLoader->WaitForDownloadComplete();
    Clear();
}

void TMinecraftLauncher::Clear() {
    WaitForPreview();
    FServerInfo = TServerInfo();
    FHasSafePaths = false;
    FUnsafePath.clear();
    FHasPreview = false;
    FMonitoringStatus = false;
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
    Clear();
    if (ClientInfo == nullptr)
        return;

    std::string Preview;
    if (GetJSONString(ClientInfo, "preview", Preview)) {
        auto Resolve = [this, Preview, HostBaseFolder] {
            FHasPreview = LoadBuiltInImage(Preview, FPreviewBitmap);
            if (!FHasPreview)
                FHasPreview = DownloadBitmap(HostBaseFolder + "/" + Preview, FPreviewBitmap);
        };
        try {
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
        for (const std::string* Path : Optional)
            if (!IsSafeRelativePathOrEmpty(*Path)) {
                FUnsafePath = *Path;
                break;
            }
    }
    FHasSafePaths = IsSafeRelativePath(FServerInfo.ClientFolder) && FUnsafePath.empty();
}
