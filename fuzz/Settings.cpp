// The deployment's configuration text, and the same bytes as the player's settings store on disk, read as
// the launcher reads both at start-up.
#include "core/LauncherSettings.h"
#include "core/PlayerSettings.h"
#include "util/RegistryUtils.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <sys/stat.h>

namespace {
std::string StoreFolder;
std::string StorePath;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The store lives in a folder of its own, never in the player's configuration.
    char Folder[] = "/tmp/quarnel-fuzz-settings-XXXXXX";
    if (mkdtemp(Folder) == nullptr)
        std::abort();
    setenv("XDG_CONFIG_HOME", Folder, 1);
    StoreFolder = Folder;
    std::atexit([] {
        std::error_code Ignored;
        std::filesystem::remove_all(StoreFolder, Ignored);
    });
    StorePath = SettingsStorePath(BuiltInLauncherSettings().RegistryKeyName);
    mkdir((std::string(Folder) + "/" + BuiltInLauncherSettings().RegistryKeyName).c_str(), 0700);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string Text(reinterpret_cast<const char*>(Data), Size);
    TLauncherSettings Settings = BuiltInLauncherSettings();
    std::string Error;
    ApplyLauncherSettingsText(Text, Settings, Error);

    std::ofstream(StorePath, std::ios::binary | std::ios::trunc).write(Text.data(), static_cast<std::streamsize>(Text.size()));
    const TPlayerSettingsStore Store(BuiltInLauncherSettings());
    TPlayerSettings Current;
    Current.RAM = "1024";
    Store.LoadWithoutPassword(Current);
    Store.ReadAddon("optifine", true);
    ReadRegInteger(Store.RegistryKeyName(), "RAM64", 0, KEY_READ);
    return 0;
}
