// The status query against a real TCP server on loopback, its decoding as a table over both reply forms,
// and the monitoring loop with its hand-over to the interface thread, its stop and its timing.
#include "LegacyPingServer.h"
#include "monitoring/ServerQuery.h"
#include "util/MainLoopDispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace std::chrono_literals;

namespace {

using TClock = std::chrono::steady_clock;

// The reply text of a newer server: fields separated by zero characters after "§1".
std::u16string NewerReply(const std::u16string& Protocol, const std::u16string& Version, const std::u16string& MOTD,
                          const std::u16string& Online, const std::u16string& Max) {
    const std::u16string Zero(1, u'\0');
    return u"§1" + Zero + Protocol + Zero + Version + Zero + MOTD + Zero + Online + Zero + Max;
}

TBytes BytesOfPacket(const std::string& Packet) {
    return TBytes(Packet.begin(), Packet.end());
}

struct DecodeCase {
    const char* Name;
    TBytes Reply;
    bool IsActive;
    std::string CurrentPlayers, MaxPlayers, MOTD;
};

std::ostream& operator<<(std::ostream& Out, const DecodeCase& Case) {
    return Out << Case.Name;
}

class DecodeServerStatusTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeServerStatusTest, SplitsTheReplyFromItsEnd) {
    const TMonitoringInfo Info = DecodeServerStatus(GetParam().Reply);
    EXPECT_EQ(Info.IsActive, GetParam().IsActive);
    EXPECT_EQ(Info.CurrentPlayers, GetParam().CurrentPlayers);
    EXPECT_EQ(Info.MaxPlayers, GetParam().MaxPlayers);
    EXPECT_EQ(Info.MOTD, GetParam().MOTD);
}

INSTANTIATE_TEST_SUITE_P(
    ReplyForms, DecodeServerStatusTest,
    ::testing::Values(DecodeCase{"newer", BytesOfPacket(KickPacket(NewerReply(u"47", u"1.5.2", u"A Server", u"3", u"20"))), true,
                                 "3", "20", "§1§47§1.5.2§A Server"},
                      DecodeCase{"older", BytesOfPacket(KickPacket(u"A Server§3§20")), true, "3", "20", "A Server"},
                      // Characters up to U+00FF survive the byte shift and come out as UTF-8.
                      DecodeCase{"latin1", BytesOfPacket(KickPacket(u"Café für alle ÿ§0§100")), true, "0", "100",
                                 "Café für alle ÿ"},
                      // A 256-character text has a zero low byte of its length, which reads as a separator in front of
                      // the text; the message still starts at the text.
                      DecodeCase{"256 characters", BytesOfPacket(KickPacket(std::u16string(249, u'x') + u"§12§100")), true, "12",
                                 "100", std::string(249, 'x')},
                      // Without any separator the whole text, header included, is the maximum.
                      DecodeCase{"no separator", BytesOfPacket(KickPacket(u"hello")), true, "", "\xC3\xBF\x05hello", ""},
                      DecodeCase{"one separator", BytesOfPacket(KickPacket(u"hello§20")), true, "\xC3\xBF\x08hello", "20", ""},
                      DecodeCase{"empty fields", BytesOfPacket(KickPacket(u"§§")), true, "", "", ""},
                      DecodeCase{"nothing received", TBytes{}, false, "", "", ""}),
    [](const auto& Info) {
        std::string Name = Info.param.Name;
        std::replace(Name.begin(), Name.end(), ' ', '_');
        return Name;
    });

// ---- The query over TCP ----

TEST(QueryServerStatusTest, ReadsBothReplyFormsFromARealServer) {
    struct Row {
        std::u16string Text;
        const char* Current;
        const char* Max;
        const char* MOTD;
    };
    for (const Row& Case : {Row{NewerReply(u"47", u"1.5.2", u"A Server", u"3", u"20"), "3", "20", "§1§47§1.5.2§A Server"},
                            Row{u"A Server§3§20", "3", "20", "A Server"}}) {
        TLegacyPingServer Server(TPingBehaviour::Answer, KickPacket(Case.Text));
        TMonitoringInfo Info;
        EXPECT_TRUE(QueryServerStatus("127.0.0.1", Server.Port(), Info, 2000));
        EXPECT_TRUE(Info.IsActive);
        EXPECT_EQ(Info.CurrentPlayers, Case.Current);
        EXPECT_EQ(Info.MaxPlayers, Case.Max);
        EXPECT_EQ(Info.MOTD, Case.MOTD);
        Server.Stop();
        // Exactly the two request bytes, and nothing after them.
        EXPECT_EQ(Server.Requests(), std::vector<std::string>{"\xFE\x01"});
    }
}

