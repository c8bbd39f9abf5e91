// The facade's account operations end to end: against the PHP back end on loopback, and against a
// loopback server that opens the sealed requests and answers with crafted replies where the back end
// never would (an empty catalogue, a reply without launcher information).
#include "CoreTestHelpers.h"
#include "core/BuiltInImages.h"
#include "core/LauncherAPI.h"
#include "support/BackEndServer.h"
#include "support/LoopbackHTTPServer.h"
#include "support/TestPaths.h"
#include "transport/Encryption.h"
#include "transport/JSONUtils.h"
#include "util/MainLoopDispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <ostream>
#include <thread>

namespace {

// Calls counts the callback runs instead of holding a flag, so a test can tell one report from
// two; Status keeps the latest one.
struct TAuthOutcome {
    int Calls = 0;
    AUTH_STATUS Status;
};

// Runs Authorize on the interface thread of the scope and waits for its callback, then serves a little
// longer so that a second callback, if any, would be counted.
TAuthOutcome Login(TLauncherAPI& API, const std::string& Login, const std::string& Password, bool SendHWID = true) {
    TAuthOutcome Outcome;
    // The callback writes to Outcome by reference, so the wait below has to come before the
    // return. It runs on the thread that serves the loop, so a plain int will do and the wait
    // can't see Calls raised before Status is filled in.
    API.Authorize(Login, Password, SendHWID, [&](const AUTH_STATUS& Status) {
        ++Outcome.Calls;
        Outcome.Status = Status;
    });
    UIDispatcher().WaitUntil([&] { return Outcome.Calls > 0; });
    UIDispatcher().ServeFor(std::chrono::milliseconds(200));
    return Outcome;
}

// Registration counterpart of Login. It returns as soon as the first callback has run, so unlike
// Login it would not notice a second one.
REG_STATUS Register(TLauncherAPI& API, const std::string& Login, const std::string& Password, bool SendHWID) {
    std::atomic<bool> Called{false};
    REG_STATUS Result;
    API.RegisterPlayer(Login, Password, SendHWID, [&](const REG_STATUS& Status) {
        // Result is stored before Called is raised: whoever sees the flag set also finds a
        // complete status.
        Result = Status;
        Called = true;
    });
    UIDispatcher().WaitUntil([&] { return Called.load(); });
    return Result;
}

// Upper-case hex of the UTF-8 bytes, the form in which the facade sends passwords: "pw" becomes
// "7077".
std::string Hex(const std::string& Text) {
    return BytesToHex(BytesOf(Text));
}

// A stand-in for auth.php and reg.php on loopback: opens each sealed request, keeps its payload, and answers
// pre-authorizations with a token and authorizations with AuthReply (all sealed under Key).
class CraftedBackEnd {
public:
    // Dumps the JSON value to compact text and passes it to the constructor below, so both kinds
    // of reply are served from FAuthReplyText.
    CraftedBackEnd(const std::string& Key, const nlohmann::json& AuthReply) : CraftedBackEnd(Key, AuthReply.dump()) {}
    // Answers authorizations with this text as it stands, for replies no JSON value would dump to.
    CraftedBackEnd(const std::string& Key, std::string AuthReplyText)
        : FKey(BytesOf(Key)), FAuthReplyText(std::move(AuthReplyText)),
          FServer([this](const TLoopbackRequest& Request) { return Answer(Request); }) {}

