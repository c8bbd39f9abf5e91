/*
 * Carries out the file helpers on POSIX system calls: opening, exact reads and writes, deletion,
 * folder listing, and lookups of the environment, the home folder and the executable. An open file
 * travels as a TFileHandle, and each call turns its native value back into a descriptor. Recursive
 * deletion ends in DeleteFileByName and RemoveEmptyFolder, and both ask the deletion hook first,
 * so a hook reaches ShellDelete too. The hook is module state behind a mutex, which is held only
 * to copy or replace the pointer.
 */
#include "util/FileAPI.h"

#include "util/StringsAPI.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex HookLock;
std::shared_ptr<const TDeleteFailureHook> DeleteHook; // guarded by HookLock

// The pointer is copied under the lock and the predicate runs after the lock is gone. The copy
// keeps the function alive if another thread replaces the hook meanwhile, and a predicate that
// sets the hook itself does not deadlock.
bool DeletionRefusedByHook(const std::string& Path) {
    std::shared_ptr<const TDeleteFailureHook> Hook;
    {
        std::lock_guard<std::mutex> Guard(HookLock);
        Hook = DeleteHook;
    }
    if (Hook && (*Hook)(Path)) {
        errno = EACCES;
        return true;
    }
    return false;
}

int DescriptorOf(const TFileHandle& Handle) {
    return static_cast<int>(Handle.Native());
}

} // namespace

// An empty function is stored as a null pointer, so DeletionRefusedByHook can test the pointer
// alone and never calls an empty std::function, which would throw.
void SetDeleteFailureHook(TDeleteFailureHook Hook) {
    std::lock_guard<std::mutex> Guard(HookLock);
    DeleteHook = Hook ? std::make_shared<const TDeleteFailureHook>(std::move(Hook)) : nullptr;
}

// The member becomes -1 before close runs, so a second Close or the destructor does nothing.
// Closing a number twice could hit an unrelated file that has received it since.
void TFileHandle::Close() {
    if (FNative != -1)
        ::close(static_cast<int>(std::exchange(FNative, -1)));
}

TFileHandle OpenFileHandle(const std::string& Path, FILE_DISPOSITION Disposition, FILE_ACCESS Access, int Sharing,
                           bool CreateFolders) {
    if (CreateFolders)
        CreateFoldersOfFile(Path);
    // O_CLOEXEC keeps the descriptor out of programs started later; O_NOCTTY keeps a terminal from
    // becoming the controlling one before the type check below rejects it.
    int Flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK; // non-blocking so that opening a pipe cannot hang
    switch (Access) {
    case FILE_ACCESS_READ:
        Flags |= O_RDONLY;
        break;
    case FILE_ACCESS_WRITE:
        Flags |= O_WRONLY;
        break;
    case FILE_ACCESS_READ_WRITE:
        Flags |= O_RDWR;
        break;
    default:
        errno = EINVAL;
        return TFileHandle();
    }
    switch (Disposition) {
    case FILE_DISPOSITION_CREATE_NEW:
        // Together the two flags make the existence test and the creation one step, so of two
        // racing callers only one succeeds.
        Flags |= O_CREAT | O_EXCL;
        break;
    case FILE_DISPOSITION_CREATE_ALWAYS:
        Flags |= O_CREAT | O_TRUNC;
        break;
    case FILE_DISPOSITION_OPEN_EXISTING:
        break;
    case FILE_DISPOSITION_OPEN_ALWAYS:
        Flags |= O_CREAT;
        break;
    case FILE_DISPOSITION_TRUNCATE_EXISTING:
        // POSIX leaves O_TRUNC with O_RDONLY unspecified, so the pair is refused before the file
        // is touched.
        if (Access == FILE_ACCESS_READ) {
            errno = EINVAL;
            return TFileHandle();
        }
        Flags |= O_TRUNC;
        break;
    default:
        errno = EINVAL;
        return TFileHandle();
    }
    // A signal can interrupt the call, hence the retry. The process umask narrows 0666: with 022 a
    // new file gets 0644.
    int Descriptor;
    do
        Descriptor = ::open(Path.c_str(), Flags, 0666);
    while (Descriptor == -1 && errno == EINTR);
    if (Descriptor == -1)
        return TFileHandle();
    // From here the object owns the descriptor, and the early returns below close it.
    TFileHandle Handle(Descriptor);
    // Only regular files count: a folder opens for reading on POSIX, but is not a file here.
    struct stat Info {};
    if (::fstat(Descriptor, &Info) != 0)
        return TFileHandle();
    if (!S_ISREG(Info.st_mode)) {
        errno = S_ISDIR(Info.st_mode) ? EISDIR : EINVAL;
        return TFileHandle();
    }
    // Non-blocking mode was needed only for the open. Reading the status flags first lets the
    // others stay as they are.
    const int Status = ::fcntl(Descriptor, F_GETFL);
    if (Status != -1)
        ::fcntl(Descriptor, F_SETFL, Status & ~O_NONBLOCK);
    return Handle;
}

