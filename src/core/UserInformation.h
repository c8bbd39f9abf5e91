// The logged-in player: name, access token and UUID for the game's start parameters, and the skin and
// cloak images for the 3D preview.
#pragma once
#include "core/Bitmap.h"
#include "transport/JSONUtils.h"

#include <string>

struct TUserLogonData {
    std::string Login;
    std::string AccessToken;
    std::string UUID;
};

class TUserInfo {
public:
    TUserInfo(); // Create: both bitmaps empty, then Clear
    ~TUserInfo();
    TUserInfo(const TUserInfo&) = delete;
    TUserInfo& operator=(const TUserInfo&) = delete;

    // Empties the logon data; both bitmaps become fully transparent, keeping their sizes.
    void Clear();
    // Reads "user_info" of the authorization reply. False, and nothing changed, when the reply or its
    // "user_info" is missing or null. Otherwise fetches "skin" and "cloak" (full addresses of PNG images)
    // at the same time and waits for both; a missing member or any failure gives the built-in image.
    bool ExtractUserInfo(const TJSONValue* AuthResponse);
    // The built-in "DEFAULT_SKIN" / "DEFAULT_CLOAK"; should that fail, 64 x 32 fully transparent. Never fail.
    void LoadInternalSkin();
    void LoadInternalCloak();

    const TUserLogonData& UserLogonData() const { return FUserLogonData; }
    // True while the image is the player's own (from the back end or an upload), false while it is the
    // built-in one or empty.
    bool HasSkin() const { return FHasSkin; }
    bool HasCloak() const { return FHasCloak; }
    void SetHasSkin(bool Value) { FHasSkin = Value; }
    void SetHasCloak(bool Value) { FHasCloak = Value; }
    // The skin system replaces the images after an upload or a deletion.
    TBitmap& SkinBitmap() { return FSkinBitmap; }
    const TBitmap& SkinBitmap() const { return FSkinBitmap; }
    TBitmap& CloakBitmap() { return FCloakBitmap; }
    const TBitmap& CloakBitmap() const { return FCloakBitmap; }

private:
    TUserLogonData FUserLogonData;
    TBitmap FSkinBitmap;
    TBitmap FCloakBitmap;
    bool FHasSkin = false;
    bool FHasCloak = false;
};
