#include "transport/ScriptRequestWorker.h"

#include "util/DetachedThread.h"
#include "util/UIDispatcher.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>

struct TScriptRequestWorker::TShared {
    std::atomic<bool> Dropped{false}; // the worker is gone: its reply is not handed over
    std::mutex Lock;
    std::condition_variable Changed;
    bool Ended = false; // the thread is done with the worker's members
};

void TScriptRequestWorker::QueueHandOver(const std::shared_ptr<TShared>& Shared, std::function<void()> HandOver) {
    UIDispatcher().Queue([Shared, HandOver = std::move(HandOver)] {
        if (!Shared->Dropped.load())
            HandOver();
    });
}

void TScriptRequestWorker::PostRequest(const std::string& Address, const TBytes& Request, TJudgeReply Judge) {
    FShared = std::make_shared<TShared>();
    try {
        FThread = std::jthread([this, Shared = FShared, Address, Request, Judge]() {
            TBytes Response;
            const bool Completed = FSender.POST(Address, Request, &Response);
            const std::string CertificateText = FSender.CertificateProblem().empty()
                                                    ? std::string()
                                                    : CertificateFailureText(Address, FSender.CertificateProblem());
            std::function<void()> HandOver = Judge(Completed, Response, CertificateText);
            {
                std::lock_guard Guard(Shared->Lock);
                Shared->Ended = true;
            }
            Shared->Changed.notify_all();
            // The worker may be gone from here on: only Shared and the hand-over are used.
            QueueHandOver(Shared, std::move(HandOver));
        });
    } catch (const std::system_error&) {
        // No thread to be had: reported as a request that got no reply.
        TBytes Nothing;
        QueueHandOver(FShared, Judge(false, Nothing, {}));
    }
}

TScriptRequestWorker::~TScriptRequestWorker() {
    if (!FShared)
        return;
    FShared->Dropped = true;
    if (!FThread.joinable())
        return;
    // Destroyed by its own hand-over where there is no separate interface thread: the thread has nothing
    // of the worker left to use.
    if (FThread.get_id() == std::this_thread::get_id()) {
        ReleaseThread(FThread);
        return;
    }
    // The sender forgets an abort asked for before its request has begun, so it is asked again until the
    // thread is done with it.
    {
        std::unique_lock Guard(FShared->Lock);
        while (!FShared->Ended) {
            FSender.RequestAbort();
            FShared->Changed.wait_for(Guard, std::chrono::milliseconds(20));
        }
    }
    FThread.join();
}