    // The "/api" here and the "/api/reg.php" compared in Answer belong together; change one and
    // registrations would be answered as authorizations.
    std::string ApiBase() const { return FServer.Address("/api"); }
    // Every reply waits this long before it goes out.
    void SetDelay(std::chrono::milliseconds Delay) { FDelay = Delay; }
    // Counts replies whose delay is over. The count goes up just before the reply is handed to the
    // server, so a raised count does not mean that the client has received it.
    int Answered() const { return FAnswered.load(); }
    // Returns a copy made under the lock, since a handler may append a payload while the test is
    // reading.
    std::vector<std::string> Payloads() const {
        std::lock_guard<std::mutex> Guard(FLock);
        return FPayloads;
    }
    std::size_t Requests() const { return FServer.Requests().size(); }

private:
    // Handler of FServer. A request that does not open under FKey gets a 400 and leaves no trace
    // in FPayloads or FAnswered. The others are recorded first and delayed afterwards, so a test
    // can see that a request has arrived while its reply is still held.
    TLoopbackReply Answer(const TLoopbackRequest& Request) {
        TBytes Payload = BytesOf(Request.Body);
        if (!TryDecryptData(Payload, FKey))
            return TLoopbackReply::Text(400, "bad request");
        {
            // The inner block releases the lock before the sleep. Held any longer, it would block
            // Payloads() for the whole delay, and the in-flight tests poll that method during
            // exactly this time.
            std::lock_guard<std::mutex> Guard(FLock);
            FPayloads.push_back(TextOf(Payload));
        }
        std::this_thread::sleep_for(FDelay.load());
        ++FAnswered;
        const auto Document = nlohmann::json::parse(TextOf(Payload), nullptr, false);
        // Registrations are told apart by path because their payload carries the action "auth"
        // too. Their reply goes out as plain JSON, not sealed like the ones below.
        if (Request.Path == "/api/reg.php")
            return TLoopbackReply::Text(200, R"({"status":"success"})");
        // The fixed token lets a test check that the second phase sends back what the first one
        // handed out: "T0KEN" has to turn up in the authorization payload.
        const std::string Reply =
            Document.value("action", "") == "preauth" ? R"({"status":"success","token":"T0KEN"})" : FAuthReplyText;
        TBytes Sealed = BytesOf(Reply);
        EncryptData(Sealed, FKey, 204);
        return TLoopbackReply::Text(200, TextOf(Sealed));
    }

    TBytes FKey;
    std::string FAuthReplyText;
    // Atomic because a test may change the delay while the server is running and its handler reads
    // it.
    std::atomic<std::chrono::milliseconds> FDelay{std::chrono::milliseconds(0)};
    std::atomic<int> FAnswered{0};
    mutable std::mutex FLock;
    std::vector<std::string> FPayloads;
    // Must stay the last member. Its handler uses the key, the reply text, the counters and the
    // lock through this, so they have to be constructed before the server starts and must outlive
    // it; members are destroyed in reverse order, so the server goes first.
    TLoopbackHTTPServer FServer;
};

// Shared by both ends: MakeAPI gives it to the facade, and the tests give it to whichever back end
// they start. With different keys, CraftedBackEnd would answer 400 to every request.
const char* const TestKey = "BackEndTestKey123456";

// A reply that logs in successfully, with one server and no java_info. Version 8 equals the
// launcher version set in MakeAPI. The extra braces around the server make "servers" an array
// holding one object. Each call builds a new value, so the failure tests can remove or replace a
// single part without affecting one another.
nlohmann::json GoodAuthReply() {
    return {{"status", "success"},
            {"launcher_info", {{"version", 8}, {"hash64", ""}, {"link64", ""}}},
            {"user_info", {{"login", "Steve"}, {"access_token", "a"}, {"uuid", "u"}}},
            {"servers_info", {{"servers", {{{"name", "One"}, {"client_folder", "clients/one"}}}}}}};
}

class LauncherAPITest : public ::testing::Test {
protected:
    // The launcher settings are global to the process, and LauncherAPIBackEnd replaces them in
    // SetUp. Restoring them here keeps one test's server out of the next test.
    void TearDown() override { SetLauncherSettings(BuiltInLauncherSettings()); }

    // Builds a facade that is ready to log in: the key matches the back ends of these tests, and
    // version 8 matches the version in GoodAuthReply. The caller owns it, so a test can destroy it
    // at a chosen moment with reset().
    std::unique_ptr<TLauncherAPI> MakeAPI(const std::string& ApiBase) {
        auto API = std::make_unique<TLauncherAPI>(Dir.Str(), ApiBase, ApiBase + "/data");
        API->SetEncryptionKey(BytesOf(TestKey));
        API->LauncherInfo().SetLauncherVersion(8);
        return API;
    }

    // Declared first so that it is destroyed last: facades, whether local to a test or a member of
    // a derived fixture, are gone before the loop their callbacks are served on.
    TMainLoopScope Loop;
    TTempDir Dir;
};

// Fixture for the tests against the real back end: each test gets its own server and a facade
// already pointed at it.
class LauncherAPIBackEnd : public LauncherAPITest {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so a server that did not
        // start shows up once, with its log, and not as a string of failed logins.
        ASSERT_TRUE(Server.Running()) << Server.StartupLog();
        SetLauncherSettings(Server.Settings());
        API = MakeAPI(Server.ApiBase());
    }

    // Declared before API, so the facade is destroyed while the server still exists.
    TBackEndServer Server{TestKey};
    std::unique_ptr<TLauncherAPI> API;
};

} // namespace

