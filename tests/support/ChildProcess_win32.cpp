// Child processes of the Windows test programs under Wine. A Windows program (a name ending in ".exe") is
// started with CreateProcessW. A Linux program (server/bin/serve, server/bin/user, php) goes to the runner
// of linux-runner.php at QUARNEL_LINUX_RUNNER: Wine would start it but could neither wait for it nor tell
// its exit status. Windows paths among its arguments and variables are handed over as Linux paths.
#include "support/ChildProcess.h"

#include "support/TestPaths.h"

#include <nlohmann/json.hpp>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cwchar>
#include <map>
#include <mutex>
#include <thread>

namespace {

// Converts UTF-8 to UTF-16 in two calls, the first only measuring. Empty text returns early
// because the Windows function treats a length of 0 as an error.
std::wstring Wide(const std::string& Text) {
    if (Text.empty())
        return {};
    const int Length = MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0);
    std::wstring Result(static_cast<std::size_t>(Length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), Result.data(), Length);
    return Result;
}

bool EndsWithExe(const std::string& Name) {
    if (Name.size() < 4)
        return false;
    // Compares in lower case, so "TOOL.EXE" counts too. The cast to unsigned char matters because
    // tolower is undefined for negative values.
    std::string Tail = Name.substr(Name.size() - 4);
    for (char& C : Tail)
        C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    return Tail == ".exe";
}

// "C:\..." or "C:/...": a Windows path that a Linux program cannot read as it is.
bool LooksLikeWindowsPath(const std::string& Text) {
    // "C:\a" and "c:/a" match; "C:a" and "/tmp/a" do not.
    return Text.size() >= 3 && std::isalpha(static_cast<unsigned char>(Text[0])) && Text[1] == ':' &&
           (Text[2] == '\\' || Text[2] == '/');
}

// The Linux path of a Windows path, from Wine's own kernel32 export; the text unchanged outside Wine.
std::string UnixPath(const std::string& Text) {
    if (!LooksLikeWindowsPath(Text))
        return Text;
    using TGetUnixName = char*(__cdecl*)(const wchar_t*);
    // Looked up at run time because only Wine has this export; linking to it would fail on Windows
    // itself. The static keeps the result for later calls.
    static const auto GetUnixName = reinterpret_cast<TGetUnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!GetUnixName)
        return Text;
    char* Unix = GetUnixName(Wide(Text).c_str());
    if (!Unix)
        return Text;
    std::string Result = Unix;
    // Wine allocates the name on the process heap and leaves it to the caller, so it is copied and
    // then freed here.
    HeapFree(GetProcessHeap(), 0, Unix);
    return Result;
}

// One request to the runner of Linux programs; a null value when it cannot be reached.
nlohmann::json AskRunner(const nlohmann::json& Request) {
    static std::once_flag Started;
    // Winsock must be started before the first socket call, and once is enough for the whole
    // process.
    std::call_once(Started, [] {
        WSADATA Data;
        WSAStartup(MAKEWORD(2, 2), &Data);
    });
    const char* Address = std::getenv("QUARNEL_LINUX_RUNNER");
    if (!Address)
        return nullptr;
    const std::string Text = Address;
    const auto Colon = Text.rfind(':');
    if (Colon == std::string::npos)
        return nullptr;
    SOCKET Socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (Socket == INVALID_SOCKET)
        return nullptr;
    sockaddr_in Peer{};
    Peer.sin_family = AF_INET;
    Peer.sin_port = htons(static_cast<u_short>(std::atoi(Text.c_str() + Colon + 1)));
    inet_pton(AF_INET, Text.substr(0, Colon).c_str(), &Peer.sin_addr);
    nlohmann::json Answer = nullptr;
    if (connect(Socket, reinterpret_cast<sockaddr*>(&Peer), sizeof Peer) == 0) {
        // dump() without an indent writes no raw line break, since those inside strings are
        // escaped. The added one therefore marks the end of the request.
        const std::string Line = Request.dump() + "\n";
        if (send(Socket, Line.data(), static_cast<int>(Line.size()), 0) == static_cast<int>(Line.size())) {
            std::string Reply;
            char Chunk[4096];
            int Received = 0;
            // A reply may arrive in pieces, so reading goes on until a line break comes, the peer
            // closes (0) or an error occurs (negative).
            while (Reply.find('\n') == std::string::npos && (Received = recv(Socket, Chunk, sizeof Chunk, 0)) > 0)
                Reply.append(Chunk, static_cast<std::size_t>(Received));
            // An empty or broken reply becomes a discarded value. Like the null of a failed
            // connection it is not an object, so callers need just one check.
            Answer = nlohmann::json::parse(Reply, nullptr, false);
        }
    }
    closesocket(Socket);
    return Answer;
}

