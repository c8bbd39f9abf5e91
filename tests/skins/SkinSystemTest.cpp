// The skin script client: against the PHP back end on loopback for the real exchange, and against a
// loopback server with crafted replies for the judgement of every reply form.
#include "skins/SkinSystem.h"

#include "core/Bitmap.h"
#include "support/BackEndServer.h"
#include "support/LoopbackHTTPServer.h"
#include "support/TestImages.h"
#include "support/TestPaths.h"
#include "transport/Encryption.h"
#include "support/ReferenceCrypto.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Shared by both sides: the client gets it in SetUp, Sealed and OpenedHexField use it for the
// crafted replies and the recorded requests, and the real back end is started with it.
const char* const TestKey = "SkinSystemTestKey123";

std::string PNGOf(std::uint32_t Colour, int Width = 64, int Height = 32) {
    return SolidPNG(Width, Height, Colour);
}

// Lets tests compare pixels where the same picture may have been encoded differently.
TBitmap Decoded(const std::string& Png) {
    return DecodedPNG(Png);
}

std::string Sealed(const std::string& Json) {
    // EncryptData works in place, so the JSON is copied into a buffer first and the buffer becomes
    // the reply body.
    TBytes Data = BytesOf(Json);
    EncryptData(Data, BytesOf(TestKey), EnvelopeMinimumSize);
    return TextOf(Data);
}

// The text a form field of the request carries, opened.
std::string OpenedHexField(const std::string& Hex) {
    TBytes Data;
    // Two hex digits make one byte, so "4a6F" gives 4A 6F. An odd digit at the end is left out,
    // and text that does not start as a hex number makes stoi throw, which fails the test.
    for (std::size_t At = 0; At + 1 < Hex.size(); At += 2)
        Data.push_back(static_cast<std::uint8_t>(std::stoi(Hex.substr(At, 2), nullptr, 16)));
    // The marker differs from the logins and passwords used here, so a field that does not open
    // under TestKey shows up as a failed comparison.
    if (!TryDecryptData(Data, BytesOf(TestKey)))
        return "<rejected>";
    return TextOf(Data);
}

// Value of Name in an "a=b&c=d" body.
std::string FormField(const std::string& Body, const std::string& Name) {
    const std::string Key = Name + "=";
    // Searching with the leading "&" keeps a name from matching the tail of a longer one; the
    // second branch covers the first field, which has no "&". In "login=ab&password=cd",
    // "password" is found at 8 + 1 = 9 and "login" at 0.
    std::size_t At = Body.rfind("&" + Key) != std::string::npos ? Body.rfind("&" + Key) + 1
                                                                : (Body.rfind(Key, 0) == 0 ? 0 : std::string::npos);
    if (At == std::string::npos)
        return {};
    At += Key.size();
    // For the last field find returns npos, and npos - At is still large enough for substr to run
    // to the end of the body.
    return Body.substr(At, Body.find('&', At) - At);
}

// Every test gets its own folder, image buffer and client. The key is set before the test body
// runs, because requests are sealed and replies opened with it.
class SkinSystemTest : public ::testing::Test {
protected:
    void SetUp() override { Skins.SetEncryptionKey(BytesOf(TestKey)); }

    std::string WriteFile(const std::string& Name, const std::string& Contents) { return Dir.Write(Name, Contents).string(); }

    TTempDir Dir;
    TBytes Image; // what setup and delete hand back
    TSkinSystemWrapper Skins;
};

// A skin script that answers every request with Reply and keeps the requests.
class CraftedScript {
public:
    // The handler holds its own copy of Reply, so it does not depend on the constructor's
    // argument, which is gone by the time requests arrive.
    explicit CraftedScript(TLoopbackReply Reply) : FServer([Reply](const TLoopbackRequest&) { return Reply; }) {}
    std::string Address() const { return FServer.Address("/api/skinsUtils.php"); }
    std::vector<TLoopbackRequest> Requests() const { return FServer.Requests(); }

private:
    TLoopbackHTTPServer FServer;
};

TLoopbackReply SealedReply(const std::string& Json) {
    return TLoopbackReply::Text(200, Sealed(Json));
}

} // namespace

