#include "WindowFixture.h"

#include "core/PasswordStorage.h"
#include "util/FileAPI.h"
#include "util/StringsAPI.h"

#include <atomic>

#include <windows.h>

TPlayerEnvironment::TPlayerEnvironment(const std::filesystem::path&, TLauncherSettings& Settings) {
    // The launcher's working folder is "<AppData>\<LocalFolderName>" by default: a folder of this test's
    // own there, named like the registry key, stands for the player's home.
    static std::atomic<int> Counter{0};
    const std::string Name = "QuarnelUITest_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++Counter);
    FRegistryKey = Name;
    Settings.RegistryKeyName = Name;
    Settings.LocalFolderName = Name + "\\.Quarnel_Project";
    FHome = std::filesystem::path(WideFromUTF8(GetSpecialFolderPath(CSIDL_APPDATA))) / Name;
    std::filesystem::create_directories(FHome);
}

TPlayerEnvironment::~TPlayerEnvironment() {
    RegDeleteTreeW(HKEY_CURRENT_USER, WideFromUTF8("SOFTWARE\\" + FRegistryKey).c_str());
    ClearSecretPasswords(FRegistryKey);
    std::error_code Ignored;
    std::filesystem::remove_all(FHome, Ignored);
}

bool TPlayerEnvironment::HasSecretStore() {
    return true;
}
