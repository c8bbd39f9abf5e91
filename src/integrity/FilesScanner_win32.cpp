#include "integrity/FilesScanner.h"

#include "util/StringsAPI.h"

#include <utility>

#include <windows.h>

namespace {

// Symbolic links and junctions are links here; other reparse points (files kept in the cloud, say) are
// the files and folders they stand for.
bool IsLinkTag(DWORD Attributes, DWORD Tag) {
    return (Attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (Tag == IO_REPARSE_TAG_SYMLINK || Tag == IO_REPARSE_TAG_MOUNT_POINT);
}

// The entry itself, not what it points to: attributes and reparse tag of Path's last component.
bool EntryOf(const std::wstring& Path, WIN32_FIND_DATAW& Found) {
    if (Path.find_first_of(L"*?") != std::wstring::npos)
        return false; // a wildcard would search rather than name
    const HANDLE Search = FindFirstFileExW(Path.c_str(), FindExInfoBasic, &Found, FindExSearchNameMatch, nullptr, 0);
    if (Search == INVALID_HANDLE_VALUE)
        return false;
    FindClose(Search);
    return true;
}

} // namespace

bool ListEntriesNoFollow(const std::string& Folder, std::vector<TScannedEntry>& Entries) {
    Entries.clear();
    std::wstring Pattern = WideFromUTF8(Folder);
    // A link in place of the folder itself is not read through either.
    const DWORD Attributes = GetFileAttributesW(Pattern.c_str());
    if (Attributes == INVALID_FILE_ATTRIBUTES || (Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return false;
    if (Attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        WIN32_FIND_DATAW Self{};
        if (!EntryOf(Pattern, Self) || IsLinkTag(Self.dwFileAttributes, Self.dwReserved0))
            return false;
    }
    if (!Pattern.empty() && Pattern.back() != L'\\' && Pattern.back() != L'/')
        Pattern += L'\\';
    Pattern += L'*';
    WIN32_FIND_DATAW Found{};
    const HANDLE Search =
        FindFirstFileExW(Pattern.c_str(), FindExInfoBasic, &Found, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (Search == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        TScannedEntry Entry;
        Entry.Name = UTF8FromWide(Found.cFileName);
        if (Entry.Name == "." || Entry.Name == "..")
            continue;
        Entry.IsHidden = (Found.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
        if (IsLinkTag(Found.dwFileAttributes, Found.dwReserved0))
            Entry.Kind = SCANNED_ENTRY_LINK;
        else if (Found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            Entry.Kind = SCANNED_ENTRY_FOLDER;
        else if (Found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)
            Entry.Kind = SCANNED_ENTRY_OTHER;
        else
            Entry.Kind = SCANNED_ENTRY_FILE;
        Entries.push_back(std::move(Entry));
    } while (FindNextFileW(Search, &Found));
    FindClose(Search);
    return true;
}

bool IsSymbolicLink(const std::string& Path) {
    const std::wstring Wide = WideFromUTF8(Path);
    const DWORD Attributes = GetFileAttributesW(Wide.c_str());
    if (Attributes == INVALID_FILE_ATTRIBUTES || (Attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return false;
    WIN32_FIND_DATAW Found{};
    return EntryOf(Wide, Found) && IsLinkTag(Found.dwFileAttributes, Found.dwReserved0);
}

bool EntryExists(const std::string& Path) {
    // The attributes of a link are its own: a dangling link exists.
    return GetFileAttributesW(WideFromUTF8(Path).c_str()) != INVALID_FILE_ATTRIBUTES;
}