// Loops because read may deliver less than asked. A result of 0 is the end of the file and counts
// as failure: asking a 10-byte file for 16 bytes gets 10, then 0, and returns false with those 10
// bytes already in Buffer and the position moved. A Count of 0 succeeds on a valid handle without
// reading.
bool ReadExact(const TFileHandle& Handle, void* Buffer, std::size_t Count) {
    if (!Handle.Valid())
        return false;
    auto* Out = static_cast<unsigned char*>(Buffer);
    std::size_t Done = 0;
    while (Done < Count) {
        const ssize_t Got = ::read(DescriptorOf(Handle), Out + Done, std::min<std::size_t>(Count - Done, SSIZE_MAX));
        if (Got < 0 && errno == EINTR)
            continue;
        if (Got <= 0)
            return false;
        Done += static_cast<std::size_t>(Got);
    }
    return true;
}

bool WriteExact(const TFileHandle& Handle, const void* Buffer, std::size_t Count) {
    if (!Handle.Valid())
        return false;
    const auto* In = static_cast<const unsigned char*>(Buffer);
    std::size_t Done = 0;
    while (Done < Count) {
        // A short write is continued from where it stopped. After a failure the pieces already
        // written stay in the file. The cap keeps the request within what ssize_t can report.
        const ssize_t Put = ::write(DescriptorOf(Handle), In + Done, std::min<std::size_t>(Count - Done, SSIZE_MAX));
        if (Put < 0 && errno == EINTR)
            continue;
        if (Put <= 0)
            return false;
        Done += static_cast<std::size_t>(Put);
    }
    return true;
}

bool SeekAndRead(const TFileHandle& Handle, void* Buffer, std::size_t Count, std::int64_t Distance, SEEK_ORIGIN Origin) {
    const int Whence = Origin == SEEK_ORIGIN_BEGIN ? SEEK_SET : Origin == SEEK_ORIGIN_CURRENT ? SEEK_CUR : SEEK_END;
    // A Distance of -4 from the end with a Count of 4 reads the last four bytes. Seeking beyond
    // the end succeeds; the read after it then fails.
    if (!Handle.Valid() || ::lseek(DescriptorOf(Handle), static_cast<off_t>(Distance), Whence) == static_cast<off_t>(-1))
        return false;
    return ReadExact(Handle, Buffer, Count);
}

std::int64_t GetHandleSize(const TFileHandle& Handle) {
    struct stat Info {};
    if (!Handle.Valid() || ::fstat(DescriptorOf(Handle), &Info) != 0)
        return -1;
    return static_cast<std::int64_t>(Info.st_size);
}

bool DeleteFileByName(const std::string& Path) {
    if (DeletionRefusedByHook(Path))
        return false;
    return ::unlink(Path.c_str()) == 0;
}

bool RemoveEmptyFolder(const std::string& Path) {
    if (DeletionRefusedByHook(Path))
        return false;
    return ::rmdir(Path.c_str()) == 0;
}

