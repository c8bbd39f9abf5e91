// The window's own use of the skin figure, its menu and the hardware monitor, against the reference back end:
// a login dresses the figure in the player's skin and a logout takes it off, the menu's actions run through
// the window's message boxes and the file dialogs the test answers, and the settings page's timer drives the
// monitor. The menu and the monitor on their own have tests of their own.
#include "WindowFixture.h"
#include "support/TestImages.h"

#include "core/Bitmap.h"
#include "core/BuiltInImages.h"
#include "core/LauncherAPI.h"
#include "ui/HardwareMonitorPanel.h"
#include "ui/SkinMenu.h"
#include "ui/SkinPreview.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include <deque>
#include <fstream>

namespace {

const QString Login = QStringLiteral("Steve");
const QString Password = QStringLiteral("correct horse");

// A 64 x 32 skin of one colour (0xRRGGBBAA).
std::string PNGOf(std::uint32_t RGBA) {
    return SolidPNG(64, 32, RGBA);
}

class GamePageFigure : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ASSERT_TRUE(Server.AddUser(Login.toStdString(), Password.toStdString(), &UUID));
        Server.WriteCatalogue({{"servers", {{{"name", "Классика"}, {"client_folder", "clients/classic"}}}}});
    }

    // The player's own skin as the back end keeps it.
    std::filesystem::path StoredSkin() const { return Server.WwwDir() / "skins" / (UUID + ".png"); }

    void LogIn() { WindowTest::LogIn(Login, Password); }

    // The colour in the middle of the head's front, as 0xAARRGGBB; 0 without a texture.
    QRgb HeadFront() const {
        const QImage& Face = Form->SkinPreview().FaceTexture(SKIN_PART_HEAD, SKIN_FACE_FRONT);
        return Face.isNull() ? 0 : Face.pixel(Face.width() / 2, Face.height() / 2);
    }

    // The colour the player sees in the middle of the figure's face, on the window itself.
    QColor FaceOnScreen() const {
        TSkinPreview& Figure = Form->SkinPreview();
        const QImage Shot = Figure.grab().toImage();
        // The start pose turns the head a little; its front's middle stays near the viewport's centre line,
        // about a tenth of the height from the top.
        return Shot.pixelColor(Shot.width() / 2 - 4, Shot.height() / 9);
    }

    QAction* Item(const char* Name) const { return Form->SkinMenu().Menu()->findChild<QAction*>(QString::fromLatin1(Name)); }

    std::vector<QString> Texts(MESSAGE_ICON Icon) const {
        std::vector<QString> Result;
        for (const TMessageBox& Box : Boxes.Shown)
            if (Box.Icon == Icon)
                Result.push_back(Box.Text);
        return Result;
    }

    std::string UUID;
};

TEST_F(GamePageFigure, ALoginDressesTheFigureInThePlayersSkinAndALogoutTakesItOff) {
    std::filesystem::create_directories(StoredSkin().parent_path());
    std::ofstream(StoredSkin(), std::ios::binary) << PNGOf(0x3060A0FF);
    CreateForm();
    TSkinPreview& Figure = Form->SkinPreview();
    EXPECT_EQ(Figure.parentWidget()->objectName(), QStringLiteral("SkinPanel"));
    EXPECT_EQ(Figure.size(), QSize(TSkinPreview::ViewportWidth, TSkinPreview::ViewportHeight));
    EXPECT_EQ(HeadFront(), 0u);
    Figure.SetRotation(QVector3D(10, 80, 5)); // a pose left from before

    LogIn();
    EXPECT_EQ(Figure.Rotation(), QVector3D(0, float(TSkinPreview::StartYaw), 0));
    EXPECT_EQ(HeadFront(), 0xFF3060A0u);
    const QColor Face = FaceOnScreen();
    // The helmet layer (the same colour here) lies over the face at not quite full opacity.
    EXPECT_GE(Face.alpha(), 0xF0);
    EXPECT_NEAR(Face.red(), 0x30, 2);
    EXPECT_NEAR(Face.green(), 0x60, 2);
    EXPECT_NEAR(Face.blue(), 0xA0, 2);
    // No cloak of his own: the built-in one.
    EXPECT_FALSE(Figure.FaceTexture(SKIN_PART_CLOAK, SKIN_FACE_FRONT).isNull());

    Click("DeauthLabel");
    ASSERT_EQ(Form->CurrentPage(), AUTH_PAGE);
    EXPECT_EQ(HeadFront(), 0u);
    EXPECT_TRUE(Figure.FaceTexture(SKIN_PART_CLOAK, SKIN_FACE_FRONT).isNull());
    EXPECT_EQ(Figure.RenderImage(), [&] {
        QImage Empty(Figure.size(), QImage::Format_ARGB32_Premultiplied);
        Empty.fill(Qt::transparent);
        return Empty;
    }());
}

