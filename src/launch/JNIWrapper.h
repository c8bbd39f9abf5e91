// The game's start inside the launcher's own process: the launch templates, the class path, the JVM
// options and game arguments, the JVM start thread over the Invocation API, and the watchdog that ends the
// process when the game's main thread hangs. A JVM can be created once per process.
#pragma once
#include "util/CPUIDInfo.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The outcome of a launch. The values are fixed: the window maps each one to its message.
enum JNI_RETURN_VALUES {
    JNIWRAPPER_SUCCESS = 0,             // VM created, main class and method found, main about to run
    JNIWRAPPER_UNKNOWN_ERROR = 1,       // JNI_ERR, any other answer, or a runtime library that does not load
    JNIWRAPPER_JNI_INVALID_VERSION = 2, // JNI_EVERSION
    JNIWRAPPER_NOT_ENOUGH_MEMORY = 3,   // JNI_ENOMEM
    JNIWRAPPER_JVM_ALREADY_EXISTS = 4,  // JNI_EEXIST
    JNIWRAPPER_INVALID_ARGUMENTS = 5,   // JNI_EINVAL, no class-path entries, or a path that leaves its folder
    JNIWRAPPER_CLASS_NOT_FOUND = 6,     // the main class is not found
    JNIWRAPPER_METHOD_NOT_FOUND = 7,    // the static main(String[]) is not found
};

// ---- Launch templates -------------------------------------------------------------------------------

// The values the placeholders of a client's templates stand for.
struct TLaunchTemplateValues {
    std::string BaseFolder;   // the launcher's working folder
    std::string ClientFolder; // the server's client folder, relative to BaseFolder
    std::string AssetsFolder; // relative to the client folder
    std::string AssetIndex;
    std::string Version;
    std::string IP;
    std::string Port;       // the text as received
    std::string JavaFolder; // the runtime's folder, relative to BaseFolder
    std::string JVMPath;    // the runtime library, relative to JavaFolder
    std::string Login;
    std::string AccessToken;
    std::string UUID;
};

// Replaces the placeholders, each once over the whole text, in a fixed order ("$client_version" before
// "$version", every "$..." form before the "${...}" forms); unknown placeholders stay. Paths meant for the
// argument line ("$ns_client_dir", "${game_directory}", "${assets_root}", ...) carry "%20" for each blank,
// as the line is later split at blanks; "$client_dir" and "$client_path" keep their blanks.
std::string ExpandTemplate(const std::string& Template, const TLaunchTemplateValues& Values);

// Expands a client's templates in place: every class-path element (in parallel), then the argument line,
// then the natives folder. Expanded text has no placeholders left, so a second call changes nothing.
void ExpandLaunchTemplates(std::vector<std::string>& JarFolders, std::string& Arguments, std::string& NativesFolder,
                           const TLaunchTemplateValues& Values);

// ---- Launch preparation -----------------------------------------------------------------------------

// Everything a launch reads, with the client's templates already expanded.
struct TLaunchParameters {
    std::string BaseFolder;
    std::string ClientFolder;
    std::vector<std::string> JarFolders; // client-relative folder + file mask each, such as "libraries/*.jar"
    std::string NativesFolder;           // relative to the client folder
    std::string AssetsFolder;            // relative to the client folder
    std::string MainClass;               // "a.b.Main"
    std::string Arguments;               // the game's argument line
    bool ExternalJava = false;           // the player's own runtime: JVMPath is an absolute path
    std::string JavaFolder;
    std::string JVMPath;
    std::int32_t JNIVersion = 0;
    std::string JavaArguments; // the runtime's own options, split at blanks as they are
    int RAM = 0;               // maximum heap, MiB
    bool OptimizeJVM = false;
    bool ExperimentalOptimization = false;
};

// What the start thread needs.
struct TJVMStartRequest {
    std::string LibraryPath;
    std::int32_t JNIVersion = 0;
    std::vector<std::string> Options;
    std::string MainClass; // in the "a/b/Main" form
    std::vector<std::string> GameArguments;
};

// Base folder + client folder in the local form.
std::string LaunchClientPath(const std::string& BaseFolder, const std::string& ClientFolder);
// The player's runtime as given; the managed one as base folder, Java folder and library path joined.
std::string JVMLibraryPath(const TLaunchParameters& Parameters);
// Each blank ends an entry: a run of blanks gives empty entries, a trailing blank none, "" no entries.
std::vector<std::string> SplitAtBlanks(const std::string& Text);
// The argument line split at blanks, with every "%20" turned back into a blank.
std::vector<std::string> BuildGameArguments(const std::string& Arguments);
// The separator of the JVM's class path on this platform (":" on POSIX, ";" on Windows).
const std::string& JVMClassPathSeparator();
// Every file matching each element's mask below client path + the element's folder (subfolders' files
// first), each followed by the separator, so the text ends with it.
std::string BuildClassPath(const std::string& ClientPath, const std::vector<std::string>& JarFolders);
// The options that depend on the processor, in their fixed order.
std::vector<std::string> ProcessorJVMOptions(const TCPUFeatures& Features);
// The full option list: the runtime's own options, the eight fixed ones, then the optional groups.
std::vector<std::string> BuildJVMOptions(const TLaunchParameters& Parameters, const std::string& ClientPath,
                                         const std::string& ClassPath, const TCPUFeatures& Features);
