// The player's password on Windows: sealed forms older settings hold in the registry open in the system's ANSI
// code page, and the next save moves the password to the Credential Manager. The registry key and the
// credentials are the test's own and removed afterwards.
//
// A run of this file in another code page is registered beside the test program (tests/CMakeLists.txt), with
// QUARNEL_EXPECT_ANSI_CODE_PAGE naming the code page it was started in.
#include "core/PasswordStorage.h"
#include "core/PlayerSettings.h"
#include "util/RegistryUtils.h"
#include "util/StringsAPI.h"

#include "SealedPasswordSample.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <windows.h>

namespace {

// The sample of the code page this process runs in, or null when there is none; fails the test when the run
// was started for another code page than the one it got.
const TCodePageSample* SampleOfThisCodePage() {
    const UINT CodePage = GetACP();
    if (const char* Expected = std::getenv("QUARNEL_EXPECT_ANSI_CODE_PAGE")) {
        EXPECT_EQ(std::to_string(CodePage), Expected) << "the run meant for code page " << Expected << " got " << CodePage;
    }
    for (const TCodePageSample& Sample : CodePageSamples)
        if (Sample.CodePage == CodePage)
            return &Sample;
    return nullptr;
}

TEST(WindowsSealedPassword, AFormSealedByAnOlderLauncherOpensInItsCodePage) {
    const TCodePageSample* Sample = SampleOfThisCodePage();
    if (Sample == nullptr)
        GTEST_SKIP() << "no sealed sample of the ANSI code page " << GetACP();
    EXPECT_EQ(UnsealPassword(Sample->Stored, StorageKey), Sample->Password);
    // Read in another code page the sealed bytes are others, and the envelope does not open.
    for (const TCodePageSample& Other : CodePageSamples) {
        if (&Other != Sample) {
            EXPECT_EQ(UnsealPassword(Other.Stored, StorageKey), "") << Other.CodePage;
        }
    }
    // A password this code page holds is sealed the same way again, so an older launcher opens it too.
    const std::string Stored = SealPassword(Sample->Password, StorageKey);
    EXPECT_EQ(UnsealPassword(Stored, StorageKey), Sample->Password);
}

class WindowsPlayerSettings : public ::testing::Test {
protected:
    WindowsPlayerSettings() {
        Configuration.RegistryKeyName = "QuarnelTest_Игрок_" + std::to_string(GetCurrentProcessId());
        Configuration.StorageEncryptionKey = StorageKey;
    }
    ~WindowsPlayerSettings() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, WideFromUTF8("SOFTWARE\\" + Configuration.RegistryKeyName).c_str());
        ClearSecretPasswords(Configuration.RegistryKeyName);
    }
    // The value as the registry holds it; a missing one reads as empty.
    std::string Value(const std::string& Name) const {
        std::string Text;
        ReadRegValue(Configuration.RegistryKeyName, Name, Text, KEY_READ);
        return Text;
    }

    TLauncherSettings Configuration = BuiltInLauncherSettings();
};

TEST_F(WindowsPlayerSettings, ASealedPasswordInTheRegistryOpensAndMovesToTheCredentialManager) {
    const TCodePageSample* Sample = SampleOfThisCodePage();
    if (Sample == nullptr)
        GTEST_SKIP() << "no sealed sample of the ANSI code page " << GetACP();
    const std::string& Key = Configuration.RegistryKeyName;
    ASSERT_TRUE(WriteRegString(Key, "Login", "Алиса", KEY_WRITE));
    ASSERT_TRUE(WriteRegString(Key, "Password", Sample->Stored, KEY_WRITE));
    ASSERT_TRUE(WriteRegInteger(Key, "PasswordEncryptionVersion", SealedPasswordVersion, KEY_WRITE));
    ASSERT_TRUE(WriteRegString(Key, "AutoLogin", "true", KEY_WRITE));
    TPlayerSettingsStore Store(Configuration);

    const TPlayerSettings Read = Store.Load(TPlayerSettings());
    EXPECT_EQ(Read.Login, "Алиса");
    EXPECT_EQ(Read.Password, Sample->Password);
    EXPECT_TRUE(Read.AutoLogin);

    Store.Save(Read, true, false);
    EXPECT_EQ(Store.LastPasswordStorage(), PASSWORD_STORAGE_SECRET_STORE);
    EXPECT_EQ(Value("Password"), "");
    EXPECT_EQ(Value("PasswordEncryptionVersion"), std::to_string(SecretStorePasswordVersion));
    std::string Found;
    EXPECT_TRUE(LookupSecretPassword(Key, "Алиса", Found));
    EXPECT_EQ(Found, Sample->Password);
    EXPECT_EQ(Store.Load(TPlayerSettings()).Password, Sample->Password);

    // Without automatic login the password is gone from both places.
    Store.Save(Read, false, false);
    EXPECT_EQ(Value("Password"), "");
    EXPECT_EQ(Value("AutoLogin"), "false");
    EXPECT_FALSE(LookupSecretPassword(Key, "Алиса", Found));
    EXPECT_EQ(Store.Load(TPlayerSettings()).Password, "");
}

} // namespace