// Deletes Path and, for a real folder (not a link to one), everything inside it first. Keeps going after a
// failure so that as much as possible goes; false when anything stayed.
static bool DeleteTree(const std::string& Path) {
    struct stat Info {};
    // lstat looks at the link itself, so a link to a folder fails the folder test and is unlinked.
    // With stat the recursion would enter the target and empty it.
    if (::lstat(Path.c_str(), &Info) != 0)
        return false;
    if (!S_ISDIR(Info.st_mode))
        return DeleteFileByName(Path);
    bool AllGone = true;
    if (DIR* Folder = ::opendir(Path.c_str())) {
        // Names are collected and the stream closed before anything is deleted, so readdir never
        // runs over a changing folder and deep trees do not hold one descriptor per level.
        std::vector<std::string> Names;
        while (const dirent* Entry = ::readdir(Folder)) {
            const std::string Name = Entry->d_name;
            if (Name != "." && Name != "..")
                Names.push_back(Name);
        }
        ::closedir(Folder);
        // The recursive call stands left of && so that it runs even after a failure; swapped, the
        // first failure would skip the remaining siblings.
        for (const std::string& Name : Names)
            AllGone = DeleteTree(Path + "/" + Name) && AllGone;
    } else {
        AllGone = false;
    }
    return RemoveEmptyFolder(Path) && AllGone;
}

// True for a path that names the file system's root ("/", "//", "/." and the like).
static bool IsRootFolder(const std::string& Path) {
    char Resolved[PATH_MAX];
    // Resolving the path also catches forms such as "/usr/..". The test for slashes alone is the
    // fallback when it cannot be resolved.
    if (::realpath(Path.c_str(), Resolved) != nullptr)
        return std::string(Resolved) == "/";
    return !Path.empty() && Path.find_first_not_of('/') == std::string::npos;
}

bool ShellDelete(const std::string& Path, bool Silent) {
    if (Path.empty())
        return false;
    const std::size_t Last = Path.find_last_of('/');
    const std::string Name = Last == std::string::npos ? Path : Path.substr(Last + 1);
    if (Name.find_first_of("*?") == std::string::npos) {
        // IsRootFolder follows links, so it is asked only about real folders: a link that points
        // to "/" can still be removed as a link.
        struct stat Info {};
        if (::lstat(Path.c_str(), &Info) != 0 || (S_ISDIR(Info.st_mode) && IsRootFolder(Path)))
            return false;
        return DeleteTree(Path);
    }
    const std::string Parent = Last == std::string::npos ? "." : Last == 0 ? "/" : Path.substr(0, Last);
    if (IsRootFolder(Parent))
        return false;
    DIR* Folder = ::opendir(Parent.c_str());
    if (Folder == nullptr)
        return false;
    std::vector<std::string> Matches;
    while (const dirent* Entry = ::readdir(Folder)) {
        const std::string EntryName = Entry->d_name;
        if (EntryName != "." && EntryName != ".." && MatchesMask(EntryName, Name))
            Matches.push_back(EntryName);
    }
    ::closedir(Folder);
    bool AllGone = true;
    for (const std::string& Match : Matches)
        AllGone = DeleteTree((Last == std::string::npos ? std::string() : Path.substr(0, Last + 1)) + Match) && AllGone;
    return AllGone;
}

