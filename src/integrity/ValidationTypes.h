// Records of the valid-files list: what must be on disk, what has to be fetched, and the map that holds
// the list under normalised keys.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>

// One file that must exist.
struct TValidFileInfo {
    std::int32_t Size = 0; // expected size in bytes, as the list gives it
    std::string Hash;      // expected MD5 as hexadecimal text; compared without regard to letter case
    std::string Link;      // relative to the working folder exactly as listed: the local path and the download address
};

// One file that has to be fetched (same values as the downloader's entry).
struct TAbsentFileInfo {
    std::int32_t Size = 0;
    std::string Link;
    std::string Hash{}; // the listed MD5, so that the download can be checked while it arrives
};

// An interrupted download keeps what it received in a file beside its destination, named by the destination
// and a fixed suffix, so that a later transfer (of the same run or of a later one, also after the launcher
// was killed) finds it and continues it with a range request. A second, small file beside it holds what the
// continuation is checked against (the server's validator and the listed digest). A validation keeps both
// while their destination is about to be downloaded and deletes them otherwise; a download consumes them.
const char* PartialFileSuffix();     // ".quarnel-part"
const char* PartialFileInfoSuffix(); // ".quarnel-part-info"
// The destination a partial file or its information file belongs to; empty for any other name.
std::string PartialFileDestination(const std::string& Path);

// The key of a relative path in the file maps: local form, ASCII letters folded to lower case (other
// letters keep their case). 'Client/Mods/A.jar' and 'client\mods\a.jar' share one key.
std::string ValidationKey(const std::string& RelativePath);

// The valid-files list, keyed by ValidationKey of each file's path.
class TValidFiles {
public:
    using THashmap = std::unordered_map<std::string, TValidFileInfo>;

    TValidFiles() = default; // Create: empty map

    // Stores FileInfo under the key of RelativePath. False, and nothing stored, when the key is taken.
    bool Add(const std::string& RelativePath, const TValidFileInfo& FileInfo);
    // True and the record when the key of RelativePath is present; otherwise false with FileInfo cleared.
    bool Get(const std::string& RelativePath, TValidFileInfo& FileInfo) const;
    // True when an entry was removed.
    bool Remove(const std::string& RelativePath);
    void Clear() { FValidFilesHashmap.clear(); }

    int Count() const { return static_cast<int>(FValidFilesHashmap.size()); }
    bool Empty() const { return FValidFilesHashmap.empty(); }
    const THashmap& ValidFilesHashmap() const { return FValidFilesHashmap; }

private:
    THashmap FValidFilesHashmap;
};