// Covers the checks made on the local file. The script would answer with success, so a request
// sent by mistake would change the status as well as the request list.
TEST_F(SkinSystemTest, AFileThatIsNotPNGIsRefusedBeforeAnythingIsSent) {
    CraftedScript Script(SealedReply(R"({"status":"success"})"));
    // The explicit length 11 keeps the zero bytes; without it the string would end after the first
    // four. The name ends in .png, so the refusal must come from the contents.
    const std::string Jpeg = WriteFile("skin.png", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + std::string(300, 'j'));
    // Filled beforehand to show that a failing call empties the buffer rather than leaving the old
    // image in it.
    Image = BytesOf("left over");
    EXPECT_EQ(Skins.SetupImage(Script.Address(), "Steve", "pw", Jpeg, IMAGE_SKIN, Image), SKIN_SYSTEM_NOT_PNG);
    EXPECT_EQ(Skins.ErrorReason(), "Файл - не PNG!");
    EXPECT_TRUE(Image.empty());
    // Three bytes are less than the 8-byte PNG signature, so the check has to cope with a file
    // shorter than what it compares.
    EXPECT_EQ(Skins.SetupImage(Script.Address(), "Steve", "pw", WriteFile("short.png", "\x89PN"), IMAGE_SKIN, Image),
              SKIN_SYSTEM_NOT_PNG);
    EXPECT_EQ(Skins.SetupImage(Script.Address(), "Steve", "pw", Dir.Str() + "/missing.png", IMAGE_SKIN, Image),
              SKIN_SYSTEM_FILE_NOT_EXISTS);
    EXPECT_EQ(Skins.ErrorReason(), "Файл не найден!");
    // A path that names a folder is reported like a missing file.
    EXPECT_EQ(Skins.SetupImage(Script.Address(), "Steve", "pw", Dir.Str(), IMAGE_SKIN, Image), SKIN_SYSTEM_FILE_NOT_EXISTS);
    // Holds for all four calls above: wrong contents, too short, missing and folder.
    EXPECT_TRUE(Script.Requests().empty());
    EXPECT_TRUE(Image.empty());
}

TEST_F(SkinSystemTest, TheUploadIsAMultipartFormNamedAfterTheLogin) {
    CraftedScript Script(SealedReply(R"({"status":"SUCCESS"})"));
    const std::string Png = PNGOf(0x10AA10FF);
    const std::string File = WriteFile("mine.png", Png);
    struct Case {
        const char* Login;
        const char* FileName;
    };
    // A quote, backslash, CR or LF would break the quoted file name or its header line, so each
    // becomes one underscore: the quote gives "Ste_ve", the other three give "___". Cyrillic
    // letters stay as they are.
    for (const Case& C : {Case{"Steve", "Steve.png"}, Case{"Ste\"ve\\\r\n", "Ste_ve___.png"}, Case{"Иван", "Иван.png"}}) {
        EXPECT_EQ(Skins.SetupImage(Script.Address(), C.Login, "секрет", File, IMAGE_CLOAK, Image), SKIN_SYSTEM_SUCCESS);
        EXPECT_EQ(Skins.ErrorReason(), "Успешно!");
        // One script serves all three logins, so the newest request is the one that belongs to
        // this case.
        const TLoopbackRequest Request = Script.Requests().back();
        EXPECT_EQ(Request.Method, "POST");
        // Takes everything after "boundary=" (9 characters). The comparison below then shows that
        // the header consists of just the type and this boundary.
        const std::string Boundary = Request.Header("Content-Type").substr(Request.Header("Content-Type").find("boundary=") + 9);
        ASSERT_EQ(Request.Header("Content-Type"), "multipart/form-data; boundary=" + Boundary);
        // The position named Image below hides the fixture's Image until the loop body ends; the
        // check after the loop reads the fixture's buffer again.
        const std::string& Body = Request.Body;
        // Fields in order, the file last with its name and type.
        const std::size_t Login = Body.find("name=\"login\"\r\n\r\n"), Password = Body.find("name=\"password\"\r\n\r\n"),
                          Action = Body.find("name=\"action\"\r\n\r\nsetup\r\n"),
                          Type = Body.find("name=\"image_type\"\r\n\r\ncloak\r\n"),
                          Image = Body.find("name=\"image\"; filename=\"" + std::string(C.FileName) +
                                            "\"\r\nContent-Type: image/png\r\n\r\n" + Png + "\r\n--" + Boundary + "--\r\n");
        ASSERT_NE(Login, std::string::npos) << C.Login;
        // npos is the largest value, so a missing password, action or type breaks the chain of
        // comparisons by itself. A missing image part would pass as the last element, hence its
        // separate test.
        EXPECT_TRUE(Login < Password && Password < Action && Action < Type && Type < Image && Image != std::string::npos)
            << C.Login;
        // 16 is the length of name="login" (12) plus two line ends (4); for the password it is 15
        // + 4 = 19. The value runs from there to the next line end.
        const std::size_t LoginValue = Login + 16;
        // The sealed field carries the login unchanged, including the characters replaced in the
        // file name.
        EXPECT_EQ(OpenedHexField(Body.substr(LoginValue, Body.find("\r\n", LoginValue) - LoginValue)), C.Login);
        const std::size_t PasswordValue = Password + 19;
        EXPECT_EQ(OpenedHexField(Body.substr(PasswordValue, Body.find("\r\n", PasswordValue) - PasswordValue)), "секрет");
    }
    EXPECT_EQ(TextOf(Image), Png); // the uploaded file is the player's cloak now
}

