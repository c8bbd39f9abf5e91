// The Java runtime the game clients need: the one the back end supplies ("java_info"), or the player's own
// when the back end supplies none.
#pragma once
#include "integrity/FilesValidation.h"
#include "transport/JSONUtils.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

struct TJavaParameters {
    std::int32_t JavaVersion = 0; // the major version
    std::int32_t JNIVersion = 0;  // requested when the JVM is created
    std::string JavaFolder;       // relative to the working folder, local form
    std::string JVMPath;          // relative to the Java folder (local form), or absolute for the player's own runtime
    std::string Arguments;        // extra JVM arguments
};

// Who holds the Java runtime's files: a client validating or updating them.
struct TValidationStatus {
    bool Status = false;
    std::int32_t StartedByClientID = -1; // -1 when none
};

// JNI version codes requested at JVM creation.
constexpr std::int32_t JNI_VERSION_CODE_1_6 = 0x00010006;
constexpr std::int32_t JNI_VERSION_CODE_1_8 = 0x00010008;
constexpr std::int32_t JNI_VERSION_CODE_9 = 0x00090000;
constexpr std::int32_t JNI_VERSION_CODE_10 = 0x000a0000;
// The code for a Java major version: 6 and 7 ask for 1.6, 8 for 1.8, 9 for 9, 10 and later for 10 (the
// newest code; later runtimes accept it). 0 for versions before 6.
std::int32_t JNIVersionForJava(std::int32_t JavaVersion);

class TJavaInfo {
public:
    TJavaInfo(); // Create: the validator and the lock, then Clear
    ~TJavaInfo();
    TJavaInfo(const TJavaInfo&) = delete;
    TJavaInfo& operator=(const TJavaInfo&) = delete;

    // Reads "java_info" of "servers_info". Without it (missing, null or not an object) the player's own
    // runtime is used: ExternalJava becomes true.
    void ExtractJavaInfo(const TJSONValue* ServersInfo);
    // JNIVersion 0, JVMPath and Arguments emptied (JavaVersion and JavaFolder stay), ExternalJava false,
    // validation status (false, -1), the validator cleared.
    void Clear();

    void SetValidationStatus(bool Status, std::int32_t ClientID);
    bool GetValidationStatus() const;
    std::int32_t GetValidationClientID() const;

    // The player's own runtime, found on the machine: its library's full path and major version.
    void SetJVMPath(const std::string& AbsoluteJVMPath, std::int32_t Version);

    // True when the back end's Java folder and library path stay below the working folder (relative, no
    // ".."), or when no runtime of the back end is in use. Without it nothing may touch the disk through
    // those paths.
    bool HasSafePaths() const;

    const TJavaParameters& JavaParameters() const { return FJavaParameters; }
    bool ExternalJava() const;
    TFilesValidator& FilesValidator() { return *FFilesValidator; }
    const TFilesValidator& FilesValidator() const { return *FFilesValidator; }

private:
    mutable std::mutex FCriticalSection; // guards FValidationStatus and FExternalJava
    TValidationStatus FValidationStatus;
    TJavaParameters FJavaParameters;
    bool FExternalJava = false;
    bool FUseJNI = false;
    bool FBackEndPathsSafe = true;
    std::unique_ptr<TFilesValidator> FFilesValidator;
};
