// The skin figure's context menu against the reference back end: its items, when it refuses to open, the
// helmet and cloak toggles, and the six skin actions with the messages the player reads. File dialogs are
// answered by the test (a modal dialog cannot be answered from inside the test's own thread); everything
// behind them is real: the facade, the skin script, the files.
#include "support/BackEndServer.h"
#include "support/TestImages.h"
#include "support/TestPaths.h"

#include "core/BuiltInImages.h"
#include "core/LauncherAPI.h"
#include "ui/SkinMenu.h"
#include "ui/SkinPreview.h"

#include <QAction>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>
#include <memory>

namespace {

// Runs the skin menu against a live local server, without showing a file dialog. For each test the
// fixture starts a server, logs in, gives the figure the account's images and connects the menu to
// callbacks that record into the fixture. A test queues paths in Answers, calls a click handler
// and then reads Dialogs, Errors, Successes and the figure's textures. The results are read as
// soon as a handler returns, so the handlers must finish their work before returning. Solid-colour
// images make it easy to tell from one pixel whose skin or cloak the figure wears.
std::string PNGOf(std::uint32_t RGBA) {
    return SolidPNG(64, 32, RGBA);
}

// The colour of the head front's middle on the figure's texture, as 0xAARRGGBB.
QRgb HeadFront(const TSkinPreview& Figure) {
    // The head front is 8 x 8 skin pixels at ten texels each, an 80 x 80 texture, so (40, 40)
    // shows skin pixel (12, 12).
    return Figure.FaceTexture(SKIN_PART_HEAD, SKIN_FACE_FRONT).pixel(40, 40);
}

class SkinMenuTest : public ::testing::Test {
protected:
    // The order is fixed: the account must exist before the login, and the login must succeed
    // before its images can be drawn. A failed ASSERT here makes gtest skip the test body, so no
    // test runs with a null Menu.
    void SetUp() override {
        ASSERT_TRUE(Server.Running()) << Server.StartupLog();
        ASSERT_TRUE(Server.AddUser("Steve", "correct horse"));
        SetLauncherSettings(Server.Settings()); // the skin script's envelope key
        API = std::make_unique<TLauncherAPI>(Dir.Str() + "/work", Server.ApiBase(), Server.DataBase());
        API->SetEncryptionKey(BytesOf(Server.Key()));
        bool Done = false;
        AUTH_STATUS Status;
        API->Authorize("Steve", "correct horse", false, [&](const AUTH_STATUS& Outcome) {
            Status = Outcome;
            Done = true;
        });
        // qWaitFor keeps processing events while it polls Done, for at most 30 seconds. Status is
        // read only once the callback has filled it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return Done; }, 30000));
        ASSERT_EQ(Status.StatusCode, AUTH_STATUS_SUCCESS) << Status.StatusString;

        Figure.resize(TSkinPreview::ViewportWidth, TSkinPreview::ViewportHeight);
        Figure.DrawSkin(API->UserInfo().SkinBitmap());
        Figure.DrawCloak(API->UserInfo().CloakBitmap());
        TSkinMenuOptions Options;
        // The callbacks capture the fixture, not copies of its values, so a test can change
        // PlayEnabled or Password after SetUp and the menu meets the new value at its next call.
        Options.CanOpen = [this] { return PlayEnabled; };
        Options.Password = [this] { return Password; };
        Options.ShowError = [this](const QString& Text) { Errors.push_back(Text); };
        Options.ShowSuccess = [this](const QString& Text) { Successes.push_back(Text); };
        Options.OpenFile = [this](const QString& Filter) {
            // The request is recorded before the answer is taken, so a cancelled dialog is counted
            // too.
            Dialogs.push_back({Filter, QString()});
            return Answer();
        };
        Options.SaveFile = [this](const QString& Filter, const QString& FileName) {
            Dialogs.push_back({Filter, FileName});
            return Answer();
        };
        Menu = std::make_unique<TSkinMenu>(Figure, *API, std::move(Options));
    }

    // Hands out the queued paths first in, first out, each only once; a test that needs the same
    // path again must queue it again. With nothing queued it returns a null string, which stands
    // for a cancelled dialog.
    QString Answer() {
        if (Answers.empty())
            return {};
        const QString Path = Answers.front();
        Answers.pop_front();
        return Path;
    }
    QString File(const std::string& Name, const std::string& Contents) const {
        return QString::fromStdString(Dir.Write(Name, Contents).string());
    }
    // Looks the action up by object name, through the submenus as well. An unknown name gives
    // null, so check the result before using a new name.
    QAction* Item(const char* Name) const { return Menu->Menu()->findChild<QAction*>(QString::fromLatin1(Name)); }
    std::size_t SkinRequests() const { return Server.RequestLog("skinsUtils.php").size(); }

    // One request for a file. FileName is the name proposed for saving and stays empty when a file
    // is to be opened.
    struct TDialog {
        QString Filter;
        QString FileName;
    };

