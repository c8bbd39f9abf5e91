#include "util/MD5Lanes.h"

#if QUARNEL_MD5_LANES

// GCC 12 takes the deliberately undefined start values inside its own AVX-512 intrinsics for uninitialised
// variables of ours.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

// Each kernel carries the instruction set it needs on the function itself, not on the file: nothing else in
// the program is compiled for it, so nothing else can reach those instructions by accident.
#if defined(__GNUC__) || defined(__clang__)
#define QUARNEL_TARGET(Set) __attribute__((target(Set)))
#else
#define QUARNEL_TARGET(Set)
#endif

// The 64 steps of RFC 1321 in order: round function, the four state words rotated, message word, additive
// constant, left rotation.
// clang-format off
#define QUARNEL_MD5_STEPS(STEP) \
    STEP(F, A, B, C, D, 0, 0xd76aa478u, 7) \
    STEP(F, D, A, B, C, 1, 0xe8c7b756u, 12) \
    STEP(F, C, D, A, B, 2, 0x242070dbu, 17) \
    STEP(F, B, C, D, A, 3, 0xc1bdceeeu, 22) \
    STEP(F, A, B, C, D, 4, 0xf57c0fafu, 7) \
    STEP(F, D, A, B, C, 5, 0x4787c62au, 12) \
    STEP(F, C, D, A, B, 6, 0xa8304613u, 17) \
    STEP(F, B, C, D, A, 7, 0xfd469501u, 22) \
    STEP(F, A, B, C, D, 8, 0x698098d8u, 7) \
    STEP(F, D, A, B, C, 9, 0x8b44f7afu, 12) \
    STEP(F, C, D, A, B, 10, 0xffff5bb1u, 17) \
    STEP(F, B, C, D, A, 11, 0x895cd7beu, 22) \
    STEP(F, A, B, C, D, 12, 0x6b901122u, 7) \
    STEP(F, D, A, B, C, 13, 0xfd987193u, 12) \
    STEP(F, C, D, A, B, 14, 0xa679438eu, 17) \
    STEP(F, B, C, D, A, 15, 0x49b40821u, 22) \
    STEP(G, A, B, C, D, 1, 0xf61e2562u, 5) \
    STEP(G, D, A, B, C, 6, 0xc040b340u, 9) \
    STEP(G, C, D, A, B, 11, 0x265e5a51u, 14) \
    STEP(G, B, C, D, A, 0, 0xe9b6c7aau, 20) \
    STEP(G, A, B, C, D, 5, 0xd62f105du, 5) \
    STEP(G, D, A, B, C, 10, 0x02441453u, 9) \
    STEP(G, C, D, A, B, 15, 0xd8a1e681u, 14) \
    STEP(G, B, C, D, A, 4, 0xe7d3fbc8u, 20) \
    STEP(G, A, B, C, D, 9, 0x21e1cde6u, 5) \
    STEP(G, D, A, B, C, 14, 0xc33707d6u, 9) \
    STEP(G, C, D, A, B, 3, 0xf4d50d87u, 14) \
    STEP(G, B, C, D, A, 8, 0x455a14edu, 20) \
    STEP(G, A, B, C, D, 13, 0xa9e3e905u, 5) \
    STEP(G, D, A, B, C, 2, 0xfcefa3f8u, 9) \
    STEP(G, C, D, A, B, 7, 0x676f02d9u, 14) \
    STEP(G, B, C, D, A, 12, 0x8d2a4c8au, 20) \
    STEP(H, A, B, C, D, 5, 0xfffa3942u, 4) \
    STEP(H, D, A, B, C, 8, 0x8771f681u, 11) \
    STEP(H, C, D, A, B, 11, 0x6d9d6122u, 16) \
    STEP(H, B, C, D, A, 14, 0xfde5380cu, 23) \
    STEP(H, A, B, C, D, 1, 0xa4beea44u, 4) \
    STEP(H, D, A, B, C, 4, 0x4bdecfa9u, 11) \
    STEP(H, C, D, A, B, 7, 0xf6bb4b60u, 16) \
    STEP(H, B, C, D, A, 10, 0xbebfbc70u, 23) \
    STEP(H, A, B, C, D, 13, 0x289b7ec6u, 4) \
    STEP(H, D, A, B, C, 0, 0xeaa127fau, 11) \
    STEP(H, C, D, A, B, 3, 0xd4ef3085u, 16) \
    STEP(H, B, C, D, A, 6, 0x04881d05u, 23) \
    STEP(H, A, B, C, D, 9, 0xd9d4d039u, 4) \
    STEP(H, D, A, B, C, 12, 0xe6db99e5u, 11) \
    STEP(H, C, D, A, B, 15, 0x1fa27cf8u, 16) \
    STEP(H, B, C, D, A, 2, 0xc4ac5665u, 23) \
    STEP(I, A, B, C, D, 0, 0xf4292244u, 6) \
    STEP(I, D, A, B, C, 7, 0x432aff97u, 10) \
    STEP(I, C, D, A, B, 14, 0xab9423a7u, 15) \
    STEP(I, B, C, D, A, 5, 0xfc93a039u, 21) \
    STEP(I, A, B, C, D, 12, 0x655b59c3u, 6) \
    STEP(I, D, A, B, C, 3, 0x8f0ccc92u, 10) \
    STEP(I, C, D, A, B, 10, 0xffeff47du, 15) \
    STEP(I, B, C, D, A, 1, 0x85845dd1u, 21) \
    STEP(I, A, B, C, D, 8, 0x6fa87e4fu, 6) \
    STEP(I, D, A, B, C, 15, 0xfe2ce6e0u, 10) \
    STEP(I, C, D, A, B, 6, 0xa3014314u, 15) \
    STEP(I, B, C, D, A, 13, 0x4e0811a1u, 21) \
    STEP(I, A, B, C, D, 4, 0xf7537e82u, 6) \
    STEP(I, D, A, B, C, 11, 0xbd3af235u, 10) \
    STEP(I, C, D, A, B, 2, 0x2ad7d2bbu, 15) \
    STEP(I, B, C, D, A, 9, 0xeb86d391u, 21)