// True when every path the back end sent stays below its folder: the client, assets and natives folders,
// the class-path elements and, for the managed runtime, its folder and library path.
bool LaunchPathsAreSafe(const TLaunchParameters& Parameters);
// Checks the parameters and builds the start request (listing the class path is the only disk access).
// JNIWRAPPER_INVALID_ARGUMENTS for no class-path elements or an unsafe path; success otherwise.
JNI_RETURN_VALUES PrepareLaunch(const TLaunchParameters& Parameters, const TCPUFeatures& Features, TJVMStartRequest& Request);

// The whole launch: PrepareLaunch with this processor's features, the current directory set to the client
// folder, the client's skin cache deleted, then StartJVM. A refused launch changes nothing on disk or in
// the process. Returns when main is about to run or the start has failed; the game runs on the start thread.
JNI_RETURN_VALUES LaunchGame(const TLaunchParameters& Parameters);

// ---- The JVM start ----------------------------------------------------------------------------------

// Starts the start thread and waits for its outcome. On success the game's main runs on that thread.
JNI_RETURN_VALUES StartJVM(const TJVMStartRequest& Request);

// Called on the start thread after the game's main has returned, the VM is destroyed and the runtime
// library released. Nothing by default: the thread just ends.
using TOnGameEnded = std::function<void()>;
void SetGameEndedHandler(TOnGameEnded Handler);

// ---- The hang watchdog ------------------------------------------------------------------------------

// Shows a fatal message. The default writes "Title: Text" to stderr; the window sets its own (a box that
// closes itself after 5000 ms). Called on the watchdog's thread; the process ends when it returns.
using TOnFatalMessage = std::function<void(const std::string& Text, const std::string& Title)>;
void SetFatalMessageHandler(TOnFatalMessage Handler);

// One watchdog round: read the main thread's state, wait SnapshotDelay, count, wait Interval.
struct TWatchdogPeriods {
    std::chrono::milliseconds SnapshotDelay{100};
    std::chrono::milliseconds Interval{500};
};
// Takes effect for watchdogs started afterwards.
void SetWatchdogPeriods(const TWatchdogPeriods& Periods);

// The ids the start thread captured when its VM was created; 0 before.
std::int64_t JVMThreadID();
std::int64_t JVMProcessID();

// ---- Platform layer ---------------------------------------------------------------------------------

// What the watchdog sees of a thread.
enum THREAD_WAIT_STATE {
    THREAD_WAIT_STATE_ABSENT,       // no such thread (any more)
    THREAD_WAIT_STATE_USER_REQUEST, // blocked, with no time limit, until another thread wakes it
    THREAD_WAIT_STATE_OTHER,        // running, or blocked in anything else (I/O, a sleep, a timed wait)
};
// POSIX: sleeping ("S") in a futex wait without a timeout, per /proc/<pid>/task/<tid>/stat and .../syscall.
THREAD_WAIT_STATE ReadThreadWaitState(std::int64_t ProcessID, std::int64_t ThreadID);
std::int64_t CurrentThreadID();
std::int64_t CurrentProcessID();

// The runtime library, loaded and with its three Invocation API entry points resolved. Released (and
// unloaded as far as the system does) when the object goes.
class TJVMLibrary {
public:
    TJVMLibrary() = default;
    ~TJVMLibrary() { Close(); }
    TJVMLibrary(const TJVMLibrary&) = delete;
    TJVMLibrary& operator=(const TJVMLibrary&) = delete;

    // False when the file does not load or lacks one of the three functions; nothing stays loaded then.
    bool Open(const std::string& Path);
    void Close();

    // The entry points as untyped function pointers; the caller casts them to their Invocation API types.
    using TEntryPoint = void (*)();
    TEntryPoint CreateJavaVM() const { return FCreateJavaVM; }
    TEntryPoint GetDefaultJavaVMInitArgs() const { return FGetDefaultJavaVMInitArgs; }
    TEntryPoint GetCreatedJavaVMs() const { return FGetCreatedJavaVMs; }

private:
    void* FHandle = nullptr;
    TEntryPoint FCreateJavaVM = nullptr;
    TEntryPoint FGetDefaultJavaVMInitArgs = nullptr;
    TEntryPoint FGetCreatedJavaVMs = nullptr;
};

// Runs Routine on a new detached thread with at least StackSize bytes of stack. False when the system
// refuses the thread (Routine is then not run).
bool StartDetachedThread(std::function<void()> Routine, std::size_t StackSize);
// Where the runtime's own libraries are searched. POSIX: nothing to do, the library's run path finds them.
void SetJVMLibrarySearchFolder(const std::string& LibraryPath);
// Sets the process's current directory; false when the system refuses.
bool SetProcessCurrentFolder(const std::string& Path);
// A JVM option in the text form the runtime reads (the system code page; identity on POSIX).
std::string JVMOptionText(const std::string& Option);
