// A settings store of the test's own for the command-line runs. On Linux the program keeps its settings
// below XDG_CONFIG_HOME, which the tests point into their temporary folder. On Windows they live in the
// registry under HKEY_CURRENT_USER\SOFTWARE\<RegistryKeyName>, shared by every run of the user, so each test
// names a key of its own in the deployment file and removes it at the end.
#pragma once
#include "support/TestPaths.h"

#include <string>

#ifdef _WIN32
#include "util/StringsAPI.h"

#include <windows.h>
#endif

class TCliSettingsStore {
public:
    explicit TCliSettingsStore(const TTempDir& Dir) {
#ifdef _WIN32
        FKey = "Quarnel_Test_" + Dir.Path().filename().string();
#else
        (void)Dir;
#endif
    }
    ~TCliSettingsStore() {
#ifdef _WIN32
        RegDeleteTreeW(HKEY_CURRENT_USER, WideFromUTF8("SOFTWARE\\" + FKey).c_str());
#endif
    }
    TCliSettingsStore(const TCliSettingsStore&) = delete;
    TCliSettingsStore& operator=(const TCliSettingsStore&) = delete;

    // The deployment file's line that selects the store (empty on Linux: the default name is kept).
    std::string ConfigLine() const {
        return FKey.empty() ? std::string() : "RegistryKeyName = " + FKey + "\n";
    }
    // The key's name as the program's settings know it.
    std::string KeyName() const {
        return FKey.empty() ? std::string("Quarnel_Project") : FKey;
    }

private:
    std::string FKey;
};
