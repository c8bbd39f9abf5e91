/*
 * Runs each piece of work on its own jthread, with a flag that lets a later Start drop it.
 */
#include "util/WorkerThreads.h"

#include <system_error>

bool TWorkerThreads::Start(std::function<void()> Work) {
    std::erase_if(FWorkers, [](const TWorker& Worker) { return Worker.Finished->load(); }); // joined as they go
    // Shared with the thread, so the flag stays put when FWorkers grows and moves its entries.
    auto Finished = std::make_shared<std::atomic<bool>>(false);
    try {
        FWorkers.push_back({Finished, std::jthread([Finished, Work = std::move(Work)] {
                                Work();
                                Finished->store(true);
                            })});
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void TWorkerThreads::JoinAll() {
    FWorkers.clear(); // each jthread joins as it goes
}
