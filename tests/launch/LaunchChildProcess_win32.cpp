#include "LaunchChildProcess.h"

#include "support/ChildProcess.h"
#include "support/TestPaths.h"

#include <thread>
#include <vector>

// The child's output goes into files of a temporary folder (the portable child processes of tests/support);
// a child still running at the limit is terminated.
TChildOutcome RunLaunchChild(const std::map<std::string, std::string>& Keys, std::chrono::seconds Limit) {
    TChildOutcome Outcome;
    std::vector<std::string> Arguments{QUARNEL_LAUNCH_CHILD};
    for (const auto& [Key, Value] : Keys)
        Arguments.push_back(Key + "=" + Value);
    TTempDir Dir;
    const std::string Out = (Dir.Path() / "out").string(), Err = (Dir.Path() / "err").string();
    const pid_t Child = SpawnChild(Arguments, {}, Out, Err);
    if (Child == 0)
        return Outcome;
    Outcome.Started = true;
    const auto End = std::chrono::steady_clock::now() + Limit;
    while (ChildRunning(Child) && std::chrono::steady_clock::now() < End)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (ChildRunning(Child)) {
        Outcome.TimedOut = true;
        StopChild(Child);
    }
    const TSpawnedOutcome Ended = WaitChild(Child, Out, Err);
    Outcome.Out = Ended.Out;
    Outcome.Err = Ended.Err;
    if (!Outcome.TimedOut && Ended.Exit >= 0) {
        Outcome.Exited = true;
        Outcome.ExitCode = Ended.Exit;
    }
    return Outcome;
}
