// File and folder helpers: handles, whole-file reads, deletion, listing, folder chains and path parts.
// Paths are UTF-8 and used unchanged (relative ones resolve against the current directory). Nothing here
// throws; failures come back as the invalid handle, false, -1 or an empty text. Every function may be
// called from any thread.
#pragma once
#include "util/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// An open file, closed when the object goes. Move-only. The native value is a descriptor on POSIX and a
// HANDLE on Windows; -1 is the invalid value on both.
class TFileHandle {
public:
    TFileHandle() = default;
    explicit TFileHandle(std::intptr_t Native) : FNative(Native) {}
    ~TFileHandle() { Close(); }
    TFileHandle(TFileHandle&& Other) noexcept : FNative(Other.Release()) {}
    TFileHandle& operator=(TFileHandle&& Other) noexcept;
    TFileHandle(const TFileHandle&) = delete;
    TFileHandle& operator=(const TFileHandle&) = delete;

    bool Valid() const { return FNative != -1; }
    std::intptr_t Native() const { return FNative; }
    std::intptr_t Release();
    void Close();

private:
    std::intptr_t FNative = -1;
};

// How OpenFileHandle treats an existing or missing file (the system's creation dispositions).
enum FILE_DISPOSITION {
    FILE_DISPOSITION_CREATE_NEW,        // fails when the file exists
    FILE_DISPOSITION_CREATE_ALWAYS,     // creates, or empties an existing file
    FILE_DISPOSITION_OPEN_EXISTING,     // fails when the file is missing
    FILE_DISPOSITION_OPEN_ALWAYS,       // opens, creating a missing file
    FILE_DISPOSITION_TRUNCATE_EXISTING, // empties an existing file; needs write access
};
enum FILE_ACCESS { FILE_ACCESS_READ = 1, FILE_ACCESS_WRITE = 2, FILE_ACCESS_READ_WRITE = 3 };
// What others may do with the file while it is open. POSIX has no share modes: the value is ignored there.
enum FILE_SHARING { FILE_SHARING_NONE = 0, FILE_SHARING_READ = 1, FILE_SHARING_WRITE = 2, FILE_SHARING_DELETE = 4 };
enum SEEK_ORIGIN { SEEK_ORIGIN_BEGIN, SEEK_ORIGIN_CURRENT, SEEK_ORIGIN_END };

// Opens Path. With CreateFolders, the folders of the path are created first (only when the path has a
// folder part: a bare name never turns into a folder). Only regular files open: a folder, a device or a
// pipe gives the invalid handle.
TFileHandle OpenFileHandle(const std::string& Path, FILE_DISPOSITION Disposition, FILE_ACCESS Access, int Sharing,
                           bool CreateFolders);
// Creates the folders of a file's path (the part before its last delimiter), when it has one.
void CreateFoldersOfFile(const std::string& FilePath);
// True when Path is a regular file that opens for reading. A folder counts as absent.
bool FileExistsByOpen(const std::string& Path);
// The file's size truncated to its low 32 bits as a signed number (wrong for 2 GiB and more); -1 when the
// file cannot be opened. Kept for the validator's size comparison, which works in this unit.
std::int32_t GetFileSizeByName(const std::string& Path);
// The real size; -1 when the file cannot be opened.
std::int64_t GetFileSize64ByName(const std::string& Path);
// Reads the whole file into Data (replaced). False when it cannot be opened or read completely; Data is
// then left untouched.
bool ReadWholeFile(const std::string& Path, TBytes& Data);
// True only when exactly Count bytes were read or written.
bool ReadExact(const TFileHandle& Handle, void* Buffer, std::size_t Count);
bool WriteExact(const TFileHandle& Handle, const void* Buffer, std::size_t Count);
// Moves the file position, then ReadExact. False when either step fails.
bool SeekAndRead(const TFileHandle& Handle, void* Buffer, std::size_t Count, std::int64_t Distance, SEEK_ORIGIN Origin);
// The open file's size, -1 on failure.
std::int64_t GetHandleSize(const TFileHandle& Handle);

