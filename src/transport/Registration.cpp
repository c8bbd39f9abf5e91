/*
 * Runs the registration exchange through the base worker's Post and turns its outcome into a
 * status with a text for the player. The judging lambda runs on the request's thread and captures
 * nothing, so it touches no worker state. Transport failures are settled first; only a completed
 * exchange is parsed and passed to JudgeRegReply.
 */
#include "transport/Registration.h"

#include "transport/HTTPUtils.h"
#include "util/StringsAPI.h"

REG_STATUS JudgeRegReply(const TJSONValue* Reply) {
    if (!Reply)
        return {REG_STATUS_BAD_RESPONSE, "Не удалось преобразовать ответ от скрипта в JSON!"};
    std::string Status;
    if (!GetJSONString(Reply, "status", Status))
        return {REG_STATUS_UNKNOWN_ERROR, "JSON неизвестного формата! Проверьте настройки веб-части!"};
    // Case is ignored, so "Success" passes; any other text is a refusal.
    if (LowerCaseASCII(Status) != "success") {
        std::string Reason;
        if (!GetJSONString(Reply, "reason", Reason))
            Reason = "Неизвестная ошибка!";
        return {REG_STATUS_UNKNOWN_ERROR, Reason};
    }
    return {REG_STATUS_SUCCESS, "Успешная регистрация!"};
}

void TRegWorker::RegisterPlayer(const std::string& RegScriptAddress, const TBytes& RegData, TOnRegReply OnReply) {
    Post<TRegReply>(
        RegScriptAddress, RegData,
        [](bool Completed, TBytes& Response, const std::string& CertificateText) {
            TRegReply Reply;
            // Tested before Completed, so that the certificate's own explanation is not replaced
            // by the general connection message.
            if (!CertificateText.empty()) {
                Reply.Status = {REG_STATUS_CONNECTION_ERROR, CertificateText};
                return Reply;
            }
            if (!Completed) {
                Reply.Status = {REG_STATUS_CONNECTION_ERROR, "Не удалось подключиться к серверу!"};
                return Reply;
            }
            // When parsing fails Response stays null, and the judgement becomes
            // REG_STATUS_BAD_RESPONSE.
            if (auto Parsed = ParseJSONObject(TextOf(Response)))
                Reply.Response = std::move(*Parsed);
            Reply.Status = JudgeRegReply(Reply.Response.is_null() ? nullptr : &Reply.Response);
            return Reply;
        },
        std::move(OnReply));
}
