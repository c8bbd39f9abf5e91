// The message envelope against its byte layout: sizes, the inner block, rejections and in-place opening.
// Messages are taken apart and built by hand with libcrypto directly, so the layout is checked from the
// outside rather than through the module's own helpers.
#include "transport/Encryption.h"
#include "transport/cHash.h"
#include "support/ReferenceCrypto.h"

#include <gtest/gtest.h>


#include <array>
#include <cstring>
#include <memory>

namespace {

const TBytes TestKey = BytesOf("QuarnelTestKey_01234");

TBytes RandomPayload(std::size_t Size) {
    return ReferenceCrypto::RandomBytes(Size);
}

TBytes DeriveKeyByHand(const TBytes& Key, const std::uint8_t* Salt) {
    return ReferenceCrypto::PBKDF2SHA1(Key, Salt, 16, 1000, 32);
}

TBytes AesCbc(bool Encrypt, const TBytes& Key, const std::uint8_t* IV, const TBytes& In) {
    return ReferenceCrypto::AES256CBC(Encrypt, Key, IV, In);
}

// The inner block of a sealed message, deciphered without the module.
TBytes InnerBlockOf(const TBytes& Sealed, const TBytes& Key) {
    const TBytes Cipher(Sealed.begin() + 32, Sealed.end());
    return AesCbc(false, DeriveKeyByHand(Key, Sealed.data()), Sealed.data() + 16, Cipher);
}

// Seals an inner block exactly as given, with fresh salt and IV.
TBytes SealInnerByHand(const TBytes& Inner, const TBytes& Key) {
    TBytes Sealed = RandomPayload(32);
    const TBytes Cipher = AesCbc(true, DeriveKeyByHand(Key, Sealed.data()), Sealed.data() + 16, Inner);
    Sealed.insert(Sealed.end(), Cipher.begin(), Cipher.end());
    return Sealed;
}

std::uint32_t LengthFieldOf(const TBytes& Inner) {
    return (std::uint32_t(Inner[0]) << 24) | (std::uint32_t(Inner[1]) << 16) | (std::uint32_t(Inner[2]) << 8) | Inner[3];
}

TBytes Sealed(TBytes Payload, std::uint32_t MinimumSize, const TBytes& Key = TestKey) {
    EncryptData(Payload, Key, MinimumSize);
    return Payload;
}

TBytes Opened(TBytes Message, const TBytes& Key = TestKey) {
    DecryptData(Message, Key);
    return Message;
}

} // namespace

struct SizeCase {
    std::size_t PayloadSize;
    std::uint32_t MinimumSize;
    std::size_t SealedSize;
};
class EnvelopeSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(EnvelopeSizeTest, SealsIntoTheLayoutsSizeAndOpensAgain) {
    const auto& Case = GetParam();
    const TBytes Payload = RandomPayload(Case.PayloadSize);
    const TBytes Message = Sealed(Payload, Case.MinimumSize);
    ASSERT_EQ(Message.size(), Case.SealedSize);

    const TBytes Inner = InnerBlockOf(Message, TestKey);
    EXPECT_EQ(LengthFieldOf(Inner), Case.PayloadSize);
    EXPECT_EQ(TBytes(Inner.begin() + 4, Inner.begin() + 4 + Case.PayloadSize), Payload);
    const TMD5Digest Digest = CalcMD5(Payload.data(), static_cast<std::int32_t>(Payload.size()));
    EXPECT_EQ(TBytes(Inner.end() - 16, Inner.end()), TBytes(Digest.begin(), Digest.end()));
    // Block filler sits after the payload and the size filler; never 255.
    for (auto Byte = Inner.begin() + 4 + std::max<std::size_t>(Case.PayloadSize, Case.MinimumSize); Byte != Inner.end() - 16;
         ++Byte)
        EXPECT_NE(*Byte, 255);

    TBytes Back = Message;
    EXPECT_TRUE(TryDecryptData(Back, TestKey));
    EXPECT_EQ(Back, Payload);
}

