// A child process for the JVM tests: a JVM can be created only once per process, so each case runs one of
// these. It does what the client entry's launch does (template expansion, then the launch) with the values
// given as key=value arguments, prints "result=<n>" per launch and "ended" when the game's main has returned
// and the VM is gone, and exits with 0 (3 when the game did not end within "wait" seconds).
//
// Keys: base, client, jars ("|" between elements), natives, assets, main, args, javaargs, jvm (absolute
// library path: the player's own runtime), jni, ram, login, token, uuid, version, index, ip, port,
// watchdog ("<snapshot ms>,<interval ms>"), launches (how many times to launch), wait (seconds).
#include "launch/JNIWrapper.h"
#include "util/FileAPI.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::vector<std::string> SplitAt(const std::string& Text, char Delimiter) {
    std::vector<std::string> Pieces;
    std::size_t Start = 0;
    for (;;) {
        const std::size_t End = Text.find(Delimiter, Start);
        Pieces.push_back(Text.substr(Start, End == std::string::npos ? std::string::npos : End - Start));
        if (End == std::string::npos)
            return Pieces;
        Start = End + 1;
    }
}

void Say(const std::string& Line) {
    std::fprintf(stdout, "%s\n", Line.c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> Keys;
    for (int Index = 1; Index < argc; ++Index) {
        const std::string Argument = argv[Index];
        const std::size_t Equals = Argument.find('=');
        if (Equals == std::string::npos) {
            std::fprintf(stderr, "not key=value: %s\n", argv[Index]);
            return 2;
        }
        Keys[Argument.substr(0, Equals)] = Argument.substr(Equals + 1);
    }
    const auto Get = [&](const char* Name) { return Keys.count(Name) ? Keys[Name] : std::string(); };

    // Seen only when the process ends through exit(), which runs what was registered here.
    std::atexit([] { Say("atexit"); });

    // As the window does before a launch: options from the environment must not reach the JVM.
    SetProcessEnvironmentVariable("_JAVA_OPTIONS", "");
    SetProcessEnvironmentVariable("JAVA_TOOL_OPTIONS", "");

    if (!Get("watchdog").empty()) {
        const std::vector<std::string> Periods = SplitAt(Get("watchdog"), ',');
        TWatchdogPeriods Watchdog;
        Watchdog.SnapshotDelay = std::chrono::milliseconds(std::atoi(Periods.at(0).c_str()));
        Watchdog.Interval = std::chrono::milliseconds(std::atoi(Periods.at(1).c_str()));
        SetWatchdogPeriods(Watchdog);
    }

    std::mutex Lock;
    std::condition_variable EndedSignal;
    bool Ended = false;
    SetGameEndedHandler([&] {
        std::lock_guard<std::mutex> Guard(Lock);
        Ended = true;
        EndedSignal.notify_all();
    });

    TLaunchTemplateValues Values;
    Values.BaseFolder = Get("base");
    Values.ClientFolder = Get("client");
    Values.AssetsFolder = Get("assets");
    Values.AssetIndex = Get("index");
    Values.Version = Get("version");
    Values.IP = Get("ip");
    Values.Port = Get("port");
    Values.JVMPath = Get("jvm");
    Values.Login = Get("login");
    Values.AccessToken = Get("token");
    Values.UUID = Get("uuid");

    TLaunchParameters Parameters;
    Parameters.BaseFolder = Values.BaseFolder;
    Parameters.ClientFolder = Values.ClientFolder;
    if (!Get("jars").empty())
        Parameters.JarFolders = SplitAt(Get("jars"), '|');
    Parameters.NativesFolder = Get("natives");
    Parameters.AssetsFolder = Values.AssetsFolder;
    Parameters.MainClass = Get("main");
    Parameters.Arguments = Get("args");
    Parameters.ExternalJava = true;
    Parameters.JVMPath = Values.JVMPath;
    Parameters.JNIVersion = static_cast<std::int32_t>(std::strtol(Get("jni").c_str(), nullptr, 0));
    Parameters.JavaArguments = Get("javaargs");
    Parameters.RAM = Get("ram").empty() ? 256 : std::atoi(Get("ram").c_str());
    ExpandLaunchTemplates(Parameters.JarFolders, Parameters.Arguments, Parameters.NativesFolder, Values);

    const int Launches = Get("launches").empty() ? 1 : std::atoi(Get("launches").c_str());
    JNI_RETURN_VALUES Result = JNIWRAPPER_UNKNOWN_ERROR;
    for (int Launch = 0; Launch < Launches; ++Launch) {
        Result = LaunchGame(Parameters);
        Say("result=" + std::to_string(static_cast<int>(Result)));
    }

    const int WaitSeconds = std::atoi(Get("wait").c_str());
    if (Result == JNIWRAPPER_SUCCESS && WaitSeconds > 0) {
        std::unique_lock<std::mutex> Guard(Lock);
        if (!EndedSignal.wait_for(Guard, std::chrono::seconds(WaitSeconds), [&] { return Ended; })) {
            Say("timeout");
            std::_Exit(3);
        }
        Say("ended");
    }
    // The VM's daemon threads may still run: leave without running this process's destructors under them.
    std::_Exit(0);
}
