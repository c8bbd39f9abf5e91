// The account workers against a loopback HTTP server that answers with prepared replies: every branch of
// the judgement goes through the real sender, envelope and hand-over.
#include "support/LoopbackHTTPServer.h"
#include "support/TLSServer.h"
#include "support/UnderWine.h"
#include "transport/Authorization.h"
#include "transport/Encryption.h"
#include "transport/Registration.h"
#include "util/MainLoopDispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// RunAuth gives this key to the worker and Sealed uses it by default, so a prepared reply opens
// unless a case seals it with OtherKey.
const TBytes Key = BytesOf("TestEnvelopeKey12345");
const TBytes OtherKey = BytesOf("AnotherEnvelopeKey99");

// EncryptData replaces the bytes in place. 204 is the least payload size: the 18 bytes of
// {"status":"error"} are filled up to it, giving 32 bytes of salt and IV, 4 of length, 204 of
// payload and 16 of digest, 256 in all.
std::string Sealed(const std::string& Json, const TBytes& With = Key) {
    TBytes Data = BytesOf(Json);
    EncryptData(Data, With, 204);
    return TextOf(Data);
}

// The texts are compared whole, so the line breaks and punctuation here must equal what the
// workers report.
const std::string ConnectionText = "Не удалось подключиться к серверу!\r\nПопробуйте снова через несколько минут.";
const std::string BadResponseText = "Не удалось преобразовать ответ от скрипта в JSON!\r\nИгрок, скачай новую версию "
                                    "лаунчера.\r\nАдминистратор, проверь правильность ключа шифрования.";
const std::string UnknownFormatText = "JSON неизвестного формата! Проверьте настройки веб-части!";

// One prepared reply and the judgement expected of it. Name becomes part of the test's name, so it
// must be unique in its table and hold only letters, digits and underscores.
struct AuthCase {
    const char* Name;
    bool PreAuth;
    TLoopbackReply Reply;
    AUTH_STATUS_CODE Code;
    std::string Text;
    std::string Token;
    bool ReplyKept; // the reply comes with its opened JSON object
};

// Sends Body exactly as given; a case that needs an envelope wraps its JSON in Sealed first.
TLoopbackReply Raw(int Status, const std::string& Body) {
    return TLoopbackReply::Text(Status, Body);
}

// Runs one authorization to its end and returns its reply. The callback writes into this
// function's locals by reference, so the function must not return before the callback has run.
// CalledOn receives the id of the thread the callback ran on.
TAuthReply RunAuth(const std::string& Address, bool PreAuth, std::thread::id& CalledOn) {
    TMainLoopScope Loop;
    std::atomic<bool> Called{false};
    TAuthReply Result;
    TAuthWorker Worker;
    Worker.SetEncryptionKey(Key);
    Worker.Authorize(Address, BytesOf("sealed request"), PreAuth, [&](TAuthReply Reply) {
        Result = std::move(Reply);
        CalledOn = std::this_thread::get_id();
        // Set last, so that Result and CalledOn are complete once the wait below sees it.
        Called = true;
    });
    UIDispatcher().WaitUntil([&] { return Called.load(); });
    return Result;
}

} // namespace

class AuthWorkerReplies : public ::testing::TestWithParam<AuthCase> {};

TEST_P(AuthWorkerReplies, AreJudgedWithTheirCodeAndText) {
    const auto& Case = GetParam();
    TLoopbackHTTPServer Server([&](const TLoopbackRequest&) { return Case.Reply; });
    std::thread::id CalledOn;
    const TAuthReply Reply = RunAuth(Server.Address("/auth.php"), Case.PreAuth, CalledOn);
    // RunAuth waits on the test's own thread, so equal ids show that the reply was handed over to
    // the waiting thread instead of being delivered on a worker's.
    EXPECT_EQ(CalledOn, std::this_thread::get_id()); // reported on the interface thread
    EXPECT_EQ(Reply.Status.StatusCode, Case.Code);
    EXPECT_EQ(Reply.Status.StatusString, Case.Text);
    EXPECT_EQ(Reply.Status.TokenString, Case.Token);
    // The object is kept even for a refusal, as long as the reply opened and parsed; a bad
    // response or a connection error leaves none.
    EXPECT_EQ(Reply.Response.is_object(), Case.ReplyKept);
    // Exactly one request also rules out a repeat after a bad or empty reply. It is an ASSERT
    // because the next lines index the first request.
    ASSERT_EQ(Server.Requests().size(), 1u);
    EXPECT_EQ(Server.Requests()[0].Method, "POST");
    // The worker posts the bytes it was given and does not seal them itself: this text is no
    // envelope, yet arrives unchanged.
    EXPECT_EQ(Server.Requests()[0].Body, "sealed request");
}

