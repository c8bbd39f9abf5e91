// The worker of the registration request: posts the sealed body to the registration script on a thread
// of its own, reads the plain JSON reply, judges it and reports on the user-interface thread.
#pragma once
#include "transport/Authorization.h"

enum REG_STATUS_CODE { REG_STATUS_SUCCESS, REG_STATUS_UNKNOWN_ERROR, REG_STATUS_CONNECTION_ERROR, REG_STATUS_BAD_RESPONSE };

struct REG_STATUS {
    REG_STATUS_CODE StatusCode = REG_STATUS_SUCCESS;
    std::string StatusString;
};

using TOnReg = std::function<void(const REG_STATUS&)>;

// The judgement of a parsed reply (Reply null when it was not a JSON object).
REG_STATUS JudgeRegReply(const TJSONValue* Reply);

class TRegWorker {
public:
    TRegWorker() = default; // created not running

    // Kept for symmetry with the authorization worker: the registration reply is not sealed.
    const TBytes& EncryptionKey() const { return FEncryptionKey; }
    void SetEncryptionKey(const TBytes& Key) { FEncryptionKey = Key; }

    // Starts the request and returns at once; the worker then owns itself (see TAuthWorker::Authorize).
    void RegisterPlayer(const std::string& RegScriptAddress, const TBytes& RegData, TJSONReplyField& RegResponse, TOnReg OnReg);

private:
    void Execute();

    REG_STATUS FRegStatus;
    TBytes FRegData;
    TJSONReplyField* FRegResponse = nullptr; // the owner's field
    TOnReg FOnReg;
    std::string FRegScriptAddress;
    TBytes FEncryptionKey;
};