TEST_F(SkinSystemTest, RepliesAreJudgedByTheirSealedStatus) {
    struct Case {
        const char* Name;
        TLoopbackReply Reply;
        SKIN_SYSTEM_STATUS Status;
        std::string Reason;
    };
    // The expected order of judgement: a body that does not open, or holds no JSON object, is an
    // unknown format, whatever the HTTP code. After that a status other than success, in any case
    // of letters, or none at all is a refusal. The script's reason is then passed on, with the
    // general text standing in for an absent or null one.
    const Case Cases[] = {
        {"success in capitals", SealedReply(R"({"status":"SUCCESS"})"), SKIN_SYSTEM_SUCCESS, "Успешно!"},
        {"refusal without reason", SealedReply(R"({"status":"error"})"), SKIN_SYSTEM_UNKNOWN_ERROR, "Неизвестная ошибка!"},
        {"refusal with reason", SealedReply(R"({"status":"error","reason":"Skin too large"})"), SKIN_SYSTEM_UNKNOWN_ERROR,
         "Skin too large"},
        {"null reason", SealedReply(R"({"status":"error","reason":null})"), SKIN_SYSTEM_UNKNOWN_ERROR, "Неизвестная ошибка!"},
        {"no status", SealedReply(R"({"reason":"x"})"), SKIN_SYSTEM_UNKNOWN_ERROR, "x"},
        {"plain JSON", TLoopbackReply::Text(200, R"({"status":"success"})"), SKIN_SYSTEM_UNKNOWN_RESPONSE_FORMAT,
         "Неизвестный формат, полученный от скрипта системы скинов!"},
        {"sealed array", SealedReply(R"([1])"), SKIN_SYSTEM_UNKNOWN_RESPONSE_FORMAT,
         "Неизвестный формат, полученный от скрипта системы скинов!"},
        {"error page", TLoopbackReply::Text(500, "<html>Internal Server Error</html>"), SKIN_SYSTEM_UNKNOWN_RESPONSE_FORMAT,
         "Неизвестный формат, полученный от скрипта системы скинов!"},
        {"empty body", TLoopbackReply::Text(200, ""), SKIN_SYSTEM_UNKNOWN_RESPONSE_FORMAT,
         "Неизвестный формат, полученный от скрипта системы скинов!"},
    };
    // A real PNG, so that the local check passes and the reply alone decides the result.
    const std::string File = WriteFile("skin.png", PNGOf(0x202020FF));
    for (const Case& C : Cases) {
        CraftedScript Script(C.Reply);
        EXPECT_EQ(Skins.SetupImage(Script.Address(), "Steve", "pw", File, IMAGE_SKIN, Image), C.Status) << C.Name;
        EXPECT_EQ(Skins.ErrorReason(), C.Reason) << C.Name;
        // The buffer is filled on success and empty in all other cases.
        EXPECT_EQ(Image.empty(), C.Status != SKIN_SYSTEM_SUCCESS) << C.Name;
        // Download has to judge the same replies with the same status and reason as setup. The
        // success case carries no image, which download accepts.
        EXPECT_EQ(Skins.DownloadImage(Script.Address(), Dir.Str() + "/out.png", "Steve", "pw", IMAGE_SKIN), C.Status) << C.Name;
        EXPECT_EQ(Skins.ErrorReason(), C.Reason) << C.Name;
    }
}

