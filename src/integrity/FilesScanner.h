// Checked folders: folders in which every file must be listed, their exclusions, and the scan that finds
// their files.
#pragma once
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

// Paths inside one checked folder that no check touches, relative to that folder, kept in key form
// (ValidationKey: local form, ASCII letters in lower case).
class TExclusivesHashmap {
public:
    using THashmap = std::unordered_set<std::string>;

    TExclusivesHashmap() = default; // Create: empty set, Count 0

    // Counts the call, then inserts the key of RelativeFilePath. False when the key was already there.
    bool Add(const std::string& RelativeFilePath);
    // Exact lookup: the caller passes a path already in key form; nothing is normalised here.
    bool Contains(const std::string& RelativeFilePath) const { return FHashmap.count(RelativeFilePath) > 0; }
    void Clear();

    int Count() const { return FCount; } // Add calls since the last Clear
    const THashmap& Hashmap() const { return FHashmap; }

private:
    int FCount = 0;
    THashmap FHashmap;
};

// One checked folder.
struct TFilesScannerStruct {
    std::string Path; // relative to the client's (or Java's) folder, as listed
    std::string Mask; // file-name wildcards; the watcher splits it at ","
    bool Recursive = false;
    std::unique_ptr<TExclusivesHashmap> Exclusives; // null when the list names none
};

// Platform part: one folder's entries as they are, symbolic links not followed.
enum SCANNED_ENTRY_KIND { SCANNED_ENTRY_FILE, SCANNED_ENTRY_FOLDER, SCANNED_ENTRY_LINK, SCANNED_ENTRY_OTHER };
struct TScannedEntry {
    std::string Name;
    SCANNED_ENTRY_KIND Kind = SCANNED_ENTRY_OTHER; // OTHER: a device, pipe or socket
    bool IsHidden = false;
};
// Folder's entries without "." and ".."; false when the folder cannot be read (a link to a folder cannot).
bool ListEntriesNoFollow(const std::string& Folder, std::vector<TScannedEntry>& Entries);
// True when something (a link included, whatever it points to) exists at Path.
bool EntryExists(const std::string& Path);
// True when Path itself (not what it points to) is a symbolic link.
bool IsSymbolicLink(const std::string& Path);

// True when Path is empty or a safe relative path (no root, drive, ".." or NUL) and no existing component of
// ScanBase + Path below ScanBase is a symbolic link, so that whatever is found there lies inside ScanBase.
// Missing components are fine: a missing folder simply holds nothing.
bool CheckedFolderStaysInside(const std::string& ScanBase, const std::string& Path);

// ScanBase + the components of Path, without empty and "." ones, in local form.
std::string CheckedFolderPath(const std::string& ScanBase, const std::string& Path);

// Fills List (emptied first) with the full paths, in local form, of the files of the checked folder
// ScanBase/Entry.Path that match Entry.Mask, subfolders first when Entry.Recursive, in name order; the
// entry's exclusives are left out. Hidden files are found; hidden subfolders are not entered. Symbolic links
// are never followed: a link whose name matches the mask is listed as an entry of its own (so that it can be
// removed as a link), a link to a folder is not entered. A missing folder, or one that does not stay inside
// ScanBase (CheckedFolderStaysInside), yields nothing.
void ScanCheckedFolder(const std::string& ScanBase, const TFilesScannerStruct& Entry, std::vector<std::string>& List);