TEST_F(LauncherAPIBackEnd, ASuccessfulLoginFillsEverythingAndLoggingOutClearsIt) {
    std::string UUID;
    ASSERT_TRUE(Server.AddUser("Steve", "correct horse", &UUID));
    // The skin file is named after the UUID that AddUser has just returned, so the user has to be
    // added first.
    const std::string Skin = SolidPNG(64, 32, 0x804020FF);
    std::filesystem::create_directories(Server.WwwDir() / "skins");
    // The stream is a temporary: it is closed, and the file complete, at the end of this
    // statement, before the login asks for the skin.
    std::ofstream(Server.WwwDir() / "skins" / (UUID + ".png"), std::ios::binary) << Skin;
    // Version 8 is the facade's own version, which is why IsLauncherValid(false) holds further
    // down although the hash is just "ABC".
    Server.PatchConfig({{"launcher", {{"version", 8}, {"hash64", "ABC"}, {"link64", Server.Address("/new")}}}});
    // The three servers differ on purpose: the port is a number, a string or absent, and only the
    // first has a preview. The java_info block is what makes ExternalJava() false below.
    Server.WriteCatalogue(
        {{"servers",
          {{{"name", "Классика"}, {"port", 25565}, {"client_folder", "clients/classic"}, {"preview", "PREVIEW_CLASSIC"}},
           {{"name", "Магия"}, {"port", "25566"}, {"client_folder", "clients/magic"}},
           {{"name", "Небо"}, {"client_folder", "clients/sky"}}}},
         {"java_info", {{"java64_folder", "java/jre17"}, {"jvm64_library_path", "lib/server/libjvm.so"}, {"java_version", 17}}}});

    const TAuthOutcome Outcome = Login(*API, "steve", "correct horse");
    ASSERT_EQ(Outcome.Status.StatusCode, AUTH_STATUS_SUCCESS) << Outcome.Status.StatusString;
    EXPECT_EQ(Outcome.Calls, 1);
    EXPECT_EQ(Outcome.Status.StatusString, "Успешная авторизация!");
    EXPECT_TRUE(API->IsAuthorized());

    EXPECT_EQ(API->LauncherInfo().ValidLauncherInfo().ValidVersion, 8);
    EXPECT_EQ(API->LauncherInfo().ValidLauncherInfo().Hash, "ABC");
    EXPECT_TRUE(API->LauncherInfo().IsLauncherValid(false));
    EXPECT_EQ(API->UserInfo().UserLogonData().Login, "Steve"); // as registered
    EXPECT_EQ(API->UserInfo().UserLogonData().UUID, UUID);
    EXPECT_FALSE(API->UserInfo().UserLogonData().AccessToken.empty());
    EXPECT_EQ(API->UserInfo().SkinBitmap(), DecodedPNG(Skin));
    // No cloak was written for this user, so the built-in image is expected, while the skin has to
    // be the uploaded one.
    TBitmap DefaultCloak;
    ASSERT_TRUE(LoadBuiltInImage("DEFAULT_CLOAK", DefaultCloak));
    EXPECT_EQ(API->UserInfo().CloakBitmap(), DefaultCloak);
    ASSERT_EQ(API->Clients().Count(), 3);
    EXPECT_EQ(API->Clients().Client(0)->ServerInfo().Name, "Классика");
    EXPECT_EQ(API->Clients().Client(0)->ServerInfo().Port, "25565");
    EXPECT_TRUE(API->Clients().Client(0)->HasPreview());
    EXPECT_EQ(API->Clients().Client(2)->ServerInfo().Name, "Небо");
    EXPECT_FALSE(API->JavaInfo().ExternalJava());
    // JNI keeps the major version in the upper 16 bits, so 0x000a0000 is version 10; that is the
    // value expected for the java_version 17 of the catalogue.
    EXPECT_EQ(API->JavaInfo().JavaParameters().JNIVersion, 0x000a0000);

    // One login is exactly two requests, in this order: the pre-authorization fetches a token and
    // the authorization spends it.
    const auto Log = Server.RequestLog("auth.php");
    ASSERT_EQ(Log.size(), 2u);
    EXPECT_EQ(Log[0]["action"], "preauth");
    EXPECT_EQ(Log[1]["action"], "auth");
    EXPECT_EQ(Log[1]["outcome"], "success");

    API->Deauthorize();
    EXPECT_FALSE(API->IsAuthorized());
    EXPECT_EQ(API->Clients().Count(), 0);
    EXPECT_EQ(API->UserInfo().UserLogonData().Login, "");
    // What the back end reported about the launcher is reset to 0, while the launcher's own
    // version, set by MakeAPI, has to survive the logout.
    EXPECT_EQ(API->LauncherInfo().ValidLauncherInfo().ValidVersion, 0);
    EXPECT_EQ(API->LauncherInfo().LauncherVersion(), 8);
}

