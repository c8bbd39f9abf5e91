/*
 * Loads the JVM library with dlopen and runs routines on detached pthreads of a chosen stack size.
 * Open either fills the handle and all three entry points or leaves the object empty, and Close
 * returns it to that state. A routine travels to its thread as a heap object whose ownership
 * passes over once the thread exists.
 */
#include "launch/JVMStart.h"

#include <cstring>
#include <memory>

#include <dlfcn.h>
#include <pthread.h>

namespace {

void* RunThreadRoutine(void* Argument) {
    // Takes over the heap copy, so it is freed when the routine ends.
    std::unique_ptr<std::function<void()>> Routine(static_cast<std::function<void()>*>(Argument));
    (*Routine)();
    return nullptr;
}

TJVMLibrary::TEntryPoint ResolveEntryPoint(void* Handle, const char* Name) {
    void* Address = ::dlsym(Handle, Name);
    TJVMLibrary::TEntryPoint EntryPoint = nullptr;
    static_assert(sizeof(EntryPoint) == sizeof(Address));
    // The bytes are copied because C++ does not guarantee a cast from an object pointer to a
    // function pointer.
    std::memcpy(&EntryPoint, &Address, sizeof(Address));
    return EntryPoint;
}

} // namespace

bool TJVMLibrary::Open(const std::string& Path) {
    Close();
    // An empty name would give the program itself.
    if (Path.empty())
        return false;
    // As the java launcher loads it: the runtime's own libraries bind to its symbols.
    void* Handle = ::dlopen(Path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (Handle == nullptr)
        return false;
    FCreateJavaVM = ResolveEntryPoint(Handle, "JNI_CreateJavaVM");
    FGetDefaultJavaVMInitArgs = ResolveEntryPoint(Handle, "JNI_GetDefaultJavaVMInitArgs");
    FGetCreatedJavaVMs = ResolveEntryPoint(Handle, "JNI_GetCreatedJavaVMs");
    // Stored before the check so that Close can unload a library lacking an entry point.
    FHandle = Handle;
    if (FCreateJavaVM == nullptr || FGetDefaultJavaVMInitArgs == nullptr || FGetCreatedJavaVMs == nullptr) {
        Close();
        return false;
    }
    return true;
}

void TJVMLibrary::Close() {
    // Repeated calls are harmless: JVMThread closes after a failure and the destructor closes
    // again.
    if (FHandle != nullptr)
        ::dlclose(FHandle);
    FHandle = nullptr;
    FCreateJavaVM = nullptr;
    FGetDefaultJavaVMInitArgs = nullptr;
    FGetCreatedJavaVMs = nullptr;
}

bool StartDetachedThread(std::function<void()> Routine, std::size_t StackSize) {
    pthread_attr_t Attributes;
    if (::pthread_attr_init(&Attributes) != 0)
        return false;
    bool Started = ::pthread_attr_setdetachstate(&Attributes, PTHREAD_CREATE_DETACHED) == 0 &&
                   ::pthread_attr_setstacksize(&Attributes, StackSize) == 0;
    if (Started) {
        auto Owned = std::make_unique<std::function<void()>>(std::move(Routine));
        pthread_t Thread;
        // Owned still frees the routine if creation fails. After success the thread may already
        // have deleted it, so the pointer is only let go, not used.
        Started = ::pthread_create(&Thread, &Attributes, RunThreadRoutine, Owned.get()) == 0;
        if (Started)
            Owned.release(); // the thread owns it now
    }
    ::pthread_attr_destroy(&Attributes);
    return Started;
}

std::string JVMOptionText(const std::string& Option) {
    // The system code page is UTF-8 here: the text goes as it is.
    return Option;
}
