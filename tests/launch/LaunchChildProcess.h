// Runs launch_child (one JVM per process) and collects what it printed, with a time limit so that a hang
// fails the test instead of stalling it.
#pragma once
#include <chrono>
#include <map>
#include <string>

struct TChildOutcome {
    bool Started = false;
    bool TimedOut = false; // killed at the time limit
    bool Exited = false;   // ended through exit; ExitCode is then valid
    int ExitCode = -1;
    int Signal = 0; // the signal that ended it, when it did not exit
    std::string Out;
    std::string Err;
};

// Starts the child with Keys as key=value arguments and waits at most Limit.
TChildOutcome RunLaunchChild(const std::map<std::string, std::string>& Keys, std::chrono::seconds Limit);

// The runtime library the JVM tests load; empty when this machine has no Java runtime.
std::string TestJVMLibrary();
// The jar with the test classes; empty when it was not built.
std::string TestJar();