TEST_F(LauncherAPIBackEnd, ACatalogueWithoutJavaStillLogsInWithTheOwnRuntime) {
    ASSERT_TRUE(Server.AddUser("Alex", "password1"));
    const TAuthOutcome Outcome = Login(*API, "Alex", "password1"); // the default catalogue has no java_info
    ASSERT_EQ(Outcome.Status.StatusCode, AUTH_STATUS_SUCCESS) << Outcome.Status.StatusString;
    EXPECT_TRUE(API->JavaInfo().ExternalJava());
    EXPECT_TRUE(API->JavaInfo().FilesValidator().CheckingsList().empty());
    EXPECT_EQ(API->Clients().Count(), 1);
}

// A wrong password is already refused in the first phase. The single log entry shows that no
// authorization was sent after it.
TEST_F(LauncherAPIBackEnd, APreAuthorizationRefusalIsReportedOnceAndEndsTheLogin) {
    ASSERT_TRUE(Server.AddUser("Alex", "password1"));
    const TAuthOutcome Outcome = Login(*API, "Alex", "wrong password");
    EXPECT_EQ(Outcome.Calls, 1);
    EXPECT_EQ(Outcome.Status.StatusCode, AUTH_STATUS_UNKNOWN_ERROR);
    EXPECT_EQ(Outcome.Status.StatusString, "Неверный логин или пароль!");
    EXPECT_FALSE(API->IsAuthorized());
    const auto Log = Server.RequestLog("auth.php");
    ASSERT_EQ(Log.size(), 1u);
    EXPECT_EQ(Log[0]["action"], "preauth");
    EXPECT_EQ(Log[0]["outcome"], "wrong-password");
}

TEST_F(LauncherAPIBackEnd, LoginsWithQuotationMarksAndCyrillicLettersTravelAsValidJSON) {
    // Each name would break JSON glued together without escaping: a quotation mark, a backslash,
    // and a text that closes the string and the object and then opens new ones.
    for (const std::string Name : {"Ste\"ve", "Иван\\Петров", "a\"}{\"b"}) {
        EXPECT_EQ(Register(*API, Name, "pass\"word", true).StatusCode, REG_STATUS_SUCCESS) << Name;
        const TAuthOutcome Outcome = Login(*API, Name, "pass\"word");
        EXPECT_EQ(Outcome.Status.StatusCode, AUTH_STATUS_SUCCESS) << Name << ": " << Outcome.Status.StatusString;
        EXPECT_EQ(API->UserInfo().UserLogonData().Login, Name);
    }
    // Covers registrations and both login phases of all three names, so a request the back end
    // could not read would show up here even if the facade had hidden it.
    for (const auto& Line : Server.RequestLog())
        EXPECT_EQ(Line["outcome"], "success") << Line.dump();
}

TEST_F(LauncherAPIBackEnd, RegistrationSendsThePasswordAsTypedOrAsHex) {
    EXPECT_EQ(Register(*API, "typed", "пароль-1", false).StatusCode, REG_STATUS_SUCCESS);
    EXPECT_EQ(Register(*API, "hexed", "пароль-2", true).StatusCode, REG_STATUS_SUCCESS);
    ASSERT_NE(API->RegResponse(), nullptr);
    // Either way the back end stored the password itself: both log in with the hex form.
    EXPECT_EQ(Login(*API, "typed", "пароль-1").Status.StatusCode, AUTH_STATUS_SUCCESS);
    EXPECT_EQ(Login(*API, "hexed", "пароль-2").Status.StatusCode, AUTH_STATUS_SUCCESS);
    // Differs from the registered "typed" only in case, and is refused as taken.
    const REG_STATUS Taken = Register(*API, "TYPED", "another1", true);
    EXPECT_EQ(Taken.StatusCode, REG_STATUS_UNKNOWN_ERROR);
    EXPECT_EQ(Taken.StatusString, "Логин уже занят!");
}

