/*
 * Sends one POST per operation to the skin script and turns the sealed JSON reply into a status
 * and a Russian reason text. Login and password pass through SealedHex, then travel as multipart
 * fields for an upload or in FormBody's string for delete and download. ParseSkinResponse opens
 * and judges the reply, and decodes its Base64 image when the caller passes an output buffer.
 * Failures leave through Fail, so the status and FErrorReason change together. The key must be set
 * before the first operation, because it both seals the credentials and opens the reply.
 */
#include "skins/SkinSystem.h"

#include "transport/Encryption.h"
#include "transport/HTTPUtils.h"
#include "transport/JSONUtils.h"
#include "transport/MultipartPostRequest.h"
#include "util/FileAPI.h"
#include "util/StringsAPI.h"

#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>

namespace {

// Reasons stored in FErrorReason. SkinSystemErrorText shares only NotPNGText and has its own
// wording for the rest, so a text changed here may need its counterpart there changed too.
const char* const SuccessText = "Успешно!";
const char* const FileNotExistsText = "Файл не найден!";
const char* const NotPNGText = "Файл - не PNG!";
const char* const ReceivedNotPNGText = "Полученный файл - не PNG!";
const char* const ConnectionErrorText = "Не удалось выполнить запрос! Проверьте доступность адреса!";
const char* const UnknownErrorText = "Неизвестная ошибка!";
const char* const UnknownFormatText = "Неизвестный формат, полученный от скрипта системы скинов!";

// The text sealed under the back end's key, as hex.
std::string SealedHex(const std::string& Text, const TBytes& Key) {
    TBytes Data = BytesOf(Text);
    EncryptData(Data, Key, EnvelopeMinimumSize);
    // Hex digits need no escaping, so the same text fits a multipart field and the form body built
    // by FormBody.
    return BytesToHex(Data);
}

// The value of a Base64 digit, -1 for anything else.
int Base64Digit(char C) {
    if (C >= 'A' && C <= 'Z')
        return C - 'A';
    if (C >= 'a' && C <= 'z')
        return C - 'a' + 26;
    if (C >= '0' && C <= '9')
        return C - '0' + 52;
    if (C == '+')
        return 62;
    if (C == '/')
        return 63;
    // "=" would end here as well, but DecodeBase64 handles it before asking. The "-" and "_" of
    // the URL-safe alphabet are refused.
    return -1;
}

// Base64 as the script writes it (line breaks and blanks allowed between digits, "=" padding only at the
// end of the last group); nothing when the text is not Base64.
std::optional<TBytes> DecodeBase64(const std::string& Text) {
    TBytes Result;
    // Four digits carry three bytes, so 8 characters reserve 6 bytes; blanks and padding only make
    // this an overestimate.
    Result.reserve(Text.size() / 4 * 3);
    std::uint32_t Group = 0;
    int Digits = 0;
    int Padding = 0;
    for (char C : Text) {
        if (C == ' ' || C == '\t' || C == '\r' || C == '\n')
            continue;
        if (C == '=') {
            // Padding can only be the third or fourth character of a group. Digits and Padding are
            // not reset after a padded group, so their sum stays 4 and a further "=" is refused
            // here.
            if (Digits + Padding < 2 || Digits + Padding >= 4)
                return std::nullopt;
            ++Padding;
            // Each "=" shifts in six zero bits, so a padded group fills the same 24 bits as a full
            // one and its bytes sit at the same positions.
            Group <<= 6;
            if (Digits + Padding == 4) {
                // One "=" leaves two bytes, two leave one: "QUI=" becomes 0x414200 and gives 0x41
                // 0x42, while "QQ==" gives only 0x41.
                Result.push_back(static_cast<std::uint8_t>(Group >> 16));
                if (Padding == 1)
                    Result.push_back(static_cast<std::uint8_t>(Group >> 8));
            }
            continue;
        }
        const int Value = Base64Digit(C);
        if (Value < 0 || Padding > 0) // a digit after the padding: the text went on past its end
            return std::nullopt;
        // Four digits of six bits build 24 bits, first digit highest: "TWFu" is 19, 22, 5, 46,
        // which makes 0x4D616E and so the bytes 0x4D 0x61 0x6E.
        Group = (Group << 6) | static_cast<std::uint32_t>(Value);
        if (++Digits == 4) {
            Result.push_back(static_cast<std::uint8_t>(Group >> 16));
            Result.push_back(static_cast<std::uint8_t>(Group >> 8));
            Result.push_back(static_cast<std::uint8_t>(Group));
            Group = 0;
            Digits = 0;
        }
    }
    // A padded group must total four characters and an unpadded text must end on a full group, so
    // "QQ=" and "QUI" are both refused. Empty text passes and gives no bytes.
    if (Padding > 0 ? Digits + Padding != 4 : Digits != 0)
        return std::nullopt; // a group cut short
    return Result;
}

// Writes Data to Path, replacing it, through a temporary file beside it.
bool SaveBytes(const std::string& Path, const TBytes& Data) {
    // The old file at Path stays as it was until the new bytes are completely written; a failure
    // on the way removes the temporary file and leaves Path alone.
    const std::string Temporary = Path + ".part";
    {
        TFileHandle File = OpenFileHandle(Temporary, FILE_DISPOSITION_CREATE_ALWAYS, FILE_ACCESS_WRITE, FILE_SHARING_NONE, false);
        if (!File.Valid() || !WriteExact(File, Data.data(), Data.size())) {
            // The handle is opened without sharing, so it has to be closed before the file can be
            // deleted by name. On the good path the block's end finishes the handle's life before
            // the rename.
            File.Close();
            DeleteFileByName(Temporary);
            return false;
        }
    }
    std::error_code Error;
    std::filesystem::rename(PathFromUTF8(Temporary), PathFromUTF8(Path), Error);
    if (Error) {
        DeleteFileByName(Temporary);
        return false;
    }
    return true;
}

// The form body of delete and download.
std::string FormBody(const std::string& Login, const std::string& Password, const char* Action, IMAGE_TYPE ImageType,
                     const TBytes& Key) {
    return "login=" + SealedHex(Login, Key) + "&password=" + SealedHex(Password, Key) + "&action=" + Action +
           "&image_type=" + ImageTypeText(ImageType);
}

} // namespace

