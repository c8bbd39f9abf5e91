#include "transport/HTTPUtils.h"

#include <cerrno>

DISK_WRITE_FAILURE DiskWriteFailureOf(int ErrorCode) {
    switch (ErrorCode) {
    case ENOSPC:
    case EDQUOT: // the player's quota on a shared disk: as full as a full disk for the launcher
    case EFBIG:
        return DISK_WRITE_NO_SPACE;
    case EROFS:
    case EACCES:
    case EPERM:
        return DISK_WRITE_NOT_WRITABLE;
    default:
        return DISK_WRITE_OTHER;
    }
}
