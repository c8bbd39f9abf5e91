#include "transport/Registration.h"

#include "transport/HTTPUtils.h"
#include "util/StringsAPI.h"
#include "util/UIDispatcher.h"
#include "util/WorkerThreads.h"

#include <thread>

REG_STATUS JudgeRegReply(const TJSONValue* Reply) {
    if (!Reply)
        return {REG_STATUS_BAD_RESPONSE, "Не удалось преобразовать ответ от скрипта в JSON!"};
    std::string Status;
    if (!GetJSONString(Reply, "status", Status))
        return {REG_STATUS_UNKNOWN_ERROR, "JSON неизвестного формата! Проверьте настройки веб-части!"};
    if (LowerCaseASCII(Status) != "success") {
        std::string Reason;
        if (!GetJSONString(Reply, "reason", Reason))
            Reason = "Неизвестная ошибка!";
        return {REG_STATUS_UNKNOWN_ERROR, Reason};
    }
    return {REG_STATUS_SUCCESS, "Успешная регистрация!"};
}

void TRegWorker::RegisterPlayer(const std::string& RegScriptAddress, const TBytes& RegData, TJSONReplyField& RegResponse,
                                TOnReg OnReg) {
    FRegScriptAddress = RegScriptAddress;
    FRegData = RegData;
    FRegResponse = &RegResponse;
    FOnReg = std::move(OnReg);
    std::thread([Self = std::unique_ptr<TRegWorker>(this)]() mutable {
        TWorkerThreadScope Running; // ends last, after the worker is released
        Self->Execute();
        Self.reset();
    }).detach();
}

void TRegWorker::Execute() {
    {
        THTTPSender Sender;
        TBytes Response;
        if (!Sender.POST(FRegScriptAddress, FRegData, &Response)) {
            FRegStatus = {REG_STATUS_CONNECTION_ERROR, "Не удалось подключиться к серверу!"};
        } else {
            *FRegResponse = ParseJSONObject(TextOf(Response));
            FRegStatus = JudgeRegReply(FRegResponse->get());
        }
    }
    if (FOnReg)
        UIDispatcher().Synchronize([this] { FOnReg(FRegStatus); });
}
