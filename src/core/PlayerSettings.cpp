/*
 * Moves the player's settings between TPlayerSettings and the values under one registry key. Both
 * loads go through Read, which chooses the password's source by the stored version number, and
 * Save writes the same value names and sets that number to match the place the password went to. A
 * value name changed on one side must therefore change on the other. Between calls the object
 * keeps its copies of three configuration strings and the place of the last saved password, but no
 * settings.
 */
#include "core/PlayerSettings.h"

#include "core/PasswordStorage.h"
#include "core/LaunchProcedure.h"
#include "util/FileAPI.h"
#include "util/RegistryUtils.h"
#include "util/StringsAPI.h"

TPlayerSettingsStore::TPlayerSettingsStore(const TLauncherSettings& Configuration)
    : FRegistryKeyName(Configuration.RegistryKeyName), FStorageEncryptionKey(Configuration.StorageEncryptionKey),
      FLocalFolderName(Configuration.LocalFolderName) {}

TPlayerSettings TPlayerSettingsStore::Load(const TPlayerSettings& Current) const {
    return Read(Current, true);
}

TPlayerSettings TPlayerSettingsStore::LoadWithoutPassword(const TPlayerSettings& Current) const {
    return Read(Current, false);
}

TPlayerSettings TPlayerSettingsStore::Read(const TPlayerSettings& Current, bool WithPassword) const {
    const TJavaDefaults Java = InstalledJavaDefaults();
    const std::string& Key = FRegistryKeyName;
    TPlayerSettings Settings;
    Settings.Login = ReadRegString(Key, "Login", Current.Login, KEY_READ);
    // Without WithPassword the switch gets 0, which matches neither version, so the password stays
    // empty and neither source is touched.
    switch (WithPassword ? ReadRegInteger(Key, "PasswordEncryptionVersion", 1, KEY_READ) : 0) {
    case SealedPasswordVersion:
        Settings.Password = UnsealPassword(ReadRegString(Key, "Password", "", KEY_READ), FStorageEncryptionKey);
        break;
    case SecretStorePasswordVersion:
        // The entry is looked up by the login read above, so Login has to be filled before this
        // switch.
        LookupSecretPassword(Key, Settings.Login, Settings.Password); // empty when the store does not answer
        break;
    default:
        break;
    }
    Settings.RAM = ReadRegString(Key, "RAM64", Current.RAM, KEY_READ);
    Settings.JavaVersion = ReadRegString(Key, "JavaVersion64", Java.JavaVersion, KEY_READ);
    Settings.JVMPath = ReadRegString(Key, "JVMPath64", Java.JVMPath, KEY_READ);
    Settings.AutoLogin = ReadRegBool(Key, "AutoLogin", false, KEY_READ);
    Settings.WorkingFolder = ReadRegString(
        Key, "WorkingFolder", GetSpecialFolderPath(CSIDL_APPDATA) + LocalPathDelimiter() + FLocalFolderName, KEY_READ);
    Settings.LastServer = ReadRegString(Key, "LastServer", "", KEY_READ);
    return Settings;
}

void TPlayerSettingsStore::Save(const TPlayerSettings& Settings, bool SavePassword, bool SaveJava) const {
    const std::string& Key = FRegistryKeyName;
    WriteRegString(Key, "Login", Settings.Login, KEY_WRITE);
    // StoreSecretPassword is called only when SavePassword is true. If it returns false, the next
    // branch seals the password instead.
    if (SavePassword && StoreSecretPassword(Key, Settings.Login, Settings.Password)) {
        // Removes the sealed copy an earlier Save may have left, so the password is not kept in
        // two places.
        WriteRegString(Key, "Password", "", KEY_WRITE);
        WriteRegInteger(Key, "PasswordEncryptionVersion", SecretStorePasswordVersion, KEY_WRITE);
        FLastPasswordStorage = PASSWORD_STORAGE_SECRET_STORE;
    } else if (SavePassword) {
        WriteRegString(Key, "Password", SealPassword(Settings.Password, FStorageEncryptionKey), KEY_WRITE);
        // Read finds the sealed text only through this number: a version left at 7 would send it
        // to the secret store.
        WriteRegInteger(Key, "PasswordEncryptionVersion", SealedPasswordVersion, KEY_WRITE);
        FLastPasswordStorage = PASSWORD_STORAGE_SEALED;
    } else {
        WriteRegString(Key, "Password", "", KEY_WRITE);
        // A store that does not answer now may answer at the next start: the version no longer points there,
        // so the password stays forgotten either way.
        if (ReadRegInteger(Key, "PasswordEncryptionVersion", 1, KEY_READ) == SecretStorePasswordVersion)
            WriteRegInteger(Key, "PasswordEncryptionVersion", 1, KEY_WRITE);
        // Gets the key without a login, so it does not depend on Settings.Login, which may differ
        // from the login the password was stored under.
        ClearSecretPasswords(Key);
        FLastPasswordStorage = PASSWORD_STORAGE_NONE;
    }
    // Without SaveJava both stored values stay as they are, and the next Read still prefers them
    // to the installed runtime's defaults.
    if (SaveJava) {
        WriteRegString(Key, "JavaVersion64", Settings.JavaVersion, KEY_WRITE);
        WriteRegString(Key, "JVMPath64", Settings.JVMPath, KEY_WRITE);
    }
    WriteRegString(Key, "RAM64", Settings.RAM, KEY_WRITE);
    // The stored flag comes from SavePassword; Settings.AutoLogin is not looked at.
    WriteRegBool(Key, "AutoLogin", SavePassword, KEY_WRITE);
    WriteRegString(Key, "WorkingFolder", Settings.WorkingFolder, KEY_WRITE);
    WriteRegString(Key, "LastServer", Settings.LastServer, KEY_WRITE);
}

void TPlayerSettingsStore::SaveLastServer(const std::string& LastServer) const {
    WriteRegString(FRegistryKeyName, "LastServer", LastServer, KEY_WRITE);
}

// The prefix keeps add-on ids apart from the settings under the same key: an add-on called "Login"
// is kept as "addon_Login". WriteAddon must build the same name.
bool TPlayerSettingsStore::ReadAddon(const std::string& AddonId, bool Default) const {
    return ReadRegBool(FRegistryKeyName, "addon_" + AddonId, Default, KEY_READ);
}

void TPlayerSettingsStore::WriteAddon(const std::string& AddonId, bool Enabled) const {
    WriteRegBool(FRegistryKeyName, "addon_" + AddonId, Enabled, KEY_WRITE);
}
