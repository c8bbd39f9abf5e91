// A disk of a few hundred kilobytes for the tests of a full disk: a tmpfs mounted on an empty folder. Tests
// run as root on Linux; where mounting is refused (no privilege, a container without it) Mounted() is false
// and Reason() says why, for the test to skip with.
#pragma once
#include <cstddef>
#include <filesystem>
#include <string>

class TSmallDisk {
public:
    // ReadOnly mounts it so that nothing can be written on it, not even by root.
    TSmallDisk(const std::filesystem::path& Folder, std::size_t Bytes, bool ReadOnly = false);
    ~TSmallDisk(); // detached even while something still has a file open on it
    TSmallDisk(const TSmallDisk&) = delete;
    TSmallDisk& operator=(const TSmallDisk&) = delete;

    bool Mounted() const { return FMounted; }
    const std::string& Reason() const { return FReason; }
    // Takes all but Spare bytes of the free space with a file of its own ("filler" in the folder).
    void Fill(std::size_t Spare) const;
    // Gives the space of Fill back.
    void Free() const;

private:
    std::filesystem::path FFolder;
    bool FMounted = false;
    std::string FReason;
};