TEST(QueryServerStatusTest, ResolvesAHostName) {
    TLegacyPingServer Server(TPingBehaviour::Answer, KickPacket(u"Named§1§2"));
    TMonitoringInfo Info;
    EXPECT_TRUE(QueryServerStatus("localhost", Server.Port(), Info, 2000));
    EXPECT_EQ(Info.MOTD, "Named");
}

TEST(QueryServerStatusTest, ServersThatGiveNothingLeaveTheResultEmpty) {
    TLegacyPingServer Closing(TPingBehaviour::CloseAtOnce);
    const std::uint16_t Closed = ClosedLoopbackPort();
    for (const std::uint16_t Timeout : {std::uint16_t(2000), std::uint16_t(0)}) {
        for (const std::uint16_t Port : {Closed, Closing.Port()}) {
            TMonitoringInfo Info{true, "stale", "stale", "stale"};
            EXPECT_FALSE(QueryServerStatus("127.0.0.1", Port, Info, Timeout)) << Port << " " << Timeout;
            EXPECT_FALSE(Info.IsActive);
            EXPECT_EQ(Info.MOTD + Info.MaxPlayers + Info.CurrentPlayers, "");
        }
    }
    TMonitoringInfo Info;
    EXPECT_FALSE(QueryServerStatus("", Closing.Port(), Info, 2000));
}

TEST(QueryServerStatusTest, ASilentServerCostsNoMoreThanTheTimeLimit) {
    TLegacyPingServer Silent(TPingBehaviour::StaySilent);
    TMonitoringInfo Info;
    const auto Started = TClock::now();
    EXPECT_FALSE(QueryServerStatus("127.0.0.1", Silent.Port(), Info, 300));
    const auto Took = TClock::now() - Started;
    EXPECT_FALSE(Info.IsActive);
    // It waited for the reply rather than giving up at once, and gave up long before the server would.
    EXPECT_GE(Took, 250ms);
    EXPECT_LT(Took, 10s);
    EXPECT_EQ(Silent.Requests(), std::vector<std::string>{"\xFE\x01"});
}

// A status reply that never ends costs one buffer: the query reads it once and leaves.
TEST(QueryServerStatusTest, AnEndlessReplyIsReadOnceUpToTheBuffer) {
    TLegacyPingServer Endless(TPingBehaviour::AnswerEndlessly, KickPacket(u"A Server§3§20"));
    TMonitoringInfo Info;
    const auto Started = TClock::now();
    EXPECT_TRUE(QueryServerStatus("127.0.0.1", Endless.Port(), Info, 2000));
    EXPECT_LT(TClock::now() - Started, 10s);
    EXPECT_EQ(Info.MOTD.rfind("A Server", 0), 0u) << Info.MOTD;
    // At most one buffer of two-byte values, each at most three bytes of UTF-8.
    EXPECT_LE(Info.MOTD.size() + Info.CurrentPlayers.size() + Info.MaxPlayers.size(), ServerReplyBufferSize / 2 * 3);
}

// ---- The monitoring loop ----

struct TReport {
    int Index;
    TMonitoringInfo Info;
    bool OnInterfaceThread;
};

class ServerMonitorTest : public ::testing::Test {
protected:
    TMainLoopScope Loop;
    std::vector<TReport> Reports; // written only on the interface thread

    TOnMonitoring Recorder() {
        return [this](int Index, const TMonitoringInfo& Info) { Reports.push_back({Index, Info, UIDispatcher().IsUIThread()}); };
    }

