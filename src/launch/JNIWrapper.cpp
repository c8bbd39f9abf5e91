#include "launch/JNIWrapper.h"

#include "util/FileAPI.h"
#include "util/PathSafety.h"
#include "util/StringsAPI.h"
#include "util/UnicodeText.h"

#include <jni.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace {

// The game runs on the start thread; the JVM's own threads get 1 MiB, a game's main thread wants more.
constexpr std::size_t JVMStartThreadStackSize = 16u * 1024u * 1024u;
// The watchdog fires when the main thread has been seen waiting this many more times than not.
constexpr int WatchdogLimit = 10;

const char* const HangMessageText = "Основной поток Майнкрафта завис.\r\nТребуется перезапуск лаунчера.";
const char* const HangMessageTitle = "Minecraft завис!";

std::mutex HooksLock;
std::shared_ptr<const TOnFatalMessage> FatalMessageHandler; // guarded by HooksLock
std::shared_ptr<const TOnGameEnded> GameEndedHandler;       // guarded by HooksLock
TWatchdogPeriods WatchdogPeriods;                           // guarded by HooksLock

std::atomic<std::int64_t> CapturedThreadID{0};
std::atomic<std::int64_t> CapturedProcessID{0};

template <typename T> std::shared_ptr<const T> CopyHook(const std::shared_ptr<const T>& Hook) {
    std::lock_guard<std::mutex> Guard(HooksLock);
    return Hook;
}

