// The MD5 engine: many independent MD5 streams hashed at once, one in each lane of the processor's vector
// unit (16 lanes with AVX-512, 8 with AVX2), or one stream through OpenSSL where there is no such unit.
// Each lane is fed its stream piece by piece; a lane whose stream has ended takes the next one while the
// others go on, so thousands of small files and a few large ones keep every lane busy. A lane's digest is
// the MD5 of RFC 1321, byte for byte what any other MD5 gives.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using TMD5Digest = std::array<std::uint8_t, 16>;

enum MD5_ENGINE_KIND {
    MD5_ENGINE_PLAIN,  // one lane, OpenSSL's MD5
    MD5_ENGINE_AVX2,   // 8 lanes
    MD5_ENGINE_AVX512, // 16 lanes
};

// 1, 8 or 16.
int MD5EngineLanes(MD5_ENGINE_KIND Kind);
// "plain", "avx2", "avx512".
const char* MD5EngineKindName(MD5_ENGINE_KIND Kind);
// Whether this processor and its system run Kind (the plain one always).
bool MD5EngineSupported(MD5_ENGINE_KIND Kind);
// The widest kind this machine runs that is not wider than Wanted.
MD5_ENGINE_KIND SupportedMD5EngineKind(MD5_ENGINE_KIND Wanted);
// The kind engines take unless told otherwise: the widest this machine runs, lowered by the environment
// variable QUARNEL_MD5_ENGINE ("plain", "avx2" or "avx512"; read once per process). The variable lets
// tests and measurements force a narrower path on any machine; it never enables a kind the processor lacks.
MD5_ENGINE_KIND DefaultMD5EngineKind();

// One engine belongs to one thread at a time. A lane goes through Start, one or more Feed calls (each
// followed by Run until the lane is no longer Busy) and a last Feed; then Finished is true and Digest
// holds the result, until the next Start.
class TMD5Engine {
public:
    // An unsupported kind falls back as SupportedMD5EngineKind says.
    explicit TMD5Engine(MD5_ENGINE_KIND Kind = DefaultMD5EngineKind()); // Create
    ~TMD5Engine();
    TMD5Engine(const TMD5Engine&) = delete;
    TMD5Engine& operator=(const TMD5Engine&) = delete;

    MD5_ENGINE_KIND Kind() const { return FKind; }
    int Lanes() const { return FLaneCount; }

    // Starts a new stream in Lane, whatever the lane held.
    void Start(int Lane);
    // Hands Lane the next Size bytes of its stream; Last: they are its final bytes. The engine reads them
    // in place during Run, so they must stay unchanged until the lane is no longer Busy. False (and nothing
    // taken) when the lane is still Busy or its stream has already ended.
    bool Feed(int Lane, const void* Data, std::size_t Size, bool Last);
    // Hashes what the lanes were fed until at least one of them has consumed all of it; returns at once
    // when no lane has anything left.
    void Run();

    // Lane still holds fed bytes that Run has not consumed.
    bool Busy(int Lane) const;
    // Lane's last piece has been consumed: Digest is ready.
    bool Finished(int Lane) const;
    // False while Lane is not Finished, or when the library failed on its stream; Digest is then zeroed.
    bool Digest(int Lane, TMD5Digest& Digest) const;

    // One stream at a time, for a caller with a single stream: Feed and Run until consumed.
    bool Update(int Lane, const void* Data, std::size_t Size);
    bool Final(int Lane, TMD5Digest& Digest);

private:
    struct TLane;
    struct TPlainLane;
    void RunPlain();
    void RunVector();

    MD5_ENGINE_KIND FKind;
    int FLaneCount;
    std::vector<TLane> FLanes;
    std::vector<std::unique_ptr<TPlainLane>> FPlain; // the plain kind's OpenSSL contexts, one per lane
    // A, B, C, D of each lane (rows of 16 whichever the kind; an 8-lane kernel reads the first 8 columns).
    alignas(64) std::uint32_t FState[4][16];
};
