#include "launch/JVMStart.h"

#include "launch/HangWatchdog.h"
#include "util/UnicodeText.h"

#include <jni.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <utility>

namespace {

// The game runs on the start thread; the JVM's own threads get 1 MiB, a game's main thread wants more.
constexpr std::size_t JVMStartThreadStackSize = 16u * 1024u * 1024u;

std::mutex HookLock;
std::shared_ptr<const TOnGameEnded> GameEndedHandler; // guarded by HookLock

std::atomic<std::int64_t> CapturedThreadID{0};
std::atomic<std::int64_t> CapturedProcessID{0};

// The game ends its process with System.exit. The runtime would then call exit() on the game's thread, and
// the launcher's static destructors would run under its other threads (the window's among them); the
// process ends at once instead, with the game's code.
void JNICALL EndProcessForTheGame(jint Code) {
    std::fflush(nullptr);
    std::_Exit(static_cast<int>(Code));
}

JNI_RETURN_VALUES MapCreateResult(jint Result) {
    switch (Result) {
    case JNI_ERR:
        return JNIWRAPPER_UNKNOWN_ERROR;
    case JNI_EVERSION:
        return JNIWRAPPER_JNI_INVALID_VERSION;
    case JNI_ENOMEM:
        return JNIWRAPPER_NOT_ENOUGH_MEMORY;
    case JNI_EEXIST:
        return JNIWRAPPER_JVM_ALREADY_EXISTS;
    case JNI_EINVAL:
        return JNIWRAPPER_INVALID_ARGUMENTS;
    default: // JNI_EDETACHED and anything a runtime may invent
        return JNIWRAPPER_UNKNOWN_ERROR;
    }
}

// The launching thread's side of the hand-over: the outcome is delivered exactly once.
class TStartOutcome {
public:
    std::future<JNI_RETURN_VALUES> Future() { return FPromise.get_future(); }
    void Release(JNI_RETURN_VALUES Result) {
        if (!FReleased.exchange(true))
            FPromise.set_value(Result);
    }

private:
    std::promise<JNI_RETURN_VALUES> FPromise;
    std::atomic<bool> FReleased{false};
};

// The start thread's own copy of the request; the launching thread's one is gone once it is released.
struct TJVMStartParams {
    std::string LibraryPath;
    std::int32_t JNIVersion = 0;
    std::vector<std::string> Options;
    std::string MainClass;
    std::vector<std::string> GameArguments;
    std::shared_ptr<TStartOutcome> Outcome;
};

// Releases the launching thread with a failure when the start thread leaves without having done so.
class TReleaseGuard {
public:
    explicit TReleaseGuard(std::shared_ptr<TStartOutcome> Outcome) : FOutcome(std::move(Outcome)) {}
    ~TReleaseGuard() { FOutcome->Release(JNIWRAPPER_UNKNOWN_ERROR); }
    TReleaseGuard(const TReleaseGuard&) = delete;
    TReleaseGuard& operator=(const TReleaseGuard&) = delete;
    void Release(JNI_RETURN_VALUES Result) { FOutcome->Release(Result); }

private:
    std::shared_ptr<TStartOutcome> FOutcome;
};

void ClearPendingException(JNIEnv* Env) {
    if (Env->ExceptionCheck())
        Env->ExceptionClear();
}

using TCreateJavaVMFunction = jint(JNICALL*)(JavaVM**, void**, void*);

// The start thread: creates the VM, finds main, hands the outcome over, then runs the game.
void JVMThread(const TJVMStartParams& Params) {
    TReleaseGuard Outcome(Params.Outcome);

    std::vector<std::string> AnsiOptions;
    AnsiOptions.reserve(Params.Options.size());
    for (const std::string& Option : Params.Options)
        AnsiOptions.push_back(JVMOptionText(Option));
    std::vector<std::u16string> WideArguments;
    WideArguments.reserve(Params.GameArguments.size());
    for (const std::string& Argument : Params.GameArguments)
        WideArguments.push_back(UTF8ToUTF16(Argument));

    auto Library = std::make_unique<TJVMLibrary>();
    if (!Library->Open(Params.LibraryPath)) {
        Outcome.Release(JNIWRAPPER_UNKNOWN_ERROR);
        return;
    }

    std::vector<JavaVMOption> Options(AnsiOptions.size());
    for (std::size_t Index = 0; Index < AnsiOptions.size(); ++Index) {
        Options[Index].optionString = AnsiOptions[Index].data();
        Options[Index].extraInfo = nullptr;
    }
    static char ExitHookOption[] = "exit";
    Options.push_back({ExitHookOption, reinterpret_cast<void*>(&EndProcessForTheGame)});
    JavaVMInitArgs InitArgs{};
    InitArgs.version = Params.JNIVersion;
    InitArgs.nOptions = static_cast<jint>(Options.size());
    InitArgs.options = Options.empty() ? nullptr : Options.data();
    InitArgs.ignoreUnrecognized = JNI_FALSE;

    JavaVM* VM = nullptr;
    JNIEnv* Env = nullptr;
    const auto CreateJavaVM = reinterpret_cast<TCreateJavaVMFunction>(Library->CreateJavaVM());
    const jint Created = CreateJavaVM(&VM, reinterpret_cast<void**>(&Env), &InitArgs);
    if (Created != JNI_OK || VM == nullptr || Env == nullptr) {
        Library->Close();
        Outcome.Release(Created != JNI_OK ? MapCreateResult(Created) : JNIWRAPPER_UNKNOWN_ERROR);
        return;
    }

    CapturedThreadID = CurrentThreadID();
    CapturedProcessID = CurrentProcessID();
    StartHangWatchdog(CapturedProcessID, CapturedThreadID);

    const auto Fail = [&](JNI_RETURN_VALUES Result) {
        ClearPendingException(Env);
        VM->DestroyJavaVM();
        Library->Close();
        Outcome.Release(Result);
    };

    const jclass MainClass = Env->FindClass(Params.MainClass.c_str());
    if (MainClass == nullptr)
        return Fail(JNIWRAPPER_CLASS_NOT_FOUND);
    const jmethodID MainMethod = Env->GetStaticMethodID(MainClass, "main", "([Ljava/lang/String;)V");
    if (MainMethod == nullptr)
        return Fail(JNIWRAPPER_METHOD_NOT_FOUND);

    // Only an exhausted heap makes these fail.
    const jclass StringClass = Env->FindClass("java/lang/String");
    const jchar NoCharacters = 0;
    const jstring EmptyString = StringClass != nullptr ? Env->NewString(&NoCharacters, 0) : nullptr;
    const jobjectArray Arguments = EmptyString != nullptr
                                       ? Env->NewObjectArray(static_cast<jsize>(WideArguments.size()), StringClass, EmptyString)
                                       : nullptr;
    if (Arguments == nullptr)
        return Fail(JNIWRAPPER_NOT_ENOUGH_MEMORY);
    for (std::size_t Index = 0; Index < WideArguments.size(); ++Index) {
        const std::u16string& Argument = WideArguments[Index];
        const jstring Text = Env->NewString(reinterpret_cast<const jchar*>(Argument.data()), static_cast<jsize>(Argument.size()));
        if (Text == nullptr)
            return Fail(JNIWRAPPER_NOT_ENOUGH_MEMORY);
        Env->SetObjectArrayElement(Arguments, static_cast<jsize>(Index), Text);
        Env->DeleteLocalRef(Text);
    }

    Outcome.Release(JNIWRAPPER_SUCCESS);

    jvalue Argument;
    Argument.l = Arguments;
    Env->CallStaticVoidMethodA(MainClass, MainMethod, &Argument);
    if (Env->ExceptionCheck()) {
        // What the java launcher does with an exception that leaves main: its trace goes to stderr.
        Env->ExceptionDescribe();
        Env->ExceptionClear();
    }
    // Waits for the game's other non-daemon threads.
    VM->DestroyJavaVM();
    Library.reset();

    std::shared_ptr<const TOnGameEnded> Ended;
    {
        std::lock_guard<std::mutex> Guard(HookLock);
        Ended = GameEndedHandler;
    }
    if (Ended && *Ended)
        (*Ended)();
}

} // namespace

