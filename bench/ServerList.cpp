// The game page's server list with many servers. Not a Google Benchmark table: the list is measured as the
// player meets it.
//
//     bench_ServerList [servers, default 50] [rounds, default 20]
//
// The window is built as quarnel-launcher builds it (empty settings store and home in a temporary folder);
// its core is given a catalogue of the asked number of servers (built-in previews, a description, some with
// add-ons), as a login fills it, and then:
// 1. Build: BuildServerList (one panel with its menu per server, the selection) followed by the first paint
//    of the list, repeated for the rounds; min, median and max.
// 2. Scrolling: the list shown on the game page, scrolled from top to bottom and back in steps of 12 pixels
//    (a wheel notch moves 3 lines), each step painted at once; the time of each frame's paint, with its
//    median, 99th percentile and maximum, and how many frames took longer than 16.7 ms (one frame at 60 Hz).
// 3. Monitoring: a result for every server at once (each lamp blinks for 0.4 s), then one second of the event
//    loop; the processor time of the process over that second, as a share of one core.
// The platform is QT_QPA_PLATFORM's (offscreen when it is not set and there is no display); QT_SCALE_FACTOR=2
// measures the 200 % display.
#include "core/LauncherAPI.h"
#include "core/LauncherSettings.h"
#include "transport/JSONUtils.h"
#include "ui/ApplicationFonts.h"
#include "ui/Main.h"
#include "ui/QtDispatcher.h"
#include "WindowBench.h"

#include <QApplication>
#include <QEventLoop>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// A catalogue as the back end's reply gives it: Count servers with built-in previews and descriptions,
// every third with two add-ons.
std::string Catalogue(int Count) {
    const char* Previews[] = {"PREVIEW_CLASSIC", "PREVIEW_MAGIC", "PREVIEW_INDUSTRIAL", "PREVIEW_SKYBLOCK", "PREVIEW_MINIGAMES"};
    nlohmann::json Servers = nlohmann::json::array();
    for (int Index = 0; Index < Count; ++Index) {
        nlohmann::json Server = {{"name", "Сервер " + std::to_string(Index + 1)},
                                 {"info", "Выживание с модами, версия 1.12.2, слот " + std::to_string(Index)},
                                 {"preview", Previews[Index % 5]},
                                 {"client_folder", "clients/server" + std::to_string(Index)},
                                 {"ip", "127.0.0.1"},
                                 {"port", "1"}};
        if (Index % 3 == 0)
            Server["addons"] = {{{"id", "optifine"}, {"name", "OptiFine HD"}, {"enabled", "true"}},
                                {{"id", "shaders"}, {"name", "Шейдеры"}, {"enabled", "false"}}};
        Servers.push_back(Server);
    }
    return nlohmann::json{{"servers", Servers}}.dump();
}

void Spin(int Milliseconds) {
    QEventLoop Loop;
    QTimer::singleShot(Milliseconds, &Loop, &QEventLoop::quit);
    Loop.exec();
}

void PrintSpread(const char* What, std::vector<double> Values) {
    std::sort(Values.begin(), Values.end());
    std::printf("%s over %zu rounds: min %.2f ms, median %.2f ms, max %.2f ms\n", What, Values.size(), Values.front(),
                Values[Values.size() / 2], Values.back());
}

} // namespace

int main(int Argc, char** Argv) {
    const int Servers = Argc > 1 ? std::max(1, std::atoi(Argv[1])) : 50;
    const int Rounds = Argc > 2 ? std::max(1, std::atoi(Argv[2])) : 20;
    ChooseBenchPlatform();
    const std::filesystem::path Home = MakeBenchHome();
    if (Home.empty())
        return 1;

    QApplication Application(Argc, Argv);
    RegisterApplicationFonts();
    SetLauncherSettings(BuiltInLauncherSettings());
    TQtDispatcherScope Dispatcher;
    int Status = 0;
    {
        TMainFormOptions Options;
        Options.EndProcess = [](int) { QApplication::quit(); };
        TMainForm Form(std::move(Options));
        Form.show();
        Form.SwitchTab(GAME_PAGE);
        const auto Document = ParseJSONObject(Catalogue(Servers));
        if (!Form.LauncherAPI().Clients().ExtractServersInfo(Document.get(), "http://127.0.0.1:1")) {
            std::fprintf(stderr, "the catalogue was not taken\n");
            return 1;
        }
        auto* List = Form.findChild<QScrollArea*>(QStringLiteral("ScrollBox"));
        Spin(200);
        std::printf("platform: %s, display scale %.0f %%, %d servers\n",
                    std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "(default)", Form.devicePixelRatioF() * 100,
                    Servers);

        // 1. Build and first paint.
        std::vector<double> Builds, FirstPaints;
        for (int Round = 0; Round < Rounds; ++Round) {
            const auto Start = TClock::now();
            Form.BuildServerList();
            Builds.push_back(MillisecondsSince(Start));
            List->viewport()->repaint();
            FirstPaints.push_back(MillisecondsSince(Start));
            Spin(20);
        }
        PrintSpread("build of the panels", Builds);
        PrintSpread("build and first paint of the list", FirstPaints);

        // 2. Scrolling, one painted frame per step.
        QScrollBar* Bar = List->verticalScrollBar();
        std::vector<double> Frames;
        for (int Pass = 0; Pass < 2; ++Pass)
            for (int Step = 0; Step <= Bar->maximum() / 12 + 1; ++Step) {
                Bar->setValue(Pass == 0 ? Step * 12 : Bar->maximum() - Step * 12);
                const auto Start = TClock::now();
                List->viewport()->repaint();
                Frames.push_back(MillisecondsSince(Start));
            }
        std::sort(Frames.begin(), Frames.end());
        const auto Slow = std::count_if(Frames.begin(), Frames.end(), [](double Ms) { return Ms > 1000.0 / 60; });
        std::printf("scrolling %d pixels and back in 12-pixel steps: %zu frames, median %.2f ms, 99th percentile %.2f ms, "
                    "max %.2f ms, %ld over 16.7 ms\n",
                    Bar->maximum(), Frames.size(), Frames[Frames.size() / 2], Frames[Frames.size() * 99 / 100], Frames.back(),
                    static_cast<long>(Slow));

        // 3. A monitoring result for every server at once.
        Bar->setValue(0);
        Spin(100);
        const double Before = ProcessorSeconds();
        const auto Start = TClock::now();
        for (int Index = 0; Index < Servers; ++Index) {
            TMonitoringInfo Info;
            Info.IsActive = Index % 4 != 0;
            Info.CurrentPlayers = std::to_string(Index);
            Info.MaxPlayers = "100";
            Form.ShowMonitoringResult(Index, Info);
        }
        Spin(1000);
        const double Wall = MillisecondsSince(Start) / 1000;
        std::printf("monitoring results for %d servers, then %.2f s of the event loop: %.1f %% of one core\n", Servers, Wall,
                    100 * (ProcessorSeconds() - Before) / Wall);
    }
    std::filesystem::remove_all(Home);
    return Status;
}