INSTANTIATE_TEST_SUITE_P(Layout, EnvelopeSizeTest,
                         ::testing::Values(SizeCase{0, 204, 256},   // empty payload is a message, not a rejection
                                           SizeCase{204, 204, 256}, // the largest payload of the smallest size
                                           SizeCase{205, 204, 272}, SizeCase{0, 0, 64}, // the smallest message
                                           SizeCase{12, 0, 64},                         // 4 + 12 fills the block exactly
                                           SizeCase{13, 0, 80}, SizeCase{300, 204, 352}, SizeCase{5000, 204, 5056}));

TEST(Envelope, EverySealDrawsNewSaltIVAndFiller) {
    const TBytes Payload = BytesOf(R"({"login":"player"})");
    const TBytes First = Sealed(Payload, 204);
    const TBytes Second = Sealed(Payload, 204);
    EXPECT_NE(TBytes(First.begin(), First.begin() + 16), TBytes(Second.begin(), Second.begin() + 16));
    EXPECT_NE(TBytes(First.begin() + 16, First.begin() + 32), TBytes(Second.begin() + 16, Second.begin() + 32));
    const TBytes FirstInner = InnerBlockOf(First, TestKey), SecondInner = InnerBlockOf(Second, TestKey);
    EXPECT_NE(TBytes(FirstInner.begin() + 4 + Payload.size(), FirstInner.begin() + 208),
              TBytes(SecondInner.begin() + 4 + Payload.size(), SecondInner.begin() + 208));
    EXPECT_EQ(Opened(First), Payload);
    EXPECT_EQ(Opened(Second), Payload);
}

// With L = 0 and M = 13 every message carries 15 bytes of block filler. A filler made with "% 255" would
// still never be 255 but would draw 0 twice as often as any other value.
TEST(Envelope, BlockFillerIsUniformOverZeroTo254) {
    std::array<int, 256> Counts{};
    const int Messages = 1000;
    for (int Index = 0; Index < Messages; ++Index) {
        const TBytes Inner = InnerBlockOf(Sealed({}, 13), TestKey);
        ASSERT_EQ(Inner.size(), 48u);
        for (std::size_t Offset = 17; Offset < 32; ++Offset)
            ++Counts[Inner[Offset]];
    }
    EXPECT_EQ(Counts[255], 0);
    // 15000 draws: about 59 of each value, standard deviation about 8.
    for (int Value = 0; Value < 255; ++Value) {
        EXPECT_GT(Counts[Value], 20) << "value " << Value;
        EXPECT_LT(Counts[Value], 100) << "value " << Value;
    }
}

TEST(Envelope, RejectsMessagesOfTheWrongShape) {
    const TBytes Smallest = Sealed({}, 0);
    ASSERT_EQ(Smallest.size(), 64u);
    ASSERT_TRUE(Opened(Smallest).empty());
    TBytes Check = Smallest;
    ASSERT_TRUE(TryDecryptData(Check, TestKey));

    const TBytes Message = Sealed(BytesOf("payload"), 204);
    const struct {
        const char* What;
        TBytes Bytes;
    } Rows[] = {
        {"empty", {}},
        {"63 bytes", TBytes(Smallest.begin(), Smallest.end() - 1)},
        {"one byte short of whole blocks", TBytes(Message.begin(), Message.end() - 1)},
        {"one byte past whole blocks",
         [&] {
             TBytes Longer = Message;
             Longer.push_back(0);
             return Longer;
         }()},
        {"last block cut off", TBytes(Message.begin(), Message.end() - 16)},
        {"a block appended",
         [&] {
             TBytes Longer = Message;
             Longer.insert(Longer.end(), Message.begin() + 32, Message.begin() + 48);
             return Longer;
         }()},
        {"zeros", TBytes(256, 0)},
    };
    for (const auto& Row : Rows) {
        TBytes Data = Row.Bytes;
        EXPECT_FALSE(TryDecryptData(Data, TestKey)) << Row.What;
        EXPECT_TRUE(Data.empty()) << Row.What;
    }
}