// A child is either a Windows process (its handle) or a program of the runner (its number there).
struct TChild {
    // Owned by the entry in Children; null for a program of the runner and after the end was
    // recorded.
    HANDLE Process = nullptr;
    long long RunnerId = 0;
    // Holds the child's status only once Ended is true.
    int Exit = -1;
    bool Ended = false;
};

// Guards Children and NextChild. It is held only while the table is used, not while waiting for a
// child or asking the runner, so one slow child does not block the others.
std::mutex ChildrenLock;
std::map<pid_t, TChild> Children;
// Ids count from 1 because 0 means not started. They are keys of this table, not process ids of
// Windows.
pid_t NextChild = 1;

pid_t Remember(const TChild& Child) {
    std::lock_guard Guard(ChildrenLock);
    const pid_t Id = NextChild++;
    Children[Id] = Child;
    return Id;
}

// Hands out a copy, so the caller can wait on the child without the lock. The copy does not follow
// later changes; whoever needs the exit status must call Find again after the end.
bool Find(pid_t Id, TChild& Child) {
    std::lock_guard Guard(ChildrenLock);
    const auto It = Children.find(Id);
    if (It == Children.end())
        return false;
    Child = It->second;
    return true;
}

// Records the end but keeps the entry, so WaitChild still gets the exit status after ChildRunning
// or StopChild has seen the child end.
void Forget(pid_t Id, int Exit) {
    std::lock_guard Guard(ChildrenLock);
    const auto It = Children.find(Id);
    if (It == Children.end())
        return;
    if (It->second.Process)
        CloseHandle(It->second.Process);
    // Cleared so that a second call cannot close the same handle again.
    It->second.Process = nullptr;
    It->second.Ended = true;
    It->second.Exit = Exit;
}