void ShowFatalMessage(const std::string& Text, const std::string& Title) {
    const auto Handler = CopyHook(FatalMessageHandler);
    if (Handler && *Handler) {
        (*Handler)(Text, Title);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", Title.c_str(), Text.c_str());
    std::fflush(stderr);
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

void Sleep(std::chrono::milliseconds Period) {
    if (Period.count() > 0)
        std::this_thread::sleep_for(Period);
}

// Counts the main thread's waits up and every other reading down; at the limit the game is taken for hung
// and the whole process ends. Never stopped: it lives as long as the process.
void StartHangWatchdog(std::int64_t ProcessID, std::int64_t ThreadID) {
    TWatchdogPeriods Periods;
    {
        std::lock_guard<std::mutex> Guard(HooksLock);
        Periods = WatchdogPeriods;
    }
    try {
        std::thread([Periods, ProcessID, ThreadID] {
            int Counter = 0;
            for (;;) {
                const THREAD_WAIT_STATE State = ReadThreadWaitState(ProcessID, ThreadID);
                Sleep(Periods.SnapshotDelay);
                if (State == THREAD_WAIT_STATE_USER_REQUEST) {
                    if (Counter < WatchdogLimit)
                        ++Counter;
                } else if (State == THREAD_WAIT_STATE_OTHER) {
                    if (Counter > 0)
                        --Counter;
                }
                if (Counter >= WatchdogLimit) {
                    ShowFatalMessage(HangMessageText, HangMessageTitle);
                    std::_Exit(0);
                }
                Sleep(Periods.Interval);
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread for the watchdog: the game runs unwatched rather than not at all.
    }
}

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

    const auto Ended = CopyHook(GameEndedHandler);
    if (Ended && *Ended)
        (*Ended)();
}

} // namespace

// ---- Launch templates -------------------------------------------------------------------------------

std::string ExpandTemplate(const std::string& Template, const TLaunchTemplateValues& Values) {
    const std::string Delimiter(1, LocalPathDelimiter());
    const std::string BaseFolder = NormalizeSlashes(Values.BaseFolder, false);
    const std::string ClientPath = NormalizeSlashes(BaseFolder + Delimiter + Values.ClientFolder, false);
    const std::string ClientPathWithoutBlanks = ReplaceAll(ClientPath, " ", "%20");
    const std::string AssetsPath = NormalizeSlashes(ClientPathWithoutBlanks + Delimiter + Values.AssetsFolder, false);
    const std::string JavaRoot = NormalizeSlashes(BaseFolder + Delimiter + Values.JavaFolder, false);
    const std::string JavaRuntime = NormalizeSlashes(JavaRoot + Delimiter + Values.JVMPath, false);
    static const std::string UserType = "legacy";
    static const std::string UserProperties = "[]";

    // The order matters: "$client_version" must go before "$version", and a value that holds a later
    // placeholder's text is rewritten by that later step.
    const std::pair<const char*, const std::string*> Steps[] = {
        {"$username", &Values.Login},
        {"$ns_client_dir", &ClientPathWithoutBlanks},
        {"$ns_client_path", &ClientPathWithoutBlanks},
        {"$client_dir", &ClientPath},
        {"$client_path", &ClientPath},
        {"$client_version", &Values.Version},
        {"$version", &Values.Version},
        {"$access_token", &Values.AccessToken},
        {"$uuid", &Values.UUID},
        {"$ip", &Values.IP},
        {"$port", &Values.Port},
        {"$java_root", &JavaRoot},
        {"$java_runtime", &JavaRuntime},
        {"${auth_player_name}", &Values.Login},
        {"${version_name}", &Values.Version},
        {"${game_directory}", &ClientPathWithoutBlanks},
        {"${assets_root}", &AssetsPath},
        {"${game_assets}", &AssetsPath},
        {"${assets_index_name}", &Values.AssetIndex},
        {"${auth_access_token}", &Values.AccessToken},
        {"${auth_session}", &Values.AccessToken},
        {"${auth_uuid}", &Values.UUID},
        {"${user_type}", &UserType},
        {"${user_properties}", &UserProperties},
    };
    std::string Result = Template;
    for (const auto& [Placeholder, Value] : Steps)
        Result = ReplaceAll(Result, Placeholder, *Value);
    return Result;
}

void ExpandLaunchTemplates(std::vector<std::string>& JarFolders, std::string& Arguments, std::string& NativesFolder,
                           const TLaunchTemplateValues& Values) {
    if (!JarFolders.empty())
        tbb::parallel_for(std::size_t(0), JarFolders.size(),
                          [&](std::size_t Index) { JarFolders[Index] = ExpandTemplate(JarFolders[Index], Values); });
    Arguments = ExpandTemplate(Arguments, Values);
    NativesFolder = ExpandTemplate(NativesFolder, Values);
}

// ---- Launch preparation -----------------------------------------------------------------------------

std::string LaunchClientPath(const std::string& BaseFolder, const std::string& ClientFolder) {
    return NormalizeSlashes(BaseFolder + LocalPathDelimiter() + ClientFolder, false);
}

std::string JVMLibraryPath(const TLaunchParameters& Parameters) {
    if (Parameters.ExternalJava)
        return Parameters.JVMPath;
    const char Delimiter = LocalPathDelimiter();
    return Parameters.BaseFolder + Delimiter + Parameters.JavaFolder + Delimiter + Parameters.JVMPath;
}

std::vector<std::string> SplitAtBlanks(const std::string& Text) {
    std::vector<std::string> Pieces;
    SplitString(Text, ' ', Pieces);
    return Pieces;
}

std::vector<std::string> BuildGameArguments(const std::string& Arguments) {
    std::vector<std::string> Pieces = SplitAtBlanks(Arguments);
    for (std::string& Piece : Pieces)
        Piece = ReplaceAll(Piece, "%20", " ");
    return Pieces;
}

std::string BuildClassPath(const std::string& ClientPath, const std::vector<std::string>& JarFolders) {
    std::string ClassPath;
    for (const std::string& Element : JarFolders) {
        const std::string Folder = NormalizeSlashes(ClientPath + LocalPathDelimiter() + ExtractDirectory(Element), false);
        ListFilesToString(Folder, ExtractNamePart(Element), JVMClassPathSeparator(), ClassPath, true);
    }
    return ClassPath;
}

std::vector<std::string> ProcessorJVMOptions(const TCPUFeatures& Features) {
    std::vector<std::string> Options;
    if (Features.SSE41 || Features.SSE42)
        Options.push_back("-XX:UseSSE=4");
    else if (Features.SSE3)
        Options.push_back("-XX:UseSSE=3");
    else if (Features.SSE2)
        Options.push_back("-XX:UseSSE=2");
    else if (Features.SSE)
        Options.push_back("-XX:UseSSE=1");
    if (Features.SSE2)
        Options.insert(Options.end(), {"-XX:+UseXmmI2D", "-XX:+UseXmmI2F", "-XX:+UseUnalignedLoadStores"});
    if (Features.SSE42)
        Options.push_back("-XX:+UseSSE42Intrinsics");
    if (Features.AVX)
        Options.push_back("-XX:UseAVX=2");
    if (Features.AES)
        Options.insert(Options.end(), {"-XX:+UseAES", "-XX:+UseAESIntrinsics"});
    return Options;
}

std::vector<std::string> BuildJVMOptions(const TLaunchParameters& Parameters, const std::string& ClientPath,
                                         const std::string& ClassPath, const TCPUFeatures& Features) {
    std::vector<std::string> Options = SplitAtBlanks(Parameters.JavaArguments);
    Options.insert(Options.end(), {
                                      "-Xms256m",
                                      "-Xmx" + std::to_string(Parameters.RAM) + "m",
                                      "-XX:+DisableAttachMechanism",
                                      "-Djava.library.path=" + ClientPath + LocalPathDelimiter() + Parameters.NativesFolder,
                                      "-Djava.class.path=" + ClassPath,
                                      "-Dfml.ignoreInvalidMinecraftCertificates=true",
                                      "-Dfml.ignorePatchDiscrepancies=true",
                                  });
    if (Parameters.OptimizeJVM) {
        const std::vector<std::string> Processor = ProcessorJVMOptions(Features);
        Options.insert(Options.end(), Processor.begin(), Processor.end());
    }
    if (Parameters.ExperimentalOptimization)
        Options.insert(Options.end(),
                       {"-XX:+UnlockDiagnosticVMOptions", "-XX:+UseIncDec", "-XX:+UseNewLongLShift", "-XX:+UseFastStosb"});
    return Options;
}

bool LaunchPathsAreSafe(const TLaunchParameters& Parameters) {
    if (!IsSafeRelativePath(Parameters.ClientFolder) || !IsSafeRelativePathOrEmpty(Parameters.AssetsFolder) ||
        !IsSafeRelativePathOrEmpty(Parameters.NativesFolder))
        return false;
    for (const std::string& Element : Parameters.JarFolders)
        if (!IsSafeRelativePath(Element))
            return false;
    // The player's own runtime is an absolute path by design; the managed one must stay below the base folder.
    return Parameters.ExternalJava || (IsSafeRelativePath(Parameters.JavaFolder) && IsSafeRelativePath(Parameters.JVMPath));
}

JNI_RETURN_VALUES PrepareLaunch(const TLaunchParameters& Parameters, const TCPUFeatures& Features, TJVMStartRequest& Request) {
    if (Parameters.JarFolders.empty() || !LaunchPathsAreSafe(Parameters))
        return JNIWRAPPER_INVALID_ARGUMENTS;
    const std::string ClientPath = LaunchClientPath(Parameters.BaseFolder, Parameters.ClientFolder);
    Request.LibraryPath = JVMLibraryPath(Parameters);
    Request.JNIVersion = Parameters.JNIVersion;
    Request.Options = BuildJVMOptions(Parameters, ClientPath, BuildClassPath(ClientPath, Parameters.JarFolders), Features);
    Request.GameArguments = BuildGameArguments(Parameters.Arguments);
    Request.MainClass = ReplaceAll(Parameters.MainClass, ".", "/");
    return JNIWRAPPER_SUCCESS;
}

JNI_RETURN_VALUES LaunchGame(const TLaunchParameters& Parameters) {
    TJVMStartRequest Request;
    const JNI_RETURN_VALUES Prepared = PrepareLaunch(Parameters, CPUFeatures(), Request);
    if (Prepared != JNIWRAPPER_SUCCESS)
        return Prepared;
    const std::string ClientPath = LaunchClientPath(Parameters.BaseFolder, Parameters.ClientFolder);
    // A missing client folder is not refused here: the game then fails to find its main class.
    SetProcessCurrentFolder(ClientPath);
    SetJVMLibrarySearchFolder(Request.LibraryPath);
    const std::string Delimiter(1, LocalPathDelimiter());
    ShellDelete(ClientPath + Delimiter + "assets" + Delimiter + "skins", true);
    return StartJVM(Request);
}

// ---- The JVM start ----------------------------------------------------------------------------------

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
    std::lock_guard<std::mutex> Guard(HooksLock);
    GameEndedHandler = std::move(Shared);
}

// ---- The hang watchdog ------------------------------------------------------------------------------

void SetFatalMessageHandler(TOnFatalMessage Handler) {
    auto Shared = std::make_shared<const TOnFatalMessage>(std::move(Handler));
    std::lock_guard<std::mutex> Guard(HooksLock);
    FatalMessageHandler = std::move(Shared);
}

void SetWatchdogPeriods(const TWatchdogPeriods& Periods) {
    std::lock_guard<std::mutex> Guard(HooksLock);
    WatchdogPeriods = Periods;
}

std::int64_t JVMThreadID() {
    return CapturedThreadID;
}

std::int64_t JVMProcessID() {
    return CapturedProcessID;
}
