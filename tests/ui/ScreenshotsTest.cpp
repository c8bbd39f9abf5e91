// Pictures of the window for a person to look at: the login page, the game page with the player's figure and
// the settings page with the monitor's graphs, saved under <build>/screenshots at the display scale of the
// run (CTest runs this once more with QT_SCALE_FACTOR=2). Each picture shows the translucent window over a
// plain desktop colour, so the shadow can be judged; the checks only make sure a picture was taken at the
// scale asked for.
#include "WindowFixture.h"

#include "ui/HardwareMonitor.h"

#include <QCheckBox>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

namespace {

class UIScreenshots : public WindowTest {
protected:
    void Save(const QString& Name, bool Settle = true) {
        if (Settle)
            QTest::qWait(50); // let pending paints and hand-overs settle
        const QPixmap Window = Form->grab();
        const qreal Scale = Window.devicePixelRatio();
        QImage Desktop(Window.size(), QImage::Format_ARGB32_Premultiplied);
        Desktop.setDevicePixelRatio(Scale);
        Desktop.fill(QColor(0x6b, 0x72, 0x80));
        QPainter(&Desktop).drawPixmap(0, 0, Window);
        const auto Folder = TestPaths::BinaryDir() / "screenshots";
        std::filesystem::create_directories(Folder);
        const QString Path =
            QString::fromStdString(Folder.string()) + QStringLiteral("/%1-%2.png").arg(Name).arg(qRound(Scale * 100));
        ASSERT_TRUE(Desktop.save(Path)) << Path.toStdString();
        EXPECT_EQ(Window.width(), qRound(Form->width() * Scale));
        const QByteArray Expected = qgetenv("QT_SCALE_FACTOR");
        if (!Expected.isEmpty())
            EXPECT_DOUBLE_EQ(Scale, Expected.toDouble());
    }
};

TEST_F(UIScreenshots, LoginGameAndSettingsPages) {
    ASSERT_TRUE(Server.AddUser("Steve", "correct horse"));
    Server.WriteCatalogue({{"servers",
                            {{{"name", "Классика"}, {"client_folder", "clients/classic"}},
                             {{"name", "Магия"}, {"client_folder", "clients/magic"}},
                             {{"name", "Индустрия"}, {"client_folder", "clients/industrial"}},
                             {{"name", "Скайблок"}, {"client_folder", "clients/skyblock"}},
                             {{"name", "Мини-игры"}, {"client_folder", "clients/minigames"}}}}});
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

} // namespace
