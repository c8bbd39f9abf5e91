// The game's start inside the launcher's own process, from a client's expanded templates to the game's
// main running on the start thread: the launch templates (LaunchTemplates), the JVM options and class path
// (LaunchPreparation), the start over the Invocation API (JVMStart) and the watchdog that ends the process
// when the game's main thread hangs (HangWatchdog).
#pragma once
#include "launch/HangWatchdog.h"
#include "launch/JVMStart.h"
#include "launch/LaunchPreparation.h"
#include "launch/LaunchTemplates.h"

#include <string>

// The whole launch: PrepareLaunch with this processor's features, the current directory set to the client
// folder, the client's skin cache deleted, then StartJVM. A refused launch changes nothing on disk or in
// the process. Returns when main is about to run or the start has failed; the game runs on the start thread.
JNI_RETURN_VALUES LaunchGame(const TLaunchParameters& Parameters);

// ---- Platform layer ---------------------------------------------------------------------------------

// Where the runtime's own libraries are searched. POSIX: nothing to do, the library's run path finds them.
void SetJVMLibrarySearchFolder(const std::string& LibraryPath);
// Sets the process's current directory; false when the system refuses.
bool SetProcessCurrentFolder(const std::string& Path);
