#include "util/RegistryUtils.h"

#include "util/FileAPI.h"
#include "util/StringsAPI.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using TSettingsLines = std::vector<std::pair<std::string, std::string>>; // name, value; file order

// Writers of this process queue here; other processes are kept out by the lock file.
std::mutex WriteLock;

// The key's folder: the configuration folder + the key, its "\" levels turned into folders. Empty for a key
// that could leave the configuration folder.
std::string KeyFolder(const std::string& Key) {
    std::vector<std::string> Levels;
    SplitString(ReplaceAll(Key, "\\", "/"), '/', Levels);
    std::string Relative;
    for (const std::string& Level : Levels) {
        if (Level.empty())
            continue;
        if (Level == "." || Level == "..")
            return std::string();
        Relative += "/" + Level;
    }
    if (Relative.empty())
        return std::string();
    // Only an absolute XDG_CONFIG_HOME counts; a relative one is ignored, as the base-directory rules say.
    if (const char* Config = std::getenv("XDG_CONFIG_HOME"); Config != nullptr && Config[0] == '/')
        return Config + Relative;
    const std::string Home = GetSpecialFolderPath(CSIDL_APPDATA);
    if (Home.empty())
        return std::string();
    return Home + "/.config" + Relative;
}

bool ValidName(const std::string& Name) {
    return !Name.empty() && Name.find_first_of("=\r\n") == std::string::npos;
}

std::string EncodeValue(const std::string& Value) {
    std::string Out;
    Out.reserve(Value.size());
    for (char C : Value) {
        if (C == '\\')
            Out += "\\\\";
        else if (C == '\n')
            Out += "\\n";
        else if (C == '\r')
            Out += "\\r";
        else
            Out += C;
    }
    return Out;
}

std::string DecodeValue(const std::string& Text) {
    std::string Out;
    Out.reserve(Text.size());
    for (std::size_t I = 0; I < Text.size(); ++I) {
        if (Text[I] != '\\' || I + 1 == Text.size()) {
            Out += Text[I];
            continue;
        }
        const char Next = Text[++I];
        if (Next == 'n')
            Out += '\n';
        else if (Next == 'r')
            Out += '\r';
        else if (Next == '\\')
            Out += '\\';
        else
            Out.append({'\\', Next}); // not an escape this store writes: kept as it stands
    }
    return Out;
}

// Reads the settings file; false when it does not exist or cannot be read.
bool LoadLines(const std::string& Path, TSettingsLines& Lines) {
    Lines.clear();
    std::ifstream File(Path, std::ios::binary);
    if (!File)
        return false;
    std::string Line;
    while (std::getline(File, Line)) {
        if (!Line.empty() && Line.back() == '\r') // a file edited elsewhere may end lines with CR LF
            Line.pop_back();
        const std::size_t Equals = Line.find('=');
        if (Equals == std::string::npos || Equals == 0)
            continue;
        Lines.emplace_back(Line.substr(0, Equals), DecodeValue(Line.substr(Equals + 1)));
    }
    return !File.bad();
}

bool SameName(const std::string& A, const std::string& B) {
    return LowerCaseASCII(A) == LowerCaseASCII(B);
}

// Writes the whole file beside the old one and renames it over it, so a reader sees the old or the new file.
bool SaveLines(const std::string& Path, const TSettingsLines& Lines) {
    std::string Text;
    for (const auto& [Name, Value] : Lines)
        Text += Name + "=" + EncodeValue(Value) + "\n";
    std::string Temporary = Path + ".XXXXXX";
    const int Descriptor = ::mkstemp(Temporary.data()); // created with mode 0600
    if (Descriptor == -1)
        return false;
    TFileHandle Handle(Descriptor);
    const bool Written =
        ::fchmod(Descriptor, 0600) == 0 && WriteExact(Handle, Text.data(), Text.size()) && ::fsync(Descriptor) == 0;
    Handle.Close();
    if (!Written || ::rename(Temporary.c_str(), Path.c_str()) != 0) {
        ::unlink(Temporary.c_str());
        return false;
    }
    return true;
}

} // namespace

std::string SettingsStorePath(const std::string& Key) {
    const std::string Folder = KeyFolder(Key);
    return Folder.empty() ? std::string() : Folder + "/settings.ini";
}

