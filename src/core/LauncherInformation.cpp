/*
 * Compares the running launcher with the build announced by the back end and swaps the announced
 * file into place. The constructor fixes the own path and hash. ExtractLauncherInfo must then
 * store an announcement, because IsLauncherValid and UpdateLauncher read only what it left.
 * UpdateLauncher downloads, checks the image and its digest, lets SwapInNewFile do the renames,
 * and falls back on RestoreOldFile when the new file does not start. The ELF and PE checks read
 * raw header bytes after testing the size.
 */
#include "core/LauncherInformation.h"

#include "transport/HTTPUtils.h"
#include "transport/cHash.h"
#include "util/FileAPI.h"
#include "util/FormatELF.h"
#include "util/FormatPE.h"
#include "util/StringsAPI.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// Does no bounds check, so the caller must know that At + 1 is inside Data. The bytes 3E 00 read
// as 0x003E in little-endian order and as 0x3E00 otherwise.
std::uint16_t ReadU16(const TBytes& Data, std::size_t At, bool LittleEndian) {
    return LittleEndian ? static_cast<std::uint16_t>(Data[At] | (Data[At + 1] << 8))
                        : static_cast<std::uint16_t>((Data[At] << 8) | Data[At + 1]);
}

std::uint32_t ReadU32LE(const TBytes& Data, std::size_t At) {
    return std::uint32_t(Data[At]) | (std::uint32_t(Data[At + 1]) << 8) | (std::uint32_t(Data[At + 2]) << 16) |
           (std::uint32_t(Data[At + 3]) << 24);
}

bool HostIsLittleEndian() {
    const std::uint16_t Probe = 1;
    std::uint8_t First;
    std::memcpy(&First, &Probe, 1);
    return First == 1;
}

std::string MD5Hex(const TBytes& Data) {
    TMD5Context Context;
    TMD5Digest Digest{};
    if (!Context.Update(Data.data(), Data.size()) || !Context.Final(Digest))
        return {};
    return DigestToHex(Digest);
}

// The error_code overload reports a failed rename as false instead of throwing. An existing file
// at To is replaced, which the swap and the restore rely on.
bool Rename(const std::string& From, const std::string& To) {
    std::error_code Error;
    std::filesystem::rename(PathFromUTF8(From), PathFromUTF8(To), Error);
    return !Error;
}

} // namespace

bool IsELFExecutableImage(const TBytes& Image) {
    constexpr std::size_t Header32Size = 52, Header64Size = 64;
    if (Image.size() < 16 || Image[0] != 0x7F || Image[1] != 'E' || Image[2] != 'L' || Image[3] != 'F')
        return false;
    const bool Is64Bit = Image[4] == 2;
    if ((Image[4] != 1 && Image[4] != 2) || Is64Bit != HostIs64Bit())
        return false;
    const bool LittleEndian = Image[5] == 1;
    if ((Image[5] != 1 && Image[5] != 2) || LittleEndian != HostIsLittleEndian())
        return false;
    // The first test proved only 16 bytes. The type and machine fields lie at 16 to 19, so the
    // whole header must be present before they are read.
    if (Image.size() < (Is64Bit ? Header64Size : Header32Size))
        return false;
    const std::uint16_t Type = ReadU16(Image, 16, LittleEndian);
    const std::uint16_t Machine = ReadU16(Image, 18, LittleEndian);
    if (Type != ELF_TYPE_EXECUTABLE && Type != ELF_TYPE_SHARED_OBJECT)
        return false;
    // A HostELFMachine of 0 switches the machine comparison off; class, byte order and type still
    // have to match.
    return HostELFMachine() == 0 || Machine == HostELFMachine();
}

bool IsPEExecutableImage(const TBytes& Image) {
    constexpr std::size_t NewHeaderOffsetAt = 0x3C, FileHeaderSize = 24;
    if (Image.size() < NewHeaderOffsetAt + 4 || Image[0] != 'M' || Image[1] != 'Z')
        return false;
    // Widened to 64 bits so the sum below cannot wrap: an offset of 0xFFFFFFFF plus 24 would be 23
    // in 32 bits and pass the size test.
    const std::uint64_t Offset = ReadU32LE(Image, NewHeaderOffsetAt);
    if (Offset + FileHeaderSize > Image.size() || ReadU32LE(Image, Offset) != PE_SIGNATURE)
        return false;
    const std::uint16_t Machine = ReadU16(Image, Offset + 4, true);
    const std::uint16_t Characteristics = ReadU16(Image, Offset + 22, true);
    if (Machine != (HostIs64Bit() ? PE_MACHINE_AMD64 : PE_MACHINE_I386))
        return false;
    return (Characteristics & PE_CHARACTERISTIC_EXECUTABLE_IMAGE) != 0 && (Characteristics & PE_CHARACTERISTIC_DLL) == 0;
}

