// The launch procedure's fixture: the core's operations replaced by recorders, the front end's calls
// recorded, shared by the tests of every platform and those of one.
#pragma once
#include "core/LaunchProcedure.h"

#include "core/LauncherAPI.h"
#include "support/Environment.h"
#include "support/TestPaths.h"
#include "transport/JSONUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// What the front end was asked to do.
struct TRecordedFrontEnd {
    std::vector<std::string> Messages; // "kind|caption|text"
    std::vector<std::string> Steps;
    std::vector<int> Exits;

    // The callbacks hold this, so the record must stay alive and in place as long as the returned
    // front end is used. EndProcess notes its code and returns, so whatever follows it in the
    // procedure still runs in the test.
    TLaunchFrontEnd FrontEnd() {
        TLaunchFrontEnd Result;
        // Builds one recorder per kind of message. The callback takes the text before the caption,
        // while the record puts the caption first, so ("T", "C") on ShowError becomes "owned|C|T".
        auto Message = [this](const char* Kind) {
            return [this, Kind](const std::string& Text, const std::string& Caption) {
                Messages.push_back(std::string(Kind) + "|" + Caption + "|" + Text);
            };
        };
        Result.ShowError = Message("owned");
        Result.ShowFatalError = Message("fatal");
        Result.ShowTimedError = Message("timed");
        Result.StopTimers = [this] { Steps.push_back("timers"); };
        Result.HideLauncher = [this] { Steps.push_back("hide"); };
        Result.SaveSettings = [this](const std::string& LastServer) { Steps.push_back("save " + LastServer); };
        Result.EndProcess = [this](int Code) { Exits.push_back(Code); };
        Result.FailureExitCode = 3;
        return Result;
    }
};

struct TLaunchProcedure : ::testing::Test {
    void SetUp() override {
        // A value inherited from the shell would spoil the tests that expect these variables to be
        // unset after a refusal.
        UnsetTestVariable("_JAVA_OPTIONS");
        UnsetTestVariable("JAVA_TOOL_OPTIONS");
        // No runtime from the back end: the player's own library is used.
        auto ServersInfo = ParseJSONObject("{}");
        API.JavaInfo().ExtractJavaInfo(ServersInfo.get());
    }
    void TearDown() override {
        // The handler is set through a free function and so is not part of the fixture. It is
        // cleared here so that it does not reach into the next test.
        SetGameEndedHandler(nullptr);
        UnsetTestVariable("_JAVA_OPTIONS");
        UnsetTestVariable("JAVA_TOOL_OPTIONS");
    }

    // The core's operations, counting their calls; LaunchClient answers Result.
    TLaunchCoreOperations Operations(JNI_RETURN_VALUES Result) {
        TLaunchCoreOperations Ops;
        // The two flags are written as digits with no space between them, so client 0 with 768 and
        // both flags off reads "launch 0 768 00".
        Ops.LaunchClient = [this, Result](std::int32_t ClientNumber, int RAM, bool Optimize, bool Experimental) {
            Calls.push_back("launch " + std::to_string(ClientNumber) + " " + std::to_string(RAM) + " " +
                            std::to_string(Optimize) + std::to_string(Experimental));
            return Result;
        };
        // The handler is kept and not called, and a test decides when the event happens. The same
        // goes for ValidationHandler below.
        Ops.StartInGameChecking = [this](std::int32_t ClientNumber, TOnFilesMismatching Handler) {
            Calls.push_back("watch " + std::to_string(ClientNumber));
            FilesHandler = std::move(Handler);
        };
        Ops.ValidateClient = [this](std::int32_t ClientNumber, bool Multithreading, TOnLaunchValidate Handler) {
            Calls.push_back("validate " + std::to_string(ClientNumber) + " " + std::to_string(Multithreading));
            ValidationHandler = std::move(Handler);
            return true;
        };
        Ops.StopMonitoring = [this] { Calls.push_back("stop monitoring"); };
        return Ops;
    }

    // Fields not set here keep their defaults. The tests rely on that: both launch flags show as 0
    // and the last server is saved as an empty text.
    TLaunchChoice Choice(const std::string& Library) {
        TLaunchChoice Result;
        Result.ClientNumber = 0;
        Result.RAM = 768;
        Result.JVMPath = Library;
        Result.JavaVersion = 17;
        return Result;
    }

    // Members are initialised in the order of declaration, so the folder has to stand before API,
    // whose constructor takes its path.
    TTempDir Folder;
    TLauncherAPI API{Folder.Str(), "http://127.0.0.1:1", "http://127.0.0.1:1"};
    TRecordedFrontEnd Recorded;
    std::vector<std::string> Calls;
    TOnFilesMismatching FilesHandler;
    TOnLaunchValidate ValidationHandler;
};