bool ReadRegValue(const std::string& Key, const std::string& Name, std::string& Value, std::uint32_t Access) {
    Value.clear();
    const std::string Path = SettingsStorePath(Key);
    TSettingsLines Lines;
    if (Path.empty() || !LoadLines(Path, Lines))
        return false;
    for (const auto& [LineName, LineValue] : Lines)
        if (SameName(LineName, Name))
            Value = LineValue; // the last line of a name wins
    return true;
}

bool WriteRegString(const std::string& Key, const std::string& Name, const std::string& Value, std::uint32_t Access) {
    const std::string Folder = KeyFolder(Key);
    if (Folder.empty() || !ValidName(Name))
        return false;
    if (!CreateDirectoryChain(Folder))
        return false;
    ::chmod(Folder.c_str(), 0700);
    const std::string Path = Folder + "/settings.ini";

    std::lock_guard<std::mutex> Guard(WriteLock);
    // The lock file keeps other processes' read-modify-write cycles from interleaving with this one.
    const int LockDescriptor = ::open((Folder + "/.settings.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (LockDescriptor == -1)
        return false;
    TFileHandle LockHandle(LockDescriptor);
    int Locked;
    do
        Locked = ::flock(LockDescriptor, LOCK_EX);
    while (Locked != 0 && errno == EINTR);
    if (Locked != 0)
        return false;

    TSettingsLines Lines;
    if (!LoadLines(Path, Lines) && ::access(Path.c_str(), F_OK) == 0)
        return false; // present but unreadable: do not replace it with a file that lost its other values
    TSettingsLines Updated;
    bool Placed = false;
    for (auto& Line : Lines) {
        if (!SameName(Line.first, Name)) {
            Updated.push_back(std::move(Line));
        } else if (!Placed) {
            Updated.emplace_back(Line.first, Value);
            Placed = true;
        }
    }
    if (!Placed)
        Updated.emplace_back(Name, Value);
    return SaveLines(Path, Updated); // the lock goes with LockHandle
}

// The runtime's home for the java found on PATH: the program with links resolved, two levels up.
static std::string JavaHomeFromPath() {
    const char* PathVariable = std::getenv("PATH");
    if (PathVariable == nullptr)
        return std::string();
    std::vector<std::string> Folders;
    SplitString(PathVariable, ':', Folders);
    for (const std::string& Folder : Folders) {
        if (Folder.empty())
            continue; // an empty entry would mean the current directory: not a place to take a runtime from
        const std::string Candidate = Folder + "/java";
        struct stat Info {};
        if (::stat(Candidate.c_str(), &Info) != 0 || !S_ISREG(Info.st_mode) || ::access(Candidate.c_str(), X_OK) != 0)
            continue;
        char Resolved[PATH_MAX];
        if (::realpath(Candidate.c_str(), Resolved) == nullptr)
            continue;
        return ExtractDirectory(ExtractDirectory(Resolved));
    }
    return std::string();
}

static bool IsFolder(const std::string& Path) {
    struct stat Info {};
    return !Path.empty() && ::stat(Path.c_str(), &Info) == 0 && S_ISDIR(Info.st_mode);
}

// JAVA_VERSION of the runtime's release file, without its quotes.
static std::string ReleaseVersion(const std::string& Home) {
    std::ifstream File(Home + "/release");
    std::string Line;
    while (std::getline(File, Line)) {
        std::string Value;
        if (Line.rfind("JAVA_VERSION=", 0) != 0)
            continue;
        Value = Line.substr(13);
        while (!Value.empty() && (Value.back() == '\r' || Value.back() == ' '))
            Value.pop_back();
        if (Value.size() >= 2 && (Value.front() == '"' || Value.front() == '\'') && Value.back() == Value.front())
            Value = Value.substr(1, Value.size() - 2);
        return Value;
    }
    return std::string();
}

bool FindInstalledJava(std::string& JavaHome, std::string& RuntimeLib, std::string& CurrentVersion) {
    JavaHome.clear();
    RuntimeLib.clear();
    CurrentVersion.clear();
    std::string Home;
    if (const char* Variable = std::getenv("JAVA_HOME"); Variable != nullptr && IsFolder(Variable))
        Home = Variable;
    if (Home.empty())
        Home = JavaHomeFromPath();
    if (!IsFolder(Home))
        Home = "/usr/lib/jvm/default-java";
    if (!IsFolder(Home))
        return false;
    while (Home.size() > 1 && Home.back() == '/')
        Home.pop_back();
    JavaHome = Home;
    RuntimeLib = Home + "/lib/server/libjvm.so";
    CurrentVersion = ReleaseVersion(Home);
    return true;
}
