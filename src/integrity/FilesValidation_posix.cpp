#include "integrity/FilesValidation.h"

#include <cwctype>

#include <locale.h>

// The C.UTF-8 locale knows the case of every letter; without it only ASCII letters fold.
static locale_t CaseLocale() {
    static const locale_t Locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return Locale;
}

static void AppendUtf8(std::string& Text, char32_t Code) {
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

std::string LowerCaseLocale(const std::string& Text) {
    const locale_t Locale = CaseLocale();
    std::string Result;
    Result.reserve(Text.size());
    std::size_t At = 0;
    while (At < Text.size()) {
        const auto Lead = static_cast<unsigned char>(Text[At]);
        std::size_t Length = Lead < 0x80 ? 1 : (Lead >> 5) == 0x6 ? 2 : (Lead >> 4) == 0xE ? 3 : (Lead >> 3) == 0x1E ? 4 : 0;
        char32_t Code = Length == 1 ? Lead : Length == 2 ? (Lead & 0x1F) : Length == 3 ? (Lead & 0x0F) : (Lead & 0x07);
        for (std::size_t Next = 1; Length > 1 && Next < Length; ++Next) {
            if (At + Next >= Text.size() || (static_cast<unsigned char>(Text[At + Next]) & 0xC0) != 0x80) {
                Length = 0;
                break;
            }
            Code = (Code << 6) | (static_cast<unsigned char>(Text[At + Next]) & 0x3F);
        }
        if (Length == 0) { // not UTF-8: the byte stays as it is
            Result += Text[At++];
            continue;
        }
        char32_t Lower = Code;
        if (Code < 0x80)
            Lower = (Code >= 'A' && Code <= 'Z') ? Code + ('a' - 'A') : Code;
        else if (Locale != static_cast<locale_t>(nullptr))
            Lower = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(Code), Locale));
        AppendUtf8(Result, Lower);
        At += Length;
    }
    return Result;
}