std::string UploadFileName(const std::string& Login) {
    std::string Name = Login;
    // The cast to unsigned char matters where char is signed: the bytes of a Cyrillic login in
    // UTF-8 would be negative, count as below 0x20 and all turn into "_".
    for (char& Character : Name)
        if (Character == '"' || Character == '\\' || static_cast<unsigned char>(Character) < 0x20 || Character == 0x7F)
            Character = '_';
    return Name + ".png";
}

const char* ImageTypeText(IMAGE_TYPE ImageType) {
    return ImageType == IMAGE_SKIN ? "skin" : "cloak";
}

bool IsPNGData(const TBytes& Data) {
    // The size test comes first so that the indexing stays inside Data. Only the first four bytes
    // are compared, so a match does not prove that the rest of the image is intact.
    return Data.size() >= 4 && Data[0] == 0x89 && Data[1] == 0x50 && Data[2] == 0x4E && Data[3] == 0x47;
}

SKIN_SYSTEM_STATUS TSkinSystemWrapper::Fail(SKIN_SYSTEM_STATUS Status, const std::string& Reason) {
    FErrorReason = Reason;
    return Status;
}

SKIN_SYSTEM_STATUS TSkinSystemWrapper::RefuseReceivedImage() {
    return Fail(SKIN_SYSTEM_NOT_PNG, ReceivedNotPNGText);
}

SKIN_SYSTEM_STATUS TSkinSystemWrapper::SetupImage(const std::string& SkinSystemScriptAddress, const std::string& Login,
                                                  const std::string& Password, const std::string& FileName, IMAGE_TYPE ImageType,
                                                  TBytes& Image) {
    Image.clear();
    TBytes File;
    // A file that exists but cannot be read gets the same status as a missing one.
    if (!FileExistsByOpen(FileName) || !ReadWholeFile(FileName, File))
        return Fail(SKIN_SYSTEM_FILE_NOT_EXISTS, FileNotExistsText);
    if (!IsPNGData(File))
        return Fail(SKIN_SYSTEM_NOT_PNG, NotPNGText);

    TMultipartPostRequest Body;
    Body.AddTextField("login", SealedHex(Login, FEncryptionKey));
    Body.AddTextField("password", SealedHex(Password, FEncryptionKey));
    Body.AddTextField("action", "setup");
    Body.AddTextField("image_type", ImageTypeText(ImageType));
    Body.AddFileField(File, "image", UploadFileName(Login), "image/png");
    Body.FinalizeRequest();

    TBytes Reply;
    {
        THTTPSender Sender;
        Sender.SetMimeType(Body.GetHeader());
        if (!Sender.POST(SkinSystemScriptAddress, Body.Data(), &Reply))
            return Fail(SKIN_SYSTEM_CONNECTION_ERROR, ConnectionErrorText);
    }
    // No output is passed, since the image after a successful upload is the file just sent. It
    // moves to the caller only on success; otherwise Image stays empty from the clear above.
    const SKIN_SYSTEM_STATUS Status = ParseSkinResponse(Reply, nullptr);
    if (Status == SKIN_SYSTEM_SUCCESS)
        Image = std::move(File);
    return Status;
}