TLauncherInfo::TLauncherInfo(const std::string& OwnPath) : FOwnPath(OwnPath.empty() ? GetExecutablePath() : OwnPath) {
    Clear();
    TMD5Digest Digest{};
    if (FOwnPath.empty() || !CalcFileMD5(FOwnPath, Digest))
        Digest = CalcMD5(nullptr, 0);
    FHash = DigestToHex(Digest);
    FVersion = 0;
    // _Exit skips destructors and atexit handlers, so nothing of the old launcher runs on beside
    // the new one.
    FExitProcedure = [](const TProcessInfo&) { std::_Exit(0); };
}

TLauncherInfo::~TLauncherInfo() {
    Clear();
}

void TLauncherInfo::Clear() {
    FValidLauncherInfo = TValidLauncherInfo();
}

bool TLauncherInfo::ExtractLauncherInfo(const TJSONValue* AuthResponse) {
    const TJSONValue* LauncherInfo = nullptr;
    if (!TryGetJSONValue(AuthResponse, "launcher_info", LauncherInfo))
        return false;
    // Starts from an empty record so that no field of an earlier reply mixes with this one. When
    // "launcher_info" is missing, the earlier announcement stays.
    FValidLauncherInfo = TValidLauncherInfo();
    FValidLauncherInfo.ValidVersion = GetJSONInteger(LauncherInfo, "version");
    ReadJSONString(FValidLauncherInfo.Hash, LauncherInfo, "hash64");
    ReadJSONString(FValidLauncherInfo.Link, LauncherInfo, "link64");
    return true;
}

bool TLauncherInfo::IsLauncherValid(bool ValidateByHash) const {
    if (ValidateByHash)
        return LowerCaseASCII(FValidLauncherInfo.Hash) == LowerCaseASCII(FHash);
    return FValidLauncherInfo.ValidVersion == FVersion;
}

bool TLauncherInfo::UpdateLauncher() {
    if (FValidLauncherInfo.Link.empty())
        return false;
    {
        // Body comes from Sender, which therefore has to live until SwapInNewFile has written it.
        // The scope ends the sender before the new process is started.
        THTTPSender Sender;
        if (!Sender.GET(FValidLauncherInfo.Link))
            return false;
        const TBytes& Body = Sender.Document();
        if (!IsLauncherExecutableImage(Body) || MD5Hex(Body) != LowerCaseASCII(FValidLauncherInfo.Hash))
            return false;
        if (!SwapInNewFile(Body))
            return false;
    }
    TProcessInfo Started;
    // FOwnPath names the new file by now, while the previous one waits as ".old" for
    // RestoreOldFile.
    if (!StartProcess(FOwnPath, Started)) {
        RestoreOldFile();
        return false;
    }
    FExitProcedure(Started);
    CloseProcessHandle(Started);
    return true;
}

// Moves the running file aside instead of overwriting it, since Windows lets a running executable
// be renamed but not written. For "/opt/app" the steps are: write "/opt/app.new", rename
// "/opt/app" to "/opt/app.old", rename "/opt/app.new" to "/opt/app". Keeping all names in one
// folder avoids a move between volumes.
bool TLauncherInfo::SwapInNewFile(const TBytes& Body) {
    const std::string NewPath = FOwnPath + ".new";
    const std::string OldPath = FOwnPath + ".old";
    // WriteExecutableFile refuses an existing file, so a leftover would block each later update.
    DeleteFileByName(NewPath); // left over from an update that was cut short
    if (!WriteExecutableFile(NewPath, Body))
        return false;
    if (!Rename(FOwnPath, OldPath)) {
        DeleteFileByName(NewPath);
        return false;
    }
    if (!Rename(NewPath, FOwnPath)) {
        Rename(OldPath, FOwnPath);
        DeleteFileByName(NewPath);
        return false;
    }
    return true;
}

void TLauncherInfo::RestoreOldFile() {
    // Replaces the new file that could not be started.
    Rename(FOwnPath + ".old", FOwnPath);
}
