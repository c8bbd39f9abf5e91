// The Windows build under Wine has no small disk: Wine's drives are folders of the Linux file system, and
// a tmpfs cannot be mounted from a Windows program. The tests of a full disk skip with the reason.
#include "support/SmallDisk.h"

#include <system_error>

TSmallDisk::TSmallDisk(const std::filesystem::path& Folder, std::size_t Bytes, bool ReadOnly) : FFolder(Folder) {
    std::error_code Ignored;
    std::filesystem::create_directories(Folder, Ignored);
    FReason = "no small disk can be mounted from a Windows program under Wine";
}

TSmallDisk::~TSmallDisk() = default;

void TSmallDisk::Fill(std::size_t Spare) const {}

void TSmallDisk::Free() const {
    std::error_code Ignored;
    std::filesystem::remove(FFolder / "filler", Ignored);
}
