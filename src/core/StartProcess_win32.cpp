/*
 * Starts a program with CreateProcessW from a quoted command line and limits what it inherits to
 * the standard handles. StandardHandles collects those handles, and StartProcess names them in an
 * attribute list that lives until the process is created. On success Info owns the process handle,
 * which the caller gives back through CloseProcessHandle.
 */
#include "core/StartProcess.h"

#include "util/StringsAPI.h"

#include <algorithm>

#include <windows.h>

namespace {

// The standard handles this process has, made inheritable so that they, and only they, go over.
std::vector<HANDLE> StandardHandles() {
    std::vector<HANDLE> Handles;
    for (DWORD Which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        const HANDLE Handle = GetStdHandle(Which);
        // Output and error may share one handle, and the handle list must not name a handle twice.
        if (Handle == nullptr || Handle == INVALID_HANDLE_VALUE ||
            std::find(Handles.begin(), Handles.end(), Handle) != Handles.end())
            continue;
        // A handle that cannot be made inheritable is left out, since the list accepts inheritable
        // handles only.
        if (SetHandleInformation(Handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
            Handles.push_back(Handle);
    }
    return Handles;
}

} // namespace

bool StartProcess(const std::string& Path, TProcessInfo& Info, const std::vector<std::string>& Arguments) {
    Info = TProcessInfo();
    // The program's own name is read without backslash escapes: plain quotes suffice, as a path holds none.
    std::string Line = "\"" + Path + "\"";
    for (const std::string& Argument : Arguments)
        Line += " " + QuoteCommandLineArgument(Argument);
    std::wstring WideLine = WideFromUTF8(Line); // CreateProcessW may write into the command line
    const std::wstring WideProgram = WideFromUTF8(Path);

    // Sockets and files of this process stay here: the handle list names the standard streams alone.
    std::vector<HANDLE> Inherited = StandardHandles();
    STARTUPINFOEXW Startup{};
    // The plain size holds while no list is attached. It grows to the extended structure only
    // together with EXTENDED_STARTUPINFO_PRESENT below.
    Startup.StartupInfo.cb = sizeof(STARTUPINFOW);
    std::vector<unsigned char> AttributeList;
    SIZE_T ListSize = 0;
    bool Initialized = false;
    bool WithList = false;
    if (!Inherited.empty()) {
        // This first call is expected to fail: given no buffer, it only stores the needed size in
        // ListSize.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &ListSize);
        AttributeList.resize(ListSize);
        Startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(AttributeList.data());
        Initialized = InitializeProcThreadAttributeList(Startup.lpAttributeList, 1, 0, &ListSize);
        // The list keeps a pointer to the array in Inherited, not a copy, so that vector must stay
        // alive and unchanged until the list is deleted.
        WithList =
            Initialized && UpdateProcThreadAttribute(Startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                     Inherited.data(), Inherited.size() * sizeof(HANDLE), nullptr, nullptr);
        if (WithList) {
            Startup.StartupInfo.cb = sizeof(Startup);
            Startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
            Startup.StartupInfo.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
            Startup.StartupInfo.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
            Startup.StartupInfo.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        }
    }
    PROCESS_INFORMATION Process{};
    // Without a list, inheritance is switched off altogether; TRUE alone would pass on every
    // inheritable handle of this process.
    const bool Started =
        CreateProcessW(WideProgram.c_str(), WideLine.data(), nullptr, nullptr, WithList ? TRUE : FALSE,
                       WithList ? EXTENDED_STARTUPINFO_PRESENT : 0, nullptr, nullptr, &Startup.StartupInfo, &Process);
    // Depends on Initialized, not WithList: a list that was set up but could not be filled has to
    // be deleted too.
    if (Initialized)
        DeleteProcThreadAttributeList(Startup.lpAttributeList);
    if (!Started)
        return false;
    CloseHandle(Process.hThread);
    Info.ProcessHandle = reinterpret_cast<std::intptr_t>(Process.hProcess);
    Info.ProcessId = Process.dwProcessId;
    return true;
}

void CloseProcessHandle(TProcessInfo& Info) {
    // Neither -1, the default, nor 0 is a handle to close. The reset below makes a second call do
    // nothing.
    if (Info.ProcessHandle != -1 && Info.ProcessHandle != 0)
        CloseHandle(reinterpret_cast<HANDLE>(Info.ProcessHandle));
    Info.ProcessHandle = -1;
}
