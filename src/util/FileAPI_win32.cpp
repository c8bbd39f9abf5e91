/*
 * Carries out the file helpers on the Windows API, turning UTF-8 paths into wide text on the way
 * in and results back on the way out. ShellDelete refuses roots first and then has two routes.
 * Normally the shell deletes everything in one operation; while a deletion hook is set, DeleteTree
 * walks the entries and ends in DeleteFileByName and RemoveEmptyFolder, where the hook is asked.
 * The hook is module state behind a mutex, held only to copy or replace the pointer. Folder
 * listing serves that walk and also gives folders an identity.
 */
#include "util/FileAPI.h"

#include "util/StringsAPI.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

namespace {

std::mutex HookLock;
std::shared_ptr<const TDeleteFailureHook> DeleteHook; // guarded by HookLock

// Hands out a copy of the pointer, so the predicate runs without the lock and stays alive if the
// hook is replaced during the call. ShellDelete also uses it just to choose its route.
std::shared_ptr<const TDeleteFailureHook> CurrentHook() {
    std::lock_guard<std::mutex> Guard(HookLock);
    return DeleteHook;
}

bool DeletionRefusedByHook(const std::string& Path) {
    const std::shared_ptr<const TDeleteFailureHook> Hook = CurrentHook();
    if (Hook && (*Hook)(Path)) {
        // The code Windows gives for a file that is in use, so a caller reading GetLastError sees
        // an ordinary refusal.
        SetLastError(ERROR_SHARING_VIOLATION);
        return true;
    }
    return false;
}

HANDLE HandleOf(const TFileHandle& Handle) {
    return reinterpret_cast<HANDLE>(Handle.Native());
}

// INVALID_FILE_ATTRIBUTES has every bit set, so the folder bit alone would make a missing path
// look like a folder.
bool IsFolderAttributes(DWORD Attributes) {
    return Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The identity of an open file or folder: volume serial number and file index.
bool IdentityOf(HANDLE Handle, std::uint64_t& VolumeId, std::uint64_t& FileId) {
    BY_HANDLE_FILE_INFORMATION Info{};
    if (!GetFileInformationByHandle(Handle, &Info))
        return false;
    VolumeId = Info.dwVolumeSerialNumber;
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 0x100000005.
    FileId = (static_cast<std::uint64_t>(Info.nFileIndexHigh) << 32) | Info.nFileIndexLow;
    return true;
}

// A folder's identity; a link to a folder gives the identity of its target.
bool FolderIdentity(const std::wstring& Path, std::uint64_t& VolumeId, std::uint64_t& FileId) {
    // Access 0 asks for metadata only, and the full sharing mode does not get in the way of other
    // users. A folder can be opened only with FILE_FLAG_BACKUP_SEMANTICS. Links are followed
    // because FILE_FLAG_OPEN_REPARSE_POINT is not given.
    const HANDLE Folder = CreateFileW(Path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (Folder == INVALID_HANDLE_VALUE)
        return false;
    const bool Known = IdentityOf(Folder, VolumeId, FileId);
    CloseHandle(Folder);
    return Known;
}

// The first call returns the size with the terminating NUL, the second the length without it:
// "C:\a" gives 5, then 4. Another thread may change the current directory in between; a result
// that no longer fits is given up as an empty text.
std::wstring FullPathOf(const std::wstring& Path) {
    const DWORD Needed = GetFullPathNameW(Path.c_str(), 0, nullptr, nullptr);
    if (Needed == 0)
        return std::wstring();
    std::wstring Full(Needed, L'\0');
    const DWORD Length = GetFullPathNameW(Path.c_str(), Needed, Full.data(), nullptr);
    if (Length == 0 || Length >= Needed)
        return std::wstring();
    Full.resize(Length);
    return Full;
}

// True for a drive's root ("C:\") or a share's root ("\\server\share\"), whatever form Path names it in.
bool IsRootFolder(const std::wstring& Path) {
    // Working on the full path catches relative forms such as "C:\x\..". Once trailing delimiters
    // are gone, a drive root is just "C:", two characters.
    std::wstring Full = FullPathOf(Path);
    if (Full.empty())
        return true; // not understood: treated as the root, so it is left alone
    while (!Full.empty() && (Full.back() == L'\\' || Full.back() == L'/'))
        Full.pop_back();
    if (Full.size() <= 2)
        return true; // "C:" or nothing
    if (Full.rfind(L"\\\\", 0) == 0) {
        // Counts the delimiters after the leading two: "\\server\share" has one and is a root,
        // "\\server\share\dir" has two and is not.
        std::size_t Parts = 0;
        for (std::size_t At = 2; At < Full.size(); ++At)
            if (Full[At] == L'\\')
                ++Parts;
        return Parts <= 1; // "\\server" or "\\server\share"
    }
    return false;
}

// The in-process delete the test hook needs: the shell cannot be asked to refuse single files. Links and
// junctions are removed as links, never entered.
bool DeleteTree(const std::string& Path) {
    // The attributes are those of the entry itself, not of a link's target. That is what lets the
    // reparse point test below skip the content of a junction, which RemoveEmptyFolder then
    // removes as a link.
    const DWORD Attributes = GetFileAttributesW(WideFromUTF8(Path).c_str());
    if (Attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    if (!IsFolderAttributes(Attributes))
        return DeleteFileByName(Path);
    bool AllGone = true;
    if ((Attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        // The listing is complete before the first deletion. Each recursive call stands left of &&
        // so that one failure does not stop the siblings.
        std::vector<TFolderEntry> Entries;
        if (ListFolderEntries(Path, Entries))
            for (const TFolderEntry& Entry : Entries)
                AllGone = DeleteTree(Path + "\\" + Entry.Name) && AllGone;
        else
            AllGone = false;
    }
    // Tried even when something inside stayed; the system then refuses, because the folder is not
    // empty.
    return RemoveEmptyFolder(Path) && AllGone;
}

bool HasWildcard(const std::string& Name) {
    return Name.find_first_of("*?") != std::string::npos;
}

} // namespace

void SetDeleteFailureHook(TDeleteFailureHook Hook) {
    std::lock_guard<std::mutex> Guard(HookLock);
    DeleteHook = Hook ? std::make_shared<const TDeleteFailureHook>(std::move(Hook)) : nullptr;
}

void TFileHandle::Close() {
    // The member is reset before the system call, so a handle value is not closed twice, when it
    // might already belong to another object.
    if (FNative != -1)
        CloseHandle(reinterpret_cast<HANDLE>(std::exchange(FNative, -1)));
}

TFileHandle OpenFileHandle(const std::string& Path, FILE_DISPOSITION Disposition, FILE_ACCESS Access, int Sharing,
                           bool CreateFolders) {
    if (CreateFolders)
        CreateFoldersOfFile(Path);
    // Access is read as bits: FILE_ACCESS_READ_WRITE is 3 and sets both rights.
    DWORD DesiredAccess = 0;
    if (Access & FILE_ACCESS_READ)
        DesiredAccess |= GENERIC_READ;
    if (Access & FILE_ACCESS_WRITE)
        DesiredAccess |= GENERIC_WRITE;
    // The system's dispositions start at 1, so 0 marks a value that the switch did not recognise.
    DWORD CreationDisposition = 0;
    switch (Disposition) {
    case FILE_DISPOSITION_CREATE_NEW:
        CreationDisposition = CREATE_NEW;
        break;
    case FILE_DISPOSITION_CREATE_ALWAYS:
        CreationDisposition = CREATE_ALWAYS;
        break;
    case FILE_DISPOSITION_OPEN_EXISTING:
        CreationDisposition = OPEN_EXISTING;
        break;
    case FILE_DISPOSITION_OPEN_ALWAYS:
        CreationDisposition = OPEN_ALWAYS;
        break;
    case FILE_DISPOSITION_TRUNCATE_EXISTING:
        CreationDisposition = TRUNCATE_EXISTING;
        break;
    }
    if (DesiredAccess == 0 || CreationDisposition == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return TFileHandle();
    }
    // The sharing values are the system's FILE_SHARE_READ, _WRITE and _DELETE.
    const DWORD ShareMode = static_cast<DWORD>(Sharing) & (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    // Without backup semantics a folder does not open, so it counts as absent.
    const HANDLE File = CreateFileW(WideFromUTF8(Path).c_str(), DesiredAccess, ShareMode, nullptr, CreationDisposition,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (File == INVALID_HANDLE_VALUE)
        return TFileHandle();
    // Ownership starts before the type check, so the early return closes the file. The check
    // matters for names such as "NUL", which CreateFileW opens as a device.
    TFileHandle Handle(reinterpret_cast<std::intptr_t>(File));
    if (GetFileType(File) != FILE_TYPE_DISK) {
        SetLastError(ERROR_INVALID_PARAMETER); // a device or a pipe is not a file here
        return TFileHandle();
    }
    return Handle;
}

bool ReadExact(const TFileHandle& Handle, void* Buffer, std::size_t Count) {
    if (!Handle.Valid())
        return false;
    auto* Out = static_cast<unsigned char*>(Buffer);
    std::size_t Done = 0;
    while (Done < Count) {
        DWORD Got = 0;
        // ReadFile takes a 32-bit count, so a large request goes in pieces of at most 1 GiB: 3 GiB
        // needs at least three calls. Success with 0 bytes is the end of the file and fails the
        // whole read, though Buffer may already be partly filled.
        const DWORD Piece = static_cast<DWORD>(std::min<std::size_t>(Count - Done, 1u << 30));
        if (!ReadFile(HandleOf(Handle), Out + Done, Piece, &Got, nullptr) || Got == 0)
            return false;
        Done += Got;
    }
    return true;
}

bool WriteExact(const TFileHandle& Handle, const void* Buffer, std::size_t Count) {
    if (!Handle.Valid())
        return false;
    const auto* In = static_cast<const unsigned char*>(Buffer);
    std::size_t Done = 0;
    while (Done < Count) {
        DWORD Put = 0;
        // The same limit of 1 GiB per call applies here. Pieces written before a failure stay in
        // the file.
        const DWORD Piece = static_cast<DWORD>(std::min<std::size_t>(Count - Done, 1u << 30));
        if (!WriteFile(HandleOf(Handle), In + Done, Piece, &Put, nullptr) || Put == 0)
            return false;
        Done += Put;
    }
    return true;
}

bool SeekAndRead(const TFileHandle& Handle, void* Buffer, std::size_t Count, std::int64_t Distance, SEEK_ORIGIN Origin) {
    const DWORD Method = Origin == SEEK_ORIGIN_BEGIN ? FILE_BEGIN : Origin == SEEK_ORIGIN_CURRENT ? FILE_CURRENT : FILE_END;
    LARGE_INTEGER Move{};
    Move.QuadPart = Distance;
    // A negative Distance from the end counts backwards. A position beyond the end is accepted
    // here, and the read after it fails.
    if (!Handle.Valid() || !SetFilePointerEx(HandleOf(Handle), Move, nullptr, Method))
        return false;
    return ReadExact(Handle, Buffer, Count);
}

std::int64_t GetHandleSize(const TFileHandle& Handle) {
    LARGE_INTEGER Size{};
    if (!Handle.Valid() || !GetFileSizeEx(HandleOf(Handle), &Size))
        return -1;
    return Size.QuadPart;
}

bool DeleteFileByName(const std::string& Path) {
    // The hook sees the path exactly as the caller built it, before any conversion, and a refusal
    // returns without asking the system.
    if (DeletionRefusedByHook(Path))
        return false;
    const std::wstring Wide = WideFromUTF8(Path);
    // A link to a folder is a folder entry on Windows: it goes with RemoveDirectoryW, its target stays.
    const DWORD Attributes = GetFileAttributesW(Wide.c_str());
    if (IsFolderAttributes(Attributes) && (Attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return RemoveDirectoryW(Wide.c_str()) != 0;
    return DeleteFileW(Wide.c_str()) != 0;
}

bool RemoveEmptyFolder(const std::string& Path) {
    if (DeletionRefusedByHook(Path))
        return false;
    // Fails on a folder that still has entries. On a junction or folder link it removes the link
    // and leaves the target, which DeleteTree relies on.
    return RemoveDirectoryW(WideFromUTF8(Path).c_str()) != 0;
}

bool ShellDelete(const std::string& Path, bool Silent) {
    if (Path.empty())
        return false;
    const std::size_t Last = Path.find_last_of("\\/");
    const std::string Name = Last == std::string::npos ? Path : Path.substr(Last + 1);
    // For "C:\tmp\*.log" Name is "*.log" and Parent is "C:\tmp". A bare pattern searches the
    // current directory, and "\*" keeps the single delimiter as its folder.
    const std::string Parent = Last == std::string::npos ? "." : Last == 0 ? Path.substr(0, 1) : Path.substr(0, Last);
    const bool Wildcard = HasWildcard(Name);
    // The delimiter is added because "C:" alone means the current directory of that drive. "C:\*"
    // leaves the Parent "C:", which must be checked as "C:\" to be recognised as a root.
    if (Wildcard ? IsRootFolder(WideFromUTF8(Parent + "\\")) : IsRootFolder(WideFromUTF8(Path)))
        return false;

    if (CurrentHook()) {
        if (!Wildcard)
            return DeleteTree(Path);
        std::vector<TFolderEntry> Entries;
        if (!ListFolderEntries(Parent, Entries))
            return false;
        // Matches are deleted one by one, and a failure does not stop the rest. No match leaves
        // the result true, as on the shell route.
        bool AllGone = true;
        for (const TFolderEntry& Entry : Entries)
            if (MatchesMask(Entry.Name, Name))
                AllGone = DeleteTree(Parent + "\\" + Entry.Name) && AllGone;
        return AllGone;
    }

    // The shell wants a full path; relative ones depend on a current directory that threads share.
    std::wstring Source = FullPathOf(WideFromUTF8(Path));
    if (Source.empty())
        return false;
    // Looks for a match before the shell is involved, because a pattern that matches nothing
    // counts as success here.
    if (Wildcard) {
        WIN32_FIND_DATAW Found{};
        const HANDLE Search = FindFirstFileExW(Source.c_str(), FindExInfoBasic, &Found, FindExSearchNameMatch, nullptr, 0);
        if (Search == INVALID_HANDLE_VALUE)
            return GetLastError() == ERROR_FILE_NOT_FOUND; // the folder is there and nothing matches; a missing folder fails
        // The pattern "*" also finds "." and "..", so an empty folder would look like a match. The
        // loop stops at the first real name.
        bool Any = false;
        do
            Any = Any || (std::wstring(Found.cFileName) != L"." && std::wstring(Found.cFileName) != L"..");
        while (!Any && FindNextFileW(Search, &Found));
        FindClose(Search);
        if (!Any)
            return true;
    } else if (GetFileAttributesW(Source.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    // c_str supplies one NUL and this adds the other; without it the shell would read on past the
    // path. pFrom points into Source, so Source must stay unchanged until the call returns.
    Source.push_back(L'\0'); // the list of sources ends with a second NUL
    SHFILEOPSTRUCTW Operation{};
    // FOF_ALLOWUNDO is not among the flags, so the files are not sent to the Recycle Bin.
    Operation.wFunc = FO_DELETE;
    Operation.pFrom = Source.c_str();
    // No confirmation and no error dialog: a launcher's delete must not wait for a person.
    Operation.fFlags = FOF_NOCONFIRMATION | FOF_NOERRORUI | (Silent ? FOF_SILENT : 0);
    // The call can return 0 although part of the work was aborted, so both signs are checked.
    return SHFileOperationW(&Operation) == 0 && !Operation.fAnyOperationsAborted;
}

bool ListFolderEntries(const std::string& Folder, std::vector<TFolderEntry>& Entries, TFolderEntry* Self) {
    Entries.clear();
    const std::wstring WideFolder = WideFromUTF8(Folder);
    if (!IsFolderAttributes(GetFileAttributesW(WideFolder.c_str())))
        return false;
    if (Self != nullptr) {
        *Self = TFolderEntry();
        Self->IsFolder = true;
        // When the identity cannot be read, both ids stay 0 and Self still counts as a folder.
        FolderIdentity(WideFolder, Self->VolumeId, Self->FileId);
    }
    // "C:\a" becomes "C:\a\*" and "C:\" becomes "C:\*"; the test avoids a doubled delimiter.
    std::wstring Pattern = WideFolder;
    if (!Pattern.empty() && Pattern.back() != L'\\' && Pattern.back() != L'/')
        Pattern += L'\\';
    Pattern += L'*';
    WIN32_FIND_DATAW Found{};
    const HANDLE Search =
        FindFirstFileExW(Pattern.c_str(), FindExInfoBasic, &Found, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (Search == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND; // an empty folder (a drive root has no "." entry)
    do {
        const std::wstring Name = Found.cFileName;
        if (Name == L"." || Name == L"..")
            continue;
        TFolderEntry Item;
        Item.Name = UTF8FromWide(Name);
        // Hidden is decided by attributes here, not by a leading dot as on POSIX, and system
        // entries count as hidden.
        Item.IsHidden = (Found.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
        // Links to folders carry the folder bit too. Pattern without its final "*" is the prefix
        // for the identity lookup: "C:\a\*" and "b" give "C:\a\b". A failed lookup leaves the ids
        // at 0.
        Item.IsFolder = IsFolderAttributes(Found.dwFileAttributes);
        // Only folders need an identity: it keeps a junction back up the tree from being walked again.
        if (Item.IsFolder)
            FolderIdentity(Pattern.substr(0, Pattern.size() - 1) + Name, Item.VolumeId, Item.FileId);
        Entries.push_back(std::move(Item));
    } while (FindNextFileW(Search, &Found));
    FindClose(Search);
    // The order of the search depends on the file system. Names equal after folding are ordered by
    // their raw bytes, which keeps the result repeatable.
    std::sort(Entries.begin(), Entries.end(), [](const TFolderEntry& A, const TFolderEntry& B) {
        const std::string FoldedA = UpperCaseASCII(A.Name), FoldedB = UpperCaseASCII(B.Name);
        return FoldedA != FoldedB ? FoldedA < FoldedB : A.Name < B.Name;
    });
    return true;
}

bool CreateFolder(const std::string& Path) {
    const std::wstring Wide = WideFromUTF8(Path);
    // Creation is tried first and the folder looked at only after a failure, so a folder made by
    // another thread in between still counts. A file of that name gives false.
    if (CreateDirectoryW(Wide.c_str(), nullptr))
        return true;
    return IsFolderAttributes(GetFileAttributesW(Wide.c_str()));
}

std::string GetSpecialFolderPath(int FolderId) {
    wchar_t Buffer[MAX_PATH + 1] = {};
    // The id goes to the system unchanged, so other folder numbers are answered too; the POSIX
    // version knows only CSIDL_APPDATA.
    if (FAILED(SHGetFolderPathW(nullptr, FolderId, nullptr, SHGFP_TYPE_CURRENT, Buffer)))
        return std::string();
    return UTF8FromWide(Buffer);
}

int SetProcessEnvironmentVariable(const std::string& Name, const std::string& Value) {
    if (Name.empty() || Name.find('=') != std::string::npos)
        return ERROR_INVALID_PARAMETER;
    // An empty value is an empty text, never a null pointer, which would remove the variable.
    const std::wstring WideValue = WideFromUTF8(Value);
    return SetEnvironmentVariableW(WideFromUTF8(Name).c_str(), WideValue.c_str()) ? 0 : static_cast<int>(GetLastError());
}

bool GetProcessEnvironmentVariable(const std::string& Name, std::string& Value) {
    Value.clear();
    if (Name.empty())
        return false;
    const std::wstring WideName = WideFromUTF8(Name);
    // On success the length excludes the NUL; when the buffer is too small, the result is the
    // needed size with it. A value of 300 characters first gives 301, then 300 in a buffer of 301.
    // The loop also copes with another thread lengthening the value between two calls.
    for (std::wstring Buffer(256, L'\0');;) {
        // Length 0 can mean missing or empty, and only the error code tells them apart, so an
        // older code must be cleared first.
        SetLastError(ERROR_SUCCESS);
        const DWORD Length = GetEnvironmentVariableW(WideName.c_str(), Buffer.data(), static_cast<DWORD>(Buffer.size()));
        if (Length == 0)
            return GetLastError() != ERROR_ENVVAR_NOT_FOUND; // set, and empty
        if (Length < Buffer.size()) {
            Value = UTF8FromWide(Buffer.data(), Length);
            return true;
        }
        Buffer.assign(Length, L'\0'); // the size it needs, its terminating NUL included
    }
}

std::string GetExecutablePath() {
    std::vector<wchar_t> Buffer(MAX_PATH);
    for (;;) {
        // A path that is too long is cut, and the buffer size is returned. A path of 300
        // characters gives 260 the first time, which is not below the size, so the buffer grows to
        // 520 and the next call fits.
        const DWORD Length = GetModuleFileNameW(nullptr, Buffer.data(), static_cast<DWORD>(Buffer.size()));
        if (Length == 0)
            return std::string();
        if (Length < Buffer.size())
            return UTF8FromWide(Buffer.data(), Length);
        Buffer.resize(Buffer.size() * 2);
    }
}
