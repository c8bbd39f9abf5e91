/*
 * Carries out the parts of the window fixture that need processes, files or painting. One helper
 * starts a status server as a child process and waits until its port accepts; another answers file
 * requests inside the test process. The rest saves screenshots and drives the window's controls
 * through Find and WaitFor.
 */
#include "WindowFixture.h"

#include "support/ChildProcess.h"
#include "support/LoopbackHTTPServer.h"
#include "util/RegistryUtils.h"

#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

TStatusResponder::TStatusResponder(const std::string& Online, const std::string& Max, int Port) {
    // A free port can be taken before the child binds it, so a port found here gets up to three
    // tries, each with a new search; a caller's port gets one.
    for (int Attempt = 0; Attempt < (Port != 0 ? 1 : 3) && FProcess == 0; ++Attempt) {
        FPort = Port != 0 ? Port : FreeLoopbackPort();
        const pid_t Child = SpawnChild({(TestPaths::SourceDir() / "server" / "bin" / "status-responder").string(),
                                        std::to_string(FPort), "Quarnel", Online, Max},
                                       {}, (FDir.Path() / "out").string(), (FDir.Path() / "err").string());
        if (Child <= 0)
            return;
        // FProcess is set only once the port accepts a connection; 200 waits of 50 ms allow about
        // ten seconds a try.
        for (int Wait = 0; Wait < 200 && FProcess == 0; ++Wait) {
            if (LoopbackPortAccepts(FPort))
                FProcess = Child;
            else if (!ChildRunning(Child))
                break; // the port was taken after all
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The destructor stops only FProcess, so a child that never got that far has to be stopped
        // here.
        if (FProcess == 0)
            StopChild(Child);
    }
}

TStatusResponder::~TStatusResponder() {
    if (FProcess > 0)
        StopChild(FProcess);
}

// The handler reads members through this; FServer is declared last, so it is built after them and
// destroyed before them.
TFilesServer::TFilesServer(std::filesystem::path Folder)
    : FFolder(std::move(Folder)), FServer([this](const TLoopbackRequest& Request) {
          const std::string Prefix = "/data/";
          if (Request.Path.rfind(Prefix, 0) != 0 || Request.Path.find("..") != std::string::npos)
              return TLoopbackReply::Text(404, "not found");
          const auto Path = FFolder / Request.Path.substr(Prefix.size());
          if (!std::filesystem::is_regular_file(Path))
              return TLoopbackReply::Text(404, "not found");
          std::ifstream File(Path, std::ios::binary);
          TLoopbackReply Reply = TLoopbackReply::Text(200, std::string(std::istreambuf_iterator<char>(File), {}));
          Reply.BytesPerSecond = BytesPerSecond.load();
          return Reply;
      }) {}

bool SaveScreenshot(QWidget* Window, const QString& Name) {
    const QPixmap Picture = Window->grab();
    const qreal Scale = Picture.devicePixelRatio();
    QImage Desktop(Picture.size(), QImage::Format_ARGB32_Premultiplied);
    // Picture's size is in device pixels: at scale 1.5 a window 400 wide fills all 600 pixels only
    // if both ratios agree.
    Desktop.setDevicePixelRatio(Scale);
    Desktop.fill(QColor(0x6b, 0x72, 0x80));
    QPainter(&Desktop).drawPixmap(0, 0, Picture);
    const auto Folder = TestPaths::BinaryDir() / "screenshots";
    std::filesystem::create_directories(Folder);
    const QString Path =
        QString::fromStdString(Folder.string()) + QStringLiteral("/%1-%2.png").arg(Name).arg(qRound(Scale * 100));
    return Desktop.save(Path);
}

void WindowTest::Type(const char* Name, const QString& Text) {
    QLineEdit* Edit = Find<QLineEdit>(Name);
    ASSERT_NE(Edit, nullptr);
    Edit->clear();
    QTest::keyClicks(Edit, Text);
}

bool WindowTest::WaitForLoginOutcome() {
    // An enabled button counts as done, so the click must have started the login before this is
    // called.
    return WaitFor([this] { return Find<QPushButton>("AuthButton")->isEnabled() || Form->CurrentPage() == GAME_PAGE; });
}

std::string WindowTest::Stored(const std::string& Name) const {
    std::string Value;
    ReadRegValue(Settings.RegistryKeyName, Name, Value, KEY_READ);
    return Value;
}