class GamePageSkinMenu : public GamePageFigure {
protected:
    void SetUp() override {
        GamePageFigure::SetUp();
        OpenFile = [this](const QString&) { return Answer(); };
        SaveFile = [this](const QString&, const QString& FileName) {
            ProposedNames.push_back(FileName);
            return Answer();
        };
        CreateForm();
        LogIn();
    }

    QString Answer() {
        if (Answers.empty())
            return {};
        const QString Path = Answers.front();
        Answers.pop_front();
        return Path;
    }

    std::deque<QString> Answers; // what the next file dialogs return; empty: cancelled
    std::vector<QString> ProposedNames;
};

TEST_F(GamePageSkinMenu, SkinActionsGoThroughTheWindowsBoxesAndShowOnTheFigure) {
    // Upload: the figure and the back end both have the new skin; the window's success box says so.
    const std::string Mine = PNGOf(0xC04000FF);
    Answers = {QString::fromStdString(Dir.Write("mine.png", Mine).string())};
    Item("SetupSkinItem")->trigger();
    ASSERT_TRUE(Texts(MESSAGE_ICON_ERROR).empty()) << Texts(MESSAGE_ICON_ERROR).front().toStdString();
    ASSERT_FALSE(Boxes.Shown.empty());
    EXPECT_EQ(Boxes.Shown.back().Caption, SuccessCaption);
    EXPECT_EQ(Boxes.Shown.back().Owner, Form.get());
    EXPECT_EQ(Boxes.Shown.back().Text, QStringLiteral("Скин успешно установлен!"));
    EXPECT_EQ(HeadFront(), 0xFFC04000u);
    EXPECT_TRUE(SamePixels(ReadFileText(StoredSkin()), Mine));

    // Download to the file the player chose.
    const QString Saved = QString::fromStdString((Dir.Path() / "saved.png").string());
    Answers = {Saved};
    Item("DownloadSkinItem")->trigger();
    EXPECT_EQ(ProposedNames.back(), QStringLiteral("Steve.png"));
    EXPECT_EQ(Boxes.Shown.back().Text, QStringLiteral("Скин сохранён в папку: ") + Saved);
    EXPECT_TRUE(SamePixels(ReadFileText(Saved.toStdString()), Mine));

    // A deletion the script refuses (the password field no longer holds the account's password): its reason
    // in the window's error box, and the figure keeps the skin it shows.
    Find<QLineEdit>("PasswordEdit")->setText(QStringLiteral("wrong password"));
    Item("DeleteSkinItem")->trigger();
    ASSERT_FALSE(Boxes.Shown.empty());
    EXPECT_EQ(Boxes.Shown.back().Caption, ErrorCaption);
    EXPECT_EQ(Boxes.Shown.back().Text, QStringLiteral("Неверный логин или пароль!"));
    EXPECT_EQ(HeadFront(), 0xFFC04000u);
    EXPECT_TRUE(std::filesystem::exists(StoredSkin()));

    // With the right password the deletion goes through and the figure wears the built-in skin.
    Find<QLineEdit>("PasswordEdit")->setText(Password);
    Item("DeleteSkinItem")->trigger();
    EXPECT_EQ(Boxes.Shown.back().Text, QStringLiteral("Скин удалён!"));
    EXPECT_FALSE(std::filesystem::exists(StoredSkin()));
    TBitmap Default;
    ASSERT_TRUE(LoadBuiltInImage("DEFAULT_SKIN", Default));
    TSkinPreview Expected;
    Expected.DrawSkin(Default);
    EXPECT_TRUE(Form->SkinPreview().FaceTexture(SKIN_PART_HEAD, SKIN_FACE_FRONT) ==
                Expected.FaceTexture(SKIN_PART_HEAD, SKIN_FACE_FRONT));
    EXPECT_EQ(Texts(MESSAGE_ICON_ERROR).size(), 1u);
}