TEST(Envelope, RejectsAnotherKey) {
    const TBytes Message = Sealed(BytesOf("secret"), 204);
    for (const TBytes& Key : {BytesOf("QuarnelTestKey_01235"), BytesOf("QuarnelTestKey_0123"), TBytes{}}) {
        TBytes Data = Message;
        EXPECT_FALSE(TryDecryptData(Data, Key));
        EXPECT_TRUE(Data.empty());
    }
    EXPECT_EQ(Opened(Message), BytesOf("secret"));
}

TEST(Envelope, RejectsEveryFlippedBit) {
    // 4 + 40 bytes of length and payload, 4 bytes of filler and the digest: every block carries something
    // that the digest checks.
    const TBytes Payload = BytesOf("every bit of salt, IV and cipher counts!");
    ASSERT_EQ(Payload.size(), 40u);
    const TBytes Message = Sealed(Payload, 0);
    ASSERT_EQ(Message.size(), 96u);
    for (std::size_t Bit = 0; Bit < Message.size() * 8; ++Bit) {
        TBytes Damaged = Message;
        Damaged[Bit / 8] ^= static_cast<std::uint8_t>(1u << (Bit % 8));
        EXPECT_FALSE(TryDecryptData(Damaged, TestKey)) << "bit " << Bit;
    }
    EXPECT_EQ(Opened(Message), Payload);
}

// The digest covers the payload alone. A flipped cipher-text bit garbles its own block and flips one bit of
// the next, so a flip whose two blocks hold only filler goes unnoticed; it cannot change the payload,
// which is all that is delivered. Every other flip is rejected.
TEST(Envelope, NoFlippedBitDeliversAnotherPayload) {
    const TBytes Payload = BytesOf(R"({"action":"auth"})");
    const TBytes Message = Sealed(Payload, 204);
    const std::size_t CipherSize = Message.size() - 32;
    const std::size_t FillerStart = 4 + Payload.size(), DigestStart = CipherSize - 16;
    for (std::size_t Bit = 0; Bit < Message.size() * 8; ++Bit) {
        TBytes Damaged = Message;
        Damaged[Bit / 8] ^= static_cast<std::uint8_t>(1u << (Bit % 8));
        const bool Opens = TryDecryptData(Damaged, TestKey);
        const std::size_t Byte = Bit / 8;
        const std::size_t Block = Byte >= 32 ? (Byte - 32) / 16 : 0;
        const bool OnlyFillerTouched = Byte >= 32 && Block * 16 >= FillerStart && (Block + 2) * 16 <= DigestStart;
        EXPECT_EQ(Opens, OnlyFillerTouched) << "bit " << Bit;
        if (Opens) {
            EXPECT_EQ(Damaged, Payload) << "bit " << Bit;
        }
    }
}

// The length field must leave room for the digest: L <= C - 20. Each message below carries, as its digest,
// the MD5 of everything between the length field and the digest, which is what an opener that clamps or
// ignores the length would compare against.
TEST(Envelope, RejectsALengthFieldPastTheDigestEvenWithAMatchingDigest) {
    const std::size_t CipherSize = 64;
    const std::size_t Room = CipherSize - 20;
    const TBytes Body = RandomPayload(Room);
    const TMD5Digest Digest = CalcMD5(Body.data(), static_cast<std::int32_t>(Body.size()));
    auto MessageWithLength = [&](std::uint32_t Length) {
        TBytes Inner = {std::uint8_t(Length >> 24), std::uint8_t(Length >> 16), std::uint8_t(Length >> 8), std::uint8_t(Length)};
        Inner.insert(Inner.end(), Body.begin(), Body.end());
        Inner.insert(Inner.end(), Digest.begin(), Digest.end());
        return SealInnerByHand(Inner, TestKey);
    };

    // At the boundary the payload fills the room exactly and is accepted.
    TBytes Boundary = MessageWithLength(Room);
    EXPECT_TRUE(TryDecryptData(Boundary, TestKey));
    EXPECT_EQ(Boundary, Body);

    for (const std::uint32_t Length : {std::uint32_t(Room + 1), std::uint32_t(CipherSize - 4), std::uint32_t(CipherSize),
                                       0x80000000u, 0xFFFFFFF0u, 0xFFFFFFFFu}) {
        TBytes Data = MessageWithLength(Length);
        ASSERT_EQ(Data.size(), 32 + CipherSize);
        EXPECT_FALSE(TryDecryptData(Data, TestKey)) << "length " << Length;
        EXPECT_TRUE(Data.empty());
    }
}

