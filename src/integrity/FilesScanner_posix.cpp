/*
 * Lists a folder and probes single paths with calls that describe a link itself, not its target;
 * entries are examined through the folder's open descriptor, so a listing stays with that folder
 * even if its path is renamed meanwhile.
 */
#include "integrity/FilesScanner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

bool ListEntriesNoFollow(const std::string& Folder, std::vector<TScannedEntry>& Entries) {
    Entries.clear();
    // O_NOFOLLOW: a link in place of the folder itself is not read through either.
    const int Descriptor = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (Descriptor == -1)
        return false;
    // On success the stream owns Descriptor and closedir releases both; only the failure branch
    // closes it directly.
    DIR* Handle = ::fdopendir(Descriptor);
    if (Handle == nullptr) {
        ::close(Descriptor);
        return false;
    }
    while (const dirent* Raw = ::readdir(Handle)) {
        TScannedEntry Entry;
        Entry.Name = Raw->d_name;
        if (Entry.Name == "." || Entry.Name == "..")
            continue;
        Entry.IsHidden = Entry.Name[0] == '.';
        struct stat Info {};
        if (::fstatat(Descriptor, Raw->d_name, &Info, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone since it was listed
        // A pipe, socket or device matches no branch and keeps the default SCANNED_ENTRY_OTHER.
        if (S_ISLNK(Info.st_mode))
            Entry.Kind = SCANNED_ENTRY_LINK;
        else if (S_ISDIR(Info.st_mode))
            Entry.Kind = SCANNED_ENTRY_FOLDER;
        else if (S_ISREG(Info.st_mode))
            Entry.Kind = SCANNED_ENTRY_FILE;
        Entries.push_back(std::move(Entry));
    }
    ::closedir(Handle);
    return true;
}

bool IsSymbolicLink(const std::string& Path) {
    struct stat Info {};
    // Only the last component is examined unfollowed, so CheckedFolderStaysInside tests each
    // prefix in turn; a missing path gives false.
    return ::lstat(Path.c_str(), &Info) == 0 && S_ISLNK(Info.st_mode);
}

bool EntryExists(const std::string& Path) {
    struct stat Info {};
    return ::lstat(Path.c_str(), &Info) == 0;
}
