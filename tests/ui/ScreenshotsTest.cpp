// Pictures of the window for a person to look at: the login page, the game page with the player's figure and
// the settings page with the monitor's graphs, saved under <build>/screenshots at the display scale of the
// run (CTest runs this once more with QT_SCALE_FACTOR=2). Each picture shows the translucent window over a
// plain desktop colour, so the shadow can be judged; the checks only make sure a picture was taken at the
// scale asked for.
#include "WindowFixture.h"

#include "ui/HardwareMonitor.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPushButton>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include <fstream>

namespace {

class UIScreenshots : public WindowTest {
protected:
    void Save(const QString& Name, bool Settle = true) {
        if (Settle)
            QTest::qWait(50); // let pending paints and hand-overs settle
        ASSERT_TRUE(SaveScreenshot(Form.get(), Name)) << Name.toStdString();
        const QPixmap Window = Form->grab();
        const qreal Scale = Window.devicePixelRatio();
        EXPECT_EQ(Window.width(), qRound(Form->width() * Scale));
        const QByteArray Expected = qgetenv("QT_SCALE_FACTOR");
        if (!Expected.isEmpty()) {
            EXPECT_DOUBLE_EQ(Scale, Expected.toDouble());
        }
    }
};

TEST_F(UIScreenshots, LoginGameAndSettingsPages) {
    ASSERT_TRUE(Server.AddUser("Steve", "correct horse"));
    auto Entry = [](const char* Name, const char* Info, const char* Preview, const char* Folder) {
        nlohmann::json Server = {{"name", Name}, {"info", Info}, {"client_folder", Folder}};
        if (*Preview)
            Server["preview"] = Preview;
        return Server;
    };
    Server.WriteCatalogue(
        {{"servers",
          {Entry("Классика", "Ванильное выживание без модов, версия 1.12.2", "PREVIEW_CLASSIC", "clients/classic"),
           Entry("Магия", "Магические моды и приключения, версия 1.7.10", "PREVIEW_MAGIC", "clients/magic"),
           Entry("Индустрия", "Заводы, ракеты и электричество", "PREVIEW_INDUSTRIAL", "clients/industrial"),
           Entry("Скайблок", "Остров в небе и ничего больше", "PREVIEW_SKYBLOCK", "clients/skyblock"),
           Entry("Мини-игры", "Прятки, паркур и голодные игры", "PREVIEW_MINIGAMES", "clients/minigames"),
           Entry("Тестовый", "Сервер без своей картинки", "", "clients/test")}}});
    CreateForm();
    Type("LoginEdit", QStringLiteral("Steve"));
    Type("PasswordEdit", QStringLiteral("correct horse"));
    Find<QCheckBox>("AutoLoginCheckbox")->setChecked(true);
    Save(QStringLiteral("login"));

    Click("AuthButton");
    Save(QStringLiteral("login-busy"), false); // the controls wait for the outcome
    ASSERT_TRUE(WaitForLoginOutcome());
    ASSERT_EQ(Form->CurrentPage(), GAME_PAGE);
    Save(QStringLiteral("game"));

    Click("SettingsImage");
    ASSERT_EQ(Form->CurrentPage(), SETTINGS_PAGE);
    // Live graphs: a full history of ticks, each a little apart so that the processor load has a span to be
    // measured over (the timer's own ticks come on top).
    auto* Timer = Find<QTimer>("HardwareMonitoring");
    ASSERT_NE(Timer, nullptr);
    for (int Tick = 0; Tick < THardwareMonitor::HistorySize; ++Tick) {
        QMetaObject::invokeMethod(Timer, "timeout");
        QTest::qWait(8);
    }
    Save(QStringLiteral("settings"));
}

TEST_F(UIScreenshots, PanelsWithMonitoringResultsAndADownload) {
    ASSERT_TRUE(Server.AddUser("Steve", "correct horse"));
    TStatusResponder Classic("3", "20"), Magic("17", "50");
    ASSERT_TRUE(Classic.Running() && Magic.Running());
    auto Entry = [](const char* Name, const char* Info, const char* Preview, const char* Folder, int Port) {
        return nlohmann::json{{"name", Name},       {"info", Info},
                              {"preview", Preview}, {"client_folder", Folder},
                              {"ip", "127.0.0.1"},  {"port", std::to_string(Port)}};
    };
    const int Silent = FreeLoopbackPort();
    nlohmann::json MagicEntry = Entry("Магия", "Магические моды и приключения", "PREVIEW_MAGIC", "clients/magic", Magic.Port());
    MagicEntry["addons"] = {{{"id", "optifine"}, {"name", "OptiFine HD"}, {"enabled", "true"}},
                            {{"id", "shaders"}, {"name", "Шейдеры"}, {"enabled", "false"}}};
    Server.WriteCatalogue(
        {{"servers",
          {Entry("Классика", "Ванильное выживание без модов, версия 1.12.2", "PREVIEW_CLASSIC", "clients/classic",
                 Classic.Port()),
           MagicEntry, Entry("Индустрия", "Заводы, ракеты и электричество", "PREVIEW_INDUSTRIAL", "clients/industrial", Silent),
           Entry("Скайблок", "Остров в небе и ничего больше", "PREVIEW_SKYBLOCK", "clients/skyblock", Silent)}}});
    // A client big enough to be seen downloading through a slowed-down files address.
    for (const char* Folder : {"clients/classic/mods", "clients/magic", "clients/industrial", "clients/skyblock"})
        std::filesystem::create_directories(Server.WwwDir() / "data" / Folder);
    std::ofstream(Server.WwwDir() / "data/clients/classic/game.jar", std::ios::binary) << std::string(6 * 1024 * 1024, 'g');
    for (int Mod = 0; Mod < 9; ++Mod)
        std::ofstream(Server.WwwDir() / "data/clients/classic/mods" / ("mod" + std::to_string(Mod) + ".jar")) << "mod";
    std::string Output;
    ASSERT_EQ(Server.RunTool({"make-lists"}, {}, Output), 0) << Output;
    TFilesServer Files(Server.WwwDir() / "data");
    Files.BytesPerSecond = 768 * 1024;
    Settings.DataBaseAddress = Files.Address();

    CreateForm();
    Type("LoginEdit", QStringLiteral("Steve"));
    Type("PasswordEdit", QStringLiteral("correct horse"));
    Click("AuthButton");
    ASSERT_TRUE(WaitForLoginOutcome());
    ASSERT_EQ(Form->CurrentPage(), GAME_PAGE);
    ASSERT_TRUE(WaitFor([&] {
        return Form->ServerPanel(0)->MonitoringText() == QStringLiteral("(3/20)") &&
               Form->ServerPanel(1)->MonitoringText() == QStringLiteral("(17/50)") &&
               Form->ServerPanel(3)->LampColor() == QColor::fromRgba(TServerPanel::BadBlinkStop);
    }));
    QTest::qWait(500); // the blinks end
    Save(QStringLiteral("game-monitoring"));

    // The server menu of a server with add-ons, as a right click opens it.
    TServerPanel* WithAddons = Form->ServerPanel(1);
    QContextMenuEvent Request(QContextMenuEvent::Mouse, QPoint(150, 30), WithAddons->mapToGlobal(QPoint(150, 30)));
    QApplication::sendEvent(WithAddons, &Request);
    auto* Menu = WithAddons->findChild<QMenu*>(QStringLiteral("ServersPopupMenu"));
    ASSERT_TRUE(Menu != nullptr && Menu->isVisible());
    QTest::qWait(50);
    ASSERT_TRUE(SaveScreenshot(Menu, QStringLiteral("game-menu")));
    Menu->close();
    Form->SelectClient(0);

    // No runtime library: once downloaded, the launch would only refuse.
    Type("JVMPathEdit", QString::fromStdString((Dir.Path() / "no-java/libjvm.so").string()));
    Type("JavaVersionEdit", QStringLiteral("17")); // where no Java is installed the field starts empty
    TServerPanel* Playing = Form->ServerPanel(0);
    Click("PlayButton");
    ASSERT_TRUE(WaitFor([&] { return Playing->InfoText().contains(QStringLiteral("/с., ")) && Playing->Progress() >= 10; }))
        << Playing->InfoText().toStdString() << " " << Playing->Progress() << "% "
        << (Boxes.Shown.empty() ? std::string() : Boxes.Shown.back().Text.toStdString());
    Save(QStringLiteral("game-download"), false);
    QTest::mouseClick(Playing, Qt::LeftButton, Qt::NoModifier, Playing->PauseButtonRect().center());
    ASSERT_TRUE(Playing->ResumeState());
    Save(QStringLiteral("game-download-paused"), false);
    QTest::mouseClick(Playing, Qt::LeftButton, Qt::NoModifier, Playing->StopButtonRect().center());
    ASSERT_TRUE(WaitFor([&] { return Find<QPushButton>("PlayButton")->isEnabled(); }));
}

} // namespace