// With PreAuth a success must also bring a token: an empty one and a null one are refused with
// different texts. Without PreAuth the status alone decides. The numeric row reads 1 as the text
// "1", which is not success, and its reason 2 as "2". The body decides before the HTTP code does:
// an empty one is a connection error with 200 as with 503, while a page sent with 500 is a bad
// response.
INSTANTIATE_TEST_SUITE_P(
    Replies, AuthWorkerReplies,
    ::testing::Values(AuthCase{"TokenGranted", true, Raw(200, Sealed(R"({"status":"success","token":"abc"})")),
                               AUTH_STATUS_SUCCESS, "Токен успешно получен", "abc", true},
                      AuthCase{"StatusInAnyCase", true, Raw(200, Sealed(R"({"status":"Success","token":"t"})")),
                               AUTH_STATUS_SUCCESS, "Токен успешно получен", "t", true},
                      AuthCase{"RefusalWithReason", true, Raw(200, Sealed(R"({"status":"error","reason":"Неверный пароль!"})")),
                               AUTH_STATUS_UNKNOWN_ERROR, "Неверный пароль!", "", true},
                      AuthCase{"PreAuthRefusalWithoutReason", true, Raw(200, Sealed(R"({"status":"error"})")),
                               AUTH_STATUS_UNKNOWN_ERROR, "Не удалось получить токен. Неизвестная ошибка!", "", true},
                      AuthCase{"EmptyToken", true, Raw(200, Sealed(R"({"status":"success","token":""})")),
                               AUTH_STATUS_UNKNOWN_ERROR, "Пустой токен!", "", true},
                      AuthCase{"NullToken", true, Raw(200, Sealed(R"({"status":"success","token":null})")),
                               AUTH_STATUS_UNKNOWN_ERROR, UnknownFormatText, "", true},
                      AuthCase{"NoStatus", true, Raw(200, Sealed(R"({"token":"abc"})")), AUTH_STATUS_UNKNOWN_ERROR,
                               UnknownFormatText, "", true},
                      AuthCase{"AuthSuccess", false, Raw(200, Sealed(R"({"status":"success"})")), AUTH_STATUS_SUCCESS,
                               "Успешная авторизация!", "", true},
                      AuthCase{"AuthRefusalWithoutReason", false, Raw(200, Sealed(R"({"status":"fail"})")),
                               AUTH_STATUS_UNKNOWN_ERROR, "Неизвестная ошибка!", "", true},
                      AuthCase{"NumericStatusReadAsText", false, Raw(200, Sealed(R"({"status":1,"reason":2})")),
                               AUTH_STATUS_UNKNOWN_ERROR, "2", "", true},
                      AuthCase{"SealedUnderAnotherKey", true, Raw(200, Sealed(R"({"status":"success","token":"x"})", OtherKey)),
                               AUTH_STATUS_BAD_RESPONSE, BadResponseText, "", false},
                      AuthCase{"SealedArrayIsNoObject", true, Raw(200, Sealed(R"([1,2])")), AUTH_STATUS_BAD_RESPONSE,
                               BadResponseText, "", false},
                      AuthCase{"HtmlErrorPage", true, Raw(500, "<html><body>Internal Server Error</body></html>"),
                               AUTH_STATUS_BAD_RESPONSE, BadResponseText, "", false},
                      AuthCase{"EmptyBodyWithAnyCode", false, Raw(200, ""), AUTH_STATUS_CONNECTION_ERROR, ConnectionText, "",
                               false},
                      AuthCase{"EmptyErrorBody", true, Raw(503, ""), AUTH_STATUS_CONNECTION_ERROR, ConnectionText, "", false}),
    [](const ::testing::TestParamInfo<AuthCase>& Info) { return std::string(Info.param.Name); });

TEST(AuthWorker, NoServerIsAConnectionError) {
    int Port;
    {
        // Started only to learn a port number that was free a moment ago; leaving the block stops
        // the server before the request is made.
        TLoopbackHTTPServer Closed([](const TLoopbackRequest&) { return TLoopbackReply::Text(200, ""); });
        Port = Closed.Port();
    } // stopped: nothing listens on the port any more
    std::thread::id CalledOn;
    const TAuthReply Reply = RunAuth("http://127.0.0.1:" + std::to_string(Port) + "/auth.php", true, CalledOn);
    EXPECT_EQ(Reply.Status.StatusCode, AUTH_STATUS_CONNECTION_ERROR);
    EXPECT_EQ(Reply.Status.StatusString, ConnectionText);
}

// Like AuthCase, but without a token, a PreAuth choice or a kept reply, as only the status of a
// registration is compared.
struct RegCase {
    const char* Name;
    TLoopbackReply Reply;
    REG_STATUS_CODE Code;
    std::string Text;
};

class RegWorkerReplies : public ::testing::TestWithParam<RegCase> {};

