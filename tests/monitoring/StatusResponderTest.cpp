// The back end's demo status responder (server/bin/status-responder, PHP) queried by the launcher's own
// status query: the two sides of the legacy ping written independently must agree.
#include "LegacyPingServer.h"
#include "monitoring/ServerQuery.h"
#include "support/ChildProcess.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <chrono>
#include <thread>

namespace {

bool HavePHP() {
#ifdef _WIN32
    return true; // under Wine the runner of the Linux programs is itself a PHP script
#else
    return std::system("command -v php >/dev/null 2>&1") == 0;
#endif
}

// The responder as a child process, stopped with the object.
class TResponderProcess {
public:
    explicit TResponderProcess(std::vector<std::string> Arguments) {
        Arguments.insert(Arguments.begin(), (TestPaths::SourceDir() / "server/bin/status-responder").string());
        FPid = SpawnChild(Arguments, {}, (FDir.Path() / "out").string(), (FDir.Path() / "err").string());
    }
    ~TResponderProcess() { StopChild(FPid); }
    TResponderProcess(const TResponderProcess&) = delete;
    TResponderProcess& operator=(const TResponderProcess&) = delete;
    bool Started() const { return FPid > 0; }

private:
    TTempDir FDir;
    pid_t FPid = 0;
};

// Queries until the responder answers (it needs a moment to start listening).
TMonitoringInfo QueryWhenUp(std::uint16_t Port) {
    TMonitoringInfo Info;
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!QueryServerStatus("127.0.0.1", Port, Info, 2000) && std::chrono::steady_clock::now() < Deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return Info;
}

TEST(StatusResponderTest, AnswersTheLaunchersQueryInTheNewerForm) {
    if (!HavePHP())
        GTEST_SKIP() << "php is not installed";
    struct Row {
        std::vector<std::string> Arguments;
        const char* MOTD;
        const char* Current;
        const char* Max;
    };
    for (const Row& Case : {Row{{}, "§1§127§1.12.2§Quarnel Demo", "0", "20"},
                            Row{{"Café Quarnel", "7", "100"}, "§1§127§1.12.2§Café Quarnel", "7", "100"}}) {
        const std::uint16_t Port = ClosedLoopbackPort();
        std::vector<std::string> Arguments{std::to_string(Port)};
        Arguments.insert(Arguments.end(), Case.Arguments.begin(), Case.Arguments.end());
        TResponderProcess Responder(Arguments);
        ASSERT_TRUE(Responder.Started());
        // It answers one connection after another.
        std::vector<TMonitoringInfo> Answers{QueryWhenUp(Port), {}, {}};
        QueryServerStatus("127.0.0.1", Port, Answers[1], 2000);
        QueryServerStatus("127.0.0.1", Port, Answers[2], 2000);
        for (const TMonitoringInfo& Info : Answers) {
            EXPECT_TRUE(Info.IsActive);
            EXPECT_EQ(Info.MOTD, Case.MOTD);
            EXPECT_EQ(Info.CurrentPlayers, Case.Current);
            EXPECT_EQ(Info.MaxPlayers, Case.Max);
        }
    }
}

} // namespace
