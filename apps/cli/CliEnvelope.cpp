// envelope seal|open: the message envelope over standard input and output, with the key in QUARNEL_KEY.
#include "CliCommon.h"

#include "transport/Encryption.h"
#include "util/FileAPI.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Reads standard input until a short read, which means either its end or an error; ferror tells
// the two apart. On failure Data may hold part of the input, so the caller has to wipe it as well.
bool ReadAllInput(TBytes& Data) {
    std::uint8_t Chunk[65536];
    for (;;) {
        const std::size_t Read = std::fread(Chunk, 1, sizeof(Chunk), stdin);
        if (Data.size() + Read > Data.capacity()) {
            // Grow by hand so that the payload (perhaps a password) leaves no unwiped copy behind.
            TBytes Larger;
            // Takes twice the old capacity or the size needed, whichever is larger. With full
            // chunks of 65536 bytes the capacity goes 65536, 131072, then 262144 at the third.
            Larger.reserve(std::max<std::size_t>(2 * Data.capacity(), Data.size() + Read));
            Larger.assign(Data.begin(), Data.end());
            // The old buffer is wiped before the swap, because afterwards it belongs to Larger and
            // is freed at the end of this block.
            SecureWipe(Data.data(), Data.size());
            Data.swap(Larger);
        }
        // There is room by now, so the vector does not reallocate and leave a copy of its own.
        Data.insert(Data.end(), Chunk, Chunk + Read);
        if (Read < sizeof(Chunk))
            break;
    }
    const bool Complete = !std::ferror(stdin);
    SecureWipe(Chunk, sizeof(Chunk));
    return Complete;
}

// The flush counts as part of the write: with buffered output, a full disk may show up only there.
bool WriteAllOutput(const TBytes& Data) {
    if (!Data.empty() && std::fwrite(Data.data(), 1, Data.size(), stdout) != Data.size())
        return false;
    return std::fflush(stdout) == 0;
}

// The whole text must be a number that fits 32 bits: "12x" stops before End, and 4294967296 is out
// of range.
bool ParseMinimumSize(const std::string& Text, std::uint32_t& Value) {
    const char* End = Text.data() + Text.size();
    const auto Parsed = std::from_chars(Text.data(), End, Value);
    return !Text.empty() && Text[0] != '-' && Text[0] != '+' && Parsed.ec == std::errc() && Parsed.ptr == End;
}

} // namespace

// The arguments and the key are checked before standard input is read, so a usage error does not
// wait for a payload.
int RunEnvelopeCommand(const TCliOptions& Options) {
    if (Options.Positional.size() != 1)
        return UsageError("envelope: expected \"seal\" or \"open\"");
    const std::string& Action = Options.Positional[0];
    if (Action != "seal" && Action != "open")
        return UsageError("envelope: unknown sub-command \"" + Action + "\"");

    std::uint32_t MinimumSize = EnvelopeMinimumSize;
    if (Options.Has("min-size")) {
        if (Action != "seal")
            return UsageError("envelope: --min-size applies to \"seal\" only");
        if (!ParseMinimumSize(Options.Value("min-size"), MinimumSize))
            return UsageError("envelope: --min-size needs a whole number from 0 to 4294967295");
    }

    std::string KeyText;
    if (!GetProcessEnvironmentVariable("QUARNEL_KEY", KeyText) || KeyText.empty())
        return UsageError("envelope: the key must be in the environment variable QUARNEL_KEY");
    TBytes Key = BytesOf(KeyText);
    SecureWipe(KeyText.data(), KeyText.size());

    TBytes Data;
    if (!ReadAllInput(Data)) {
        SecureWipe(Data.data(), Data.size());
        SecureWipe(Key.data(), Key.size());
        return ReportFailure(Options, 1, "Не удалось прочитать стандартный ввод");
    }

    int Exit = CLI_EXIT_SUCCESS;
    if (Action == "seal") {
        // Works in place and signals failure by leaving Data empty, unlike opening, where an empty
        // result can be valid.
        EncryptData(Data, Key, MinimumSize);
        if (Data.empty())
            Exit = ReportFailure(Options, 1, "Не удалось запечатать сообщение");
    } else {
        // An empty payload is a valid message; only a rejection is a failure.
        if (!TryDecryptData(Data, Key))
            Exit = ReportFailure(Options, 1, "Сообщение отклонено: оно повреждено или запечатано другим ключом");
    }
    // Output is written after the whole message was processed, so a rejected one puts none of its
    // payload on standard output.
    if (Exit == CLI_EXIT_SUCCESS && !WriteAllOutput(Data))
        Exit = ReportFailure(Options, 1, "Не удалось записать стандартный вывод");
    SecureWipe(Data.data(), Data.size());
    SecureWipe(Key.data(), Key.size());
    return Exit;
}
