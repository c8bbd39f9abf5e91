// The window's start and its idle cost. Not a Google Benchmark table: each start is a fresh process.
//
//     bench_WindowStartup [runs, default 10] [idle seconds, default 10]
//
// The program starts itself Runs times; each child starts as quarnel-launcher does (QApplication, fonts,
// settings, dispatcher, the window with FormCreate) and reports the time from the entry of main to the end
// of the window's first paint (the moment the first frame has been handed to the platform), and from the
// launch of the process (loading Qt's libraries included). The last child
// then stays idle on the login page for the idle seconds and reports the processor time it used (user +
// system, from getrusage) as a share of one core, and then as long on the settings page, where the hardware
// monitor's graphs repaint with every tick of its timer. The platform is QT_QPA_PLATFORM's (offscreen when it is
// not set and there is no display). The settings store and the home folder are temporary and empty, so no
// automatic login talks to any back end.
#include "core/LauncherSettings.h"
#include "ui/ApplicationFonts.h"
#include "ui/Main.h"
#include "ui/QtDispatcher.h"
#include "WindowBench.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Ends the run after the first paint of the window has been processed (and the idle periods after it).
class TFirstPaint : public QObject {
public:
    TFirstPaint(TClock::time_point Start, int IdleSeconds, TMainForm& Form)
        : FStart(Start), FIdleSeconds(IdleSeconds), FForm(Form) {}

protected:
    bool eventFilter(QObject*, QEvent* Event) override {
        if (Event->type() == QEvent::Paint && !FSeen) {
            FSeen = true;
            // Queued behind the paint: runs once the frame has been painted and flushed.
            QTimer::singleShot(0, this, [this] { Painted(); });
        }
        return false;
    }

private:
    void Painted() {
        const auto Now = TClock::now();
        // From main, and the clock itself (system-wide) so the parent can count from the process's launch.
        std::printf("first-paint %.4f %.6f\n", std::chrono::duration<double>(Now - FStart).count(),
                    std::chrono::duration<double>(Now.time_since_epoch()).count());
        std::fflush(stdout);
        if (FIdleSeconds <= 0) {
            QApplication::quit();
            return;
        }
        Idle("idle", [this] {
            // The settings page is reached only after a login; the bench shows it directly.
            FForm.SwitchTab(SETTINGS_PAGE);
            Idle("idle-settings", [] { QApplication::quit(); });
        });
    }

    template <typename TThen> void Idle(const char* Name, TThen Then) {
        const double Before = ProcessorSeconds();
        const auto IdleStart = TClock::now();
        QTimer::singleShot(FIdleSeconds * 1000, this, [Name, Before, IdleStart, Then] {
            const double Wall = std::chrono::duration<double>(TClock::now() - IdleStart).count();
            std::printf("%s %.5f %.3f\n", Name, ProcessorSeconds() - Before, Wall);
            std::fflush(stdout);
            Then();
        });
    }

    TClock::time_point FStart;
    int FIdleSeconds;
    TMainForm& FForm;
    bool FSeen = false;
};

int RunWindow(int Argc, char** Argv, int IdleSeconds) {
    const auto Start = TClock::now();
    QApplication Application(Argc, Argv);
    RegisterApplicationFonts();
    SetLauncherSettings(BuiltInLauncherSettings());
    TQtDispatcherScope Dispatcher;
    TMainFormOptions Options;
    Options.EndProcess = [](int) { QApplication::quit(); };
    TMainForm Form(std::move(Options));
    TFirstPaint Watch(Start, IdleSeconds, Form);
    Form.installEventFilter(&Watch);
    Form.show();
    return Application.exec();
}

// Runs one child and reads what it printed.
struct TIdle {
    double CPU = 0;
    double Wall = 0;
};

bool RunChild(const std::string& Self, int IdleSeconds, double& FirstPaint, double& FromLaunch, TIdle& Login, TIdle& Settings) {
    const double Launched = std::chrono::duration<double>(TClock::now().time_since_epoch()).count();
    const std::string Command = "'" + Self + "' --child " + std::to_string(IdleSeconds) + " 2>/dev/null";
    FILE* Pipe = popen(Command.c_str(), "r");
    if (!Pipe)
        return false;
    char Line[256];
    bool Seen = false;
    while (std::fgets(Line, sizeof Line, Pipe)) {
        double A = 0, B = 0;
        if (std::sscanf(Line, "first-paint %lf %lf", &A, &B) == 2) {
            FirstPaint = A;
            FromLaunch = B - Launched;
            Seen = true;
        } else if (std::sscanf(Line, "idle %lf %lf", &A, &B) == 2) {
            Login = {A, B};
        } else if (std::sscanf(Line, "idle-settings %lf %lf", &A, &B) == 2) {
            Settings = {A, B};
        }
    }
    return pclose(Pipe) == 0 && Seen;
}

} // namespace

int main(int Argc, char** Argv) {
    if (Argc >= 3 && std::string(Argv[1]) == "--child")
        return RunWindow(Argc, Argv, std::atoi(Argv[2]));

    const int Runs = Argc > 1 ? std::max(1, std::atoi(Argv[1])) : 10;
    const int IdleSeconds = Argc > 2 ? std::max(1, std::atoi(Argv[2])) : 10;
    ChooseBenchPlatform();

    // An empty home and settings store for the children.
    const std::filesystem::path Home = MakeBenchHome();
    if (Home.empty())
        return 1;

    const std::string Self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<double> FirstPaints, FromLaunches;
    TIdle Login, Settings;
    for (int Run = 0; Run < Runs; ++Run) {
        double FirstPaint = 0, FromLaunch = 0;
        if (!RunChild(Self, Run + 1 == Runs ? IdleSeconds : 0, FirstPaint, FromLaunch, Login, Settings)) {
            std::fprintf(stderr, "run %d failed\n", Run + 1);
            std::filesystem::remove_all(Home);
            return 1;
        }
        FirstPaints.push_back(FirstPaint);
        FromLaunches.push_back(FromLaunch);
    }
    std::filesystem::remove_all(Home);

    std::printf("platform: %s\n", std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "(default)");
    auto Print = [Runs](const char* What, std::vector<double>& Values) {
        std::sort(Values.begin(), Values.end());
        std::printf("%s over %d runs: min %.3f s, median %.3f s, max %.3f s\n", What, Runs, Values.front(),
                    Values[Values.size() / 2], Values.back());
    };
    Print("first paint from main", FirstPaints);
    Print("first paint from launch", FromLaunches);
    auto PrintIdle = [](const char* Page, const TIdle& Idle) {
        std::printf("idle on the %s page for %.1f s: %.3f s of processor time, %.2f %% of one core\n", Page, Idle.Wall, Idle.CPU,
                    Idle.Wall > 0 ? 100.0 * Idle.CPU / Idle.Wall : 0.0);
    };
    PrintIdle("login", Login);
    PrintIdle("settings", Settings);
    return 0;
}
