/*
 * Answers questions about files by opening them, reads whole files, lists folders by mask, creates
 * folder chains and cuts paths into folder and name. The work rests on a few primitives such as
 * OpenFileHandle, ListFolderEntries and CreateFolder. Slash and backslash both count as delimiters
 * when a path is cut, whatever the system. Failed queries come back as false or -1, and a folder
 * that cannot be listed simply adds nothing to a listing.
 */
#include "util/FileAPI.h"

#include "util/StringsAPI.h"

#include <algorithm>
#include <utility>

// Closes the handle held so far, then takes over Other's and leaves -1 there. Without the self
// check, assigning an object to itself would close the very handle it is meant to keep.
TFileHandle& TFileHandle::operator=(TFileHandle&& Other) noexcept {
    if (this != &Other) {
        Close();
        FNative = Other.Release();
    }
    return *this;
}

std::intptr_t TFileHandle::Release() {
    return std::exchange(FNative, -1);
}

std::filesystem::path PathFromUTF8(const std::string& Text) {
    // The char8_t string makes the path constructor read the bytes as UTF-8; a plain char string
    // would be taken in the native narrow encoding, on Windows a code page.
    return std::filesystem::path(std::u8string(Text.begin(), Text.end()));
}

std::string UTF8FromPath(const std::filesystem::path& Path) {
    const std::u8string Text = Path.u8string();
    return std::string(Text.begin(), Text.end());
}

void CreateFoldersOfFile(const std::string& FilePath) {
    // A bare name, or one whose only delimiter leads the path, has no folder to create; taking the name
    // itself as a folder would make the file impossible to create.
    const std::size_t Last = FilePath.find_last_of("\\/");
    if (Last == std::string::npos || Last == 0)
        return;
    CreateDirectoryChain(FilePath.substr(0, Last));
}

bool FileExistsByOpen(const std::string& Path) {
    // Tells whether the file opens for reading, so one that is present but refuses access counts
    // as missing.
    return OpenFileHandle(Path, FILE_DISPOSITION_OPEN_EXISTING, FILE_ACCESS_READ, FILE_SHARING_READ, false).Valid();
}

std::int64_t GetFileSize64ByName(const std::string& Path) {
    const TFileHandle Handle = OpenFileHandle(Path, FILE_DISPOSITION_OPEN_EXISTING, FILE_ACCESS_READ, FILE_SHARING_READ, false);
    return Handle.Valid() ? GetHandleSize(Handle) : -1;
}

std::int32_t GetFileSizeByName(const std::string& Path) {
    const std::int64_t Size = GetFileSize64ByName(Path);
    if (Size < 0)
        return -1;
    // Only the low 32 bits are kept: 3 GiB returns -1073741824 and 5 GiB returns 1073741824.
    // GetFileSize64ByName gives the full size.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(Size) & 0xFFFFFFFFu));
}

bool ReadWholeFile(const std::string& Path, TBytes& Data) {
    const TFileHandle Handle = OpenFileHandle(Path, FILE_DISPOSITION_OPEN_EXISTING, FILE_ACCESS_READ, FILE_SHARING_READ, false);
    if (!Handle.Valid())
        return false;
    const std::int64_t Size = GetHandleSize(Handle);
    if (Size < 0)
        return false;
    // The local buffer leaves Data untouched when the read fails. An empty file succeeds without a
    // read and makes Data empty.
    TBytes Buffer(static_cast<std::size_t>(Size));
    if (Size > 0 && !ReadExact(Handle, Buffer.data(), Buffer.size()))
        return false;
    Data = std::move(Buffer);
    return true;
}

