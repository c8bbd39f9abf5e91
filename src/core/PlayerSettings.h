// The player's settings between runs: the login, the password for automatic login, the Java and memory
// choices, the working folder and the server played last, kept in the settings store under the
// deployment's RegistryKeyName (util/RegistryUtils), and the add-on states beside them.
#pragma once
#include "core/LauncherSettings.h"

#include <string>

// What the settings store keeps for the player; the value names are in the comments.
struct TPlayerSettings {
    std::string Login;         // "Login"
    std::string Password;      // clear text, in memory only ("Password" holds it sealed, or the secret store)
    std::string JavaVersion;   // "JavaVersion64"
    std::string JVMPath;       // "JVMPath64"
    std::string RAM;           // "RAM64"
    bool AutoLogin = false;    // "AutoLogin"
    std::string WorkingFolder; // "WorkingFolder"
    std::string LastServer;    // "LastServer"
};

// Where a saved password went.
enum PASSWORD_STORAGE {
    PASSWORD_STORAGE_NONE,         // not saved: "Password" emptied and the secret store's entry removed
    PASSWORD_STORAGE_SECRET_STORE, // in the system's secret store; "Password" empty
    PASSWORD_STORAGE_SEALED,       // sealed under the storage key in "Password" (no secret store answered)
};

// "PasswordEncryptionVersion": 6 when "Password" holds the sealed form, 7 when the secret store holds the
// password. Any other value (1 when missing) means there is no stored password.
constexpr int SealedPasswordVersion = 6;
constexpr int SecretStorePasswordVersion = 7;

class TPlayerSettingsStore {
public:
    // Create: the settings store's name, the storage key and the working folder's name of the deployment.
    explicit TPlayerSettingsStore(const TLauncherSettings& Configuration);

    // Reads the store. Current holds what the front end's fields hold now: its Login and RAM are the
    // defaults of "Login" and "RAM64" (the window starts with "" and "1024"); its other members are not
    // used. The Java defaults are those of the installed runtime, the working folder's the home folder +
    // "/" + LocalFolderName. A password that cannot be read is an empty password, without a word.
    TPlayerSettings Load(const TPlayerSettings& Current) const;
    // The same without the password (left empty): no secret store is asked, nothing is opened.
    TPlayerSettings LoadWithoutPassword(const TPlayerSettings& Current) const;
    // Writes the store, each value on its own: "Login"; the password when SavePassword (in the secret store
    // when one answers, else sealed in "Password"; "PasswordEncryptionVersion" then says which), otherwise
    // an empty "Password" and no secret store entry; "JavaVersion64" and "JVMPath64" when SaveJava; "RAM64",
    // "AutoLogin" = SavePassword, "WorkingFolder", "LastServer". Failures to write are ignored.
    void Save(const TPlayerSettings& Settings, bool SavePassword, bool SaveJava) const;
    // Writes "LastServer" alone (for a front end that keeps no other settings).
    void SaveLastServer(const std::string& LastServer) const;

    // Add-on states, "addon_" + id: "true" or "false"; anything else reads as Default.
    bool ReadAddon(const std::string& AddonId, bool Default) const;
    void WriteAddon(const std::string& AddonId, bool Enabled) const;

    // Where the password went at the last Save (PASSWORD_STORAGE_NONE before any).
    PASSWORD_STORAGE LastPasswordStorage() const { return FLastPasswordStorage; }
    const std::string& RegistryKeyName() const { return FRegistryKeyName; }

private:
    TPlayerSettings Read(const TPlayerSettings& Current, bool WithPassword) const;

    std::string FRegistryKeyName;
    std::string FStorageEncryptionKey;
    std::string FLocalFolderName;
    mutable PASSWORD_STORAGE FLastPasswordStorage = PASSWORD_STORAGE_NONE;
};