TEST(Envelope, OpensAMessageBuiltByHandWithForeignFiller) {
    // Any filler bytes are accepted on opening, 255 included: only the length and the digest count.
    const TBytes Payload = BytesOf("built by hand");
    const TMD5Digest Digest = CalcMD5(Payload.data(), static_cast<std::int32_t>(Payload.size()));
    TBytes Inner = {0, 0, 0, static_cast<std::uint8_t>(Payload.size())};
    Inner.insert(Inner.end(), Payload.begin(), Payload.end());
    Inner.resize(48, 0xFF);
    Inner.insert(Inner.end(), Digest.begin(), Digest.end());
    EXPECT_EQ(Opened(SealInnerByHand(Inner, TestKey)), Payload);
}

TEST(DecryptBuffer, OpensInPlaceAndLeavesARejectedBufferAlone) {
    const TBytes Payload = BytesOf("{\"status\":0,\"reason\":\"ok\"}");
    const TBytes Message = Sealed(Payload, 204);

    TBytes Buffer = Message;
    std::uint32_t Size = static_cast<std::uint32_t>(Buffer.size());
    DecryptBuffer(Buffer.data(), Size, TestKey);
    ASSERT_EQ(Size, Payload.size());
    EXPECT_EQ(TBytes(Buffer.begin(), Buffer.begin() + Size), Payload);

    // Only the first Size bytes count: the message inside a larger buffer opens.
    Buffer = Message;
    Buffer.resize(Message.size() + 100, 0xAB);
    Size = static_cast<std::uint32_t>(Message.size());
    DecryptBuffer(Buffer.data(), Size, TestKey);
    EXPECT_EQ(Size, Payload.size());

    const struct {
        const char* What;
        TBytes Bytes;
        std::uint32_t Size;
        TBytes Key;
    } Rejected[] = {
        {"another key", Message, static_cast<std::uint32_t>(Message.size()), BytesOf("another key")},
        {"size short of the message", Message, static_cast<std::uint32_t>(Message.size() - 16), TestKey},
        {"size not whole blocks", Message, static_cast<std::uint32_t>(Message.size() - 1), TestKey},
        {"63 bytes", Message, 63, TestKey},
        {"size 0", Message, 0, TestKey},
    };
    for (const auto& Row : Rejected) {
        TBytes Data = Row.Bytes;
        std::uint32_t RowSize = Row.Size;
        DecryptBuffer(Data.data(), RowSize, Row.Key);
        EXPECT_EQ(RowSize, 0u) << Row.What;
        EXPECT_EQ(Data, Row.Bytes) << Row.What;
    }

    // Size 0 on entry returns at once: not even a null buffer is looked at.
    Size = 0;
    DecryptBuffer(nullptr, Size, TestKey);
    EXPECT_EQ(Size, 0u);
}

TEST(DecryptBuffer, AnEmptyPayloadLeavesSizeZero) {
    TBytes Buffer = Sealed({}, 204);
    std::uint32_t Size = static_cast<std::uint32_t>(Buffer.size());
    DecryptBuffer(Buffer.data(), Size, TestKey);
    EXPECT_EQ(Size, 0u);
}

TEST(BytesToHex, TwoUppercaseDigitsPerByte) {
    EXPECT_EQ(BytesToHex({0x0A, 0xFF}), "0AFF");
    EXPECT_EQ(BytesToHex({}), "");
    EXPECT_EQ(BytesToHex({0x00, 0x10, 0x9B, 0xC7, 0x01}), "00109BC701");
}
