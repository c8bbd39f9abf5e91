// The worker of the registration request: posts the sealed body to the registration script on a thread
// of its own, reads the plain JSON reply, judges it and hands it to the user-interface thread.
#pragma once
#include "transport/Authorization.h"

enum REG_STATUS_CODE { REG_STATUS_SUCCESS, REG_STATUS_UNKNOWN_ERROR, REG_STATUS_CONNECTION_ERROR, REG_STATUS_BAD_RESPONSE };

struct REG_STATUS {
    REG_STATUS_CODE StatusCode = REG_STATUS_SUCCESS;
    std::string StatusString;
};

using TOnReg = std::function<void(const REG_STATUS&)>;

// What the registration request brought back.
struct TRegReply {
    REG_STATUS Status;
    TJSONValue Response; // the reply; null when no reply came or it was not a JSON object
};
using TOnRegReply = std::function<void(TRegReply Reply)>;

// The judgement of a parsed reply (Reply null when it was not a JSON object).
REG_STATUS JudgeRegReply(const TJSONValue* Reply);

// The registration reply is not sealed: the encryption key is not used.
class TRegWorker : public TScriptRequestWorker {
public:
    TRegWorker() = default; // created not running

    // Starts the request and returns at once; OnReply as for TAuthWorker::Authorize.
    void RegisterPlayer(const std::string& RegScriptAddress, const TBytes& RegData, TOnRegReply OnReply);
};