    // Serves hand-overs until Done holds or Limit has passed; returns Done().
    bool ServeUntil(const std::function<bool()>& Done, std::chrono::milliseconds Limit = 10s) {
        const auto Deadline = TClock::now() + Limit;
        while (!Done() && TClock::now() < Deadline)
            Loop.Dispatcher().ServeFor(5ms);
        return Done();
    }
    void ServeFor(std::chrono::milliseconds Time) {
        ServeUntil([] { return false; }, Time);
    }

    // No loop thread may outlive the dispatcher it hands over to.
    void TearDown() override {
        EXPECT_TRUE(ServeUntil([] { return TServerMonitor::RunningLoops() == 0; }, 20s));
    }
};

TEST_F(ServerMonitorTest, ReportsEveryQueryOnTheInterfaceThreadAnsweredOrNot) {
    TLegacyPingServer Server(TPingBehaviour::Answer, KickPacket(u"A Server§3§20"));
    TServerMonitor Answering, Unreachable;
    Answering.Start(3, "127.0.0.1", std::to_string(Server.Port()), 100, Recorder());
    Unreachable.Start(5, "127.0.0.1", std::to_string(ClosedLoopbackPort()), 100, Recorder());
    const auto Count = [&](int Index) {
        return std::count_if(Reports.begin(), Reports.end(), [&](const TReport& R) { return R.Index == Index; });
    };
    ASSERT_TRUE(ServeUntil([&] { return Count(3) >= 2 && Count(5) >= 2; }));
    Answering.Stop();
    Unreachable.Stop();
    for (const TReport& Report : Reports) {
        EXPECT_TRUE(Report.OnInterfaceThread);
        EXPECT_EQ(Report.Info.IsActive, Report.Index == 3);
        EXPECT_EQ(Report.Info.CurrentPlayers, Report.Index == 3 ? "3" : "");
        EXPECT_EQ(Report.Info.MaxPlayers, Report.Index == 3 ? "20" : "");
        EXPECT_EQ(Report.Info.MOTD, Report.Index == 3 ? "A Server" : "");
    }
}

TEST_F(ServerMonitorTest, APortTextThatIsNoPortEndsTheLoopBeforeItsFirstQuery) {
    TLegacyPingServer Server(TPingBehaviour::Answer, KickPacket(u"x§1§2"));
    const std::string Port = std::to_string(Server.Port());
    for (const std::string& Text :
         {std::string("abc"), std::string(), Port + "x", " " + Port, std::string("-1"), std::string("70000")}) {
        TServerMonitor Monitor;
        Monitor.Start(0, "127.0.0.1", Text, 50, Recorder());
        EXPECT_TRUE(ServeUntil([] { return TServerMonitor::RunningLoops() == 0; })) << Text;
    }
    ServeFor(100ms);
    EXPECT_TRUE(Reports.empty());
    EXPECT_EQ(Server.ConnectionCount(), 0);
}

TEST_F(ServerMonitorTest, ASilentServerDoesNotHoldTheLoop) {
    TLegacyPingServer Silent(TPingBehaviour::StaySilent);
    TServerMonitor Monitor;
    Monitor.Start(0, "127.0.0.1", std::to_string(Silent.Port()), 300, Recorder());
    ASSERT_TRUE(ServeUntil([&] { return Reports.size() >= 2; }));
    Monitor.Stop();
    EXPECT_FALSE(Reports[0].Info.IsActive);
    EXPECT_FALSE(Reports[1].Info.IsActive);
    EXPECT_GE(Silent.ConnectionCount(), 2);
}

TEST_F(ServerMonitorTest, NoCallbackAfterStopEvenWithAQueryUnderWay) {
    TLegacyPingServer Slow(TPingBehaviour::Answer, KickPacket(u"Slow§1§2"), 600ms);
    TServerMonitor Monitor;
    Monitor.Start(0, "127.0.0.1", std::to_string(Slow.Port()), 2000, Recorder());
    ASSERT_TRUE(ServeUntil([&] { return Slow.ConnectionCount() >= 1; }));
    Monitor.Stop();
    EXPECT_FALSE(Monitor.IsMonitoring());
    // The query completes (the server answers after 600 ms) and the loop ends without reporting it.
    ASSERT_TRUE(ServeUntil([] { return TServerMonitor::RunningLoops() == 0; }));
    ServeFor(100ms);
    EXPECT_TRUE(Reports.empty());
    EXPECT_EQ(Slow.ConnectionCount(), 1);
}