// Follows the same steps as RunAuth, but the worker gets no encryption key, since registration
// replies are read as plain JSON.
TEST_P(RegWorkerReplies, AreJudgedWithTheirCodeAndText) {
    const auto& Case = GetParam();
    TLoopbackHTTPServer Server([&](const TLoopbackRequest&) { return Case.Reply; });
    TMainLoopScope Loop;
    std::atomic<bool> Called{false};
    REG_STATUS Result;
    TRegWorker Worker;
    Worker.RegisterPlayer(Server.Address("/reg.php"), BytesOf("sealed"), [&](TRegReply Reply) {
        Result = Reply.Status;
        // Set after Result for the same reason as in RunAuth: the wait ends as soon as this is
        // true.
        Called = true;
    });
    UIDispatcher().WaitUntil([&] { return Called.load(); });
    EXPECT_EQ(Result.StatusCode, Case.Code);
    EXPECT_EQ(Result.StatusString, Case.Text);
}

// The replies are unsealed here, and a sealed one counts as unreadable. An empty body is a bad
// response, whereas the authorization worker calls it a connection error. "SUCCESS" passes because
// the case of the status does not matter.
INSTANTIATE_TEST_SUITE_P(
    Replies, RegWorkerReplies,
    ::testing::Values(
        RegCase{"Success", Raw(200, R"({"status":"SUCCESS"})"), REG_STATUS_SUCCESS, "Успешная регистрация!"},
        RegCase{"RefusalWithReason", Raw(200, R"({"status":"error","reason":"Логин занят!"})"), REG_STATUS_UNKNOWN_ERROR,
                "Логин занят!"},
        RegCase{"RefusalWithoutReason", Raw(200, R"({"status":"error"})"), REG_STATUS_UNKNOWN_ERROR, "Неизвестная ошибка!"},
        RegCase{"NoStatus", Raw(200, R"({"reason":"x"})"), REG_STATUS_UNKNOWN_ERROR, UnknownFormatText},
        RegCase{"HtmlErrorPage", Raw(404, "<html>Not Found</html>"), REG_STATUS_BAD_RESPONSE,
                "Не удалось преобразовать ответ от скрипта в JSON!"},
        RegCase{"EmptyBody", Raw(200, ""), REG_STATUS_BAD_RESPONSE, "Не удалось преобразовать ответ от скрипта в JSON!"},
        RegCase{"SealedReplyIsNotReadable", Raw(200, Sealed(R"({"status":"success"})")), REG_STATUS_BAD_RESPONSE,
                "Не удалось преобразовать ответ от скрипта в JSON!"}),
    [](const ::testing::TestParamInfo<RegCase>& Info) { return std::string(Info.param.Name); });

// Account requests to a server whose certificate the launcher does not trust name the certificate and the
// host instead of "cannot connect".
TEST(AccountWorkers, ARefusedCertificateIsNamed) {
    // Comes first, so that a skipped run needs neither openssl nor nginx.
    if (RunningUnderWine())
        GTEST_SKIP() << WineSchannelTakesAnyChain;
    TTestCertificateAuthority Authority; // made for this test and never given to the launcher
    ASSERT_TRUE(Authority.Valid()) << Authority.Log();
    TTempDir Root;
    // The certificate names the very address the requests use, so the host name matches and the
    // unknown authority is left as the reason for the refusal.
    TNginxServer Server(Root.Path(), Authority.Issue({"IP:127.0.0.1"}));
    ASSERT_TRUE(Server.Running()) << Server.Log();
    // Both workers must give this same text, which names the host without its port.
    const std::string Expected =
        "Не удалось проверить сертификат сервера 127.0.0.1: сертификат выдан неизвестным центром сертификации.";

    std::thread::id CalledOn;
    const TAuthReply Auth = RunAuth(Server.Address("/auth.php"), true, CalledOn);
    EXPECT_EQ(Auth.Status.StatusCode, AUTH_STATUS_CONNECTION_ERROR);
    EXPECT_EQ(Auth.Status.StatusString, Expected);

    // RunAuth's own loop scope ended when it returned, so the registration below needs a new one
    // for its callback to be delivered.
    TMainLoopScope Loop;
    std::atomic<bool> Called{false};
    TRegReply Reg;
    TRegWorker Worker;
    Worker.RegisterPlayer(Server.Address("/reg.php"), BytesOf("sealed request"), [&](TRegReply Reply) {
        Reg = std::move(Reply);
        Called = true;
    });
    UIDispatcher().WaitUntil([&] { return Called.load(); });
    EXPECT_EQ(Reg.Status.StatusCode, REG_STATUS_CONNECTION_ERROR);
    EXPECT_EQ(Reg.Status.StatusString, Expected);
    // Checked after both attempts: the handshake fails before any HTTP request is sent, so neither
    // the login data nor the registration data reached the server.
    EXPECT_TRUE(Server.AccessLog().empty()); // no request went out over the refused connection
}
