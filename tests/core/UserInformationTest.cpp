// The player's data and images from "user_info", with the images served by a loopback HTTP server.
#include "CoreTestHelpers.h"
#include "core/BuiltInImages.h"
#include "core/DownloadHelper.h"
#include "core/UserInformation.h"
#include "support/LoopbackHTTPServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// A failed load is only recorded as a test failure. The bitmap is still returned, so the caller's
// comparison goes ahead with whatever the load left in it.
TBitmap BuiltIn(const char* Name) {
    TBitmap Bitmap;
    EXPECT_TRUE(LoadBuiltInImage(Name, Bitmap));
    return Bitmap;
}

// UserInfo is pasted in as raw JSON, so it must be a complete value, quotes and braces included.
// The caller owns the parsed object and must keep it while using the pointer from get().
std::unique_ptr<TJSONValue> Reply(const std::string& UserInfo) {
    return ParseJSONObject(R"({"status":"success","user_info":)" + UserInfo + "}");
}

// The two images share a size but differ in colour, so a skin delivered as the cloak, or the
// reverse, fails the comparisons.
const std::string RedSkin = SolidPNG(64, 32, 0xFF0000FF);
const std::string BlueCloak = SolidPNG(64, 32, 0x0000FFFF);

} // namespace

TEST(UserInformation, WithoutImageAddressesTheBuiltInImagesAreUsed) {
    TUserInfo Info;
    const auto Response = Reply(R"({"login":"Steve","access_token":"t0k","uuid":"0123abcd"})");
    ASSERT_TRUE(Info.ExtractUserInfo(Response.get()));
    EXPECT_EQ(Info.UserLogonData().Login, "Steve");
    EXPECT_EQ(Info.UserLogonData().AccessToken, "t0k");
    EXPECT_EQ(Info.UserLogonData().UUID, "0123abcd");
    EXPECT_EQ(Info.SkinBitmap(), BuiltIn("DEFAULT_SKIN"));
    EXPECT_EQ(Info.CloakBitmap(), BuiltIn("DEFAULT_CLOAK"));
    // The flags tell whether the player has an image of their own; they stay false although both
    // bitmaps hold the built-in pictures.
    EXPECT_FALSE(Info.HasSkin());
    EXPECT_FALSE(Info.HasCloak());
}

TEST(UserInformation, FetchesBothImagesAtOnceAndFallsBackPerImage) {
    struct Case {
        const char* Name;
        TLoopbackReply Skin, Cloak;
        TBitmap ExpectedSkin, ExpectedCloak;
    };
    const Case Cases[] = {
        {"both served", TLoopbackReply::Text(200, RedSkin), TLoopbackReply::Text(200, BlueCloak), DecodedPNG(RedSkin),
         DecodedPNG(BlueCloak)},
        {"skin is an error page", TLoopbackReply::Text(404, NotFoundPage()), TLoopbackReply::Text(200, BlueCloak),
         BuiltIn("DEFAULT_SKIN"), DecodedPNG(BlueCloak)},
        {"cloak is not an image", TLoopbackReply::Text(200, RedSkin), TLoopbackReply::Text(200, "GIF89a...."),
         DecodedPNG(RedSkin), BuiltIn("DEFAULT_CLOAK")},
        {"cloak cut off", TLoopbackReply::Text(200, RedSkin),
         [] {
             // The limit has to be set on a finished reply, so a lambda called on the spot builds
             // it inside the initializer list.
             auto Cut = TLoopbackReply::Text(200, BlueCloak);
             Cut.DropAfterBytes = 40;
             return Cut;
         }(),
         DecodedPNG(RedSkin), BuiltIn("DEFAULT_CLOAK")},
    };
    for (const auto& C : Cases) {
        // Each request waits until both have arrived: fetched one after the other, the first would give up
        // and the test would see the built-in image.
        std::mutex Lock;
        // The handler uses Lock, Arrived and Count by reference. Declared before Server, they are
        // destroyed after it, and each case starts counting from 0 again.
        std::condition_variable Arrived;
        int Count = 0;
        TLoopbackHTTPServer Server([&](const TLoopbackRequest& Request) {
            std::unique_lock<std::mutex> Guard(Lock);
            ++Count;
            Arrived.notify_all();
            // Waiting releases Lock, which lets the second request in to raise Count to 2 and wake
            // the first. The second finds the condition already true and does not wait. A request
            // left alone gets the 503 after 20 seconds.
            if (!Arrived.wait_for(Guard, std::chrono::seconds(20), [&] { return Count >= 2; }))
                return TLoopbackReply::Text(503, "alone");
            return Request.Path == "/skins/a.png" ? C.Skin : C.Cloak;
        });
        TUserInfo Info;
        const auto Response = Reply(R"({"login":"a","skin":")" + Server.Address("/skins/a.png") + R"(","cloak":")" +
                                    Server.Address("/cloaks/a.png") + R"("})");
        // Extraction succeeds in every case: a failed image shows only in its own bitmap and flag,
        // never in the result.
        ASSERT_TRUE(Info.ExtractUserInfo(Response.get())) << C.Name;
        EXPECT_EQ(Info.SkinBitmap(), C.ExpectedSkin) << C.Name;
        EXPECT_EQ(Info.CloakBitmap(), C.ExpectedCloak) << C.Name;
        // The expected flag follows from the expected bitmap: with the skin answered by a 404,
        // HasSkin must be false while HasCloak is true.
        EXPECT_EQ(Info.HasSkin(), C.ExpectedSkin != BuiltIn("DEFAULT_SKIN")) << C.Name;
        EXPECT_EQ(Info.HasCloak(), C.ExpectedCloak != BuiltIn("DEFAULT_CLOAK")) << C.Name;
        // Exactly one request per image, so a failed download is not tried again.
        EXPECT_EQ(Server.Requests().size(), 2u) << C.Name;
    }
}

