#include "util/RegistryUtils.h"

#include "util/StringsAPI.h"

#include <utility>

#include <windows.h>

namespace {

// An open registry key, closed when the object goes.
class TRegistryKey {
public:
    TRegistryKey() = default;
    ~TRegistryKey() {
        if (FKey != nullptr)
            RegCloseKey(FKey);
    }
    TRegistryKey(const TRegistryKey&) = delete;
    TRegistryKey& operator=(const TRegistryKey&) = delete;

    // Opens Path under Root for reading; never creates it.
    bool Open(HKEY Root, const std::string& Path, std::uint32_t Access) {
        return RegOpenKeyExW(Root, WideFromUTF8(Path).c_str(), 0, Access, &FKey) == ERROR_SUCCESS;
    }
    // Opens Path under Root, creating the missing levels.
    bool Create(HKEY Root, const std::string& Path, std::uint32_t Access) {
        return RegCreateKeyExW(Root, WideFromUTF8(Path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, Access, nullptr, &FKey,
                               nullptr) == ERROR_SUCCESS;
    }

    // A string value's text; empty when the value is missing or is not a string.
    std::string ReadString(const std::string& Name) const {
        const std::wstring WideName = WideFromUTF8(Name);
        for (int Attempt = 0; Attempt < 4; ++Attempt) { // the value may grow between the two calls
            DWORD Size = 0;
            if (RegGetValueW(FKey, nullptr, WideName.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &Size) != ERROR_SUCCESS)
                return std::string();
            std::wstring Text(Size / sizeof(wchar_t) + 1, L'\0');
            Size = static_cast<DWORD>(Text.size() * sizeof(wchar_t));
            const LSTATUS Status = RegGetValueW(FKey, nullptr, WideName.c_str(), RRF_RT_REG_SZ, nullptr, Text.data(), &Size);
            if (Status == ERROR_MORE_DATA)
                continue;
            if (Status != ERROR_SUCCESS)
                return std::string();
            Text.resize(Size / sizeof(wchar_t));
            while (!Text.empty() && Text.back() == L'\0')
                Text.pop_back();
            return UTF8FromWide(Text);
        }
        return std::string();
    }

    bool WriteString(const std::string& Name, const std::string& Value) const {
        const std::wstring Text = WideFromUTF8(Value);
        // REG_SZ data carries its terminating NUL.
        return RegSetValueExW(FKey, WideFromUTF8(Name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(Text.c_str()),
                              static_cast<DWORD>((Text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    }

private:
    HKEY FKey = nullptr;
};

// The key's path under HKEY_CURRENT_USER; empty for a key that names nothing.
std::string SettingsKeyPath(const std::string& Key) {
    if (Key.find_first_not_of("\\/") == std::string::npos)
        return std::string();
    return "SOFTWARE\\" + Key;
}

bool ValidName(const std::string& Name) {
    return !Name.empty(); // the empty name is the key's default value, never one of the launcher's settings
}

} // namespace

std::string SettingsStorePath(const std::string& Key) {
    const std::string Path = SettingsKeyPath(Key);
    return Path.empty() ? std::string() : "HKEY_CURRENT_USER\\" + Path;
}

bool ReadRegValue(const std::string& Key, const std::string& Name, std::string& Value, std::uint32_t Access) {
    Value.clear();
    const std::string Path = SettingsKeyPath(Key);
    TRegistryKey Opened;
    if (Path.empty() || !Opened.Open(HKEY_CURRENT_USER, Path, Access))
        return false;
    if (ValidName(Name))
        Value = Opened.ReadString(Name);
    return true;
}

bool WriteRegString(const std::string& Key, const std::string& Name, const std::string& Value, std::uint32_t Access) {
    const std::string Path = SettingsKeyPath(Key);
    TRegistryKey Opened;
    if (Path.empty() || !ValidName(Name) || !Opened.Create(HKEY_CURRENT_USER, Path, Access))
        return false;
    return Opened.WriteString(Name, Value);
}

// The runtime's key names: the old installers' "Java Runtime Environment" first; runtimes from version 9
// on register under "JRE" or, for a development kit, "JDK".
bool FindInstalledJava(std::string& JavaHome, std::string& RuntimeLib, std::string& CurrentVersion) {
    JavaHome.clear();
    RuntimeLib.clear();
    CurrentVersion.clear();
    for (const char* Product : {"Java Runtime Environment", "JRE", "JDK"}) {
        const std::string Base = std::string("SOFTWARE\\JavaSoft\\") + Product;
        std::string Version;
        {
            TRegistryKey Root;
            if (!Root.Open(HKEY_LOCAL_MACHINE, Base, KEY_READ))
                continue;
            Version = Root.ReadString("CurrentVersion");
        }
        if (Version.empty())
            continue;
        TRegistryKey Release;
        if (!Release.Open(HKEY_LOCAL_MACHINE, Base + "\\" + Version, KEY_READ))
            continue;
        CurrentVersion = Version;
        JavaHome = Release.ReadString("JavaHome");
        RuntimeLib = Release.ReadString("RuntimeLib");
        return true;
    }
    return false;
}
