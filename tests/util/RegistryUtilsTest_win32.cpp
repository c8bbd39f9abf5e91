// The settings store in the real registry (a key of its own under HKEY_CURRENT_USER\SOFTWARE, removed
// afterwards), and the installed Java runtime in the machine's registry.
#include "util/RegistryUtils.h"

#include "util/StringsAPI.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

namespace {

// The raw value as the registry holds it: its type and its text.
struct TRawValue {
    DWORD Type = REG_NONE;
    std::wstring Text;
};
// Reads through the Windows API directly, past the code under test, so that the tests see the
// stored form and not merely that reading undoes writing. Gives nullopt when the key or the value
// cannot be read.
std::optional<TRawValue> ReadRaw(const std::string& Key, const std::string& Name) {
    HKEY Opened = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, WideFromUTF8("SOFTWARE\\" + Key).c_str(), 0, KEY_READ, &Opened) != ERROR_SUCCESS)
        return std::nullopt;
    TRawValue Value;
    DWORD Size = 0;
    const std::wstring WideName = WideFromUTF8(Name);
    // The first call passes no buffer and only learns the type and the size in bytes; the second
    // fills the text once it has that size.
    LSTATUS Status = RegQueryValueExW(Opened, WideName.c_str(), nullptr, &Value.Type, nullptr, &Size);
    if (Status == ERROR_SUCCESS) {
        Value.Text.assign(Size / sizeof(wchar_t), L'\0');
        Status =
            RegQueryValueExW(Opened, WideName.c_str(), nullptr, &Value.Type, reinterpret_cast<BYTE*>(Value.Text.data()), &Size);
        // The stored size usually counts the closing null: L"true" takes 10 bytes, so 5
        // characters, of which the last is dropped here to compare with plain text.
        while (!Value.Text.empty() && Value.Text.back() == L'\0')
            Value.Text.pop_back();
    }
    RegCloseKey(Opened);
    return Status == ERROR_SUCCESS ? std::optional<TRawValue>(Value) : std::nullopt;
}

// Opening, unlike creating, leaves a missing key missing, so the question itself does not change
// the answer.
bool KeyExists(const std::string& Key) {
    HKEY Opened = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, WideFromUTF8("SOFTWARE\\" + Key).c_str(), 0, KEY_READ, &Opened) != ERROR_SUCCESS)
        return false;
    RegCloseKey(Opened);
    return true;
}

} // namespace

// The Cyrillic letters in the key's name take every test through the conversion from UTF-8 to the
// registry's wide strings.
class SettingsStoreTest : public ::testing::Test {
protected:
    // A key of this process alone, so that runs side by side do not meet.
    const std::string Key = "QuarnelTest_Настройки_" + std::to_string(GetCurrentProcessId());
    // Runs after a failed ASSERT as well, so no key is left behind. The result is ignored because
    // a test that wrote nothing has no key to delete.
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, WideFromUTF8("SOFTWARE\\" + Key).c_str()); }
};

// One stored text with the result expected from each typed reader.
struct ReadCase {
    std::optional<std::string> Stored; // nullopt: the value is not there
    int IntegerDefault;
    int Integer;
    bool Bool;          // with the default true
    const char* String; // with the default "def"
};
class SettingsReadRulesTest : public SettingsStoreTest, public ::testing::WithParamInterface<ReadCase> {};
TEST_P(SettingsReadRulesTest, EachTypeHasItsOwnFallback) {
    ASSERT_TRUE(WriteRegString(Key, "Other", "x", KEY_WRITE)); // the key exists in every row
    if (GetParam().Stored) {
        ASSERT_TRUE(WriteRegString(Key, "Value", *GetParam().Stored, KEY_WRITE));
    }
    // Only a missing or empty value gives the integer default 7; "abc" is present and gives 0.
    EXPECT_EQ(ReadRegInteger(Key, "Value", GetParam().IntegerDefault, KEY_READ), GetParam().Integer);
    EXPECT_EQ(ReadRegBool(Key, "Value", true, KEY_READ), GetParam().Bool);
    // Text other than the exact "true" or "false" gives the default, so "True" reads as true in
    // the line above and as false here.
    EXPECT_EQ(ReadRegBool(Key, "Value", false, KEY_READ), GetParam().Bool && GetParam().Stored == std::string("true"));
    EXPECT_EQ(ReadRegString(Key, "Value", "def", KEY_READ), GetParam().String);
}
INSTANTIATE_TEST_SUITE_P(Values, SettingsReadRulesTest,
                         ::testing::Values(ReadCase{std::nullopt, 7, 7, true, "def"}, ReadCase{"", 7, 7, true, "def"},
                                           ReadCase{"512MB", 7, 512, true, "512MB"}, ReadCase{"abc", 7, 0, true, "abc"},
                                           ReadCase{"true", 7, 0, true, "true"}, ReadCase{"false", 7, 0, false, "false"},
                                           ReadCase{"True", 7, 0, true, "True"}));

