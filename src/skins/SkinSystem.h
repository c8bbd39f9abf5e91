// The client of the back end's skin script: upload ("setup"), delete and download of the player's skin
// and cloak. Login and password travel sealed under the envelope key (each on its own, so the same login
// never gives the same text twice); the reply is a sealed JSON document. Upload and deletion hand back the
// image the player has from then on, as PNG bytes, for the caller's 3D preview.
#pragma once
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

// The upload's file name: the login followed by ".png". A quotation mark, a backslash or a control
// character would end the name inside the part's header, so each becomes "_".
std::string UploadFileName(const std::string& Login);

class TSkinSystemWrapper {
public:
    TSkinSystemWrapper() = default; // Create

    // Uploads the PNG file FileName. Nothing is sent for a missing file or one that is not PNG. On success
    // Image holds the file's bytes, the player's skin or cloak from now on; otherwise it is empty.
    SKIN_SYSTEM_STATUS SetupImage(const std::string& SkinSystemScriptAddress, const std::string& Login,
                                  const std::string& Password, const std::string& FileName, IMAGE_TYPE ImageType, TBytes& Image);
    // Deletes the image on the back end. Image receives the PNG the reply returned (what the player has
    // instead); it is empty when the reply returned none or the script did not succeed. A returned image
    // that is not PNG is SKIN_SYSTEM_NOT_PNG, with Image empty.
    SKIN_SYSTEM_STATUS DeleteImage(const std::string& SkinSystemScriptAddress, const std::string& Login,
                                   const std::string& Password, IMAGE_TYPE ImageType, TBytes& Image);
    // Saves the player's image into Destination (replaced). A successful reply without an image gives an
    // empty file; the bytes are not tested for PNG. A file that cannot be written is an unknown error that
    // names it.
    SKIN_SYSTEM_STATUS DownloadImage(const std::string& SkinSystemScriptAddress, const std::string& Destination,
                                     const std::string& Login, const std::string& Password, IMAGE_TYPE ImageType);

    // For a caller that cannot show an image DeleteImage handed back: the outcome becomes
    // SKIN_SYSTEM_NOT_PNG with the received file's reason, and is returned.
    SKIN_SYSTEM_STATUS RefuseReceivedImage();

    // The text of the last operation's outcome, in Russian; read it right after a call.
    const std::string& ErrorReason() const { return FErrorReason; }
    // The back end's envelope key, for the login and password and the reply.
    const TBytes& EncryptionKey() const { return FEncryptionKey; }
    void SetEncryptionKey(const TBytes& Key) { FEncryptionKey = Key; }

private:
    // Opens the sealed reply in place and judges it; with Output, the reply's "image" (Base64) decoded
    // into it (emptied first).
    SKIN_SYSTEM_STATUS ParseSkinResponse(TBytes& Reply, TBytes* Output);
    SKIN_SYSTEM_STATUS Fail(SKIN_SYSTEM_STATUS Status, const std::string& Reason);

    std::string FErrorReason;
    TBytes FEncryptionKey;
};