// clang-format on

// ---- AVX-512: 16 lanes ----

// Each round function is one three-input logic instruction; the immediate is the truth table of the
// function over (b, c, d).
#define F512(B, C, D) _mm512_ternarylogic_epi32(B, C, D, 0xCA) // b ? c : d
#define G512(B, C, D) _mm512_ternarylogic_epi32(B, C, D, 0xE4) // d ? b : c
#define H512(B, C, D) _mm512_ternarylogic_epi32(B, C, D, 0x96) // b ^ c ^ d
#define I512(B, C, D) _mm512_ternarylogic_epi32(B, C, D, 0x39) // c ^ (b | ~d)

// The message word and the constant are added to a first, away from the chain that waits for b.
#define STEP512(Fn, A, B, C, D, Word, Constant, Shift)                                                                           \
    A = _mm512_add_epi32(A, _mm512_add_epi32(W[Word], _mm512_set1_epi32(static_cast<int>(Constant))));                           \
    A = _mm512_add_epi32(A, Fn##512(B, C, D));                                                                                   \
    A = _mm512_add_epi32(_mm512_rol_epi32(A, Shift), B);

QUARNEL_TARGET("avx512f")
void MD5Blocks512(std::uint32_t (*State)[MD5Lanes512], const std::uint8_t* const* Data, std::size_t Blocks) {
    __m512i StateA = _mm512_loadu_si512(State[0]);
    __m512i StateB = _mm512_loadu_si512(State[1]);
    __m512i StateC = _mm512_loadu_si512(State[2]);
    __m512i StateD = _mm512_loadu_si512(State[3]);
    const std::uint8_t* Lane[MD5Lanes512];
    for (int Index = 0; Index < MD5Lanes512; ++Index)
        Lane[Index] = Data[Index];
    for (std::size_t Block = 0; Block < Blocks; ++Block) {
        const std::size_t Offset = Block * 64;
        // Row r holds lane r's block; the transpose turns it into W[i] = word i of every lane, in four
        // passes: 32-bit and 64-bit interleaves inside each 128-bit quarter, then two moves of quarters.
        __m512i R[16], T[16], W[16];
        for (int Index = 0; Index < 16; ++Index)
            R[Index] = _mm512_loadu_si512(Lane[Index] + Offset);
        for (int Index = 0; Index < 16; Index += 2) {
            T[Index] = _mm512_unpacklo_epi32(R[Index], R[Index + 1]);
            T[Index + 1] = _mm512_unpackhi_epi32(R[Index], R[Index + 1]);
        }
        // R[4m + q] = word (4k + q) of lanes 4m..4m+3 in quarter k.
        for (int Group = 0; Group < 16; Group += 4) {
            R[Group] = _mm512_unpacklo_epi64(T[Group], T[Group + 2]);
            R[Group + 1] = _mm512_unpackhi_epi64(T[Group], T[Group + 2]);
            R[Group + 2] = _mm512_unpacklo_epi64(T[Group + 1], T[Group + 3]);
            R[Group + 3] = _mm512_unpackhi_epi64(T[Group + 1], T[Group + 3]);
        }
        // For each q the quarters form a 4x4 matrix of their own: W[4k + q] gathers quarter k of R[4m + q].
        for (int Q = 0; Q < 4; ++Q) {
            const __m512i S0 = _mm512_shuffle_i32x4(R[Q], R[4 + Q], 0x44);
            const __m512i S1 = _mm512_shuffle_i32x4(R[Q], R[4 + Q], 0xEE);
            const __m512i S2 = _mm512_shuffle_i32x4(R[8 + Q], R[12 + Q], 0x44);
            const __m512i S3 = _mm512_shuffle_i32x4(R[8 + Q], R[12 + Q], 0xEE);
            W[Q] = _mm512_shuffle_i32x4(S0, S2, 0x88);
            W[4 + Q] = _mm512_shuffle_i32x4(S0, S2, 0xDD);
            W[8 + Q] = _mm512_shuffle_i32x4(S1, S3, 0x88);
            W[12 + Q] = _mm512_shuffle_i32x4(S1, S3, 0xDD);
        }
        __m512i A = StateA, B = StateB, C = StateC, D = StateD;
        QUARNEL_MD5_STEPS(STEP512)
        StateA = _mm512_add_epi32(StateA, A);
        StateB = _mm512_add_epi32(StateB, B);
        StateC = _mm512_add_epi32(StateC, C);
        StateD = _mm512_add_epi32(StateD, D);
    }
    _mm512_storeu_si512(State[0], StateA);
    _mm512_storeu_si512(State[1], StateB);
    _mm512_storeu_si512(State[2], StateC);
    _mm512_storeu_si512(State[3], StateD);
}

// ---- AVX2: 8 lanes ----

#define F256(B, C, D) _mm256_xor_si256(D, _mm256_and_si256(B, _mm256_xor_si256(C, D)))
#define G256(B, C, D) _mm256_xor_si256(C, _mm256_and_si256(D, _mm256_xor_si256(B, C)))
#define H256(B, C, D) _mm256_xor_si256(_mm256_xor_si256(B, C), D)
#define I256(B, C, D) _mm256_xor_si256(C, _mm256_or_si256(B, _mm256_xor_si256(D, Ones)))

#define STEP256(Fn, A, B, C, D, Word, Constant, Shift)                                                                           \
    A = _mm256_add_epi32(A, _mm256_add_epi32(W[Word], _mm256_set1_epi32(static_cast<int>(Constant))));                           \
    A = _mm256_add_epi32(A, Fn##256(B, C, D));                                                                                   \
    A = _mm256_add_epi32(_mm256_or_si256(_mm256_slli_epi32(A, Shift), _mm256_srli_epi32(A, 32 - (Shift))), B);

namespace {

// Rows R[0..7] (one lane's eight words each) become columns: R[i] = word i of every lane.
QUARNEL_TARGET("avx2") inline void Transpose8(__m256i* R) {
    __m256i T[8];
    for (int Index = 0; Index < 8; Index += 2) {
        T[Index] = _mm256_unpacklo_epi32(R[Index], R[Index + 1]);
        T[Index + 1] = _mm256_unpackhi_epi32(R[Index], R[Index + 1]);
    }
    __m256i U[8];
    for (int Group = 0; Group < 8; Group += 4) {
        U[Group] = _mm256_unpacklo_epi64(T[Group], T[Group + 2]);
        U[Group + 1] = _mm256_unpackhi_epi64(T[Group], T[Group + 2]);
        U[Group + 2] = _mm256_unpacklo_epi64(T[Group + 1], T[Group + 3]);
        U[Group + 3] = _mm256_unpackhi_epi64(T[Group + 1], T[Group + 3]);
    }
    for (int Q = 0; Q < 4; ++Q) {
        R[Q] = _mm256_permute2x128_si256(U[Q], U[4 + Q], 0x20);
        R[4 + Q] = _mm256_permute2x128_si256(U[Q], U[4 + Q], 0x31);
    }
}

} // namespace

QUARNEL_TARGET("avx2")
void MD5Blocks256(std::uint32_t (*State)[MD5Lanes512], const std::uint8_t* const* Data, std::size_t Blocks) {
    const __m256i Ones = _mm256_set1_epi32(-1);
    __m256i StateA = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(State[0]));
    __m256i StateB = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(State[1]));
    __m256i StateC = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(State[2]));
    __m256i StateD = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(State[3]));
    const std::uint8_t* Lane[MD5Lanes256];
    for (int Index = 0; Index < MD5Lanes256; ++Index)
        Lane[Index] = Data[Index];
    for (std::size_t Block = 0; Block < Blocks; ++Block) {
        const std::size_t Offset = Block * 64;
        __m256i W[16];
        for (int Index = 0; Index < 8; ++Index) {
            W[Index] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Lane[Index] + Offset));
            W[8 + Index] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Lane[Index] + Offset + 32));
        }
        Transpose8(W);
        Transpose8(W + 8);
        __m256i A = StateA, B = StateB, C = StateC, D = StateD;
        QUARNEL_MD5_STEPS(STEP256)
        StateA = _mm256_add_epi32(StateA, A);
        StateB = _mm256_add_epi32(StateB, B);
        StateC = _mm256_add_epi32(StateC, C);
        StateD = _mm256_add_epi32(StateD, D);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(State[0]), StateA);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(State[1]), StateB);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(State[2]), StateC);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(State[3]), StateD);
}

#endif