TEST_F(SettingsStoreTest, MissingKeyGivesEveryDefaultAndReadingCreatesNothing) {
    EXPECT_EQ(ReadRegString(Key, "Login", "def", KEY_READ), "def");
    EXPECT_EQ(ReadRegInteger(Key, "RAM64", -3, KEY_READ), -3);
    EXPECT_FALSE(ReadRegBool(Key, "AutoLogin", false, KEY_READ));
    // Asked through the API after all three readers have run, since any of them might have created
    // the key by opening it for writing.
    EXPECT_FALSE(KeyExists(Key));
}

// Every value is a REG_SZ holding the text itself: Cyrillic, backslashes and line breaks unchanged.
TEST_F(SettingsStoreTest, ValuesAreStringValuesOfTheUsersKey) {
    const std::string Folder = "C:\\Игры\\Мой клиент\\\r\nвторая строка";
    ASSERT_TRUE(WriteRegString(Key, "WorkingFolder", Folder, KEY_WRITE));
    ASSERT_TRUE(WriteRegString(Key, "Логин", "Игрок", KEY_WRITE));
    ASSERT_TRUE(WriteRegBool(Key, "AutoLogin", true, KEY_WRITE));
    ASSERT_TRUE(WriteRegInteger(Key, "RAM64", -2048, KEY_WRITE));
    EXPECT_EQ(ReadRegString(Key, "WorkingFolder", "", KEY_READ), Folder);
    EXPECT_EQ(ReadRegString(Key, "Логин", "", KEY_READ), "Игрок");
    EXPECT_TRUE(ReadRegBool(Key, "AutoLogin", false, KEY_READ));
    EXPECT_EQ(ReadRegInteger(Key, "RAM64", 0, KEY_READ), -2048);

    // The Cyrillic text is given as code units, so a conversion that went wrong in the same way on
    // writing and reading would still show here.
    const struct {
        const char* Name;
        const wchar_t* Text;
    } Expected[] = {{"Логин", L"\u0418\u0433\u0440\u043e\u043a"}, {"AutoLogin", L"true"}, {"RAM64", L"-2048"}};
    for (const auto& Row : Expected) {
        const std::optional<TRawValue> Raw = ReadRaw(Key, Row.Name);
        // ASSERT stops the test at a missing value, as the lines below look inside the optional.
        ASSERT_TRUE(Raw) << Row.Name;
        EXPECT_EQ(Raw->Type, static_cast<DWORD>(REG_SZ)) << Row.Name;
        EXPECT_EQ(Raw->Text, Row.Text) << Row.Name;
    }
    // For this store the path is the name of a registry key, not of a file.
    EXPECT_EQ(SettingsStorePath(Key), "HKEY_CURRENT_USER\\SOFTWARE\\" + Key);
}

TEST_F(SettingsStoreTest, NamesIgnoreCaseAndAValueOfAnotherTypeReadsAsMissing) {
    ASSERT_TRUE(WriteRegString(Key, "RAM64", "1024", KEY_WRITE));
    ASSERT_TRUE(WriteRegString(Key, "ram64", "2048", KEY_WRITE));
    EXPECT_EQ(ReadRegInteger(Key, "Ram64", 0, KEY_READ), 2048);
    const DWORD Number = 5;
    // Written directly, because the store's own functions produce only string values. The stored
    // number is 5, yet reading gives the defaults "def" and 9: a value that is not a string is not
    // converted.
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, WideFromUTF8("SOFTWARE\\" + Key).c_str(), L"Dword", REG_DWORD, &Number,
                              sizeof(Number)),
              ERROR_SUCCESS);
    EXPECT_EQ(ReadRegString(Key, "Dword", "def", KEY_READ), "def");
    EXPECT_EQ(ReadRegInteger(Key, "Dword", 9, KEY_READ), 9);
    EXPECT_FALSE(WriteRegString(Key, "", "the key's default value is not a setting", KEY_WRITE));
    EXPECT_FALSE(WriteRegString("", "A", "v", KEY_WRITE));
}