// The last argument of RegistrationRequest chooses between the typed password and its hex form;
// the other two requests use hex in any case. "pw" is the bytes 70 77, and "Пw" gives D09F77,
// because П takes the two bytes D0 9F in UTF-8.
TEST(LauncherAPIRequests, AreCompactJSONWithMembersInOrder) {
    EXPECT_EQ(TLauncherAPI::RegistrationRequest("Steve", "pw", false), R"({"action":"auth","login":"Steve","password":"pw"})");
    EXPECT_EQ(TLauncherAPI::RegistrationRequest("Steve", "pw", true), R"({"action":"auth","login":"Steve","password":"7077"})");
    EXPECT_EQ(TLauncherAPI::PreAuthorizationRequest("Ste\"ve\\", "Пw"),
              R"({"action":"preauth","login":"Ste\"ve\\","password":")" + Hex("Пw") + R"("})");
    EXPECT_EQ(TLauncherAPI::AuthorizationRequest("Иван", "pw", "tok\"en"),
              R"({"action":"auth","login":"Иван","password":"7077","token":"tok\"en"})");
    EXPECT_EQ(TLauncherAPI::RegistrationRequest("a\nb", "p\"w", false), R"({"action":"auth","login":"a\nb","password":"p\"w"})");
    EXPECT_EQ(Hex("Пw"), "D09F77");
}

TEST_F(LauncherAPITest, SendHWIDChangesNeitherAuthorizationRequest) {
    CraftedBackEnd BackEnd(TestKey, GoodAuthReply());
    auto API = MakeAPI(BackEnd.ApiBase());
    ASSERT_EQ(Login(*API, "Steve", "pw", false).Status.StatusCode, AUTH_STATUS_SUCCESS);
    ASSERT_EQ(Login(*API, "Steve", "pw", true).Status.StatusCode, AUTH_STATUS_SUCCESS);
    // Two logins of two phases each make four payloads: 0 and 1 belong to the login without the
    // flag, 2 and 3 to the one with it.
    const auto Payloads = BackEnd.Payloads();
    ASSERT_EQ(Payloads.size(), 4u);
    EXPECT_EQ(Payloads[0], R"({"action":"preauth","login":"Steve","password":"7077"})");
    EXPECT_EQ(Payloads[1], R"({"action":"auth","login":"Steve","password":"7077","token":"T0KEN"})");
    EXPECT_EQ(Payloads[2], Payloads[0]);
    EXPECT_EQ(Payloads[3], Payloads[1]);

    // For a registration the same flag does make a difference: it switches the password from "pw"
    // to "7077".
    ASSERT_EQ(Register(*API, "Steve", "pw", false).StatusCode, REG_STATUS_SUCCESS);
    ASSERT_EQ(Register(*API, "Steve", "pw", true).StatusCode, REG_STATUS_SUCCESS);
    EXPECT_EQ(BackEnd.Payloads()[4], R"({"action":"auth","login":"Steve","password":"pw"})");
    EXPECT_EQ(BackEnd.Payloads()[5], R"({"action":"auth","login":"Steve","password":"7077"})");
}

// Each case damages one part of a reply that would otherwise log in, so the text reported can be
// traced to that part. An absent member, a null and an empty array are all covered.
TEST_F(LauncherAPITest, FailuresOfTheFinalProcessingHaveTheirTexts) {
    struct Case {
        const char* Name;
        nlohmann::json Reply;
        const char* Text;
    };
    nlohmann::json NoLauncher = GoodAuthReply(), NoUser = GoodAuthReply(), NoServers = GoodAuthReply(),
                   EmptyServers = GoodAuthReply(), NoServersInfo = GoodAuthReply();
    NoLauncher.erase("launcher_info");
    NoUser["user_info"] = nullptr;
    NoServers["servers_info"].erase("servers");
    EmptyServers["servers_info"]["servers"] = nlohmann::json::array();
    NoServersInfo.erase("servers_info");
    const Case Cases[] = {
        {"no launcher_info", NoLauncher, "Не удалось получить информацию о лаунчере!"},
        {"null user_info", NoUser, "Не удалось получить авторизационные данные игрока!"},
        {"no servers", NoServers, "Не удалось получить информацию о серверах!"},
        {"empty servers", EmptyServers, "Не удалось получить информацию о серверах!"},
        {"no servers_info", NoServersInfo, "Не удалось получить информацию о серверах!"},
    };
    for (const Case& C : Cases) {
        // A new back end and a new facade for each case, so nothing left by one failure can
        // influence the next.
        CraftedBackEnd BackEnd(TestKey, C.Reply);
        auto API = MakeAPI(BackEnd.ApiBase());
        const TAuthOutcome Outcome = Login(*API, "Steve", "pw");
        EXPECT_EQ(Outcome.Calls, 1) << C.Name;
        EXPECT_EQ(Outcome.Status.StatusCode, AUTH_STATUS_UNKNOWN_ERROR) << C.Name;
        EXPECT_EQ(Outcome.Status.StatusString, C.Text) << C.Name;
        // The pre-authorization did hand out a token before the second phase failed; the failure
        // must not carry it.
        EXPECT_EQ(Outcome.Status.TokenString, "") << C.Name;
        EXPECT_FALSE(API->IsAuthorized()) << C.Name; // was not authorized, stays so
    }
}

