#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

// One MD5 digest computed by the system's crypto library (OpenSSL, or CNG on Windows): the multi-buffer
// engine's lane where no vector instructions are available. Every call returns false once the library
// failed; Start makes the lane ready for a new digest.
class TMD5PlainLane {
public:
    TMD5PlainLane();
    ~TMD5PlainLane();
    TMD5PlainLane(const TMD5PlainLane&) = delete;
    TMD5PlainLane& operator=(const TMD5PlainLane&) = delete;

    bool Start();
    bool Update(const void* Data, std::size_t Size);
    bool Finish(std::array<std::uint8_t, 16>& Digest);

private:
    struct TState;
    std::unique_ptr<TState> FState;
};
