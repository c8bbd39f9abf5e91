// The worker of one authorization-phase request: posts the sealed body to the authorization script on a
// thread of its own, opens the sealed reply, judges it and hands it to the user-interface thread.
#pragma once
#include "transport/JSONUtils.h"
#include "transport/ScriptRequestWorker.h"
#include "util/Bytes.h"

#include <functional>
#include <memory>
#include <string>

enum AUTH_STATUS_CODE {
    AUTH_STATUS_SUCCESS,
    AUTH_STATUS_UNKNOWN_ERROR,    // the back end refused, or the reply lacks what the protocol needs
    AUTH_STATUS_CONNECTION_ERROR, // no usable reply at transport level
    AUTH_STATUS_BAD_RESPONSE      // the reply is not a JSON object
};

struct AUTH_STATUS {
    AUTH_STATUS_CODE StatusCode = AUTH_STATUS_SUCCESS;
    std::string StatusString; // shown to the player
    std::string TokenString;  // the token of a successful pre-authorization, else empty
};

using TOnAuth = std::function<void(const AUTH_STATUS&)>;

// What one authorization-phase request brought back.
struct TAuthReply {
    AUTH_STATUS Status;
    TJSONValue Response; // the opened reply; null when no reply came or it was not a JSON object
};
using TOnAuthReply = std::function<void(TAuthReply Reply)>;

// The judgement of an opened reply (Reply null when it was not a JSON object).
AUTH_STATUS JudgeAuthReply(const TJSONValue* Reply, bool PreAuth);

class TAuthWorker : public TScriptRequestWorker {
public:
    TAuthWorker() = default; // created not running

    // Starts the request and returns at once; OnReply gets the reply on the user-interface thread, unless
    // the worker is destroyed first. Once per worker.
    void Authorize(const std::string& AuthScriptAddress, const TBytes& AuthData, bool PreAuth, TOnAuthReply OnReply);
};
