// The launcher build the back end considers valid, the comparison with the running launcher, and the
// self-update that replaces the running launcher's file with the valid build.
#pragma once
#include "core/StartProcess.h"
#include "transport/JSONUtils.h"
#include "util/Bytes.h"

#include <cstdint>
#include <functional>
#include <string>

struct TValidLauncherInfo {
    std::int32_t ValidVersion = 0;
    std::string Hash; // MD5 of the valid launcher file, hex
    std::string Link; // address of the valid launcher file
};

class TLauncherInfo {
public:
    // What ends the process once the new launcher has started (Started describes it); by default
    // std::_Exit(0). A replacement that returns makes UpdateLauncher return true.
    using TExitProcedure = std::function<void(const TProcessInfo& Started)>;

    // Create. OwnPath is the running launcher's file; empty means the process's own executable. Its MD5 is
    // computed here, once (the digest of nothing when the file cannot be read).
    explicit TLauncherInfo(const std::string& OwnPath = {});
    ~TLauncherInfo();
    TLauncherInfo(const TLauncherInfo&) = delete;
    TLauncherInfo& operator=(const TLauncherInfo&) = delete;

    // Empties what the back end announced; the own version and hash stay.
    void Clear();
    // Reads "launcher_info" ("version", "hash64", "link64") of the authorization reply; false when it is
    // missing or null.
    bool ExtractLauncherInfo(const TJSONValue* AuthResponse);
    // ValidateByHash false: the announced version equals LauncherVersion (a newer launcher is invalid too).
    // True: the announced hash equals LauncherHash, letter case ignored.
    bool IsLauncherValid(bool ValidateByHash) const;
    // Downloads Link, checks that the body is an executable of this platform and that its MD5 is the
    // announced hash, then swaps it in: the body is written beside the running file (P + ".new", mode 0755
    // on POSIX), the running file is renamed to P + ".old" and the new one to P. Every failed step puts
    // the old file back, so the launcher never loses its own file. Then starts P and ends the process.
    // False, with the running launcher's file as it was, for an empty Link, a transport failure, a body
    // that is not an executable of this platform or has another digest, and any failure of the swap or the
    // start. Does not return on success (unless the exit procedure was replaced).
    bool UpdateLauncher();
    // Whether this process may put a new file in place of its own: its folder takes new files. A launcher
    // a package manager installed (/usr/bin) cannot, and is updated through the package manager instead.
    bool CanReplaceOwnFile() const;

    const TValidLauncherInfo& ValidLauncherInfo() const { return FValidLauncherInfo; }
    std::int32_t LauncherVersion() const { return FVersion; }
    void SetLauncherVersion(std::int32_t Version) { FVersion = Version; }
    const std::string& LauncherHash() const { return FHash; } // 32 lowercase hex digits
    const std::string& OwnPath() const { return FOwnPath; }
    void SetExitProcedure(TExitProcedure ExitProcedure) { FExitProcedure = std::move(ExitProcedure); }

private:
    bool SwapInNewFile(const TBytes& Body);
    void RestoreOldFile();

    TValidLauncherInfo FValidLauncherInfo;
    std::int32_t FVersion = 0;
    std::string FHash;
    std::string FOwnPath;
    TExitProcedure FExitProcedure;
};

// Executable images. ELF: the magic, this process's class and byte order, an executable or a
// position-independent executable (ET_EXEC, ET_DYN), and the host's machine.
bool IsELFExecutableImage(const TBytes& Image);
// PE: "MZ", the "PE\0\0" signature at the offset stored at 0x3C, the host's machine, marked executable
// and not a DLL.
bool IsPEExecutableImage(const TBytes& Image);
// The check of this platform (ELF on POSIX, PE on Windows).
bool IsLauncherExecutableImage(const TBytes& Image);
// What the player is told when the launcher must be updated but CanReplaceOwnFile is false.
std::string ReadOnlyLauncherAdvice();
// Writes Image to a new file Path (an existing one is an error), executable by everyone on POSIX, and
// flushes it to the disk. False on any failure; what was written is removed.
bool WriteExecutableFile(const std::string& Path, const TBytes& Image);
