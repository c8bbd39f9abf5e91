/*
 * Stores booleans and integers as text on top of the raw string read and write, and turns them
 * back on reading. The readers fall back to the caller's default, while the number parser always
 * yields some value, stopping at the first character it cannot use.
 */
#include "util/RegistryUtils.h"

#include <climits>

bool WriteRegBool(const std::string& Key, const std::string& Name, bool Value, std::uint32_t Access) {
    return WriteRegString(Key, Name, Value ? "true" : "false", Access);
}

bool WriteRegInteger(const std::string& Key, const std::string& Name, int Value, std::uint32_t Access) {
    return WriteRegString(Key, Name, std::to_string(Value), Access);
}

std::string ReadRegString(const std::string& Key, const std::string& Name, const std::string& Default, std::uint32_t Access) {
    std::string Value;
    if (!ReadRegValue(Key, Name, Value, Access) || Value.empty())
        return Default;
    return Value;
}

bool ReadRegBool(const std::string& Key, const std::string& Name, bool Default, std::uint32_t Access) {
    // An empty value needs no check of its own here: it matches neither word and ends at the
    // default.
    std::string Value;
    if (!ReadRegValue(Key, Name, Value, Access))
        return Default;
    if (Value == "true")
        return true;
    if (Value == "false")
        return false;
    return Default;
}

int ReadRegInteger(const std::string& Key, const std::string& Name, int Default, std::uint32_t Access) {
    std::string Value;
    if (!ReadRegValue(Key, Name, Value, Access) || Value.empty())
        return Default;
    return LeadingInteger(Value);
}

static int HexDigit(char C) {
    if (C >= '0' && C <= '9')
        return C - '0';
    if (C >= 'a' && C <= 'f')
        return C - 'a' + 10;
    if (C >= 'A' && C <= 'F')
        return C - 'A' + 10;
    return -1;
}

int LeadingInteger(const std::string& Text) {
    std::size_t At = 0;
    while (At < Text.size() && (Text[At] == ' ' || Text[At] == '\t'))
        ++At;
    bool Negative = false;
    // Blanks are skipped only before the sign, so "- 5" finds no digit and gives 0.
    if (At < Text.size() && (Text[At] == '+' || Text[At] == '-'))
        Negative = Text[At++] == '-';
    bool Hex = false;
    // "0x" counts as a prefix only with a hexadecimal digit behind it: "0x1F" gives 31, while
    // "0xg" is read as decimal and stops at x with 0.
    if (At < Text.size() && Text[At] == '$') {
        Hex = true;
        ++At;
    } else if (At + 1 < Text.size() && Text[At] == '0' && (Text[At + 1] == 'x' || Text[At + 1] == 'X') && At + 2 < Text.size() &&
               HexDigit(Text[At + 2]) >= 0) {
        Hex = true;
        At += 2;
    }
    std::uint64_t Magnitude = 0;
    // The negative side reaches one further, so that "-2147483648" is read exactly.
    const std::uint64_t Limit = Hex ? 0xFFFFFFFFull : static_cast<std::uint64_t>(INT_MAX) + (Negative ? 1 : 0);
    for (; At < Text.size(); ++At) {
        const int Digit = Hex ? HexDigit(Text[At]) : (Text[At] >= '0' && Text[At] <= '9' ? Text[At] - '0' : -1);
        if (Digit < 0)
            break;
        Magnitude = Magnitude * (Hex ? 16 : 10) + static_cast<std::uint64_t>(Digit);
        // Holding the value at one above the limit keeps the 64-bit product from wrapping however
        // many digits follow, and still marks it as too large: "99999999999" ends as 2147483647.
        if (Magnitude > Limit)
            Magnitude = Limit + 1; // keeps growing no further; saturates below
    }
    if (Magnitude > Limit)
        Magnitude = Limit;
    if (Hex) {
        // Hexadecimal is a 32-bit pattern: "$FFFFFFFF" is -1.
        const auto Pattern = static_cast<std::int32_t>(static_cast<std::uint32_t>(Magnitude));
        // Negating as unsigned is defined for every pattern, also for $80000000, whose signed
        // negation would overflow; "-$FFFFFFFF" gives 1.
        return Negative ? static_cast<int>(0u - static_cast<std::uint32_t>(Pattern)) : Pattern;
    }
    // In 64 bits the magnitude 2147483648 can be negated before it is narrowed to int.
    const auto Signed = static_cast<std::int64_t>(Magnitude);
    return static_cast<int>(Negative ? -Signed : Signed);
}
