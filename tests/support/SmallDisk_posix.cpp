/*
 * Mounts a tmpfs of limited size over the folder on construction and detaches it on destruction;
 * in between, one file is written or removed to use up or give back its space. Only a successful
 * mount sets FMounted, so after a refused one the destructor unmounts nothing.
 */
#include "support/SmallDisk.h"

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

TSmallDisk::TSmallDisk(const std::filesystem::path& Folder, std::size_t Bytes, bool ReadOnly) : FFolder(Folder) {
    std::filesystem::create_directories(Folder);
    const std::string Options = "size=" + std::to_string(Bytes) + ",mode=0755";
    if (::mount("tmpfs", Folder.c_str(), "tmpfs", ReadOnly ? MS_RDONLY : 0, Options.c_str()) == 0)
        FMounted = true;
    else
        FReason = "a tmpfs cannot be mounted here: " + std::string(std::strerror(errno));
}

TSmallDisk::~TSmallDisk() {
    if (FMounted)
        ::umount2(FFolder.c_str(), MNT_DETACH);
}

void TSmallDisk::Fill(std::size_t Spare) const {
    struct statvfs Space {};
    if (::statvfs(FFolder.c_str(), &Space) != 0)
        return;
    // f_bavail counts units of f_frsize: 64 units of 4096 are 262144 bytes, and a Spare of 4096
    // makes a filler of 258048.
    const std::size_t Free = static_cast<std::size_t>(Space.f_bavail) * Space.f_frsize;
    if (Free <= Spare)
        return;
    const std::vector<char> Block(Free - Spare, 'f');
    std::ofstream(FFolder / "filler", std::ios::binary).write(Block.data(), static_cast<std::streamsize>(Block.size()));
}

void TSmallDisk::Free() const {
    std::error_code Ignored;
    std::filesystem::remove(FFolder / "filler", Ignored);
}
