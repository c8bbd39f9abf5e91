#include "core/JavaInformation.h"

#include "core/LauncherSettings.h"
#include "util/PathSafety.h"
#include "util/StringsAPI.h"

std::int32_t JNIVersionForJava(std::int32_t JavaVersion) {
    if (JavaVersion == 6 || JavaVersion == 7)
        return JNI_VERSION_CODE_1_6;
    if (JavaVersion == 8)
        return JNI_VERSION_CODE_1_8;
    if (JavaVersion == 9)
        return JNI_VERSION_CODE_9;
    if (JavaVersion >= 10)
        return JNI_VERSION_CODE_10;
    return 0;
}

TJavaInfo::TJavaInfo() : FFilesValidator(std::make_unique<TFilesValidator>()) {
    FFilesValidator->SetSettingsStoreKey(LauncherSettings().RegistryKeyName);
    Clear();
}

TJavaInfo::~TJavaInfo() {
    Clear();
}

void TJavaInfo::Clear() {
    FJavaParameters.JNIVersion = 0;
    FJavaParameters.JVMPath.clear();
    FJavaParameters.Arguments.clear();
    {
        std::lock_guard<std::mutex> Guard(FCriticalSection);
        FExternalJava = false;
        FValidationStatus = TValidationStatus();
    }
    FUseJNI = false;
    FBackEndPathsSafe = true;
    FFilesValidator->Clear();
}

void TJavaInfo::ExtractJavaInfo(const TJSONValue* ServersInfo) {
    Clear();
    if (ServersInfo == nullptr)
        return;
    const TJSONValue* JavaInfo = GetJSONObject(ServersInfo, "java_info");
    {
        std::lock_guard<std::mutex> Guard(FCriticalSection);
        FExternalJava = JavaInfo == nullptr;
    }
    if (JavaInfo == nullptr)
        return;
    FUseJNI = true;
    FJavaParameters.JavaFolder.clear();
    ReadJSONString(FJavaParameters.JavaFolder, JavaInfo, "java64_folder");
    ReadJSONString(FJavaParameters.JVMPath, JavaInfo, "jvm64_library_path");
    FJavaParameters.JavaVersion = GetJSONInteger(JavaInfo, "java_version");
    ReadJSONString(FJavaParameters.Arguments, JavaInfo, "jvm64_arguments");
    const std::int32_t JNIVersion = JNIVersionForJava(FJavaParameters.JavaVersion);
    if (JNIVersion != 0)
        FJavaParameters.JNIVersion = JNIVersion;
    FJavaParameters.JavaFolder = NormalizeSlashes(FJavaParameters.JavaFolder, false);
    FJavaParameters.JVMPath = NormalizeSlashes(FJavaParameters.JVMPath, false);
    FBackEndPathsSafe = IsSafeRelativePath(FJavaParameters.JavaFolder) && IsSafeRelativePath(FJavaParameters.JVMPath);
    FFilesValidator->ExtractCheckingsInfo(GetJSONArray(JavaInfo, "checked_folders"));
}

void TJavaInfo::SetValidationStatus(bool Status, std::int32_t ClientID) {
    std::lock_guard<std::mutex> Guard(FCriticalSection);
    FValidationStatus = {Status, ClientID};
}

bool TJavaInfo::GetValidationStatus() const {
    std::lock_guard<std::mutex> Guard(FCriticalSection);
    return FValidationStatus.Status;
}

std::int32_t TJavaInfo::GetValidationClientID() const {
    std::lock_guard<std::mutex> Guard(FCriticalSection);
    return FValidationStatus.StartedByClientID;
}

void TJavaInfo::SetJVMPath(const std::string& AbsoluteJVMPath, std::int32_t Version) {
    FJavaParameters.JVMPath = AbsoluteJVMPath;
    const std::int32_t JNIVersion = JNIVersionForJava(Version);
    if (JNIVersion != 0)
        FJavaParameters.JNIVersion = JNIVersion;
    std::lock_guard<std::mutex> Guard(FCriticalSection);
    FExternalJava = true;
}

bool TJavaInfo::HasSafePaths() const {
    return ExternalJava() || FBackEndPathsSafe;
}

bool TJavaInfo::ExternalJava() const {
    std::lock_guard<std::mutex> Guard(FCriticalSection);
    return FExternalJava;
}