TEST_F(SkinSystemTest, ANoReplyIsAConnectionErrorAndChangesNothing) {
    int Port;
    {
        // Exists just long enough to learn a port number; after the block this server is gone and
        // the requests below get no reply.
        TLoopbackHTTPServer Closed([](const TLoopbackRequest&) { return TLoopbackReply::Text(200, ""); });
        Port = Closed.Port();
    }
    const std::string Address = "http://127.0.0.1:" + std::to_string(Port) + "/skinsUtils.php";
    const std::string Text = "Не удалось выполнить запрос! Проверьте доступность адреса!";
    // The file must be a valid PNG, or setup would stop at the file check and not reach the
    // connection.
    EXPECT_EQ(Skins.SetupImage(Address, "a", "b", WriteFile("s.png", PNGOf(1)), IMAGE_SKIN, Image), SKIN_SYSTEM_CONNECTION_ERROR);
    EXPECT_EQ(Skins.ErrorReason(), Text);
    EXPECT_TRUE(Image.empty());
    EXPECT_EQ(Skins.DeleteImage(Address, "a", "b", IMAGE_SKIN, Image), SKIN_SYSTEM_CONNECTION_ERROR);
    EXPECT_TRUE(Image.empty());
    const std::string Existing = WriteFile("keep.png", "old");
    EXPECT_EQ(Skins.DownloadImage(Address, Existing, "a", "b", IMAGE_SKIN), SKIN_SYSTEM_CONNECTION_ERROR);
    // The destination must not be opened for writing before a usable reply has come, or the old
    // file would be lost here.
    EXPECT_EQ(ReadFileText(Existing), "old");
}

TEST_F(SkinSystemTest, DeleteHandsBackTheReceivedPNGOnly) {
    const std::string Png = PNGOf(0xABCDEFFF);
    std::string Base64Png = ReferenceCrypto::Base64Of(Png);
    // Needs at least 76 characters of Base64, since insert throws beyond the end. The decoder has
    // to skip the line break: the case below expects the exact PNG bytes back.
    Base64Png.insert(76, "\r\n"); // the script may break its lines
    struct Case {
        const char* Name;
        TLoopbackReply Reply;
        SKIN_SYSTEM_STATUS Status;
        std::string Reason;
        std::string Received;
    };
    // The JSON with the PNG is built by the library, which escapes the line break inside the
    // string. Unlike download, delete examines what it received: an image that is not PNG turns a
    // success into SKIN_SYSTEM_NOT_PNG and leaves the buffer empty.
    const Case Cases[] = {
        {"success without image", SealedReply(R"({"status":"success"})"), SKIN_SYSTEM_SUCCESS, "Успешно!", ""},
        {"success with a PNG", SealedReply(nlohmann::json{{"status", "success"}, {"image", Base64Png}}.dump()),
         SKIN_SYSTEM_SUCCESS, "Успешно!", Png},
        {"success with something else", SealedReply(R"({"status":"success","image":"R0lGODlhAQABAAAAACw="})"),
         SKIN_SYSTEM_NOT_PNG, "Полученный файл - не PNG!", ""},
        {"refused", SealedReply(R"({"status":"error","reason":"Нет"})"), SKIN_SYSTEM_UNKNOWN_ERROR, "Нет", ""},
        {"unreadable", TLoopbackReply::Text(200, "garbage"), SKIN_SYSTEM_UNKNOWN_RESPONSE_FORMAT,
         "Неизвестный формат, полученный от скрипта системы скинов!", ""},
    };
    for (const Case& C : Cases) {
        CraftedScript Script(C.Reply);
        // Refilled for each case, so an empty result means the call cleared it.
        Image = BytesOf("left over");
        EXPECT_EQ(Skins.DeleteImage(Script.Address(), "Steve", "pw", IMAGE_SKIN, Image), C.Status) << C.Name;
        EXPECT_EQ(Skins.ErrorReason(), C.Reason) << C.Name;
        EXPECT_EQ(TextOf(Image), C.Received) << C.Name;
        const std::string Body = Script.Requests().at(0).Body;
        // Compares from "&action=" to the end of the body, so these two fields are sent in plain
        // text, in this order, with nothing after them.
        EXPECT_EQ(Body.substr(Body.find("&action=")), "&action=delete&image_type=skin") << C.Name;
        EXPECT_EQ(Script.Requests().at(0).Header("Content-Type"), "application/x-www-form-urlencoded");
    }
}

