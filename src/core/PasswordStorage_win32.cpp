#include "core/PasswordStorage.h"

#include "util/Bytes.h"
#include "util/StringsAPI.h"
#include "util/UnicodeText.h"

#include <algorithm>
#include <vector>

#include <windows.h>

#include <wincred.h>

namespace {

// The code page the sealed bytes are read in: the system's ANSI code page when it has one byte per
// character (as the sealed forms of older settings were written), else Latin-1, where byte n is U+00nn.
// A multi-byte code page would not give every byte back.
UINT SealedTextCodePage() {
    CPINFO Info{};
    const UINT CodePage = GetACP();
    return CodePage != CP_UTF8 && GetCPInfo(CodePage, &Info) && Info.MaxCharSize == 1 ? CodePage : 0;
}

// The credential of a login: "<store>/<login>", so that every password of one store shares the prefix.
std::wstring TargetOf(const std::string& StoreName, const std::string& Login) {
    return WideFromUTF8(StoreName + "/" + Login);
}

} // namespace

std::string SealedBytesAsText(const std::string& Bytes) {
    const UINT CodePage = SealedTextCodePage();
    if (CodePage == 0) {
        std::string Text;
        Text.reserve(Bytes.size() * 2);
        for (char Byte : Bytes)
            AppendUTF8(Text, static_cast<unsigned char>(Byte));
        return Text;
    }
    std::wstring Wide(Bytes.size(), L'\0');
    if (!Bytes.empty() && MultiByteToWideChar(CodePage, 0, Bytes.data(), static_cast<int>(Bytes.size()), Wide.data(),
                                              static_cast<int>(Wide.size())) != static_cast<int>(Bytes.size()))
        return std::string();
    return UTF8FromWide(Wide);
}

bool SealedBytesFromText(const std::string& Text, std::string& Bytes) {
    Bytes.clear();
    const UINT CodePage = SealedTextCodePage();
    if (CodePage == 0) {
        for (std::size_t At = 0; At < Text.size();) {
            char32_t Code = 0;
            std::size_t Length = 0;
            if (!DecodeUTF8(Text, At, Code, Length) || Code > 0xFF)
                return false;
            Bytes += static_cast<char>(Code);
            At += Length;
        }
        return true;
    }
    if (Text.empty())
        return true;
    const std::wstring Wide = WideFromUTF8(Text);
    if (Wide.empty())
        return false;
    std::string Narrow(Wide.size(), '\0');
    BOOL UsedDefault = FALSE;
    // No best fit: a character the code page lacks is a failure, never a look-alike byte.
    const int Length = WideCharToMultiByte(CodePage, WC_NO_BEST_FIT_CHARS, Wide.data(), static_cast<int>(Wide.size()),
                                           Narrow.data(), static_cast<int>(Narrow.size()), nullptr, &UsedDefault);
    if (Length != static_cast<int>(Wide.size()) || UsedDefault)
        return false;
    Bytes = std::move(Narrow);
    return true;
}

namespace {

// Marks a payload that is the password's UTF-8. Read in a single-byte code page these bytes are three odd
// characters ("п»ї" in 1251, "ï»¿" in 1252) that no password an older launcher sealed begins with.
const std::string UTF8Mark = "\xEF\xBB\xBF";

} // namespace

std::string SealedPayloadFromPassword(const std::string& Password) {
    if (GetACP() == CP_UTF8 || Password.empty())
        return Password;
    const std::wstring Wide = WideFromUTF8(Password);
    BOOL UsedDefault = FALSE;
    const int Length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, Wide.data(), static_cast<int>(Wide.size()), nullptr, 0,
                                           nullptr, &UsedDefault);
    std::string Ansi(static_cast<std::size_t>(std::max(Length, 0)), '\0');
    if (Length > 0 && !UsedDefault &&
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, Wide.data(), static_cast<int>(Wide.size()), Ansi.data(), Length,
                            nullptr, &UsedDefault) == Length &&
        !UsedDefault && UTF8FromAnsi(Ansi) == Password)
        return Ansi;
    SecureWipe(Ansi.data(), Ansi.size());
    return UTF8Mark + Password;
}

std::string PasswordFromSealedPayload(const std::string& Payload) {
    if (GetACP() == CP_UTF8)
        return Payload;
    if (Payload.compare(0, UTF8Mark.size(), UTF8Mark) == 0)
        return Payload.substr(UTF8Mark.size());
    return UTF8FromAnsi(Payload);
}

// The Windows Credential Manager: generic credentials of the current user, kept on this machine. Its calls
// answer at once, so the timeout has nothing to cut short here.
bool StoreSecretPassword(const std::string& StoreName, const std::string& Login, const std::string& Password) {
    if (StoreName.empty() || Login.empty() || !ClearSecretPasswords(StoreName)) // one password per launcher
        return false;
    std::wstring Target = TargetOf(StoreName, Login);
    std::wstring User = WideFromUTF8(Login);
    std::wstring Secret = WideFromUTF8(Password);
    if (Secret.size() * sizeof(wchar_t) > CRED_MAX_CREDENTIAL_BLOB_SIZE)
        return false;
    CREDENTIALW Credential{};
    Credential.Type = CRED_TYPE_GENERIC;
    Credential.TargetName = Target.data();
    Credential.UserName = User.data();
    Credential.CredentialBlob = reinterpret_cast<LPBYTE>(Secret.data());
    Credential.CredentialBlobSize = static_cast<DWORD>(Secret.size() * sizeof(wchar_t));
    Credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    const bool Stored = CredWriteW(&Credential, 0) != 0;
    SecureWipe(Secret.data(), Secret.size() * sizeof(wchar_t));
    return Stored;
}

bool LookupSecretPassword(const std::string& StoreName, const std::string& Login, std::string& Password) {
    Password.clear();
    if (StoreName.empty() || Login.empty())
        return false;
    PCREDENTIALW Credential = nullptr;
    if (!CredReadW(TargetOf(StoreName, Login).c_str(), CRED_TYPE_GENERIC, 0, &Credential))
        return false;
    const auto* Secret = reinterpret_cast<const wchar_t*>(Credential->CredentialBlob);
    Password = UTF8FromWide(Secret, Credential->CredentialBlobSize / sizeof(wchar_t));
    SecureWipe(Credential->CredentialBlob, Credential->CredentialBlobSize);
    CredFree(Credential);
    return true;
}

bool ClearSecretPasswords(const std::string& StoreName) {
    if (StoreName.empty())
        return false;
    DWORD Count = 0;
    PCREDENTIALW* Credentials = nullptr;
    if (!CredEnumerateW(WideFromUTF8(StoreName + "/*").c_str(), 0, &Count, &Credentials))
        return GetLastError() == ERROR_NOT_FOUND; // none filed: the store answered all the same
    bool AllGone = true;
    for (DWORD Index = 0; Index < Count; ++Index)
        if (Credentials[Index]->Type == CRED_TYPE_GENERIC)
            AllGone = CredDeleteW(Credentials[Index]->TargetName, CRED_TYPE_GENERIC, 0) && AllGone;
    CredFree(Credentials);
    return AllGone;
}