// One argument of a command line as the C run-time of the child reads it back.
std::wstring Quoted(const std::wstring& Argument) {
    // An empty argument needs the quotes too, or it would vanish from the command line.
    if (!Argument.empty() && Argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return Argument;
    std::wstring Result = L"\"";
    std::size_t Backslashes = 0;
    for (const wchar_t C : Argument) {
        if (C == L'\\') {
            ++Backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them. One backslash before a quote
        // becomes 1 * 2 + 1 = 3: a pair read back as one, and a third that escapes the quote.
        // Before other characters the count stays the same.
        Result.append(C == L'"' ? Backslashes * 2 + 1 : Backslashes, L'\\');
        Backslashes = 0;
        Result += C;
    }
    // The closing quote follows, so trailing backslashes are doubled to keep them from escaping
    // it: "C:\my dir\" ends in two.
    Result.append(Backslashes * 2, L'\\');
    return Result + L"\"";
}

HANDLE OpenOutput(const std::string& Path, bool Append) {
    // TRUE makes the handle inheritable; without it the child could not use the file as its
    // output.
    SECURITY_ATTRIBUTES Inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // Append access alone makes each write go to the end of the file. The share flags let the test
    // read the log while the child still has it open.
    HANDLE File = CreateFileW(Wide(Path).c_str(), Append ? FILE_APPEND_DATA : GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &Inherited,
                              Append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return File;
}

pid_t SpawnWindowsProgram(const std::vector<std::string>& Words, const std::map<std::string, std::string>& Environment,
                          const std::string& InputPath, const std::string& OutPath, const std::string& ErrPath, bool Append) {
    std::wstring CommandLine;
    for (const auto& Word : Words)
        CommandLine += (CommandLine.empty() ? L"" : L" ") + Quoted(Wide(Word));
    // This process's environment with Environment's variables added or replaced, as one block.
    std::map<std::wstring, std::wstring> Variables;
    if (wchar_t* Block = GetEnvironmentStringsW()) {
        for (const wchar_t* Entry = Block; *Entry; Entry += wcslen(Entry) + 1) {
            const std::wstring Text = Entry;
            // Searches from position 1 because Windows keeps entries whose names begin with an
            // equals sign: "=C:=C:\dir" is split at 3 into "=C:" and "C:\dir".
            const auto Equals = Text.find(L'=', 1);
            if (Equals != std::wstring::npos)
                Variables[Text.substr(0, Equals)] = Text.substr(Equals + 1);
        }
        FreeEnvironmentStringsW(Block);
    }
    for (const auto& [Name, Value] : Environment)
        Variables[Wide(Name)] = Wide(Value);
    std::wstring Block;
    // Each entry ends with a null character, and one more after the last closes the block.
    for (const auto& [Name, Value] : Variables)
        Block += Name + L"=" + Value + L'\0';
    Block += L'\0';

    SECURITY_ATTRIBUTES Inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // The temporary wide path lives until the end of this full expression, so its pointer is valid
    // during the call.
    HANDLE Input = CreateFileW(InputPath.empty() ? L"NUL" : Wide(InputPath).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &Inherited, OPEN_EXISTING, 0, nullptr);
    HANDLE Output = OpenOutput(OutPath, Append);
    // One path gets one handle, so both streams share a file position. Two separate handles
    // without Append would each start at 0 and overwrite one another.
    HANDLE Error = OutPath == ErrPath ? Output : OpenOutput(ErrPath, Append);
    STARTUPINFOW Startup{};
    Startup.cb = sizeof Startup;
    Startup.dwFlags = STARTF_USESTDHANDLES;
    Startup.hStdInput = Input;
    Startup.hStdOutput = Output;
    Startup.hStdError = Error;
    PROCESS_INFORMATION Started{};
    // CreateProcessW may write into the command line, hence the writable buffer. Handle
    // inheritance must be on for the three streams, and the Unicode flag tells it that the block
    // holds wide characters.
    const BOOL Created = CreateProcessW(nullptr, CommandLine.data(), nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, Block.data(), nullptr, &Startup, &Started);
    // The child has its own inherited copies, so these are closed whether or not it started.
    CloseHandle(Input);
    CloseHandle(Output);
    if (Error != Output)
        CloseHandle(Error);
    if (!Created)
        return 0;
    // Only the process handle is needed later; it passes to the table, and Forget closes it.
    CloseHandle(Started.hThread);
    TChild Child;
    Child.Process = Started.hProcess;
    return Remember(Child);
}

// Describes the program to the runner in one JSON request. Only the variables in Environment are
// sent, not those of this process, and "in" is left out when there is no input file.
pid_t SpawnLinuxProgram(const std::vector<std::string>& Words, const std::map<std::string, std::string>& Environment,
                        const std::string& InputPath, const std::string& OutPath, const std::string& ErrPath, bool Append) {
    nlohmann::json Request;
    Request["spawn"] = nlohmann::json::array();
    for (const auto& Word : Words)
        Request["spawn"].push_back(UnixPath(Word));
    Request["env"] = nlohmann::json::object();
    for (const auto& [Name, Value] : Environment)
        Request["env"][Name] = UnixPath(Value);
    if (!InputPath.empty())
        Request["in"] = UnixPath(InputPath);
    Request["out"] = UnixPath(OutPath);
    Request["err"] = UnixPath(ErrPath);
    Request["append"] = Append;
    const nlohmann::json Answer = AskRunner(Request);
    // A missing id counts as 0, so an unreachable runner, a broken reply and a refused start all
    // end as not started.
    if (!Answer.is_object() || Answer.value("id", 0LL) <= 0)
        return 0;
    TChild Child;
    Child.RunnerId = Answer.value("id", 0LL);
    return Remember(Child);
}

} // namespace

pid_t SpawnChild(const std::vector<std::string>& Words, const std::map<std::string, std::string>& Environment,
                 const std::string& OutPath, const std::string& ErrPath, bool Append) {
    if (Words.empty())
        return 0;
    if (EndsWithExe(Words[0]))
        return SpawnWindowsProgram(Words, Environment, {}, OutPath, ErrPath, Append);
    return SpawnLinuxProgram(Words, Environment, {}, OutPath, ErrPath, Append);
}

pid_t SpawnChildWithInput(const std::vector<std::string>& Words, const std::map<std::string, std::string>& Environment,
                          const std::string& InputPath, const std::string& OutPath, const std::string& ErrPath) {
    if (Words.empty())
        return 0;
    if (EndsWithExe(Words[0]))
        return SpawnWindowsProgram(Words, Environment, InputPath, OutPath, ErrPath, false);
    return SpawnLinuxProgram(Words, Environment, InputPath, OutPath, ErrPath, false);
}

// Also records the end: the first call that finds the child finished stores its exit status
// through Forget, and later calls answer from the table.
bool ChildRunning(pid_t Id) {
    TChild Child;
    if (!Find(Id, Child) || Child.Ended)
        return false;
    if (Child.Process) {
        DWORD Exit = 0;
        // A timeout of 0 only tests the handle. The exit code is read after the process has ended,
        // since before that Windows reports a placeholder for a running one.
        if (WaitForSingleObject(Child.Process, 0) != WAIT_OBJECT_0)
            return true;
        GetExitCodeProcess(Child.Process, &Exit);
        Forget(Id, static_cast<int>(Exit));
        return false;
    }
    const nlohmann::json Answer = AskRunner({{"poll", Child.RunnerId}});
    if (Answer.is_object() && Answer.value("running", false))
        return true;
    // Without a usable answer the child counts as ended with -1, so the loop in WaitChild cannot
    // go on forever once the runner is gone.
    Forget(Id, Answer.is_object() ? Answer.value("exit", -1) : -1);
    return false;
}

void StopChild(pid_t Id) {
    TChild Child;
    if (!Find(Id, Child) || Child.Ended)
        return;
    if (Child.Process) {
        TerminateProcess(Child.Process, 1);
        // TerminateProcess only starts the end, so this waits until the process is really gone.
        // The recorded status 1 is the one passed to it.
        WaitForSingleObject(Child.Process, INFINITE);
        Forget(Id, 1);
        return;
    }
    const nlohmann::json Answer = AskRunner({{"stop", Child.RunnerId}});
    Forget(Id, Answer.is_object() ? Answer.value("exit", -1) : -1);
}

TSpawnedOutcome WaitChild(pid_t Id, const std::string& OutPath, const std::string& ErrPath) {
    TSpawnedOutcome Result;
    TChild Child;
    // An id not in the table, such as 0, leaves Exit at -1; the output files are read all the
    // same.
    if (Find(Id, Child)) {
        if (Child.Process)
            WaitForSingleObject(Child.Process, INFINITE);
        // For a Windows process the wait above is already over, so the first call just records the
        // exit status. A program of the runner is polled every 20 ms.
        while (ChildRunning(Id))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The first copy dates from before the end, so the status must be fetched again.
        Find(Id, Child);
        Result.Exit = Child.Exit;
    }
    Result.Out = ReadFileText(OutPath);
    Result.Err = ReadFileText(ErrPath);
    return Result;
}

std::string PathForLinuxProgram(const std::filesystem::path& Path) {
    return UnixPath(Path.string());
}