TEST(UserInformation, UnreachableOrOddAddressesGiveTheBuiltInImages) {
    int Port;
    {
        // The server lives only to obtain a port number. It is gone at the end of this block,
        // before the address is used.
        TLoopbackHTTPServer Closed([](const TLoopbackRequest&) { return TLoopbackReply::Text(200, ""); });
        Port = Closed.Port();
    }
    TUserInfo Info;
    const auto Response =
        Reply(R"({"login":"a","skin":"http://127.0.0.1:)" + std::to_string(Port) + R"(/s.png","cloak":"","uuid":null})");
    ASSERT_TRUE(Info.ExtractUserInfo(Response.get()));
    EXPECT_EQ(Info.SkinBitmap(), BuiltIn("DEFAULT_SKIN"));
    EXPECT_EQ(Info.CloakBitmap(), BuiltIn("DEFAULT_CLOAK"));
    EXPECT_EQ(Info.UserLogonData().UUID, "");
}

TEST(UserInformation, AMissingUserInfoFailsAndChangesNothing) {
    TUserInfo Info;
    const auto First = Reply(R"({"login":"Alex","uuid":"u1"})");
    ASSERT_TRUE(Info.ExtractUserInfo(First.get()));
    // Info keeps Alex's data from the successful call, so each failing reply is checked against
    // state it could have overwritten.
    for (const char* Text : {R"({"status":"success"})", R"({"user_info":null})"}) {
        const auto Response = ParseJSONObject(Text);
        EXPECT_FALSE(Info.ExtractUserInfo(Response.get())) << Text;
        EXPECT_EQ(Info.UserLogonData().Login, "Alex") << Text;
        EXPECT_EQ(Info.SkinBitmap(), BuiltIn("DEFAULT_SKIN")) << Text;
    }
    EXPECT_FALSE(Info.ExtractUserInfo(nullptr));
}

TEST(UserInformation, ClearEmptiesTheDataAndMakesTheImagesTransparent) {
    TUserInfo Info;
    const auto Response = Reply(R"({"login":"Alex","access_token":"x","uuid":"u1"})");
    ASSERT_TRUE(Info.ExtractUserInfo(Response.get()));
    Info.Clear();
    EXPECT_EQ(Info.UserLogonData().Login, "");
    EXPECT_EQ(Info.UserLogonData().AccessToken, "");
    EXPECT_EQ(Info.UserLogonData().UUID, "");
    // After Clear the bitmaps are blank 64x32 ones, not the built-in images that the extraction
    // above had put there.
    EXPECT_EQ(Info.SkinBitmap(), TBitmap(64, 32));
    EXPECT_EQ(Info.CloakBitmap(), TBitmap(64, 32));
}

TEST(DownloadBitmap, ClearsFirstAndReportsWhetherAnImageArrived) {
    const std::string Preview = SolidPNG(79, 54, 0x00FF00FF);
    TLoopbackHTTPServer Server([&](const TLoopbackRequest& Request) {
        return Request.Path == "/img/ok.png" ? TLoopbackReply::Text(200, Preview) : TLoopbackReply::Text(404, NotFoundPage());
    });
    TBitmap Bitmap(79, 54);
    ASSERT_TRUE(DownloadBitmap(Server.Address("/img/ok.png"), Bitmap));
    EXPECT_EQ(Bitmap, DecodedPNG(Preview));
    // Bitmap still holds the picture from the successful download, so the comparison below proves
    // that a failure erases it.
    EXPECT_FALSE(DownloadBitmap(Server.Address("/img/missing.png"), Bitmap));
    EXPECT_EQ(Bitmap, TBitmap(79, 54)); // cleared, size kept
}