TEST_F(SkinSystemTest, DownloadSavesWhatTheReplyCarriesWithoutATest) {
    struct Case {
        const char* Name;
        std::string Reply;
        std::string Saved;
    };
    for (const Case& C :
         {Case{"no image", R"({"status":"success"})", ""}, Case{"text", R"({"status":"success","image":"aGVsbG8="})", "hello"},
          Case{"null image", R"({"status":"success","image":null})", ""}}) {
        CraftedScript Script(SealedReply(C.Reply));
        // The old contents show that the file is replaced: a success without an image, or with a
        // null one, leaves an empty file rather than the old one.
        const std::string Destination = WriteFile("download.png", "previous contents");
        EXPECT_EQ(Skins.DownloadImage(Script.Address(), Destination, "Steve", "pw", IMAGE_CLOAK), SKIN_SYSTEM_SUCCESS) << C.Name;
        EXPECT_TRUE(std::filesystem::exists(Destination)) << C.Name;
        EXPECT_EQ(ReadFileText(Destination), C.Saved) << C.Name;
        const std::string Body = Script.Requests().at(0).Body;
        EXPECT_EQ(Body.substr(Body.find("&action=")), "&action=download&image_type=cloak");
        // Login and password travel as hex of sealed bytes, as in the multipart upload.
        EXPECT_EQ(OpenedHexField(FormField(Body, "login")), "Steve");
        EXPECT_EQ(OpenedHexField(FormField(Body, "password")), "pw");
    }
    // The same login never gives the same text twice.
    CraftedScript Script(SealedReply(R"({"status":"error"})"));
    Skins.DownloadImage(Script.Address(), Dir.Str() + "/x", "Steve", "pw", IMAGE_SKIN);
    Skins.DownloadImage(Script.Address(), Dir.Str() + "/x", "Steve", "pw", IMAGE_SKIN);
    EXPECT_NE(FormField(Script.Requests()[0].Body, "login"), FormField(Script.Requests()[1].Body, "login"));
    EXPECT_FALSE(std::filesystem::exists(Dir.Str() + "/x")); // a refusal saves nothing

    // A success that cannot be saved is not reported as one.
    CraftedScript Saving(SealedReply(R"({"status":"success","image":"aGVsbG8="})"));
    // The parent folders do not exist and download does not create them, so the write fails
    // although the reply was a success.
    const std::string Unwritable = Dir.Str() + "/no/such/folder/skin.png";
    EXPECT_EQ(Skins.DownloadImage(Saving.Address(), Unwritable, "Steve", "pw", IMAGE_SKIN), SKIN_SYSTEM_UNKNOWN_ERROR);
    EXPECT_EQ(Skins.ErrorReason(), "Не удалось сохранить файл: " + Unwritable);

    // An image that is not Base64 is an unreadable reply, and the file on disk stays as it was.
    CraftedScript Broken(SealedReply(R"({"status":"success","image":"aGV*sbG8="})"));
    // The "*" is outside the Base64 alphabet. Line breaks are tolerated, as the delete test shows,
    // but other foreign characters are not, and decoding must come before the destination is
    // touched.
    const std::string Kept = WriteFile("kept.png", "previous contents");
    EXPECT_EQ(Skins.DownloadImage(Broken.Address(), Kept, "Steve", "pw", IMAGE_SKIN), SKIN_SYSTEM_UNKNOWN_RESPONSE_FORMAT);
    EXPECT_EQ(ReadFileText(Kept), "previous contents");
}

