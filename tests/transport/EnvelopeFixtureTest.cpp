// A message sealed once by the Linux build and kept in tests/data: every build must open it to the same
// bytes, whichever crypto library it seals with (libcrypto on Linux, the system's CNG on Windows).
#include "transport/Encryption.h"

#include "support/TestPaths.h"

#include <gtest/gtest.h>

namespace {

const TBytes FixtureKey = BytesOf("QuarnelFixtureKey_20");
// The payload as UTF-8: Cyrillic text, quotes and backslashes, as requests carry them.
const std::string FixturePayload =
    "{\"login\":\"Игрок\",\"password\":\"пароль \\\"с\\\\кавычками\\\"\",\"folder\":\"C:\\\\Игры\\\\Клиент\"}";

TBytes SealedOnLinux() {
    return BytesOf(ReadFileText(TestPaths::SourceDir() / "tests" / "data" / "envelope" / "sealed-on-linux.bin"));
}

} // namespace

TEST(EnvelopeFixture, AMessageSealedOnLinuxOpensToTheSameBytes) {
    TBytes Data = SealedOnLinux();
    ASSERT_EQ(Data.size(), 256u); // salt and IV, then length, payload filled up to 204 bytes and digest enciphered
    ASSERT_TRUE(TryDecryptData(Data, FixtureKey));
    EXPECT_EQ(TextOf(Data), FixturePayload);

    TBytes Other = SealedOnLinux();
    EXPECT_FALSE(TryDecryptData(Other, BytesOf("QuarnelFixtureKey_21")));
}

TEST(EnvelopeFixture, WhatThisBuildSealsOpensLikeTheFixture) {
    TBytes Data = BytesOf(FixturePayload);
    EncryptData(Data, FixtureKey, EnvelopeMinimumSize);
    ASSERT_EQ(Data.size(), SealedOnLinux().size());
    EXPECT_NE(Data, SealedOnLinux()); // fresh salt, IV and filler
    ASSERT_TRUE(TryDecryptData(Data, FixtureKey));
    EXPECT_EQ(TextOf(Data), FixturePayload);
}
