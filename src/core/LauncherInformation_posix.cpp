#include "core/LauncherInformation.h"

#include "util/FileAPI.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

bool IsLauncherExecutableImage(const TBytes& Image) {
    return IsELFExecutableImage(Image);
}

bool TLauncherInfo::CanReplaceOwnFile() const {
    // Tried rather than asked with access(), which says yes to root on any folder, also one where nothing
    // can be made (a read-only mount takes no file even from root).
    const std::string Probe = ExtractPathWithDelimiter(FOwnPath) + ".quarnel-write-check-" + std::to_string(getpid());
    const int File = open(Probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (File < 0)
        return errno == EEXIST;
    close(File);
    unlink(Probe.c_str());
    return true;
}

std::string ReadOnlyLauncherAdvice() {
    return "Требуется обновление лаунчера, но он установлен менеджером пакетов системы в папку, закрытую для "
           "записи, и не может обновить себя сам.\r\nОбновите лаунчер через менеджер пакетов или установите "
           "новый пакет с сайта проекта.";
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