SKIN_SYSTEM_STATUS TSkinSystemWrapper::DeleteImage(const std::string& SkinSystemScriptAddress, const std::string& Login,
                                                   const std::string& Password, IMAGE_TYPE ImageType, TBytes& Image) {
    Image.clear();
    TBytes Reply;
    {
        THTTPSender Sender;
        if (!Sender.POST(SkinSystemScriptAddress, FormBody(Login, Password, "delete", ImageType, FEncryptionKey), &Reply))
            return Fail(SKIN_SYSTEM_CONNECTION_ERROR, ConnectionErrorText);
    }
    const SKIN_SYSTEM_STATUS Status = ParseSkinResponse(Reply, &Image);
    // An empty image is a valid outcome here, so only returned bytes are tested. ParseSkinResponse
    // has already stored the success text, which RefuseReceivedImage replaces.
    if (Status == SKIN_SYSTEM_SUCCESS && !Image.empty() && !IsPNGData(Image)) {
        Image.clear();
        return RefuseReceivedImage();
    }
    return Status;
}

SKIN_SYSTEM_STATUS TSkinSystemWrapper::DownloadImage(const std::string& SkinSystemScriptAddress, const std::string& Destination,
                                                     const std::string& Login, const std::string& Password,
                                                     IMAGE_TYPE ImageType) {
    TBytes Reply;
    {
        THTTPSender Sender;
        if (!Sender.POST(SkinSystemScriptAddress, FormBody(Login, Password, "download", ImageType, FEncryptionKey), &Reply))
            return Fail(SKIN_SYSTEM_CONNECTION_ERROR, ConnectionErrorText);
    }
    TBytes Image;
    const SKIN_SYSTEM_STATUS Status = ParseSkinResponse(Reply, &Image);
    // Destination is touched only after a successful reply, so a refused or failed download leaves
    // an existing file in place.
    if (Status == SKIN_SYSTEM_SUCCESS && !SaveBytes(Destination, Image))
        return Fail(SKIN_SYSTEM_UNKNOWN_ERROR, "Не удалось сохранить файл: " + Destination);
    return Status;
}

SKIN_SYSTEM_STATUS TSkinSystemWrapper::ParseSkinResponse(TBytes& Reply, TBytes* Output) {
    // Decryption has no outcome of its own here: whatever does not parse as a JSON object
    // afterwards is reported as an unknown format.
    DecryptData(Reply, FEncryptionKey);
    const std::unique_ptr<TJSONValue> Document = ParseJSONObject(TextOf(Reply));
    if (!Document)
        return Fail(SKIN_SYSTEM_UNKNOWN_RESPONSE_FORMAT, UnknownFormatText);
    std::string Status;
    ReadJSONString(Status, Document.get(), "status");
    if (LowerCaseASCII(Status) != "success") {
        std::string Reason;
        // The script's own reason is kept when it gives one, and SkinSystemErrorText later shows
        // it unchanged.
        if (!GetJSONString(Document.get(), "reason", Reason))
            Reason = UnknownErrorText;
        return Fail(SKIN_SYSTEM_UNKNOWN_ERROR, Reason);
    }
    // Set before the image is decoded; bad Base64 below replaces it through Fail.
    FErrorReason = SuccessText;
    if (Output != nullptr) {
        Output->clear();
        std::string Image;
        // A reply without "image" is still a success and leaves Output empty, which DeleteImage
        // and DownloadImage both accept.
        if (GetJSONString(Document.get(), "image", Image)) {
            std::optional<TBytes> Decoded = DecodeBase64(Image);
            if (!Decoded)
                return Fail(SKIN_SYSTEM_UNKNOWN_RESPONSE_FORMAT, UnknownFormatText);
            *Output = std::move(*Decoded);
        }
    }
    return SKIN_SYSTEM_SUCCESS;
}

std::string SkinSystemErrorText(SKIN_SYSTEM_STATUS Status, IMAGE_TYPE ImageType, const std::string& ErrorReason) {
    switch (Status) {
    case SKIN_SYSTEM_SUCCESS:
        return {};
    case SKIN_SYSTEM_FILE_NOT_EXISTS:
        return ImageType == IMAGE_SKIN ? "Скин ещё не установлен!" : "Плащ ещё не установлен!";
    case SKIN_SYSTEM_NOT_PNG:
        return NotPNGText;
    case SKIN_SYSTEM_CONNECTION_ERROR:
        return "Не удалось подключиться к серверу!\r\nПопробуйте снова через несколько минут.";
    case SKIN_SYSTEM_UNKNOWN_ERROR:
        // The one listed status that shows ErrorReason, because it covers the script's own
        // refusals and DownloadImage's message naming the file it could not save.
        return ErrorReason;
    case SKIN_SYSTEM_UNKNOWN_RESPONSE_FORMAT:
        return "Неизвестный формат ответа!";
    }
    // Reached only by a value outside the enumeration.
    return ErrorReason;
}
