/*
 * Converts between UTF-8 bytes and code points by bit arithmetic, with no state between calls.
 * DecodeUTF8 judges one sequence at a time, and UTF8ToUTF16 walks a whole string through it.
 * AppendUTF8 is the opposite step, from a code point to bytes.
 */
#include "util/UnicodeText.h"

bool DecodeUTF8(const std::string& Text, std::size_t At, char32_t& Code, std::size_t& Length) {
    if (At >= Text.size())
        return false;
    const auto Lead = static_cast<unsigned char>(Text[At]);
    // The smallest code that needs this many bytes. C0 80 would decode to 0, which is below 0x80,
    // so the last line refuses it as overlong.
    char32_t Minimum = 0;
    if (Lead < 0x80) {
        Code = Lead;
        Length = 1;
        return true;
    } else if ((Lead & 0xE0) == 0xC0) {
        Length = 2;
        Code = Lead & 0x1F;
        Minimum = 0x80;
    } else if ((Lead & 0xF0) == 0xE0) {
        Length = 3;
        Code = Lead & 0x0F;
        Minimum = 0x800;
    } else if ((Lead & 0xF8) == 0xF0) {
        Length = 4;
        Code = Lead & 0x07;
        Minimum = 0x10000;
    } else {
        return false;
    }
    // Keeps the loop inside Text. Code and Length are already written by now, so they mean nothing
    // after a false.
    if (At + Length > Text.size())
        return false;
    for (std::size_t Next = 1; Next < Length; ++Next) {
        const auto Byte = static_cast<unsigned char>(Text[At + Next]);
        if ((Byte & 0xC0) != 0x80)
            return false;
        Code = (Code << 6) | (Byte & 0x3F);
    }
    return Code >= Minimum && Code <= 0x10FFFF && (Code < 0xD800 || Code > 0xDFFF);
}

void AppendUTF8(std::string& Text, char32_t Code) {
    if (Code < 0x80) {
        Text += static_cast<char>(Code);
    } else if (Code < 0x800) {
        Text += static_cast<char>(0xC0 | (Code >> 6));
        Text += static_cast<char>(0x80 | (Code & 0x3F));
    } else if (Code < 0x10000) {
        Text += static_cast<char>(0xE0 | (Code >> 12));
        Text += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
        Text += static_cast<char>(0x80 | (Code & 0x3F));
    } else {
        Text += static_cast<char>(0xF0 | (Code >> 18));
        Text += static_cast<char>(0x80 | ((Code >> 12) & 0x3F));
        Text += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
        Text += static_cast<char>(0x80 | (Code & 0x3F));
    }
}

std::u16string UTF8ToUTF16(const std::string& Text) {
    std::u16string Result;
    Result.reserve(Text.size());
    std::size_t At = 0;
    while (At < Text.size()) {
        char32_t Code = 0;
        std::size_t Length = 0;
        if (!DecodeUTF8(Text, At, Code, Length)) {
            Result.push_back(u'\uFFFD');
            // One byte only, so that the next byte gets its own try as a lead: E2 82 at the end of
            // the text gives two U+FFFD.
            ++At;
            continue;
        }
        if (Code >= 0x10000) {
            // U+1F600 becomes 0xF600 here, which splits into D83D and DE00.
            Code -= 0x10000;
            Result.push_back(static_cast<char16_t>(0xD800 + (Code >> 10)));
            Result.push_back(static_cast<char16_t>(0xDC00 + (Code & 0x3FF)));
        } else {
            Result.push_back(static_cast<char16_t>(Code));
        }
        At += Length;
    }
    return Result;
}
