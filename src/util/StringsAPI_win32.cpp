/*
 * Converts text between UTF-8, UTF-16 and the ANSI code page, and makes the backslash the local
 * delimiter. WideFrom and NarrowFrom do the work piece by piece: ask for the length, grow the
 * result, convert into the new tail. ANSI and UTF-8 meet only through UTF-16, because the system
 * calls have it on one side. A failed length query discards everything and gives an empty string,
 * which callers cannot tell from empty input.
 */
#include "util/StringsAPI.h"

#include <algorithm>
#include <climits>

#include <windows.h>

char LocalPathDelimiter() {
    return '\\';
}

namespace {

// The conversions take an int length: longer texts are converted in pieces that end on a whole character.
constexpr std::size_t PieceLimit = INT_MAX / 4;

std::wstring WideFrom(UINT CodePage, const std::string& Text) {
    std::wstring Result;
    std::size_t From = 0;
    while (From < Text.size()) {
        std::size_t Count = std::min(Text.size() - From, PieceLimit);
        // Never split a UTF-8 sequence: back off over continuation bytes.
        if (CodePage == CP_UTF8 && From + Count < Text.size())
            while (Count > 0 && (static_cast<unsigned char>(Text[From + Count]) & 0xC0) == 0x80)
                --Count;
        // With no output buffer the call returns the length needed. The explicit byte count keeps
        // embedded NULs and adds no terminator.
        const int Length = MultiByteToWideChar(CodePage, 0, Text.data() + From, static_cast<int>(Count), nullptr, 0);
        // A Count backed off to 0 ends here too, so the loop cannot spin without advancing.
        if (Length <= 0)
            return std::wstring();
        const std::size_t At = Result.size();
        Result.resize(At + static_cast<std::size_t>(Length));
        MultiByteToWideChar(CodePage, 0, Text.data() + From, static_cast<int>(Count), Result.data() + At, Length);
        From += Count;
    }
    return Result;
}

std::string NarrowFrom(UINT CodePage, const wchar_t* Text, std::size_t Size) {
    std::string Result;
    std::size_t From = 0;
    while (From < Size) {
        std::size_t Count = std::min(Size - From, PieceLimit);
        // A low surrogate at the cut has its partner at the end of this piece; one unit less moves
        // both to the next.
        if (From + Count < Size && Text[From + Count] >= 0xDC00 && Text[From + Count] <= 0xDFFF)
            --Count; // keep a surrogate pair together
        // The last two arguments must be null for CP_UTF8, or the call fails.
        const int Length = WideCharToMultiByte(CodePage, 0, Text + From, static_cast<int>(Count), nullptr, 0, nullptr, nullptr);
        if (Length <= 0)
            return std::string();
        const std::size_t At = Result.size();
        Result.resize(At + static_cast<std::size_t>(Length));
        WideCharToMultiByte(CodePage, 0, Text + From, static_cast<int>(Count), Result.data() + At, Length, nullptr, nullptr);
        From += Count;
    }
    return Result;
}

} // namespace

std::wstring WideFromUTF8(const std::string& Text) {
    return WideFrom(CP_UTF8, Text);
}

// Stops at Length, not at a NUL; with Length 0 Text is never read.
std::string UTF8FromWide(const wchar_t* Text, std::size_t Length) {
    return NarrowFrom(CP_UTF8, Text, Length);
}

std::string UTF8FromWide(const std::wstring& Text) {
    return NarrowFrom(CP_UTF8, Text.data(), Text.size());
}

std::string AnsiFromUTF8(const std::string& Text) {
    const std::wstring Wide = WideFromUTF8(Text);
    return NarrowFrom(CP_ACP, Wide.data(), Wide.size());
}

std::string UTF8FromAnsi(const std::string& Text) {
    return UTF8FromWide(WideFrom(CP_ACP, Text));
}
