// MD5 digests (RFC 1321) of memory blocks and files, for file comparison and the envelope's check.
#pragma once
#include "util/FileAPI.h"
#include "util/MD5Engine.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The digest of Size bytes at Block; a negative Size counts as 0.
TMD5Digest CalcMD5(const void* Block, std::int32_t Size);

// 32 lowercase hexadecimal digits.
std::string DigestToHex(const TMD5Digest& Digest);

// A digest fed piece by piece, for data that is not in memory at once. Final may be called once; after it
// (or after a failure inside the library) the context takes no more data until Reset.
class TMD5Context {
public:
    TMD5Context(); // Create
    ~TMD5Context();
    TMD5Context(const TMD5Context&) = delete;
    TMD5Context& operator=(const TMD5Context&) = delete;

    // Starts a new digest.
    void Reset();
    bool Update(const void* Block, std::size_t Size);
    // False when the library failed at any step since Reset; Digest is then zeroed.
    bool Final(TMD5Digest& Digest);

private:
    struct TState;
    std::unique_ptr<TState> FState;
};

// The digest of the next Size bytes of an open file, read in bounded pieces. False when they cannot all be
// read (the file shrank, or a read failed); Digest is then zeroed.
bool CalcHandleMD5(const TFileHandle& Handle, std::int64_t Size, TMD5Digest& Digest);

// The digest of a whole file, read in bounded chunks so that big files are never held in memory.
// False when the file cannot be opened or read (a folder cannot be read); Digest is then zeroed.
bool CalcFileMD5(const std::string& Path, TMD5Digest& Digest);