// Walks setup, download and delete through the real script. The steps build on each other, and the
// log check at the end depends on the number and order of the requests.
TEST_F(SkinSystemTest, TheWholeCycleAgainstTheBackEnd) {
    TBackEndServer Server(TestKey);
    ASSERT_TRUE(Server.Running()) << Server.StartupLog();
    std::string UUID;
    ASSERT_TRUE(Server.AddUser("Steve", "correct horse", &UUID));
    const std::string Address = Server.ApiBase() + "/skinsUtils.php";
    const std::string Skin = PNGOf(0xC04000FF), Cloak = PNGOf(0x4000C0FF);

    // The account is "Steve": the back end accepts the login in other letter case.
    EXPECT_EQ(Skins.SetupImage(Address, "steve", "correct horse", WriteFile("skin.png", Skin), IMAGE_SKIN, Image),
              SKIN_SYSTEM_SUCCESS)
        << Skins.ErrorReason();
    EXPECT_EQ(Decoded(TextOf(Image)), Decoded(Skin));
    EXPECT_EQ(Skins.SetupImage(Address, "Steve", "correct horse", WriteFile("cloak.png", Cloak), IMAGE_CLOAK, Image),
              SKIN_SYSTEM_SUCCESS)
        << Skins.ErrorReason();
    EXPECT_EQ(Decoded(TextOf(Image)), Decoded(Cloak));
    // The back end keeps the image as it encoded it anew: the same pixels, not the same bytes.
    EXPECT_EQ(Decoded(ReadFileText(Server.WwwDir() / "skins" / (UUID + ".png"))), Decoded(Skin));

    const std::string Downloaded = Dir.Str() + "/downloaded.png";
    EXPECT_EQ(Skins.DownloadImage(Address, Downloaded, "Steve", "correct horse", IMAGE_CLOAK), SKIN_SYSTEM_SUCCESS);
    EXPECT_EQ(Decoded(ReadFileText(Downloaded)), Decoded(Cloak));

    EXPECT_EQ(Skins.DeleteImage(Address, "Steve", "correct horse", IMAGE_SKIN, Image), SKIN_SYSTEM_SUCCESS);
    EXPECT_TRUE(Image.empty()); // the back end returns no image in place of a deleted one
    // The file name comes from the player's UUID, not from the login.
    EXPECT_FALSE(std::filesystem::exists(Server.WwwDir() / "skins" / (UUID + ".png")));
    EXPECT_EQ(Skins.DownloadImage(Address, Downloaded, "Steve", "correct horse", IMAGE_SKIN), SKIN_SYSTEM_UNKNOWN_ERROR);
    EXPECT_EQ(Skins.ErrorReason(), "Скин не установлен!");
    // The refused skin download left the destination alone, so it still holds the cloak saved
    // earlier.
    EXPECT_EQ(Decoded(ReadFileText(Downloaded)), Decoded(Cloak));

    EXPECT_EQ(Skins.DeleteImage(Address, "Steve", "wrong password", IMAGE_CLOAK, Image), SKIN_SYSTEM_UNKNOWN_ERROR);
    EXPECT_EQ(Skins.ErrorReason(), "Неверный логин или пароль!");

    const auto Log = Server.RequestLog("skinsUtils.php");
    // Two setups, the cloak download, the skin's deletion, the refused download and the deletion
    // with a wrong password make six. Refused requests are logged too, so adding a call above
    // changes this count and the index of the last entry.
    ASSERT_EQ(Log.size(), 6u);
    EXPECT_EQ(Log[0]["action"], "setup skin");
    EXPECT_EQ(Log[5]["outcome"], "wrong-password");
}