TEST_F(ServerMonitorTest, StopAndDestructionWaitNeitherForThePauseNorForTheQuery) {
    // A loop pausing for ten seconds ends as soon as it is stopped.
    TLegacyPingServer Server(TPingBehaviour::Answer, KickPacket(u"A§1§2"));
    TServerMonitor Pausing;
    Pausing.Start(0, "127.0.0.1", std::to_string(Server.Port()), 10000, Recorder());
    ASSERT_TRUE(ServeUntil([&] { return Reports.size() == 1; }));
    Pausing.Stop();
    EXPECT_TRUE(ServeUntil([] { return TServerMonitor::RunningLoops() == 0; }, 5s));

    // A monitor released while its query waits on a silent server: the release returns at once, and the
    // loop thread, which no longer has anything of the monitor, ends when the query does.
    TLegacyPingServer Silent(TPingBehaviour::StaySilent);
    auto Monitor = std::make_unique<TServerMonitor>();
    Monitor->Start(1, "127.0.0.1", std::to_string(Silent.Port()), 30000, Recorder());
    ASSERT_TRUE(ServeUntil([&] { return Silent.ConnectionCount() >= 1; }));
    const auto Started = TClock::now();
    Monitor.reset();
    EXPECT_LT(TClock::now() - Started, 5s);
    Silent.Stop(); // the query ends with the connection
    EXPECT_TRUE(ServeUntil([] { return TServerMonitor::RunningLoops() == 0; }));
    EXPECT_EQ(Reports.size(), 1u);
}

TEST_F(ServerMonitorTest, ASecondStartEndsTheEarlierLoop) {
    TLegacyPingServer First(TPingBehaviour::Answer, KickPacket(u"First§1§10"));
    TLegacyPingServer Second(TPingBehaviour::Answer, KickPacket(u"Second§2§20"));
    TServerMonitor Monitor;
    Monitor.Start(0, "127.0.0.1", std::to_string(First.Port()), 100, Recorder());
    ASSERT_TRUE(ServeUntil([&] { return !Reports.empty(); }));
    Monitor.Start(1, "127.0.0.1", std::to_string(Second.Port()), 100, Recorder());
    const std::size_t Before = Reports.size();
    ASSERT_TRUE(ServeUntil([] { return TServerMonitor::RunningLoops() == 1; }));
    const int FirstConnections = First.ConnectionCount();
    ASSERT_TRUE(ServeUntil([&] { return Reports.size() >= Before + 3; }));
    Monitor.Stop();
    EXPECT_EQ(First.ConnectionCount(), FirstConnections);
    for (std::size_t i = Before; i < Reports.size(); ++i) {
        EXPECT_EQ(Reports[i].Index, 1);
        EXPECT_EQ(Reports[i].Info.MOTD, "Second");
    }
}

TEST_F(ServerMonitorTest, TheQueryTimeIsTakenFromThePause) {
    // Each answer takes 400 ms of a 500 ms interval: queries start about 500 ms apart, not 900.
    TLegacyPingServer Slow(TPingBehaviour::Answer, KickPacket(u"Slow§1§2"), 400ms);
    TServerMonitor Monitor;
    Monitor.Start(0, "127.0.0.1", std::to_string(Slow.Port()), 500, Recorder());
    ASSERT_TRUE(ServeUntil([&] { return Slow.ConnectionCount() >= 5; }));
    Monitor.Stop();
    const auto Arrivals = Slow.Arrivals();
    const auto Mean = (Arrivals[4] - Arrivals[0]) / 4;
    EXPECT_GT(Mean, 400ms);
    EXPECT_LT(Mean, 750ms);
    for (std::size_t i = 1; i < Arrivals.size(); ++i)
        EXPECT_GT(Arrivals[i], Arrivals[i - 1]);
    EXPECT_TRUE(std::all_of(Reports.begin(), Reports.end(), [](const TReport& R) { return R.Info.MOTD == "Slow"; }));
}

} // namespace
