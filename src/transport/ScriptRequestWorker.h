// The base of the account workers: one POST of a sealed request to a back-end script on a thread the worker
// owns, the reply judged on that thread and handed to the user-interface thread by value. The owner keeps
// the worker until its reply has arrived; destroying it earlier aborts the request, waits for the thread
// and drops the reply, so an owner may go away with a request in flight.
#pragma once
#include "transport/HTTPUtils.h"
#include "util/Bytes.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>

class TScriptRequestWorker {
public:
    // Destroy: aborts a request in flight and waits for the thread; a reply not delivered yet is dropped.
    // On the interface thread (a reply is handed over there, and the check that drops it runs there too).
    virtual ~TScriptRequestWorker();
    TScriptRequestWorker(const TScriptRequestWorker&) = delete;
    TScriptRequestWorker& operator=(const TScriptRequestWorker&) = delete;

    const TBytes& EncryptionKey() const { return FEncryptionKey; }
    void SetEncryptionKey(const TBytes& Key) { FEncryptionKey = Key; }

protected:
    TScriptRequestWorker() = default; // created not running

    // Posts Request to Address on a new thread and returns at once; once per worker. Judge runs on that
    // thread once the exchange has ended (Completed: a whole reply arrived; Response: its body;
    // CertificateText: what the player reads when the server's certificate was refused, else empty) and
    // makes the reply, which OnReply then gets on the interface thread unless the worker has been destroyed.
    // Judge and OnReply hold what they need by value: the hand-over may outlive the worker.
    template <typename TReply>
    void Post(const std::string& Address, const TBytes& Request,
              std::function<TReply(bool Completed, TBytes& Response, const std::string& CertificateText)> Judge,
              std::function<void(TReply Reply)> OnReply) {
        PostRequest(Address, Request,
                    [Judge = std::move(Judge), OnReply = std::move(OnReply)](bool Completed, TBytes& Response,
                                                                             const std::string& CertificateText) {
                        return std::function<void()>([OnReply, Reply = Judge(Completed, Response, CertificateText)]() mutable {
                            if (OnReply)
                                OnReply(std::move(Reply));
                        });
                    });
    }

private:
    // Judge as above, returning the hand-over that reports its reply.
    using TJudgeReply =
        std::function<std::function<void()>(bool Completed, TBytes& Response, const std::string& CertificateText)>;
    void PostRequest(const std::string& Address, const TBytes& Request, TJudgeReply Judge);

    struct TShared; // what the thread and the queued hand-over share with the worker
    // Queues HandOver for the interface thread; it runs there unless the worker has been destroyed by then.
    static void QueueHandOver(const std::shared_ptr<TShared>& Shared, std::function<void()> HandOver);

    std::shared_ptr<TShared> FShared;
    THTTPSender FSender;
    TBytes FEncryptionKey;
    std::jthread FThread; // joined by the destructor before the members it uses go
};