TEST_F(LauncherAPITest, RepliesNestedPastTheBoundAreRefusedAsUnreadable) {
    // "status" nested Levels deep inside the reply's object. 100,000 levels (200 KB) once ended the launcher
    // with a segmentation fault while the status was read; the deepest reply still read has the bound's depth.
    const auto Nested = [](std::size_t Levels) {
        return R"({"status":)" + std::string(Levels, '[') + R"("success")" + std::string(Levels, ']') + "}";
    };
    struct Case {
        std::size_t Levels;
        AUTH_STATUS_CODE Code;
        const char* Text;
    };
    // MaxJSONDepth - 1 arrays plus the object reach the bound exactly: the reply is read, but its
    // status is an array and not "success", hence the unknown error. One more array exceeds the
    // bound, and the reply is refused as unreadable.
    const Case Cases[] = {
        {MaxJSONDepth - 1, AUTH_STATUS_UNKNOWN_ERROR, "Неизвестная ошибка!"},
        {MaxJSONDepth, AUTH_STATUS_BAD_RESPONSE,
         "Не удалось преобразовать ответ от скрипта в JSON!\r\nИгрок, скачай новую версию лаунчера.\r\n"
         "Администратор, проверь правильность ключа шифрования."},
        {100000, AUTH_STATUS_BAD_RESPONSE,
         "Не удалось преобразовать ответ от скрипта в JSON!\r\nИгрок, скачай новую версию лаунчера.\r\n"
         "Администратор, проверь правильность ключа шифрования."},
    };
    for (const Case& C : Cases) {
        CraftedBackEnd BackEnd(TestKey, Nested(C.Levels));
        auto API = MakeAPI(BackEnd.ApiBase());
        const TAuthOutcome Outcome = Login(*API, "Steve", "pw");
        EXPECT_EQ(Outcome.Calls, 1) << C.Levels;
        EXPECT_EQ(Outcome.Status.StatusCode, C.Code) << C.Levels;
        EXPECT_EQ(Outcome.Status.StatusString, C.Text) << C.Levels;
        EXPECT_FALSE(API->IsAuthorized()) << C.Levels;
    }
}

TEST_F(LauncherAPITest, AFailedLoginLeavesAnEarlierLoginStanding) {
    CraftedBackEnd Good(TestKey, GoodAuthReply());
    auto API = MakeAPI(Good.ApiBase());
    ASSERT_EQ(Login(*API, "Steve", "pw").Status.StatusCode, AUTH_STATUS_SUCCESS);
    nlohmann::json EmptyServers = GoodAuthReply();
    EmptyServers["servers_info"]["servers"] = nlohmann::json::array();
    CraftedBackEnd Bad(TestKey, EmptyServers);
    // Points the same facade at the second back end, so the login state of the first one is still
    // there when the new attempt fails.
    API->SetServerWorkingFolder(Bad.ApiBase());
    EXPECT_EQ(Login(*API, "Steve", "pw").Status.StatusString, "Не удалось получить информацию о серверах!");
    // Only the authorization itself stands: the list of clients has already been emptied by the
    // failed attempt.
    EXPECT_TRUE(API->IsAuthorized());
    EXPECT_EQ(API->Clients().Count(), 0);
}

