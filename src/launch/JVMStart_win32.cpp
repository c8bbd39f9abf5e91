#include "launch/JVMStart.h"

#include "util/StringsAPI.h"

#include <cstring>
#include <memory>

#include <process.h>
#include <windows.h>

namespace {

unsigned __stdcall RunThreadRoutine(void* Argument) {
    std::unique_ptr<std::function<void()>> Routine(static_cast<std::function<void()>*>(Argument));
    (*Routine)();
    return 0;
}

TJVMLibrary::TEntryPoint ResolveEntryPoint(HMODULE Module, const char* Name) {
    const FARPROC Address = GetProcAddress(Module, Name);
    TJVMLibrary::TEntryPoint EntryPoint = nullptr;
    static_assert(sizeof(EntryPoint) == sizeof(Address));
    std::memcpy(&EntryPoint, &Address, sizeof(Address));
    return EntryPoint;
}

} // namespace

bool TJVMLibrary::Open(const std::string& Path) {
    Close();
    // An empty name would give the program itself.
    if (Path.empty())
        return false;
    // No error box of the system for a library that does not load: the caller reports it.
    const UINT SavedMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    const HMODULE Module = LoadLibraryW(WideFromUTF8(Path).c_str());
    SetErrorMode(SavedMode);
    if (Module == nullptr)
        return false;
    FCreateJavaVM = ResolveEntryPoint(Module, "JNI_CreateJavaVM");
    FGetDefaultJavaVMInitArgs = ResolveEntryPoint(Module, "JNI_GetDefaultJavaVMInitArgs");
    FGetCreatedJavaVMs = ResolveEntryPoint(Module, "JNI_GetCreatedJavaVMs");
    FHandle = Module;
    if (FCreateJavaVM == nullptr || FGetDefaultJavaVMInitArgs == nullptr || FGetCreatedJavaVMs == nullptr) {
        Close();
        return false;
    }
    return true;
}

void TJVMLibrary::Close() {
    if (FHandle != nullptr)
        FreeLibrary(static_cast<HMODULE>(FHandle));
    FHandle = nullptr;
    FCreateJavaVM = nullptr;
    FGetDefaultJavaVMInitArgs = nullptr;
    FGetCreatedJavaVMs = nullptr;
}

bool StartDetachedThread(std::function<void()> Routine, std::size_t StackSize) {
    auto Owned = std::make_unique<std::function<void()>>(std::move(Routine));
    // Through the C runtime, so that the thread's runtime state is set up and released with it.
    const std::uintptr_t Thread = _beginthreadex(nullptr, static_cast<unsigned>(StackSize), RunThreadRoutine, Owned.get(),
                                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (Thread == 0)
        return false;
    Owned.release();                               // the thread owns it now
    CloseHandle(reinterpret_cast<HANDLE>(Thread)); // detached: nobody waits for it
    return true;
}

std::string JVMOptionText(const std::string& Option) {
    // The runtime reads its options in the system's ANSI code page.
    return AnsiFromUTF8(Option);
}
