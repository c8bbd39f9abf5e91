// The vector kernels of the MD5 engine: one independent MD5 stream in each 32-bit lane of a vector register,
// 16 with AVX-512, 8 with AVX2. Each kernel is compiled for its instruction set alone, so the program runs on
// processors without it as long as the kernel is not called there.
#pragma once
#include <cstddef>
#include <cstdint>

// Whether this build has the kernels at all (x86 processors only).
#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
#define QUARNEL_MD5_LANES 1
#else
#define QUARNEL_MD5_LANES 0
#endif

constexpr int MD5Lanes512 = 16;
constexpr int MD5Lanes256 = 8;

// State[0..3][Lane] are A, B, C and D of each lane. Each lane's Data points at Blocks whole 64-byte blocks;
// every lane takes Blocks blocks, so a lane without data of its own must point at another lane's (its state
// then changes and is the caller's to restore). Needs AVX-512F.
void MD5Blocks512(std::uint32_t (*State)[MD5Lanes512], const std::uint8_t* const* Data, std::size_t Blocks);

// The same with 8 lanes, the first 8 columns of State. Needs AVX2.
void MD5Blocks256(std::uint32_t (*State)[MD5Lanes512], const std::uint8_t* const* Data, std::size_t Blocks);
