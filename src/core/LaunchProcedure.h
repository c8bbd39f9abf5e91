// The launch procedure both front ends run once the chosen client is valid: which JVM library is loaded,
// the checks that refuse a library that cannot work, the preparation of the process, the start through the
// launcher core, the message for a failed start, and the checks that end the game when its files change.
// The front end supplies only how messages are shown, how the launcher hides and how settings are saved.
#pragma once
#include "integrity/FilesValidation.h"
#include "launch/JNIWrapper.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TLauncherAPI;

// How a front end shows a message: the text and the caption (every message here is an error).
using TOnLaunchMessage = std::function<void(const std::string& Text, const std::string& Caption)>;

// The front end's part. Every member may be left empty: nothing happens for it (EndProcess empty: the
// process ends with std::_Exit after the standard streams are flushed).
struct TLaunchFrontEnd {
    TOnLaunchMessage ShowError;      // owned by the launcher's window, which stays usable afterwards
    TOnLaunchMessage ShowFatalError; // owner-less; the process ends once it returns
    TOnLaunchMessage ShowTimedError; // owner-less, closes itself after LaunchMessageTimeoutMs
    std::function<void()> EnablePlayButton;
    std::function<void()> StopTimers;                                // the front end's own timers (the hardware monitor)
    std::function<void()> HideLauncher;                              // the launcher's windows; they are not shown again
    std::function<void(const std::string& LastServer)> SaveSettings; // "LastServer" and the other settings
    std::function<void(int ExitCode)> EndProcess;                    // must not return in a real front end
    // The exit code after a failed start or a changed client (the window ends with 0; the command line
    // reports a failure with 1). A game that ends by itself always ends the process with 0.
    int FailureExitCode = 0;
};

constexpr int LaunchMessageTimeoutMs = 5000;

// What the player chose for this launch.
struct TLaunchChoice {
    std::int32_t ClientNumber = -1;
    int RAM = 0;         // maximum heap, MiB
    std::string JVMPath; // the player's own runtime library (used when the back end supplies no runtime)
    int JavaVersion = 0; // its major version
};

// The launcher core operations the procedure uses; by default those of the facade.
using TOnLaunchValidate =
    std::function<void(std::int32_t ClientNumber, VALIDATION_STATUS ClientStatus, VALIDATION_STATUS JavaStatus)>;
struct TLaunchCoreOperations {
    std::function<JNI_RETURN_VALUES(std::int32_t ClientNumber, int RAM, bool OptimizeJVM, bool ExperimentalOptimization)>
        LaunchClient;
    std::function<void(std::int32_t ClientNumber, TOnFilesMismatching OnFilesMismatching)> StartInGameChecking;
    std::function<bool(std::int32_t ClientNumber, bool Multithreading, TOnLaunchValidate OnValidate)> ValidateClient;
    std::function<void()> StopMonitoring;
};
TLaunchCoreOperations LaunchCoreOperationsOf(TLauncherAPI& API);

enum LAUNCH_PROCEDURE_OUTCOME {
    LAUNCH_PROCEDURE_REFUSED, // a check failed: its message was shown, nothing in the process changed
    LAUNCH_PROCEDURE_FAILED,  // the start failed: its message was shown and EndProcess called
    LAUNCH_PROCEDURE_STARTED, // the game runs; in-game checking and the last validation are armed
};

// The whole procedure on the interface thread (it blocks there during the start). Operations default to
// the facade's own when left empty.
LAUNCH_PROCEDURE_OUTCOME RunLaunchProcedure(TLauncherAPI& API, const TLaunchChoice& Choice, const TLaunchFrontEnd& FrontEnd,
                                            TLaunchCoreOperations Operations = {});

// ---- The pieces, for both front ends and the tests -----------------------------------------------------

// The first of the four checks that fails, as its message; empty when the library may be loaded.
std::string CheckJVMLibrary(const std::string& Path);
// True when a JVM library ("libjvm.so") is mapped into this process.
bool JVMLibraryLoaded();
// The same decision over the text of /proc/<pid>/maps.
bool MapsListJVMLibrary(const std::string& MapsText);
// The message for a failed start; empty for JNIWRAPPER_SUCCESS.
std::string LaunchOutcomeText(JNI_RETURN_VALUES Result);

// Writes the paths to FileName, one a line; false when the file cannot be written.
bool SaveErrorFiles(const std::vector<std::string>& Files, const std::string& FileName = "ErrorFiles.txt");
// The handlers armed after a successful start: the changed-files one saves "ErrorFiles.txt" in the current
// directory (the client folder), shows its message and ends the process; the validation one ends the
// process after its message when the client is not valid any more.
TOnFilesMismatching FilesChangedHandler(const TLaunchFrontEnd& FrontEnd);
TOnLaunchValidate LastValidationHandler(const TLaunchFrontEnd& FrontEnd);

// Defaults for the player's own runtime: the installed one's library and major version.
struct TJavaDefaults {
    std::string JavaVersion; // empty when nothing was found
    std::string JVMPath;
};
// "1.8" and "1.8.0_392" give "8", "17.0.2" gives "17", "17" stays "17".
std::string JavaMajorVersionText(const std::string& CurrentVersion);
TJavaDefaults InstalledJavaDefaults();
