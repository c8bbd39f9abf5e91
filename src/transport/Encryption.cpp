#include "transport/Encryption.h"

#include "transport/CryptoPrimitives.h"
#include "transport/cHash.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t SaltSize = 16;
constexpr std::size_t IVSize = 16;
constexpr std::size_t HeaderSize = SaltSize + IVSize; // salt and IV in front of the cipher text
constexpr std::size_t LengthSize = 4;                 // big-endian payload length at the start of the inner block
constexpr std::size_t DigestSize = 16;
constexpr std::size_t BlockSize = 16;
// Length field and digest of an empty payload, rounded up to whole blocks: the shortest message is 64 bytes.
constexpr std::size_t SmallestMessage = HeaderSize + 2 * BlockSize;
constexpr unsigned KeyDerivationIterations = 1000;
constexpr std::size_t DerivedKeySize = 32; // used whole as the AES-256 key

// A buffer for secrets (derived keys, plain text, digests), wiped before its memory is released. Allocated
// once at its final size, so no reallocation leaves copies behind.
class TSecretBuffer {
public:
    explicit TSecretBuffer(std::size_t Size) : FBytes(Size) {}
    ~TSecretBuffer() { SecureWipe(FBytes.data(), FBytes.size()); }
    TSecretBuffer(const TSecretBuffer&) = delete;
    TSecretBuffer& operator=(const TSecretBuffer&) = delete;

    std::uint8_t* Data() { return FBytes.data(); }
    std::size_t Size() const { return FBytes.size(); }

private:
    TBytes FBytes;
};

void Wipe(TBytes& Bytes) {
    SecureWipe(Bytes.data(), Bytes.size());
    Bytes.clear();
}

// Block filler: each byte uniform over 0..254. Drawing full bytes and discarding 255 keeps the other
// values equally likely, where a remainder would favour some of them.
bool BlockFillerBytes(std::uint8_t* Out, std::size_t Count) {
    std::uint8_t Pool[32];
    std::size_t Done = 0;
    bool Drawn = true;
    while (Done < Count) {
        if (!CryptoRandomBytes(Pool, sizeof(Pool))) {
            Drawn = false;
            break;
        }
        for (std::size_t Index = 0; Index < sizeof(Pool) && Done < Count; ++Index)
            if (Pool[Index] != 255)
                Out[Done++] = Pool[Index];
    }
    SecureWipe(Pool, sizeof(Pool));
    return Drawn;
}

bool DeriveKey(const TBytes& Key, const std::uint8_t* Salt, TSecretBuffer& DerivedKey) {
    return DerivePBKDF2SHA1(Key.data(), Key.size(), Salt, SaltSize, KeyDerivationIterations, DerivedKey.Data(), DerivedKeySize);
}

bool DigestOf(const std::uint8_t* Block, std::size_t Size, TMD5Digest& Digest) {
    TMD5Context Context;
    return Context.Update(Block, Size) && Context.Final(Digest);
}

bool SealMessage(const TBytes& Payload, const TBytes& Key, std::uint32_t MinimumSize, TBytes& Sealed) {
    // The length field holds 32 bits; all arithmetic is 64-bit so that no size below can wrap.
    const std::uint64_t PayloadSize = Payload.size();
    if (PayloadSize > UINT32_MAX)
        return false;
    const std::uint64_t Filled = LengthSize + std::max<std::uint64_t>(PayloadSize, MinimumSize);
    const std::uint64_t Blocks = (Filled + BlockSize - 1) / BlockSize * BlockSize;
    const std::uint64_t InnerSize = Blocks + DigestSize;
    if (HeaderSize + InnerSize > Sealed.max_size())
        return false;

    TSecretBuffer Inner(static_cast<std::size_t>(InnerSize));
    std::uint8_t* Cursor = Inner.Data();
    for (int Shift = 24; Shift >= 0; Shift -= 8)
        *Cursor++ = static_cast<std::uint8_t>(PayloadSize >> Shift);
    if (PayloadSize > 0)
        std::memcpy(Cursor, Payload.data(), PayloadSize);
    Cursor += PayloadSize;
    if (PayloadSize < MinimumSize && !CryptoRandomBytes(Cursor, MinimumSize - PayloadSize))
        return false;
    if (!BlockFillerBytes(Inner.Data() + Filled, Blocks - Filled))
        return false;
    TMD5Digest Digest{};
    const bool Digested = DigestOf(Payload.data(), Payload.size(), Digest);
    std::memcpy(Inner.Data() + Blocks, Digest.data(), DigestSize);
    SecureWipe(Digest.data(), Digest.size());
    if (!Digested)
        return false;

    Sealed.assign(static_cast<std::size_t>(HeaderSize + InnerSize), 0);
    if (!CryptoRandomBytes(Sealed.data(), HeaderSize)) // salt, then IV
        return false;
    TSecretBuffer DerivedKey(DerivedKeySize);
    return DeriveKey(Key, Sealed.data(), DerivedKey) && CipherAES256CBC(true, DerivedKey.Data(), Sealed.data() + SaltSize,
                                                                        Inner.Data(), Inner.Size(), Sealed.data() + HeaderSize);
}

