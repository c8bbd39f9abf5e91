#include "core/UserInformation.h"

#include "core/BuiltInImages.h"
#include "core/DownloadHelper.h"

#include <system_error>
#include <thread>

namespace {

constexpr std::int32_t InternalWidth = 64;
constexpr std::int32_t InternalHeight = 32;

void LoadInternal(const char* Name, TBitmap& Bitmap) {
    if (!LoadBuiltInImage(Name, Bitmap))
        Bitmap.SetSize(InternalWidth, InternalHeight);
}

// Fetches Address into Bitmap on a thread of its own, the built-in image when that fails. Without an
// address the built-in image is loaded at once. The returned thread (not joinable when none was needed)
// is the only writer of Bitmap until it is joined.
std::thread FetchImage(const TJSONValue* UserInfo, const char* Member, const char* Internal, TBitmap& Bitmap, bool& Own) {
    Own = false;
    std::string Address;
    if (!GetJSONString(UserInfo, Member, Address)) {
        LoadInternal(Internal, Bitmap);
        return {};
    }
    auto Fetch = [Address, Internal, &Bitmap, &Own] {
        Own = DownloadBitmap(Address, Bitmap);
        if (!Own)
            LoadInternal(Internal, Bitmap);
    };
    try {
        return std::thread(Fetch);
    } catch (const std::system_error&) {
        Fetch(); // no thread to be had: fetch on this one
        return {};
    }
}

} // namespace

TUserInfo::TUserInfo() {
    Clear();
}

TUserInfo::~TUserInfo() {
    Clear();
}

void TUserInfo::Clear() {
    FUserLogonData = TUserLogonData();
    FSkinBitmap.Clear();
    FCloakBitmap.Clear();
    FHasSkin = FHasCloak = false;
}

bool TUserInfo::ExtractUserInfo(const TJSONValue* AuthResponse) {
    const TJSONValue* UserInfo = nullptr;
    if (!TryGetJSONValue(AuthResponse, "user_info", UserInfo))
        return false;
    FUserLogonData = TUserLogonData();
    ReadJSONString(FUserLogonData.Login, UserInfo, "login");
    ReadJSONString(FUserLogonData.AccessToken, UserInfo, "access_token");
    ReadJSONString(FUserLogonData.UUID, UserInfo, "uuid");

    std::thread Skin = FetchImage(UserInfo, "skin", "DEFAULT_SKIN", FSkinBitmap, FHasSkin);
    std::thread Cloak = FetchImage(UserInfo, "cloak", "DEFAULT_CLOAK", FCloakBitmap, FHasCloak);
    if (Skin.joinable())
        Skin.join();
    if (Cloak.joinable())
        Cloak.join();
    return true;
}

void TUserInfo::LoadInternalSkin() {
    LoadInternal("DEFAULT_SKIN", FSkinBitmap);
    FHasSkin = false;
}

void TUserInfo::LoadInternalCloak() {
    LoadInternal("DEFAULT_CLOAK", FCloakBitmap);
    FHasCloak = false;
}