// The walk shared by both listings: subfolders first (depth first), then the folder's own matching files.
// Ancestors holds the identities of the folders being walked, so a link back up the tree is not entered again.
using TFolderIds = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
static void ListFilesWalk(const std::string& Folder, const std::string& Mask, bool Recursive, TFolderIds& Ancestors,
                          const std::function<void(const std::string&)>& Report) {
    std::vector<TFolderEntry> Entries;
    TFolderEntry Self;
    if (!ListFolderEntries(Folder, Entries, &Self))
        return;
    // Only the outermost call finds the list empty and records the start folder; for deeper calls
    // the caller has already pushed the identity.
    if (Ancestors.empty())
        Ancestors.emplace_back(Self.VolumeId, Self.FileId);
    const std::string Prefix = Folder + LocalPathDelimiter();
    if (Recursive) {
        for (const TFolderEntry& Entry : Entries) {
            // Hidden folders are not entered, but hidden files are still reported. The mask is not
            // applied to folder names.
            if (!Entry.IsFolder || Entry.IsHidden)
                continue;
            const std::pair<std::uint64_t, std::uint64_t> Id{Entry.VolumeId, Entry.FileId};
            // Only the current chain is compared, not every folder visited: a loop ends here,
            // while a folder reached through two sibling links is listed under both paths.
            if (std::find(Ancestors.begin(), Ancestors.end(), Id) != Ancestors.end())
                continue;
            Ancestors.push_back(Id);
            ListFilesWalk(Prefix + Entry.Name, Mask, Recursive, Ancestors, Report);
            Ancestors.pop_back();
        }
    }
    for (const TFolderEntry& Entry : Entries)
        if (!Entry.IsFolder && MatchesMask(Entry.Name, Mask))
            Report(Prefix + Entry.Name);
}

void ListFilesToString(const std::string& Folder, const std::string& Mask, const std::string& Separator, std::string& Result,
                       bool Recursive) {
    TFolderIds Ancestors;
    // Appends to what Result already holds and ends each path with Separator, the last one
    // included.
    ListFilesWalk(Folder, Mask, Recursive, Ancestors, [&](const std::string& Path) { Result += Path + Separator; });
}

void ListFilesToList(const std::string& Folder, const std::string& Mask, std::vector<std::string>& List, bool Recursive) {
    TFolderIds Ancestors;
    ListFilesWalk(Folder, Mask, Recursive, Ancestors, [&](const std::string& Path) { List.push_back(Path); });
}

bool CreateDirectoryChain(const std::string& Path) {
    std::string Text = Path;
    // One trailing delimiter is dropped, so "a/b/" is handled as "a/b", while "/" becomes empty
    // and returns false.
    if (!Text.empty() && (Text.back() == '\\' || Text.back() == '/'))
        Text.pop_back();
    if (Text.empty())
        return false;
    // Each level is created in turn; failures of existing levels (or of a root such as "C:") are ignored,
    // only the final state counts.
    for (std::size_t At = Text.find_first_of("\\/", 1); At != std::string::npos; At = Text.find_first_of("\\/", At + 1))
        if (Text[At - 1] != '\\' && Text[At - 1] != '/')
            CreateFolder(Text.substr(0, At));
    // For "/a//b" the search starts at index 1, past the leading delimiter, and skips the second
    // of the doubled pair; the loop creates "/a" and this call the last level.
    return CreateFolder(Text);
}

static std::size_t LastDelimiter(const std::string& Path) {
    return Path.find_last_of("\\/");
}

// "a/b.txt" gives "a/"; a path without a delimiter comes back whole, not empty.
std::string ExtractPathWithDelimiter(const std::string& Path) {
    const std::size_t At = LastDelimiter(Path);
    return At == std::string::npos ? Path : Path.substr(0, At + 1);
}

// "a/b.txt" gives "a", but "/b.txt" comes back unchanged, because cutting at index 0 would leave
// nothing.
std::string ExtractDirectory(const std::string& Path) {
    const std::size_t At = LastDelimiter(Path);
    return (At == std::string::npos || At == 0) ? Path : Path.substr(0, At);
}

// "a/b.txt" gives "b.txt", and a path ending in a delimiter gives an empty name.
std::string ExtractNamePart(const std::string& Path) {
    const std::size_t At = LastDelimiter(Path);
    return At == std::string::npos ? Path : Path.substr(At + 1);
}