TEST_F(GamePageSkinMenu, TheMenuOpensOnTheFigureOnlyWhileThePlayButtonIsEnabled) {
    TSkinPreview& Figure = Form->SkinPreview();
    QMenu* Menu = Form->SkinMenu().Menu();
    emit Figure.customContextMenuRequested(QPoint(80, 150));
    EXPECT_TRUE(Menu->isVisible());
    EXPECT_TRUE(Figure.IsPopup());
    Menu->hide();

    Find<QPushButton>("PlayButton")->setEnabled(false); // as while a client is checked or launched
    emit Figure.customContextMenuRequested(QPoint(80, 150));
    EXPECT_FALSE(Menu->isVisible());
    EXPECT_FALSE(Figure.IsPopup());
}

// ---- The settings page ----------------------------------------------------------------------------------

class SettingsPage : public WindowTest {};

TEST_F(SettingsPage, TheWindowsTimerDrivesTheMonitorWithAMeasurementOnTheEleventhTick) {
    CreateForm();
    auto* Timer = Find<QTimer>("HardwareMonitoring");
    ASSERT_NE(Timer, nullptr);
    // Running from the start, but stopped here so that only the ticks of this test count.
    EXPECT_TRUE(Timer->isActive());
    EXPECT_EQ(Timer->interval(), TMainForm::HardwareMonitoringInterval);
    Timer->stop();

    THardwareMonitorPanel& Panel = Form->HardwareMonitorPanel();
    EXPECT_EQ(Panel.parentWidget()->objectName(), QStringLiteral("SettingsTab"));
    EXPECT_EQ(Panel.geometry(), QRect(115, 252, THardwareMonitorPanel::PanelWidth, THardwareMonitorPanel::PanelHeight));
    ASSERT_EQ(Panel.Monitor().SparsingCounter(), 0) << "the timer ticked before the test stopped it";

    auto Tick = [Timer] { ASSERT_TRUE(QMetaObject::invokeMethod(Timer, "timeout")); };
    for (int Index = 0; Index < 10; ++Index)
        Tick();
    EXPECT_EQ(Panel.Monitor().SparsingCounter(), 10);
    for (int Index = 0; Index < THardwareMonitor::HistorySize; ++Index) {
        ASSERT_EQ(Panel.Monitor().CPUStack()[Index], 0.0f) << Index;
        ASSERT_EQ(Panel.Monitor().RAMStack()[Index], 0.0f) << Index;
    }
    EXPECT_EQ(Panel.FreeRAMLabel()->Text(), FreeMemoryText(0));
    EXPECT_EQ(Panel.CPUFrequencyLabel()->Text(), FrequencyText(0));

    Tick();
    EXPECT_EQ(Panel.Monitor().SparsingCounter(), 0);
    // This machine's memory is in use and some of it is free.
    EXPECT_GT(Panel.Monitor().RAMStack().Newest(), 0.0f);
    EXPECT_NE(Panel.FreeRAMLabel()->Text(), FreeMemoryText(0));
    EXPECT_EQ(Panel.FreeRAMLabel()->Text(), FreeMemoryText(Panel.Monitor().LastReading().FreeMemoryMB));
}

struct TDigitsCase {
    const char* Edit;
    const char* Typed;
    const char* Shown;
};

class DigitsOnly : public SettingsPage, public ::testing::WithParamInterface<TDigitsCase> {};

TEST_P(DigitsOnly, OnlyDigitsCanBeTyped) {
    CreateForm();
    Type(GetParam().Edit, QString::fromUtf8(GetParam().Typed));
    EXPECT_EQ(Find<QLineEdit>(GetParam().Edit)->text(), QString::fromUtf8(GetParam().Shown));
    EXPECT_EQ(Find<QLineEdit>(GetParam().Edit)->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
}

INSTANTIATE_TEST_SUITE_P(Fields, DigitsOnly,
                         ::testing::Values(TDigitsCase{"RAMEdit", "2a0 4-8x", "2048"}, TDigitsCase{"RAMEdit", "-512", "512"},
                                           TDigitsCase{"JavaVersionEdit", "1.7", "17"},
                                           TDigitsCase{"JavaVersionEdit", "jdk21", "21"}));

} // namespace
