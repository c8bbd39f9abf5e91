#include "transport/Authorization.h"

#include "transport/Encryption.h"
#include "transport/HTTPUtils.h"
#include "util/StringsAPI.h"
#include "util/UIDispatcher.h"
#include "util/WorkerThreads.h"

#include <thread>

namespace {
const char* const ConnectionErrorText = "Не удалось подключиться к серверу!\r\nПопробуйте снова через несколько минут.";
const char* const BadResponseText = "Не удалось преобразовать ответ от скрипта в JSON!\r\nИгрок, скачай новую версию "
                                    "лаунчера.\r\nАдминистратор, проверь правильность ключа шифрования.";
const char* const UnknownFormatText = "JSON неизвестного формата! Проверьте настройки веб-части!";

AUTH_STATUS Failure(const std::string& Text) {
    return {AUTH_STATUS_UNKNOWN_ERROR, Text, {}};
}
} // namespace

AUTH_STATUS JudgeAuthReply(const TJSONValue* Reply, bool PreAuth) {
    if (!Reply)
        return {AUTH_STATUS_BAD_RESPONSE, BadResponseText, {}};
    std::string Status;
    if (!GetJSONString(Reply, "status", Status))
        return Failure(UnknownFormatText);
    if (LowerCaseASCII(Status) != "success") {
        std::string Reason;
        if (GetJSONString(Reply, "reason", Reason))
            return Failure(Reason);
        return Failure(PreAuth ? "Не удалось получить токен. Неизвестная ошибка!" : "Неизвестная ошибка!");
    }
    if (!PreAuth)
        return {AUTH_STATUS_SUCCESS, "Успешная авторизация!", {}};
    std::string Token;
    if (!GetJSONString(Reply, "token", Token))
        return Failure(UnknownFormatText);
    if (Token.empty())
        return Failure("Пустой токен!");
    return {AUTH_STATUS_SUCCESS, "Токен успешно получен", Token};
}

void TAuthWorker::Authorize(const std::string& AuthScriptAddress, const TBytes& AuthData, bool PreAuth,
                            TJSONReplyField& AuthResponse, TOnAuth OnAuth) {
    FAuthScriptAddress = AuthScriptAddress;
    FAuthData = AuthData;
    FPreAuth = PreAuth;
    FAuthResponse = &AuthResponse;
    FOnAuth = std::move(OnAuth);
    std::thread([Self = std::unique_ptr<TAuthWorker>(this)]() mutable {
        TWorkerThreadScope Running; // ends last, after the worker is released
        Self->Execute();
        Self.reset();
    }).detach();
}

void TAuthWorker::Execute() {
    {
        THTTPSender Sender;
        TBytes Response;
        if (!Sender.POST(FAuthScriptAddress, FAuthData, &Response) || Response.empty()) {
            FAuthStatus = {AUTH_STATUS_CONNECTION_ERROR, ConnectionErrorText, {}};
        } else {
            auto Size = static_cast<std::uint32_t>(Response.size());
            DecryptBuffer(Response.data(), Size, FEncryptionKey);
            Response.resize(Size);
            *FAuthResponse = ParseJSONObject(TextOf(Response));
            FAuthStatus = JudgeAuthReply(FAuthResponse->get(), FPreAuth);
        }
    }
    if (FOnAuth)
        UIDispatcher().Synchronize([this] { FOnAuth(FAuthStatus); });
}
