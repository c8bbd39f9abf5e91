/*
 * Posts one authorization request and reduces whatever comes back to an AUTH_STATUS. The handler
 * given to Post sorts out transport failures first, then decrypts and parses the reply and lets
 * JudgeAuthReply decide from the JSON alone. PreAuth selects whether a success must also bring a
 * token.
 */
#include "transport/Authorization.h"

#include "transport/Encryption.h"
#include "transport/HTTPUtils.h"
#include "util/StringsAPI.h"

namespace {
const char* const ConnectionErrorText = "Не удалось подключиться к серверу!\r\nПопробуйте снова через несколько минут.";
const char* const BadResponseText = "Не удалось преобразовать ответ от скрипта в JSON!\r\nИгрок, скачай новую версию "
                                    "лаунчера.\r\nАдминистратор, проверь правильность ключа шифрования.";
const char* const UnknownFormatText = "JSON неизвестного формата! Проверьте настройки веб-части!";

// A refusal by the script and a reply lacking a needed field share this code, so only the text
// tells them apart.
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
    // A final authorization needs no more than the status; a token in such a reply is ignored and
    // TokenString stays empty.
    if (!PreAuth)
        return {AUTH_STATUS_SUCCESS, "Успешная авторизация!", {}};
    std::string Token;
    if (!GetJSONString(Reply, "token", Token))
        return Failure(UnknownFormatText);
    // An absent token was reported above as a format error; one that is present but empty gets its
    // own text, so a pre-authorization success always carries a usable string.
    if (Token.empty())
        return Failure("Пустой токен!");
    return {AUTH_STATUS_SUCCESS, "Токен успешно получен", Token};
}

void TAuthWorker::Authorize(const std::string& AuthScriptAddress, const TBytes& AuthData, bool PreAuth, TOnAuthReply OnReply) {
    Post<TAuthReply>(
        AuthScriptAddress, AuthData,
        [Key = EncryptionKey(), PreAuth](bool Completed, TBytes& Response, const std::string& CertificateText) {
            TAuthReply Reply;
            // A certificate text wins over the other results, so the player sees that reason and
            // not the general connection message.
            if (!CertificateText.empty()) {
                Reply.Status = {AUTH_STATUS_CONNECTION_ERROR, CertificateText, {}};
                return Reply;
            }
            if (!Completed || Response.empty()) {
                Reply.Status = {AUTH_STATUS_CONNECTION_ERROR, ConnectionErrorText, {}};
                return Reply;
            }
            auto Size = static_cast<std::uint32_t>(Response.size());
            DecryptBuffer(Response.data(), Size, Key);
            // Size is updated by the decryption, and the buffer is cut to it so that no bytes
            // beyond the opened text reach the parser.
            Response.resize(Size);
            if (auto Parsed = ParseJSONObject(TextOf(Response)))
                Reply.Response = std::move(*Parsed);
            // Response stays null when parsing gave no object, and JudgeAuthReply turns the null
            // pointer into AUTH_STATUS_BAD_RESPONSE.
            Reply.Status = JudgeAuthReply(Reply.Response.is_null() ? nullptr : &Reply.Response, PreAuth);
            return Reply;
        },
        std::move(OnReply));
}