JNI_RETURN_VALUES StartJVM(const TJVMStartRequest& Request) {
    auto Params = std::make_shared<TJVMStartParams>();
    Params->LibraryPath = Request.LibraryPath;
    Params->JNIVersion = Request.JNIVersion;
    Params->Options = Request.Options;
    Params->MainClass = Request.MainClass;
    Params->GameArguments = Request.GameArguments;
    Params->Outcome = std::make_shared<TStartOutcome>();
    std::future<JNI_RETURN_VALUES> Result = Params->Outcome->Future();
    const auto Routine = [Params] {
        try {
            JVMThread(*Params);
        } catch (...) {
            // Out of memory in the start thread's own bookkeeping: the caller gets its failure value, the
            // exception goes no further.
        }
    };
    if (!StartDetachedThread(Routine, JVMStartThreadStackSize))
        return JNIWRAPPER_UNKNOWN_ERROR;
    return Result.get();
}

void SetGameEndedHandler(TOnGameEnded Handler) {
    auto Shared = std::make_shared<const TOnGameEnded>(std::move(Handler));
    std::lock_guard<std::mutex> Guard(HookLock);
    GameEndedHandler = std::move(Shared);
}

std::int64_t JVMThreadID() {
    return CapturedThreadID;
}

std::int64_t JVMProcessID() {
    return CapturedProcessID;
}
