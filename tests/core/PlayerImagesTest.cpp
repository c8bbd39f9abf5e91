// The player's pictures after the skin operations of the facade: the skin client hands back image bytes,
// the facade decides what the 3D preview shows. A loopback skin script gives every reply form.
#include "CoreTestHelpers.h"
#include "core/BuiltInImages.h"
#include "core/LauncherAPI.h"
#include "support/LoopbackHTTPServer.h"
#include "support/TestPaths.h"
#include "transport/Encryption.h"

#include "support/ReferenceCrypto.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

const char* const TestKey = "PlayerImagesTestKey1";

// The reply is encrypted with the same key that Answer gives the facade, so the two have to change
// together.
TLoopbackReply SealedReply(const nlohmann::json& Document) {
    TBytes Data = BytesOf(Document.dump());
    EncryptData(Data, BytesOf(TestKey), 204);
    return TLoopbackReply::Text(200, TextOf(Data));
}

std::string Base64(const std::string& Data) {
    return ReferenceCrypto::Base64Of(Data);
}

// A failed load is reported without ending the test, and the bitmap then comes back as
// LoadBuiltInImage left it.
TBitmap BuiltIn(const char* Name) {
    TBitmap Bitmap;
    EXPECT_TRUE(LoadBuiltInImage(Name, Bitmap));
    return Bitmap;
}

// The player's own picture before each operation: neither built-in nor any image a reply carries.
const TBitmap& Previous() {
    // Decoded once and shared by the tests. Its 8 by 8 size already sets it apart from the 64 by
    // 32 pictures that are uploaded or returned below.
    static const TBitmap Bitmap = DecodedPNG(SolidPNG(8, 8, 0x000000FF));
    return Bitmap;
}

// A facade whose skin script answers every request with one reply.
class PlayerImages : public ::testing::Test {
protected:
    // Each call replaces both the server and the facade, so nothing from an earlier operation
    // carries over. The server has to exist first, because the facade is built with its address.
    // The handler keeps its own copy of the reply, as the argument is gone when requests arrive.
    void Answer(TLoopbackReply Reply) {
        Script = std::make_unique<TLoopbackHTTPServer>([Reply](const TLoopbackRequest&) { return Reply; });
        API = std::make_unique<TLauncherAPI>(Dir.Str(), Script->Address("/api"), Script->Address("/api/data"));
        API->SetEncryptionKey(BytesOf(TestKey));
        API->UserInfo().SkinBitmap() = Previous();
        API->UserInfo().CloakBitmap() = Previous();
    }

    // Members are destroyed in reverse order: the facade goes first, then the server it talks to,
    // and the folder it works in last.
    TTempDir Dir;
    std::unique_ptr<TLoopbackHTTPServer> Script;
    std::unique_ptr<TLauncherAPI> API;
};

// Starts like a PNG file, but does not decode.
const std::string BrokenPNG = std::string("\x89PNG\r\n\x1a\n", 8) + "not really";

} // namespace

TEST_F(PlayerImages, TheUploadedFileBecomesThePictureOnlyWhenTheScriptTookIt) {
    const std::string Png = SolidPNG(64, 32, 0x10AA10FF);
    const std::string File = Dir.Write("cloak.png", Png).string();
    Answer(SealedReply({{"status", "success"}}));
    EXPECT_EQ(API->SetupCloak("Steve", "pw", File), SKIN_SYSTEM_SUCCESS);
    // The reply carries no image, so this picture can only come from the uploaded file.
    EXPECT_EQ(API->UserInfo().CloakBitmap(), DecodedPNG(Png));
    EXPECT_TRUE(API->UserInfo().HasCloak());
    EXPECT_EQ(API->UserInfo().SkinBitmap(), Previous());
    // The script accepted a file the preview cannot show: the built-in picture stands in.
    EXPECT_EQ(API->SetupSkin("Steve", "pw", Dir.Write("broken.png", BrokenPNG).string()), SKIN_SYSTEM_SUCCESS);
    EXPECT_EQ(API->UserInfo().SkinBitmap(), BuiltIn("DEFAULT_SKIN"));

    // The new facade starts from Previous() again; with the old one the skin would still be the
    // built-in picture from the step above. The file is a valid PNG, so only the script's refusal
    // can keep it from being shown.
    Answer(SealedReply({{"status", "error"}, {"reason", "Нет"}}));
    EXPECT_EQ(API->SetupSkin("Steve", "pw", File), SKIN_SYSTEM_UNKNOWN_ERROR);
    EXPECT_EQ(API->UserInfo().SkinBitmap(), Previous());
}