bool ListFolderEntries(const std::string& Folder, std::vector<TFolderEntry>& Entries, TFolderEntry* Self) {
    Entries.clear();
    DIR* Handle = ::opendir(Folder.c_str());
    if (Handle == nullptr)
        return false;
    // The descriptor belongs to the stream and goes with closedir; it must not be closed on its
    // own.
    const int FolderDescriptor = ::dirfd(Handle);
    // Device and inode numbers are the same pair the entries get, so a walker can compare a
    // subfolder with the folders it came through.
    if (Self != nullptr) {
        struct stat Info {};
        *Self = TFolderEntry();
        if (::fstat(FolderDescriptor, &Info) == 0) {
            Self->IsFolder = true;
            Self->VolumeId = static_cast<std::uint64_t>(Info.st_dev);
            Self->FileId = static_cast<std::uint64_t>(Info.st_ino);
        }
    }
    while (const dirent* Entry = ::readdir(Handle)) {
        TFolderEntry Item;
        Item.Name = Entry->d_name;
        if (Item.Name == "." || Item.Name == "..")
            continue;
        Item.IsHidden = Item.Name[0] == '.';
        // If both lookups fail, for instance because the entry has just vanished, it is still
        // listed, as a file with a zero identity.
        struct stat Info {};
        // Links are followed: a link to a folder is walked like the folder; a dangling link is a file.
        if (::fstatat(FolderDescriptor, Entry->d_name, &Info, 0) == 0 ||
            ::fstatat(FolderDescriptor, Entry->d_name, &Info, AT_SYMLINK_NOFOLLOW) == 0) {
            Item.IsFolder = S_ISDIR(Info.st_mode);
            Item.VolumeId = static_cast<std::uint64_t>(Info.st_dev);
            Item.FileId = static_cast<std::uint64_t>(Info.st_ino);
        }
        Entries.push_back(std::move(Item));
    }
    ::closedir(Handle);
    // readdir gives no fixed order. Equal folded names fall back to the raw bytes, so "B.txt"
    // comes before "b.txt" and the order is repeatable.
    std::sort(Entries.begin(), Entries.end(), [](const TFolderEntry& A, const TFolderEntry& B) {
        const std::string FoldedA = UpperCaseASCII(A.Name), FoldedB = UpperCaseASCII(B.Name);
        return FoldedA != FoldedB ? FoldedA < FoldedB : A.Name < B.Name;
    });
    return true;
}

// Creating first and checking afterwards lets two callers race for the same folder and both
// succeed. errno is tested before stat, which could overwrite it.
bool CreateFolder(const std::string& Path) {
    if (::mkdir(Path.c_str(), 0777) == 0)
        return true;
    struct stat Info {};
    return errno == EEXIST && ::stat(Path.c_str(), &Info) == 0 && S_ISDIR(Info.st_mode);
}

std::string GetSpecialFolderPath(int FolderId) {
    if (FolderId != CSIDL_APPDATA)
        return std::string();
    if (const char* Home = std::getenv("HOME"); Home != nullptr && *Home != '\0')
        return Home;
    // No HOME: the account's home folder from the password database.
    long Size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it knows no limit. The strings of Entry lie in this buffer, so pw_dir
    // has to be copied out before it goes.
    std::vector<char> Buffer(Size > 0 ? static_cast<std::size_t>(Size) : 16384);
    passwd Entry{};
    passwd* Found = nullptr;
    if (::getpwuid_r(::getuid(), &Entry, Buffer.data(), Buffer.size(), &Found) == 0 && Found != nullptr &&
        Found->pw_dir != nullptr)
        return Found->pw_dir;
    return std::string();
}

int SetProcessEnvironmentVariable(const std::string& Name, const std::string& Value) {
    if (Name.empty() || Name.find('=') != std::string::npos)
        return EINVAL;
    return ::setenv(Name.c_str(), Value.c_str(), 1) == 0 ? 0 : errno;
}

bool GetProcessEnvironmentVariable(const std::string& Name, std::string& Value) {
    const char* Found = Name.empty() ? nullptr : std::getenv(Name.c_str());
    // Value is emptied when the variable is missing; only the result tells that apart from a
    // variable set to an empty text.
    Value = Found != nullptr ? Found : "";
    return Found != nullptr;
}

std::string GetExecutablePath() {
    std::vector<char> Buffer(PATH_MAX);
    // readlink cuts a long path silently and adds no NUL, so a result that fills the buffer may be
    // incomplete. With 4096 bytes a length of 4095 is accepted, while 4096 doubles the buffer and
    // asks again.
    for (;;) {
        const ssize_t Length = ::readlink("/proc/self/exe", Buffer.data(), Buffer.size());
        if (Length < 0)
            return std::string();
        if (static_cast<std::size_t>(Length) < Buffer.size())
            return std::string(Buffer.data(), static_cast<std::size_t>(Length));
        Buffer.resize(Buffer.size() * 2);
    }
}
