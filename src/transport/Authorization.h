// The worker of one authorization-phase request: posts the sealed body to the authorization script on a
// thread of its own, opens the sealed reply, judges it and reports on the user-interface thread.
#pragma once
#include "transport/JSONUtils.h"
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

// Where a worker stores the parsed reply: a field of its owner, which must outlive the worker.
using TJSONReplyField = std::unique_ptr<TJSONValue>;

// The judgement of an opened reply (Reply null when it was not a JSON object).
AUTH_STATUS JudgeAuthReply(const TJSONValue* Reply, bool PreAuth);

class TAuthWorker {
public:
    TAuthWorker() = default; // created not running

    const TBytes& EncryptionKey() const { return FEncryptionKey; }
    void SetEncryptionKey(const TBytes& Key) { FEncryptionKey = Key; }

    // Starts the request and returns at once. The worker then owns itself: it stores the reply in
    // AuthResponse, calls OnAuth on the user-interface thread, waits for it to return and deletes itself.
    // The worker must have been created with new.
    void Authorize(const std::string& AuthScriptAddress, const TBytes& AuthData, bool PreAuth, TJSONReplyField& AuthResponse,
                   TOnAuth OnAuth);

private:
    void Execute();

    AUTH_STATUS FAuthStatus;
    TBytes FAuthData;
    TJSONReplyField* FAuthResponse = nullptr; // the owner's field
    TOnAuth FOnAuth;
    std::string FAuthScriptAddress;
    TBytes FEncryptionKey;
    bool FPreAuth = false;
};