TEST_F(SettingsStoreTest, ConcurrentWritersLoseNoValue) {
    constexpr int Threads = 4, PerWriter = 25;
    std::vector<std::thread> Writers;
    // Each thread writes names of its own under the one shared key, 4 * 25 = 100 in all.
    for (int T = 0; T < Threads; ++T)
        Writers.emplace_back([&, T] {
            for (int I = 0; I < PerWriter; ++I)
                WriteRegInteger(Key, "T" + std::to_string(T) + "_" + std::to_string(I), I, KEY_WRITE);
        });
    // Joined before reading, so every write has ended by then.
    for (std::thread& Writer : Writers)
        Writer.join();
    for (int T = 0; T < Threads; ++T)
        for (int I = 0; I < PerWriter; ++I)
            EXPECT_EQ(ReadRegInteger(Key, "T" + std::to_string(T) + "_" + std::to_string(I), -1, KEY_READ), I);
}

// The runtime's keys are written into the machine's registry for the test and put back afterwards; without
// the right to write there (an ordinary account on Windows) the test says so and stops.
TEST(FindInstalledJavaTest, ReadsTheCurrentVersionsKeyOfTheMachine) {
    const wchar_t* Base = L"SOFTWARE\\JavaSoft\\Java Runtime Environment";
    HKEY Existing = nullptr;
    // This check comes before the first write. The test deletes the whole base key at the end,
    // which would otherwise take an installed runtime's entries with it.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Base, 0, KEY_READ, &Existing) == ERROR_SUCCESS) {
        RegCloseKey(Existing);
        GTEST_SKIP() << "a Java runtime is registered on this machine; its keys are left alone";
    }
    std::string Home = "stale", Lib = "stale", Version = "stale";
    EXPECT_FALSE(FindInstalledJava(Home, Lib, Version));
    // A failed search clears all three results instead of leaving the old texts; joined together
    // they are empty only if each one is.
    EXPECT_EQ(Home + Lib + Version, "");

    const std::wstring Release = std::wstring(Base) + L"\\1.8";
    HKEY Key = nullptr;
    // Creating the release key also creates the missing keys above it, the base key among them.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, Release.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &Key, nullptr) != ERROR_SUCCESS)
        GTEST_SKIP() << "the machine's registry cannot be written by this account";
    const std::wstring HomeText = L"C:\\Program Files\\Java\\jre-\u0442\u0435\u0441\u0442";
    const std::wstring LibText = HomeText + L"\\bin\\server\\jvm.dll";
    // The size is in bytes and includes the closing null, hence the + 1 before the multiplication.
    RegSetValueExW(Key, L"JavaHome", 0, REG_SZ, reinterpret_cast<const BYTE*>(HomeText.c_str()),
                   static_cast<DWORD>((HomeText.size() + 1) * sizeof(wchar_t)));
    RegSetValueExW(Key, L"RuntimeLib", 0, REG_SZ, reinterpret_cast<const BYTE*>(LibText.c_str()),
                   static_cast<DWORD>((LibText.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(Key);
    // The base key without "CurrentVersion" finds nothing yet.
    EXPECT_FALSE(FindInstalledJava(Home, Lib, Version));
    // An array and not a pointer, so that sizeof gives the bytes of the text with its closing
    // null: 4 characters of 2 bytes, 8 in all.
    const wchar_t CurrentVersion[] = L"1.8";
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, Base, L"CurrentVersion", REG_SZ, CurrentVersion, sizeof(CurrentVersion));

    // The search now goes from "CurrentVersion" to the subkey of that name, takes both paths from
    // there and returns the name as the version.
    EXPECT_TRUE(FindInstalledJava(Home, Lib, Version));
    EXPECT_EQ(Home, UTF8FromWide(HomeText));
    EXPECT_EQ(Lib, UTF8FromWide(LibText));
    EXPECT_EQ(Version, "1.8");
    // The checks above are EXPECTs, which let the test go on after a failure, so this removal is
    // still reached.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, Base);
}
