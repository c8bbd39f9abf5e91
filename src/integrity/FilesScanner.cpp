#include "integrity/FilesScanner.h"

#include "integrity/ValidationTypes.h"
#include "util/PathSafety.h"
#include "util/StringsAPI.h"

#include <algorithm>

bool TExclusivesHashmap::Add(const std::string& RelativeFilePath) {
    ++FCount;
    return FHashmap.insert(ValidationKey(RelativeFilePath)).second;
}

void TExclusivesHashmap::Clear() {
    FCount = 0;
    FHashmap.clear();
}

// The components of a relative path without empty and "." ones: 'a/./b//c' gives a, b, c. The scan
// builds full paths from them, so that they compare equal to the listed paths.
static std::vector<std::string> PathComponents(const std::string& Path) {
    std::vector<std::string> Pieces;
    SplitString(NormalizeSlashes(Path, false), LocalPathDelimiter(), Pieces);
    Pieces.erase(
        std::remove_if(Pieces.begin(), Pieces.end(), [](const std::string& Piece) { return Piece.empty() || Piece == "."; }),
        Pieces.end());
    return Pieces;
}

bool CheckedFolderStaysInside(const std::string& ScanBase, const std::string& Path) {
    if (!IsSafeRelativePathOrEmpty(Path))
        return false;
    std::string Current = NormalizeSlashes(ScanBase, false);
    for (const std::string& Piece : PathComponents(Path)) {
        Current += LocalPathDelimiter() + Piece;
        if (IsSymbolicLink(Current))
            return false;
    }
    return true;
}

std::string CheckedFolderPath(const std::string& ScanBase, const std::string& Path) {
    std::string Folder = NormalizeSlashes(ScanBase, false);
    for (const std::string& Piece : PathComponents(Path))
        Folder += LocalPathDelimiter() + Piece;
    return Folder;
}

// Name order with ASCII letters folded, as the system lists a folder; ties (names that differ only in
// case) in byte order so the order is total.
static bool NameOrder(const TScannedEntry& A, const TScannedEntry& B) {
    const std::string FoldedA = LowerCaseASCII(A.Name);
    const std::string FoldedB = LowerCaseASCII(B.Name);
    return FoldedA != FoldedB ? FoldedA < FoldedB : A.Name < B.Name;
}

static void ScanFolder(const std::string& Folder, const std::string& Mask, bool Recursive, std::vector<std::string>& List) {
    std::vector<TScannedEntry> Entries;
    if (!ListEntriesNoFollow(Folder, Entries))
        return;
    std::sort(Entries.begin(), Entries.end(), NameOrder);
    const std::string Prefix = Folder + LocalPathDelimiter();
    // Real subfolders only: a link to a folder is never entered, so nothing outside the tree is reached.
    if (Recursive)
        for (const TScannedEntry& Entry : Entries)
            if (Entry.Kind == SCANNED_ENTRY_FOLDER && !Entry.IsHidden)
                ScanFolder(Prefix + Entry.Name, Mask, Recursive, List);
    for (const TScannedEntry& Entry : Entries)
        if (Entry.Kind != SCANNED_ENTRY_FOLDER && MatchesMask(Entry.Name, Mask))
            List.push_back(Prefix + Entry.Name);
}

void ScanCheckedFolder(const std::string& ScanBase, const TFilesScannerStruct& Entry, std::vector<std::string>& List) {
    List.clear();
    if (!CheckedFolderStaysInside(ScanBase, Entry.Path))
        return;
    const std::string Folder = CheckedFolderPath(ScanBase, Entry.Path);
    ScanFolder(Folder, Entry.Mask, Entry.Recursive, List);
    if (List.empty() || !Entry.Exclusives || Entry.Exclusives->Count() == 0)
        return;
    // An exclusive is relative to the checked folder and compared in key form.
    const std::string FolderKey = LowerCaseASCII(Folder);
    List.erase(std::remove_if(List.begin(), List.end(),
                              [&](const std::string& Item) {
                                  std::string Rest;
                                  if (!SubstringAfter(LowerCaseASCII(Item), FolderKey, Rest))
                                      return false;
                                  Rest = ValidationKey(Rest);
                                  if (!Rest.empty() && Rest.front() == LocalPathDelimiter())
                                      Rest.erase(0, 1);
                                  return Entry.Exclusives->Contains(Rest);
                              }),
               List.end());
}
