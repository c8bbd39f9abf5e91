// The client of the back end's skin script: upload ("setup"), delete and download of the player's skin
// and cloak. Login and password travel sealed (each on its own, so the same login never gives the same
// text twice); the reply is a sealed JSON document. After an upload or a deletion the player's images for
// the 3D preview follow.
#pragma once
#include "core/UserInformation.h"
#include "util/Bytes.h"

#include <string>

enum IMAGE_TYPE { IMAGE_SKIN, IMAGE_CLOAK };

enum SKIN_SYSTEM_STATUS {
    SKIN_SYSTEM_SUCCESS,
    SKIN_SYSTEM_FILE_NOT_EXISTS,
    SKIN_SYSTEM_NOT_PNG,
    SKIN_SYSTEM_CONNECTION_ERROR,
    SKIN_SYSTEM_UNKNOWN_ERROR,
    SKIN_SYSTEM_UNKNOWN_RESPONSE_FORMAT,
};

// "skin" or "cloak", as the requests name them.
const char* ImageTypeText(IMAGE_TYPE ImageType);
// True when Data starts like a PNG file (0x89 "PNG"); shorter data is not PNG.
bool IsPNGData(const TBytes& Data);

// What the window shows for an outcome (empty for success): the player's view of the status, with the
// wrapper's ErrorReason where the script gave one.
std::string SkinSystemErrorText(SKIN_SYSTEM_STATUS Status, IMAGE_TYPE ImageType, const std::string& ErrorReason);

class TSkinSystemWrapper {
public:
    TSkinSystemWrapper() = default; // Create

    // Uploads the PNG file FileName. Nothing is sent for a missing file or one that is not PNG. On success
    // the same file becomes the player's skin or cloak image in UserInfo.
    SKIN_SYSTEM_STATUS SetupImage(const std::string& SkinSystemScriptAddress, const std::string& Login,
                                  const std::string& Password, const std::string& FileName, IMAGE_TYPE ImageType,
                                  TUserInfo& UserInfo);
    // Deletes the image on the back end. Whenever the script answered, UserInfo's image is valid afterwards:
    // the PNG the reply returned, else the built-in default.
    SKIN_SYSTEM_STATUS DeleteImage(const std::string& SkinSystemScriptAddress, const std::string& Login,
                                   const std::string& Password, IMAGE_TYPE ImageType, TUserInfo& UserInfo);
    // Saves the player's image into Destination (replaced). A successful reply without an image gives an
    // empty file; the bytes are not tested for PNG. A file that cannot be written is an unknown error that
    // names it.
    SKIN_SYSTEM_STATUS DownloadImage(const std::string& SkinSystemScriptAddress, const std::string& Destination,
                                     const std::string& Login, const std::string& Password, IMAGE_TYPE ImageType);

    // The text of the last operation's outcome, in Russian; read it right after a call.
    const std::string& ErrorReason() const { return FErrorReason; }

private:
    // Opens the sealed reply in place and judges it; with Output, the reply's "image" (Base64) decoded
    // into it (emptied first).
    SKIN_SYSTEM_STATUS ParseSkinResponse(TBytes& Reply, TBytes* Output);
    SKIN_SYSTEM_STATUS Fail(SKIN_SYSTEM_STATUS Status, const std::string& Reason);

    std::string FErrorReason;
};
