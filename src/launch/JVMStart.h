// The JVM start inside the launcher's own process: the runtime library is loaded, the VM created over the
// Invocation API on a thread of its own, the main class and method found, and the game's main run on that
// thread, which then lives as long as the game. A JVM can be created once per process.
#pragma once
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

// What the start thread needs.
struct TJVMStartRequest {
    std::string LibraryPath;
    std::int32_t JNIVersion = 0;
    std::vector<std::string> Options;
    std::string MainClass; // in the "a/b/Main" form
    std::vector<std::string> GameArguments;
};

// Starts the start thread and waits for its outcome. On success the game's main runs on that thread.
JNI_RETURN_VALUES StartJVM(const TJVMStartRequest& Request);

// Called on the start thread after the game's main has returned, the VM is destroyed and the runtime
// library released. Nothing by default: the thread just ends.
using TOnGameEnded = std::function<void()>;
void SetGameEndedHandler(TOnGameEnded Handler);

// The ids the start thread captured when its VM was created; 0 before.
std::int64_t JVMThreadID();
std::int64_t JVMProcessID();

// ---- Platform layer ---------------------------------------------------------------------------------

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
// A JVM option in the text form the runtime reads (the system code page; identity on POSIX).
std::string JVMOptionText(const std::string& Option);
