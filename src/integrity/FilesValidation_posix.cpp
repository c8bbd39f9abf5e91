#include "integrity/FilesValidation.h"

#include "util/UnicodeText.h"

#include <cwctype>

#include <locale.h>

// The C.UTF-8 locale knows the case of every letter; without it only ASCII letters fold.
static locale_t CaseLocale() {
    static const locale_t Locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return Locale;
}

std::string LowerCaseLocale(const std::string& Text) {
    const locale_t Locale = CaseLocale();
    std::string Result;
    Result.reserve(Text.size());
    std::size_t At = 0;
    while (At < Text.size()) {
        char32_t Code = 0;
        std::size_t Length = 0;
        if (!DecodeUTF8(Text, At, Code, Length)) { // not UTF-8: the byte stays as it is
            Result += Text[At++];
            continue;
        }
        char32_t Lower = Code;
        if (Code < 0x80)
            Lower = (Code >= 'A' && Code <= 'Z') ? Code + ('a' - 'A') : Code;
        else if (Locale != static_cast<locale_t>(nullptr))
            Lower = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(Code), Locale));
        AppendUTF8(Result, Lower);
        At += Length;
    }
    return Result;
}