TEST_F(PlayerImages, ADeletionTheScriptAnsweredAlwaysLeavesAPictureToShow) {
    const std::string Png = SolidPNG(64, 32, 0xABCDEFFF);
    struct Case {
        const char* Name;
        TLoopbackReply Reply;
        SKIN_SYSTEM_STATUS Status;
        std::string Reason;
        TBitmap Shown;
        bool Own; // HasSkin afterwards
    };
    // Unlike a refused upload, a refused or unreadable answer to a deletion also drops the
    // player's own picture: no case expects Previous(). Only a returned PNG that decodes counts as
    // an own skin. The two NOT_PNG cases differ in how far the bytes get: BrokenPNG has the right
    // signature, so checking that alone would let it through.
    const Case Cases[] = {
        {"success without image", SealedReply({{"status", "success"}}), SKIN_SYSTEM_SUCCESS, "Успешно!", BuiltIn("DEFAULT_SKIN"),
         false},
        {"success with a PNG", SealedReply({{"status", "success"}, {"image", Base64(Png)}}), SKIN_SYSTEM_SUCCESS, "Успешно!",
         DecodedPNG(Png), true},
        {"success with something else", SealedReply({{"status", "success"}, {"image", "R0lGODlhAQABAAAAACw="}}),
         SKIN_SYSTEM_NOT_PNG, "Полученный файл - не PNG!", BuiltIn("DEFAULT_SKIN"), false},
        {"success with a PNG that does not decode", SealedReply({{"status", "success"}, {"image", Base64(BrokenPNG)}}),
         SKIN_SYSTEM_NOT_PNG, "Полученный файл - не PNG!", BuiltIn("DEFAULT_SKIN"), false},
        {"refused", SealedReply({{"status", "error"}, {"reason", "Нет"}}), SKIN_SYSTEM_UNKNOWN_ERROR, "Нет",
         BuiltIn("DEFAULT_SKIN"), false},
        {"unreadable", TLoopbackReply::Text(200, "garbage"), SKIN_SYSTEM_UNKNOWN_RESPONSE_FORMAT,
         "Неизвестный формат, полученный от скрипта системы скинов!", BuiltIn("DEFAULT_SKIN"), false},
    };
    for (const Case& C : Cases) {
        Answer(C.Reply);
        // Set beforehand so that a false afterwards has to come from DeleteSkin and not from the
        // flag's initial value.
        API->UserInfo().SetHasSkin(true);
        EXPECT_EQ(API->DeleteSkin("Steve", "pw"), C.Status) << C.Name;
        EXPECT_EQ(API->SkinSystem().ErrorReason(), C.Reason) << C.Name;
        EXPECT_EQ(API->UserInfo().SkinBitmap(), C.Shown) << C.Name;
        EXPECT_EQ(API->UserInfo().HasSkin(), C.Own) << C.Name;
        EXPECT_EQ(API->UserInfo().CloakBitmap(), Previous()) << C.Name;
    }
}

TEST_F(PlayerImages, NoAnswerChangesNoPicture) {
    int Port;
    {
        // The server is created only to obtain a port number. It is destroyed at the end of the
        // block, so the port no longer has a listener when the facade connects.
        TLoopbackHTTPServer Closed([](const TLoopbackRequest&) { return TLoopbackReply::Text(200, ""); });
        Port = Closed.Port();
    }
    // No encryption key is set here, since no reply ever arrives to be decrypted.
    TLauncherAPI Offline(Dir.Str(), "http://127.0.0.1:" + std::to_string(Port), "http://127.0.0.1:1");
    Offline.UserInfo().SkinBitmap() = Previous();
    Offline.UserInfo().CloakBitmap() = Previous();
    EXPECT_EQ(Offline.DeleteCloak("Steve", "pw"), SKIN_SYSTEM_CONNECTION_ERROR);
    // The file is a proper PNG, so the connection is the only thing that can fail.
    EXPECT_EQ(Offline.SetupSkin("Steve", "pw", Dir.Write("s.png", SolidPNG(4, 4, 0x123456FF)).string()),
              SKIN_SYSTEM_CONNECTION_ERROR);
    EXPECT_EQ(Offline.UserInfo().SkinBitmap(), Previous());
    EXPECT_EQ(Offline.UserInfo().CloakBitmap(), Previous());
}