// The back end goes down in the middle of a login, or a server in its place takes the request and never
// gives a usable answer: the login ends once, within the time-out, with the connection's text, and nothing
// is logged in. The launcher talks to the back end through a relay that can hold a request.
struct TDyingLoginCase {
    const char* Name;
    int HeldRequest;    // the relay holds this request (1: the pre-authorization, 2: the authorization) ...
    bool StopBackEnd;   // ... and then the back end and the relay go down; else they stay, silent
    bool EndlessAnswer; // the held request gets an endless answer rather than none
    // GoogleTest finds this overload by argument-dependent lookup and prints the case's name in
    // its messages instead of the raw bytes of the struct.
    friend void PrintTo(const TDyingLoginCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class LauncherAPIDyingLogin : public LauncherAPIBackEnd, public ::testing::WithParamInterface<TDyingLoginCase> {};

TEST_P(LauncherAPIDyingLogin, EndsWithTheConnectionText) {
    const TDyingLoginCase& Case = GetParam();
    ASSERT_TRUE(Server.AddUser("Steve", "correct horse"));
    // Changes only the time-out and keeps the other defaults. It is set before the facade is made
    // and the login starts, so that the silent and endless cases end quickly.
    THTTPSenderDefaults Short = THTTPSender::Defaults();
    Short.Timeout = 1000;
    THTTPSender::SetDefaults(Short);
    // Raised by the relay's handler and read by the test, hence atomic.
    std::atomic<int> Requests{0};
    TLoopbackHTTPServer Relay([&](const TLoopbackRequest& Request) {
        // The incremented value is the number of this very request, counted from 1 like
        // HeldRequest. With HeldRequest 2 the pre-authorization is passed on and the authorization
        // is held.
        if (++Requests == Case.HeldRequest) {
            TLoopbackReply Held = TLoopbackReply::Text(200, "endless answer ");
            Held.NeverAnswer = !Case.EndlessAnswer;
            Held.Endless = Case.EndlessAnswer;
            return Held;
        }
        // Passes the body on still sealed, so the relay needs no key, and returns the back end's
        // status and bytes unchanged.
        THTTPSender Sender;
        TBytes Reply;
        Sender.POST(Server.Address(Request.Path), BytesOf(Request.Body), &Reply);
        return TLoopbackReply::Text(Sender.StatusCode(), TextOf(Reply));
    });
    // Replaces the facade made in SetUp, which talks to the back end directly. The relay forwards
    // request paths unchanged, so the path given here has to be one the back end itself serves.
    API = MakeAPI(Relay.Address("/api/launcher/v1"));
    TAuthOutcome Outcome;
    // Written out instead of calling Login, because the servers have to be stopped between the
    // start of the request and its callback.
    API->Authorize("Steve", "correct horse", true, [&](const AUTH_STATUS& Status) {
        ++Outcome.Calls;
        Outcome.Status = Status;
    });
    if (Case.StopBackEnd) {
        // Stopping any earlier could cut off a request before the one to be held, and the case
        // would then test a different phase.
        UIDispatcher().WaitUntil([&] { return Requests.load() >= Case.HeldRequest; });
        Server.Stop();
        Relay.Stop();
    }
    UIDispatcher().WaitUntil([&] { return Outcome.Calls > 0; });
    UIDispatcher().ServeFor(std::chrono::milliseconds(200));

    EXPECT_EQ(Outcome.Calls, 1);
    EXPECT_EQ(Outcome.Status.StatusCode, AUTH_STATUS_CONNECTION_ERROR);
    EXPECT_EQ(Outcome.Status.StatusString, "Не удалось подключиться к серверу!\r\nПопробуйте снова через несколько минут.");
    // Neither a retry nor a next phase may follow the held request: the count stops at 1 or 2,
    // depending on the case.
    EXPECT_EQ(Requests.load(), Case.HeldRequest);
    EXPECT_FALSE(API->IsAuthorized());
    EXPECT_EQ(API->Clients().Count(), 0);
}

// The values after the name are HeldRequest, StopBackEnd and EndlessAnswer.
// "SilentAtTheAuthorization", 2, false, false lets the pre-authorization through, never answers
// the second request and keeps both servers up, so only the time-out can end the login. The names
// become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, LauncherAPIDyingLogin,
                         ::testing::Values(TDyingLoginCase{"StoppedDuringThePreAuthorization", 1, true, false},
                                           TDyingLoginCase{"StoppedDuringTheAuthorization", 2, true, false},
                                           TDyingLoginCase{"SilentAtTheAuthorization", 2, false, false},
                                           TDyingLoginCase{"EndlessAtThePreAuthorization", 1, false, true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(LauncherAPITest, DeauthorizingCancelsADownloadAndWaitsForItsEnd) {
    CraftedBackEnd BackEnd(TestKey, GoodAuthReply());
    // Takes requests and never answers, so a download from it stays in flight until something
    // cancels it.
    TLoopbackHTTPServer Silent([](const TLoopbackRequest&) {
        TLoopbackReply Reply;
        Reply.NeverAnswer = true;
        return Reply;
    });
    auto API = MakeAPI(BackEnd.ApiBase());
    ASSERT_EQ(Login(*API, "Steve", "pw").Status.StatusCode, AUTH_STATUS_SUCCESS);
    bool Finished = false;
    ASSERT_TRUE(API->Clients().Client(0)->MultiLoader().DownloadList(
        Dir.Str(), Silent.Address(), {{5, "clients/one/a.jar"}}, true,
        [&](const TSummaryDownloadInfo& Summary, const TDownloadInfo&, const THTTPSender*) { Finished = Summary.IsFinished; }));
    // Deauthorize must meet a running download, so the test first waits until the request has
    // reached the server.
    UIDispatcher().WaitUntil([&] { return !Silent.Requests().empty(); });
    API->Deauthorize();
    // Checked with no serving of the loop in between: the final callback has to have run before
    // Deauthorize returned.
    EXPECT_TRUE(Finished);
    EXPECT_EQ(API->Clients().Count(), 0);

    // Destroying the facade likewise waits for a run in flight.
    ASSERT_EQ(Login(*API, "Steve", "pw").Status.StatusCode, AUTH_STATUS_SUCCESS);
    Finished = false;
    ASSERT_TRUE(API->Clients().Client(0)->MultiLoader().DownloadList(
        Dir.Str(), Silent.Address(), {{5, "clients/one/b.jar"}}, false,
        [&](const TSummaryDownloadInfo& Summary, const TDownloadInfo&, const THTTPSender*) { Finished = Summary.IsFinished; }));
    // The server's list still holds the request of the first download, so the second run is under
    // way only once there are two.
    UIDispatcher().WaitUntil([&] { return Silent.Requests().size() >= 2; });
    API.reset();
    EXPECT_TRUE(Finished);
}

// Logging out or destroying the facade while an account request is in flight: the request is abandoned, its
// reply (still on its way, or already waiting for the interface thread) is dropped and touches nothing.
struct TInFlightCase {
    const char* Name;
    bool Registration;
    bool ReplyWaiting; // the back end answers at once, but the interface thread does not serve until after the end
    bool Destroy;      // destroy the facade rather than log out
};

class LauncherAPIInFlight : public LauncherAPITest, public ::testing::WithParamInterface<TInFlightCase> {};

TEST_P(LauncherAPIInFlight, ARequestOutlivedByItsOwnerIsDroppedWithItsReply) {
    const TInFlightCase& Case = GetParam();
    CraftedBackEnd BackEnd(TestKey, GoodAuthReply());
    // Holds the reply long enough for the facade to be logged out or destroyed while the back end
    // is still working on it.
    if (!Case.ReplyWaiting)
        BackEnd.SetDelay(std::chrono::milliseconds(1500));
    auto API = MakeAPI(BackEnd.ApiBase());
    int Calls = 0;
    if (Case.Registration)
        API->RegisterPlayer("Steve", "pw", true, [&](const REG_STATUS&) { ++Calls; });
    else
        API->Authorize("Steve", "pw", true, [&](const AUTH_STATUS&) { ++Calls; });
    // Not serving: the reply cannot be handed over yet.
    while (BackEnd.Payloads().empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (Case.ReplyWaiting) {
        // Answered goes up just before the reply leaves, so the extra pause gives it time to cross
        // the connection and join the queue.
        while (BackEnd.Answered() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // received and queued meanwhile
    }

    if (Case.Destroy)
        API.reset();
    else
        API->Deauthorize();
    // Long enough for a held reply to go out and anything queued to be served.
    UIDispatcher().WaitUntil([&] { return BackEnd.Answered() > 0; });
    UIDispatcher().ServeFor(std::chrono::milliseconds(300));
    EXPECT_EQ(Calls, 0);
    // Had the dropped pre-authorization reply still been processed, an authorization would have
    // followed as a second payload.
    EXPECT_EQ(BackEnd.Payloads().size(), 1u); // the second phase never started
    if (Case.Destroy)
        return;
    EXPECT_FALSE(API->IsAuthorized());
    EXPECT_EQ(API->Clients().Count(), 0);
    // The facade is as good as new.
    BackEnd.SetDelay(std::chrono::milliseconds(0));
    EXPECT_EQ(Login(*API, "Steve", "pw").Status.StatusCode, AUTH_STATUS_SUCCESS);
}

// The flags after the name are Registration, ReplyWaiting and Destroy.
// "LoginReplyWaitingThenLogout", false, true, false thus starts a login, lets its first reply
// queue up unserved and then logs out. Logins are run in all four combinations of the last two
// flags, registrations in two.
INSTANTIATE_TEST_SUITE_P(Cases, LauncherAPIInFlight,
                         ::testing::Values(TInFlightCase{"LoginHeldThenLogout", false, false, false},
                                           TInFlightCase{"LoginHeldThenDestroy", false, false, true},
                                           TInFlightCase{"LoginReplyWaitingThenLogout", false, true, false},
                                           TInFlightCase{"LoginReplyWaitingThenDestroy", false, true, true},
                                           TInFlightCase{"RegistrationHeldThenDestroy", true, false, true},
                                           TInFlightCase{"RegistrationReplyWaitingThenLogout", true, true, false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });
