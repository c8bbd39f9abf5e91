#include "integrity/FilesValidation.h"

#include "util/UnicodeText.h"

#include <windows.h>

// Lower case as the system folds letters for the user's language; characters beyond the basic plane and
// bytes that are not UTF-8 stay as they are.
std::string LowerCaseLocale(const std::string& Text) {
    std::string Result;
    Result.reserve(Text.size());
    std::size_t At = 0;
    while (At < Text.size()) {
        char32_t Code = 0;
        std::size_t Length = 0;
        if (!DecodeUTF8(Text, At, Code, Length)) {
            Result += Text[At++];
            continue;
        }
        char32_t Lower = Code;
        if (Code < 0x80) {
            Lower = (Code >= 'A' && Code <= 'Z') ? Code + ('a' - 'A') : Code;
        } else if (Code < 0xD800 || (Code >= 0xE000 && Code <= 0xFFFF)) {
            const WCHAR Unit = static_cast<WCHAR>(Code);
            WCHAR Folded = Unit;
            if (LCMapStringEx(LOCALE_NAME_USER_DEFAULT, LCMAP_LOWERCASE, &Unit, 1, &Folded, 1, nullptr, nullptr, 0) == 1)
                Lower = Folded;
        }
        AppendUTF8(Result, Lower);
        At += Length;
    }
    return Result;
}