    TTempDir Dir;
    TBackEndServer Server;
    std::unique_ptr<TLauncherAPI> API;
    TSkinPreview Figure;
    // Declared after API and Figure, so it is destroyed before the two objects it was built on.
    std::unique_ptr<TSkinMenu> Menu;
    bool PlayEnabled = true;
    QString Password = QStringLiteral("correct horse");
    std::deque<QString> Answers; // what the next file dialogs return; empty: cancelled
    std::vector<TDialog> Dialogs;
    std::vector<QString> Errors;
    std::vector<QString> Successes;
};

TEST_F(SkinMenuTest, ItemsInOrderWithTheGroupsDisabled) {
    QStringList Top;
    for (QAction* Action : Menu->Menu()->actions())
        Top << Action->text();
    // Comparing whole lists checks the order and the number of items at once: an added item or a
    // separator, whose text is empty, fails here too.
    EXPECT_EQ(Top, QStringList({QStringLiteral("Скин"), QStringLiteral("Плащ"), QStringLiteral("Надеть\\снять шлем"),
                                QStringLiteral("Надеть\\снять плащ")}));
    EXPECT_FALSE(Menu->Menu()->actions()[0]->isEnabled());
    EXPECT_FALSE(Menu->Menu()->actions()[1]->isEnabled());
    EXPECT_TRUE(Menu->Menu()->actions()[2]->isEnabled());
    QStringList Skin, Cloak;
    for (QAction* Action : Menu->Menu()->actions()[0]->menu()->actions())
        Skin << Action->text();
    for (QAction* Action : Menu->Menu()->actions()[1]->menu()->actions())
        Cloak << Action->text();
    EXPECT_EQ(Skin,
              QStringList({QStringLiteral("Установить скин"), QStringLiteral("Загрузить скин"), QStringLiteral("Удалить скин")}));
    EXPECT_EQ(Cloak,
              QStringList({QStringLiteral("Установить плащ"), QStringLiteral("Загрузить плащ"), QStringLiteral("Удалить плащ")}));
}

TEST_F(SkinMenuTest, OpensOnlyWhileThePlayButtonIsEnabledAndTellsTheFigure) {
    PlayEnabled = false;
    // Set beforehand so that the check below proves that a refused Popup clears the flag, rather
    // than finding it never set.
    Figure.SetIsPopup(true);
    EXPECT_FALSE(Menu->Popup(QPoint(10, 10)));
    EXPECT_FALSE(Menu->Menu()->isVisible());
    EXPECT_FALSE(Figure.IsPopup());

    PlayEnabled = true;
    EXPECT_TRUE(Menu->Popup(QPoint(10, 10)));
    EXPECT_TRUE(Menu->Menu()->isVisible());
    EXPECT_TRUE(Figure.IsPopup());
    // Hidden again so that the menu can only be visible below because of the signal.
    Menu->Menu()->hide();

    // A right click on the figure is what opens it.
    emit Figure.customContextMenuRequested(QPoint(20, 20));
    EXPECT_TRUE(Menu->Menu()->isVisible());
    Menu->Menu()->hide();
}

TEST_F(SkinMenuTest, TogglesPutTheHelmetAndTheCloakOnAndOff) {
    // Both layers start visible, so one trigger hides a layer and a second brings it back.
    // Checking the cloak after the helmet's toggle shows that the two are independent.
    Item("DrawHelmetItem")->trigger();
    EXPECT_FALSE(Figure.IsHelmetVisible());
    EXPECT_TRUE(Figure.IsCloakVisible());
    Item("DrawCloakItem")->trigger();
    EXPECT_FALSE(Figure.IsCloakVisible());
    Item("DrawHelmetItem")->trigger();
    Item("DrawCloakItem")->trigger();
    EXPECT_TRUE(Figure.IsHelmetVisible());
    EXPECT_TRUE(Figure.IsCloakVisible());
}

TEST_F(SkinMenuTest, SkinUploadDownloadAndDeletionShowOnTheFigure) {
    // The colour is written as RGBA here but read back as ARGB: 0xC04000FF, red C0, green 40, blue
    // 00, opaque, becomes 0xFFC04000.
    const QString Mine = File("mine.png", PNGOf(0xC04000FF));
    Answers = {Mine};
    Menu->SetupSkinItemClick();
    ASSERT_TRUE(Errors.empty()) << Errors.front().toStdString();
    EXPECT_EQ(Successes.back(), QStringLiteral("Скин успешно установлен!"));
    EXPECT_EQ(Dialogs.back().Filter, QStringLiteral("*.png"));
    EXPECT_EQ(HeadFront(Figure), 0xFFC04000u);

    const QString Saved = QString::fromStdString((Dir.Path() / "saved.png").string());
    Answers = {Saved};
    Menu->DownloadSkinItemClick();
    EXPECT_EQ(Dialogs.back().FileName, QStringLiteral("Steve.png"));
    EXPECT_EQ(Dialogs.back().Filter, QStringLiteral("*.png"));
    EXPECT_EQ(Successes.back(), QStringLiteral("Скин сохранён в папку: ") + Saved);
    // The back end keeps the image as it encoded it anew: the same pixels, not the same bytes.
    EXPECT_TRUE(SamePixels(ReadFileText(Saved.toStdString()), PNGOf(0xC04000FF)));

    Menu->DeleteSkinItemClick();
    EXPECT_EQ(Successes.back(), QStringLiteral("Скин удалён!"));
    TBitmap Default;
    ASSERT_TRUE(LoadBuiltInImage("DEFAULT_SKIN", Default));
    // The built-in skin is drawn on a second figure, so the expected texture is cut and magnified
    // in the same way as the one it is compared with.
    TSkinPreview Expected;
    Expected.DrawSkin(Default);
    EXPECT_TRUE(Figure.FaceTexture(SKIN_PART_HEAD, SKIN_FACE_FRONT) == Expected.FaceTexture(SKIN_PART_HEAD, SKIN_FACE_FRONT));

    // Nothing left to download: the script's reason.
    Answers = {Saved};
    Menu->DownloadSkinItemClick();
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors.back(), QStringLiteral("Скин не установлен!"));
    // Upload, download and deletion gave one message each; the failed download must not add a
    // fourth.
    EXPECT_EQ(Successes.size(), 3u);
}

