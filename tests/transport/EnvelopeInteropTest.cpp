// The envelope against an independent implementation, the openssl command-line tool, in both directions;
// and quarnel-cli's envelope commands end to end.
#include "transport/Encryption.h"
#include "transport/cHash.h"

#include "support/ChildProcess.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <optional>

namespace {

// What a finished child left behind; both outputs are kept as raw bytes, since envelopes and
// digests pass through them.
struct TChildResult {
    int ExitCode = -1; // -1 when the child could not start or was killed by a signal
    std::string Out;
    std::string Err;
};

// Environment changes for a child: a value sets the variable, nullopt removes it.
using TEnvironment = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Sets (or, with nullopt, removes) a variable of this process; returns its former value.
std::optional<std::string> ExchangeVariable(const std::string& Name, const std::optional<std::string>& Value) {
    std::optional<std::string> Former;
    // The value is copied into a string before the change below, because the pointer from getenv
    // may no longer be valid once the variable is set or removed.
    if (const char* Current = std::getenv(Name.c_str()))
        Former = Current;
#ifdef _WIN32
    _putenv_s(Name.c_str(), Value ? Value->c_str() : ""); // an empty value removes it
#else
    if (Value)
        setenv(Name.c_str(), Value->c_str(), 1);
    else
        unsetenv(Name.c_str());
#endif
    return Former;
}

// Runs Arguments[0] (looked up on PATH) with Input on its standard input; collects both outputs.
TChildResult RunChild(const std::vector<std::string>& Arguments, const std::string& Input, const TEnvironment& Changes = {}) {
    // Holds the child's input and output files, so it must live until WaitChild has finished with
    // the output paths.
    TTempDir Files;
    const std::string InputPath = Files.Write("in", Input).string();
    const std::string OutPath = (Files.Path() / "out").string();
    const std::string ErrPath = (Files.Path() / "err").string();
    // The child inherits this process's environment as it stands at the start; the changes are undone after.
    std::vector<std::pair<std::string, std::optional<std::string>>> Former;
    // Each former value is noted in the order of the changes, which the undoing below relies on.
    for (const auto& Change : Changes)
        Former.emplace_back(Change.first, ExchangeVariable(Change.first, Change.second));
    const pid_t Child = SpawnChildWithInput(Arguments, {}, InputPath, OutPath, ErrPath);
    // Undone backwards, so that a variable named twice ends at its first value: after K=a and K=b
    // the list holds the old value, then a; going back sets a, then the old value.
    for (auto Entry = Former.rbegin(); Entry != Former.rend(); ++Entry)
        ExchangeVariable(Entry->first, Entry->second);
    const TSpawnedOutcome Outcome = WaitChild(Child, OutPath, ErrPath);
    return {Outcome.Exit, Outcome.Out, Outcome.Err};
}

std::string Hex(const std::uint8_t* Bytes, std::size_t Size) {
    return BytesToHex(TBytes(Bytes, Bytes + Size));
}

// Accepts the colon-separated pairs that openssl kdf prints as well as spaced text: "0A:FF" and a
// line end become the bytes 0x0A and 0xFF. A single digit left over at the end is dropped.
TBytes FromHex(std::string Text) {
    std::erase_if(Text, [](char Char) { return Char == ':' || std::isspace(static_cast<unsigned char>(Char)); });
    TBytes Bytes;
    for (std::size_t Index = 0; Index + 1 < Text.size(); Index += 2)
        Bytes.push_back(static_cast<std::uint8_t>(std::stoi(Text.substr(Index, 2), nullptr, 16)));
    return Bytes;
}

const std::string KeyText = "InteropTestKey_98765";

// The AES key of a message, derived by the openssl tool.
std::string OpensslDerivedKeyHex(const std::uint8_t* Salt) {
    // Digest, iteration count and key length must equal those the envelope code uses; a difference
    // in any of them gives another key and the interop tests fail.
    const auto Run = RunChild({"openssl", "kdf", "-keylen", "32", "-kdfopt", "digest:SHA1", "-kdfopt", "pass:" + KeyText,
                               "-kdfopt", "hexsalt:" + Hex(Salt, 16), "-kdfopt", "iter:1000", "PBKDF2"},
                              "");
    EXPECT_EQ(Run.ExitCode, 0) << Run.Err;
    // Read into bytes and written out again, because the -K option of openssl enc wants plain hex
    // without the colons.
    const TBytes Key = FromHex(Run.Out);
    EXPECT_EQ(Key.size(), 32u) << Run.Out;
    return BytesToHex(Key);
}

// In must be a multiple of 16 bytes, as -nopad turns off openssl's own padding; the envelope
// brings its own filler. With padding on, the 224 bytes sealed below would grow to 240.
std::string OpensslCbc(const char* Direction, const std::string& KeyHex, const std::uint8_t* IV, const std::string& In) {
    const auto Run = RunChild({"openssl", "enc", Direction, "-aes-256-cbc", "-nopad", "-K", KeyHex, "-iv", Hex(IV, 16)}, In);
    EXPECT_EQ(Run.ExitCode, 0) << Run.Err;
    return Run.Out;
}

std::string OpensslMD5(const std::string& Data) {
    const auto Run = RunChild({"openssl", "dgst", "-md5", "-binary"}, Data);
    EXPECT_EQ(Run.ExitCode, 0) << Run.Err;
    return Run.Out;
}

class EnvelopeInterop : public ::testing::Test {
protected:
    // RunChild gives -1 when the program cannot start, so a missing tool skips the test body. The
    // EnvelopeCli tests do not use this fixture and run without openssl.
    void SetUp() override {
        if (RunChild({"openssl", "version"}, "").ExitCode != 0)
            GTEST_SKIP() << "the openssl command-line tool is not installed";
    }
};

TEST_F(EnvelopeInterop, OpensslOpensOurMessage) {
    // Bytes that text handling would spoil: zeros, 0xFF, line ends; long enough for several blocks.
    const char Start[] = "\0\xFF\r\n{\"login\":\"игрок\"}";
    // The explicit length keeps the leading zero, at which a plain C string would end; the -1
    // leaves out the terminator.
    std::string Payload(Start, sizeof(Start) - 1);
    // 7 is odd, so the first 256 steps give every byte value once.
    for (int Index = 0; Index < 300; ++Index)
        Payload.push_back(static_cast<char>(Index * 7));
    TBytes Message = BytesOf(Payload);
    // The payload is longer than 204 bytes, so the minimum size adds nothing here: 4 + 326 = 330
    // is rounded up to 336, and the digest makes it 352.
    EncryptData(Message, BytesOf(KeyText), 204);
    ASSERT_EQ(Payload.size(), 326u);
    ASSERT_EQ(Message.size(), 32u + 352u); // 4 + 326 rounded up to whole blocks, and the digest

    // Bytes 0 to 15 are the salt, 16 to 31 the IV, and the cipher text starts at 32.
    const std::string Inner = OpensslCbc("-d", OpensslDerivedKeyHex(Message.data()), Message.data() + 16,
                                         std::string(Message.begin() + 32, Message.end()));
    ASSERT_EQ(Inner.size(), 352u);
    EXPECT_EQ(Inner.substr(0, 4), std::string("\0\0\x01\x46", 4)); // 326, big-endian
    EXPECT_EQ(Inner.substr(4, Payload.size()), Payload);
    // The digest covers the payload alone, without the length field and the 6 filler bytes between
    // them.
    EXPECT_EQ(Inner.substr(Inner.size() - 16), OpensslMD5(Payload));
}

TEST_F(EnvelopeInterop, WeOpenAMessageSealedByOpenssl) {
    const std::string Payload = R"({"status":0,"token":"0123456789abcdef"})";
    // The payload has 39 bytes, so the big-endian length is three zeros and 0x27. A single length
    // byte is enough only below 256.
    std::string Inner = std::string("\0\0\0", 3) + static_cast<char>(Payload.size()) + Payload;
    Inner.resize(208, 'f'); // size filler up to 204 bytes of payload
    Inner += OpensslMD5(Payload);
    ASSERT_EQ(Inner.size(), 224u);

    // The first 16 bytes serve as salt, the rest as IV; FromHex removes the space between them.
    const TBytes SaltAndIV = FromHex("000102030405060708090A0B0C0D0E0F F0E0D0C0B0A090807060504030201000");
    const std::string Cipher = OpensslCbc("-e", OpensslDerivedKeyHex(SaltAndIV.data()), SaltAndIV.data() + 16, Inner);
    TBytes Message = SaltAndIV;
    Message.insert(Message.end(), Cipher.begin(), Cipher.end());
    ASSERT_EQ(Message.size(), 256u);

    // TryDecryptData replaces its argument, so it works on a copy and Message stays sealed for
    // DecryptBuffer.
    TBytes Opened = Message;
    ASSERT_TRUE(TryDecryptData(Opened, BytesOf(KeyText)));
    EXPECT_EQ(TextOf(Opened), Payload);
    // Goes in as the message's 256 bytes and comes back as the payload's 39. The vector keeps its
    // length, so only the first Size bytes are compared.
    std::uint32_t Size = static_cast<std::uint32_t>(Message.size());
    DecryptBuffer(Message.data(), Size, BytesOf(KeyText));
    EXPECT_EQ(std::string(Message.begin(), Message.begin() + Size), Payload);
}

// The key reaches the program through the environment in Changes, not as an argument.
TChildResult RunCli(const std::vector<std::string>& Arguments, const std::string& Input, const TEnvironment& Changes) {
    std::vector<std::string> Command = {TestPaths::CliPath().string()};
    Command.insert(Command.end(), Arguments.begin(), Arguments.end());
    return RunChild(Command, Input, Changes);
}

const TEnvironment WithKey = {{"QUARNEL_KEY", KeyText}};

TEST(EnvelopeCli, SealsAndOpensBinaryData) {
    // Ten characters and the literal's own terminator make 11 bytes. 0x1A ends a file read in text
    // mode on Windows, so it shows whether the program handles its streams as binary.
    const std::string Payload = std::string("\0\x01\xFF\r\n\x1A end", 11);
    const auto Seal = RunCli({"envelope", "seal"}, Payload, WithKey);
    ASSERT_EQ(Seal.ExitCode, 0) << Seal.Err;
    EXPECT_EQ(Seal.Out.size(), 256u);
    // The key is not printed anywhere.
    EXPECT_EQ(Seal.Err.find(KeyText), std::string::npos);

    TBytes ByLibrary = BytesOf(Seal.Out);
    ASSERT_TRUE(TryDecryptData(ByLibrary, BytesOf(KeyText)));
    EXPECT_EQ(TextOf(ByLibrary), Payload);

    const auto Open = RunCli({"envelope", "open"}, Seal.Out, WithKey);
    EXPECT_EQ(Open.ExitCode, 0) << Open.Err;
    EXPECT_EQ(Open.Out, Payload);

    // An empty payload is a message too, and the minimum size is honoured.
    const auto Empty = RunCli({"envelope", "seal", "--min-size", "0"}, "", WithKey);
    ASSERT_EQ(Empty.ExitCode, 0) << Empty.Err;
    // 4 bytes of length are filled to one block of 16, then come 16 of digest and 32 of salt and
    // IV.
    EXPECT_EQ(Empty.Out.size(), 64u);
    const auto EmptyOpen = RunCli({"envelope", "open"}, Empty.Out, WithKey);
    EXPECT_EQ(EmptyOpen.ExitCode, 0) << EmptyOpen.Err;
    EXPECT_EQ(EmptyOpen.Out, "");
    // 4 + 1000 is rounded up to 1008, and the digest makes it 1024. This also covers the spelling
    // of the option with an equals sign.
    const auto Large = RunCli({"envelope", "seal", "--min-size=1000"}, "x", WithKey);
    EXPECT_EQ(Large.Out.size(), 32u + 1024u);
}

TEST(EnvelopeCli, RejectedMessageExitsWithOne) {
    const auto Seal = RunCli({"envelope", "seal"}, "payload", WithKey);
    ASSERT_EQ(Seal.ExitCode, 0) << Seal.Err;
    std::string Tampered = Seal.Out;
    // In CBC one changed bit garbles its whole block when deciphered. Here that block holds the
    // length field and all 7 payload bytes.
    Tampered[40] ^= 0x04; // the first cipher block: length field and payload

    const auto Open = RunCli({"envelope", "open"}, Tampered, WithKey);
    EXPECT_EQ(Open.ExitCode, 1);
    EXPECT_EQ(Open.Out, "");
    EXPECT_FALSE(Open.Err.empty());

    // With --json the failure is reported as a document on standard output, which stays empty
    // without it.
    const auto Json = RunCli({"--json", "envelope", "open"}, Tampered, WithKey);
    EXPECT_EQ(Json.ExitCode, 1);
    const auto Document = nlohmann::json::parse(Json.Out, nullptr, false);
    ASSERT_TRUE(Document.is_object()) << Json.Out;
    // The default 0 makes a missing status fail this check.
    EXPECT_EQ(Document.value("status", 0), 1);
    EXPECT_FALSE(Document.value("message", std::string()).empty());

    const auto OtherKey = RunCli({"envelope", "open"}, Seal.Out, {{"QUARNEL_KEY", "another key"}});
    EXPECT_EQ(OtherKey.ExitCode, 1);
    EXPECT_EQ(OtherKey.Out, "");
}

TEST(EnvelopeCli, UsageErrorsExitWithTwo) {
    // Exit code 2 marks a wrong call, as against 1 for a message that does not open. The rows
    // cover a missing or empty key, sizes that are negative, too large (4294967296 is one more
    // than 32 bits hold), not wholly a number or empty, a size given to open, and an unknown,
    // absent or surplus word.
    const struct {
        std::vector<std::string> Arguments;
        TEnvironment Environment;
    } Rows[] = {
        {{"envelope", "seal"}, {{"QUARNEL_KEY", std::nullopt}}},
        {{"envelope", "open"}, {{"QUARNEL_KEY", std::nullopt}}},
        {{"envelope", "seal"}, {{"QUARNEL_KEY", ""}}},
        {{"envelope", "seal", "--min-size", "-1"}, WithKey},
        {{"envelope", "seal", "--min-size", "4294967296"}, WithKey},
        {{"envelope", "seal", "--min-size", "20x"}, WithKey},
        {{"envelope", "seal", "--min-size", ""}, WithKey},
        {{"envelope", "open", "--min-size", "204"}, WithKey},
        {{"envelope", "stamp"}, WithKey},
        {{"envelope"}, WithKey},
        {{"envelope", "seal", "extra"}, WithKey},
    };
    for (const auto& Row : Rows) {
        const auto Run = RunCli(Row.Arguments, "payload", Row.Environment);
        // Joins the arguments so that a failed check names its row.
        std::string Line;
        for (const auto& Argument : Row.Arguments)
            Line += Argument + " ";
        EXPECT_EQ(Run.ExitCode, 2) << Line;
        EXPECT_EQ(Run.Out, "") << Line;
        EXPECT_FALSE(Run.Err.empty()) << Line;
    }
}

} // namespace