// Deletes one file (or symbolic link); a folder is not deleted. False when the system refuses.
bool DeleteFileByName(const std::string& Path);
// Removes an empty folder.
bool RemoveEmptyFolder(const std::string& Path);
// Deletes a file or a folder with everything inside it. A wildcard ("*", "?") in the last path component
// deletes every entry of that folder whose name matches (hidden ones included). Symbolic links are removed
// as links, never followed. Returns true when everything named was deleted (a wildcard that matches nothing
// is true; a missing path without a wildcard is false). The file system's root is never deleted or
// expanded. Silent only matters where the system could show a progress window.
bool ShellDelete(const std::string& Path, bool Silent);

// Folder ids for GetSpecialFolderPath, with the system's numbers.
constexpr int CSIDL_APPDATA = 0x001A;
// The user's folder of that kind (application data: the home folder on POSIX), empty when unknown.
std::string GetSpecialFolderPath(int FolderId);
// Sets a variable of this process; an empty value sets an empty variable (it is not removed).
// 0 or the system error code.
int SetProcessEnvironmentVariable(const std::string& Name, const std::string& Value);
// A variable of this process as UTF-8; false when it is not set.
bool GetProcessEnvironmentVariable(const std::string& Name, std::string& Value);

// A UTF-8 path as the standard library's file calls take it, and back. On Windows a narrow text there is
// read in the system's ANSI code page, so a path goes through these, never through std::string directly.
std::filesystem::path PathFromUTF8(const std::string& Text);
std::string UTF8FromPath(const std::filesystem::path& Path);
// The running executable's full path, empty when it cannot be found.
std::string GetExecutablePath();

// Lists Folder's files matching Mask (wildcards, ASCII letters folded), each as Folder + delimiter + name.
// With Recursive, the files of every non-hidden subfolder come first (depth first), then the folder's own
// files. Hidden files (names beginning with ".") are listed, hidden subfolders are not entered. Entries come
// in name order (ASCII letters folded). A missing folder lists nothing.
// ListFilesToString appends each path followed by Separator (so the text ends with it).
void ListFilesToString(const std::string& Folder, const std::string& Mask, const std::string& Separator, std::string& Result,
                       bool Recursive);
void ListFilesToList(const std::string& Folder, const std::string& Mask, std::vector<std::string>& List, bool Recursive);

// One entry of a folder, as the platform layer reports it.
struct TFolderEntry {
    std::string Name;
    bool IsFolder = false; // a link to a folder counts as a folder
    bool IsHidden = false;
    std::uint64_t VolumeId = 0; // with FileId: the entry's identity, to notice a folder met again
    std::uint64_t FileId = 0;
};
// Folder's entries without "." and "..", in name order; false when the folder cannot be read. Self, when
// given, receives the folder's own identity.
bool ListFolderEntries(const std::string& Folder, std::vector<TFolderEntry>& Entries, TFolderEntry* Self = nullptr);

// Creates every missing folder of Path (one trailing delimiter is ignored). Existing levels are fine.
// True when Path is a folder afterwards.
bool CreateDirectoryChain(const std::string& Path);
// Creates one folder; true when it was created or already is a folder.
bool CreateFolder(const std::string& Path);

// Path parts, split at the last "\" or "/":
// up to and including the delimiter; the whole text when there is none.
std::string ExtractPathWithDelimiter(const std::string& Path);
// before the delimiter; the whole text when there is none or it is the first character.
std::string ExtractDirectory(const std::string& Path);
// after the delimiter; the whole text when there is none.
std::string ExtractNamePart(const std::string& Path);

// Test hook of the platform layer: while set, every file deletion and folder removal of this module
// (DeleteFileByName, RemoveEmptyFolder, ShellDelete) fails for a path the predicate accepts, as the system
// refuses a file that is in use. The system is not asked for such a path. Pass an empty function to clear.
using TDeleteFailureHook = std::function<bool(const std::string& Path)>;
void SetDeleteFailureHook(TDeleteFailureHook Hook);
