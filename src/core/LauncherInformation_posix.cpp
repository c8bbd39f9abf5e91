#include "core/LauncherInformation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool IsLauncherExecutableImage(const TBytes& Image) {
    return IsELFExecutableImage(Image);
}

bool WriteExecutableFile(const std::string& Path, const TBytes& Image) {
    const int File = open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
    if (File < 0)
        return false;
    bool Written = true;
    std::size_t Done = 0;
    while (Written && Done < Image.size()) {
        const ssize_t Count = write(File, Image.data() + Done, Image.size() - Done);
        if (Count < 0 && errno == EINTR)
            continue;
        Written = Count > 0;
        if (Written)
            Done += static_cast<std::size_t>(Count);
    }
    // The umask may have taken bits away: the launcher must stay executable for everyone as before.
    Written = Written && fchmod(File, 0755) == 0 && fsync(File) == 0;
    Written = close(File) == 0 && Written;
    if (!Written)
        unlink(Path.c_str());
    return Written;
}