TEST_F(SkinMenuTest, CloakActionsProposeTheLoginsCloakFileAndAnyFile) {
    const QString Mine = File("cape.png", PNGOf(0x4000C0FF));
    Answers = {Mine};
    Menu->SetupCloakItemClick();
    EXPECT_EQ(Dialogs.back().Filter, QString()); // a cloak may be chosen from any file
    EXPECT_EQ(Successes.back(), QStringLiteral("Плащ успешно установлен!"));
    // The cloak's front is 10 x 16 pixels, a 100 x 160 texture, so (50, 80) is its middle. RGBA
    // 0x4000C0FF is red 40, green 00, blue C0, and QColor's default alpha is opaque.
    EXPECT_EQ(QColor::fromRgba(Figure.FaceTexture(SKIN_PART_CLOAK, SKIN_FACE_FRONT).pixel(50, 80)), QColor(0x40, 0x00, 0xC0));

    Answers = {QString::fromStdString((Dir.Path() / "c.png").string())};
    Menu->DownloadCloakItemClick();
    EXPECT_EQ(Dialogs.back().FileName, QStringLiteral("Steve_cloak.png"));
    EXPECT_EQ(Successes.back(),
              QStringLiteral("Плащ сохранён в папку: ") + QString::fromStdString((Dir.Path() / "c.png").string()));

    Menu->DeleteCloakItemClick();
    EXPECT_EQ(Successes.back(), QStringLiteral("Плащ удалён!"));
    EXPECT_TRUE(Errors.empty());
}

TEST_F(SkinMenuTest, CancelledDialogsSendNothing) {
    // Compared with a count taken now, so requests logged during SetUp do not matter.
    const std::size_t Before = SkinRequests();
    Menu->SetupSkinItemClick();
    Menu->DownloadSkinItemClick();
    Menu->SetupCloakItemClick();
    Menu->DownloadCloakItemClick();
    // One dialog for each of the four actions. The deletions are left out because they need no
    // file and so have nothing to cancel.
    EXPECT_EQ(Dialogs.size(), 4u);
    EXPECT_EQ(SkinRequests(), Before);
    EXPECT_TRUE(Errors.empty());
    EXPECT_TRUE(Successes.empty());
}

TEST_F(SkinMenuTest, FailuresShowTheirTextAndARefusedDeletionLeavesTheFigure) {
    Answers = {File("skin.txt", "not a picture")};
    Menu->SetupSkinItemClick();
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors.back(), QStringLiteral("Файл - не PNG!"));

    // Nothing is written at this path, so this is the case of a missing file, as opposed to the
    // existing file with the wrong contents above.
    Answers = {QString::fromStdString((Dir.Path() / "absent.png").string())};
    Menu->SetupSkinItemClick();
    ASSERT_EQ(Errors.size(), 2u);
    EXPECT_EQ(Errors.back(), QStringLiteral("Скин ещё не установлен!"));

    // A skin on the figure, then a deletion with a wrong password: the script refuses, the figure keeps the
    // skin it shows although the stored image is already the built-in one.
    Answers = {File("mine.png", PNGOf(0xC04000FF))};
    Menu->SetupSkinItemClick();
    ASSERT_EQ(HeadFront(Figure), 0xFFC04000u);
    // The login from SetUp stands; only the password the menu asks for through its callback
    // changes.
    Password = QStringLiteral("wrong password");
    Menu->DeleteSkinItemClick();
    // Two failed uploads and this deletion make three; the successful upload between them added no
    // error.
    ASSERT_EQ(Errors.size(), 3u);
    EXPECT_EQ(Errors.back(), QStringLiteral("Неверный логин или пароль!"));
    EXPECT_EQ(HeadFront(Figure), 0xFFC04000u);
}

TEST_F(SkinMenuTest, AnUnreachableScriptIsAConnectionError) {
    // Stopped only now, because SetUp needs the server for the login. A deletion then reaches the
    // connection without a queued file.
    Server.Stop();
    Menu->DeleteCloakItemClick();
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors.back(), QStringLiteral("Не удалось подключиться к серверу!\r\nПопробуйте снова через несколько минут."));
}

} // namespace