// Opens Size bytes at Message into Payload; false when the message is rejected.
bool OpenMessage(const std::uint8_t* Message, std::size_t Size, const TBytes& Key, TBytes& Payload) {
    if (Size < SmallestMessage)
        return false;
    const std::uint64_t CipherSize = Size - HeaderSize;
    // A sealer never writes a partial block; refuse it before any work.
    if (CipherSize % BlockSize != 0)
        return false;
    TSecretBuffer DerivedKey(DerivedKeySize);
    if (!DeriveKey(Key, Message, DerivedKey))
        return false;
    TSecretBuffer Plain(static_cast<std::size_t>(CipherSize));
    if (!CipherAES256CBC(false, DerivedKey.Data(), Message + SaltSize, Message + HeaderSize, Plain.Size(), Plain.Data()))
        return false;
    const std::uint8_t* Inner = Plain.Data();
    const std::uint64_t PayloadSize = (std::uint64_t(Inner[0]) << 24) | (std::uint64_t(Inner[1]) << 16) |
                                      (std::uint64_t(Inner[2]) << 8) | std::uint64_t(Inner[3]);
    // The payload must end before the digest; CipherSize is at least 32, so this cannot wrap.
    if (PayloadSize > CipherSize - LengthSize - DigestSize)
        return false;
    TMD5Digest Digest{};
    const bool Matches = DigestOf(Inner + LengthSize, static_cast<std::size_t>(PayloadSize), Digest) &&
                         SameBytesConstantTime(Digest.data(), Inner + CipherSize - DigestSize, DigestSize);
    SecureWipe(Digest.data(), Digest.size());
    if (!Matches)
        return false;
    Payload.assign(Inner + LengthSize, Inner + LengthSize + PayloadSize);
    return true;
}

} // namespace

void EncryptData(TBytes& Data, const TBytes& Key, std::uint32_t MinimumSize) {
    TBytes Sealed;
    bool Done = false;
    try {
        Done = SealMessage(Data, Key, MinimumSize, Sealed);
    } catch (...) { // no memory for a message of this size
        Done = false;
    }
    // The payload may be a password: wipe it before its memory is released.
    Wipe(Data);
    if (Done)
        Data.swap(Sealed);
}

void DecryptData(TBytes& Data, const TBytes& Key) {
    TryDecryptData(Data, Key);
}

bool TryDecryptData(TBytes& Data, const TBytes& Key) {
    TBytes Payload;
    bool Opened = false;
    try {
        Opened = OpenMessage(Data.data(), Data.size(), Key, Payload);
    } catch (...) {
        Opened = false;
    }
    Data.clear();
    if (Opened)
        Data.swap(Payload);
    return Opened;
}

void DecryptBuffer(std::uint8_t* Buffer, std::uint32_t& Size, const TBytes& Key) {
    if (Size == 0)
        return;
    TBytes Payload;
    bool Opened = false;
    try {
        Opened = Buffer != nullptr && OpenMessage(Buffer, Size, Key, Payload);
    } catch (...) {
        Opened = false;
    }
    if (!Opened) {
        Size = 0;
        return;
    }
    // The payload is shorter than the message, so it fits at the start of the buffer.
    if (!Payload.empty())
        std::memcpy(Buffer, Payload.data(), Payload.size());
    Size = static_cast<std::uint32_t>(Payload.size());
    Wipe(Payload);
}

std::string BytesToHex(const TBytes& Data) {
    return HexOf(Data.data(), Data.size(), true);
}
