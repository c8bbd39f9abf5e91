/*
 * Works on text as bytes of UTF-8. Case folding touches only ASCII letters and delimiters are
 * ASCII too, so neither can hit a byte inside a multi-byte character. Path text is put through
 * UnifyDelimiters first, and RelativePath then searches the normalized, folded copies. MatchesMask
 * settles one special mask itself and leaves the others to WildcardMatch, which uses NextChar
 * where a wildcard must take a whole character. Nothing is kept between calls.
 */
#include "util/StringsAPI.h"

std::string ReplaceAllFound(const std::string& Text, const std::string& Search, const std::string& Replacement, bool& Found) {
    Found = false;
    // An empty Search would be found at From again and again without moving it, and the loop would
    // never end.
    if (Search.empty())
        return Text;
    std::string Result;
    Result.reserve(Text.size());
    std::size_t From = 0;
    for (;;) {
        const std::size_t At = Text.find(Search, From);
        if (At == std::string::npos)
            break;
        Found = true;
        Result.append(Text, From, At - From);
        Result += Replacement;
        From = At + Search.size(); // the inserted replacement is never searched again
    }
    // The tail after the last match; with no match From is still 0 and this copies the whole text.
    Result.append(Text, From, std::string::npos);
    return Result;
}

std::string ReplaceAll(const std::string& Text, const std::string& Search, const std::string& Replacement) {
    bool Found = false;
    return ReplaceAllFound(Text, Search, Replacement, Found);
}

static char LowerASCII(char C) {
    // Independent of the C locale; bytes from 0x80 up fall outside the range whether char is
    // signed or not.
    return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C;
}
static char UpperASCII(char C) {
    return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 'a' + 'A') : C;
}

std::string LowerCaseASCII(const std::string& Text) {
    std::string Result(Text);
    for (char& C : Result)
        C = LowerASCII(C);
    return Result;
}

std::string UpperCaseASCII(const std::string& Text) {
    std::string Result(Text);
    for (char& C : Result)
        C = UpperASCII(C);
    return Result;
}

bool StartsWithIgnoreCase(const std::string& Text, const std::string& Prefix) {
    if (Text.size() < Prefix.size())
        return false;
    for (std::size_t I = 0; I < Prefix.size(); ++I)
        if (LowerASCII(Text[I]) != LowerASCII(Prefix[I]))
            return false;
    return true;
}

bool SubstringAfter(const std::string& Text, const std::string& Part, std::string& Rest) {
    // Cleared before Text and Part are read, so Rest must not be the same object as either.
    Rest.clear();
    // Equal lengths fail here, but a Part that ends a longer Text succeeds with an empty Rest:
    // "ab" in "xab" gives true.
    if (Part.empty() || Part.size() >= Text.size())
        return false;
    const std::size_t At = Text.find(Part);
    if (At == std::string::npos)
        return false;
    Rest = Text.substr(At + Part.size());
    return true;
}

std::string RelativePath(const std::string& FullPath, const std::string& BasePath) {
    const std::string Full = LowerCaseASCII(NormalizeSlashes(FullPath, false));
    const std::string Base = LowerCaseASCII(NormalizeSlashes(BasePath, false));
    std::string Rest;
    // The result can be ignored because a failed search leaves Rest empty. A base without a
    // trailing delimiter leaves one in front: "/Games/App/Bin" after "/games/app" gives "/bin" on
    // POSIX.
    SubstringAfter(Full, Base, Rest);
    return NormalizeSlashes(Rest, false);
}

// Every delimiter of either kind becomes Delimiter; runs of it become one.
static std::string UnifyDelimiters(const std::string& Text, char Delimiter) {
    std::string Result;
    Result.reserve(Text.size());
    for (char C : Text) {
        const char Out = (C == '\\' || C == '/') ? Delimiter : C;
        // Looks at the last byte written, not the last one read, so mixed runs collapse as well:
        // with "/" as Delimiter, "a\/b" becomes "a/b".
        if (Out == Delimiter && !Result.empty() && Result.back() == Delimiter)
            continue;
        Result += Out;
    }
    return Result;
}

std::string NormalizeSlashes(const std::string& Text, bool Remote) {
    if (!Remote)
        return UnifyDelimiters(Text, LocalPathDelimiter());
    // The collapse also halves the scheme separator; ":/" gets its second slash back afterwards.
    return ReplaceAll(UnifyDelimiters(Text, '/'), ":/", "://");
}

int SplitString(const std::string& Text, char Delimiter, std::vector<std::string>& Pieces) {
    Pieces.clear();
    std::size_t From = 0;
    for (;;) {
        const std::size_t At = Text.find(Delimiter, From);
        if (At == std::string::npos)
            break;
        Pieces.push_back(Text.substr(From, At - From));
        From = At + 1;
    }
    // After a trailing delimiter, or for an empty Text, From equals the size and no piece is
    // added: "a;;b;" gives "a", "" and "b".
    if (From < Text.size())
        Pieces.push_back(Text.substr(From));
    return static_cast<int>(Pieces.size());
}

std::string JoinStrings(const std::vector<std::string>& Items, const std::string& Separator) {
    std::string Result;
    for (std::size_t I = 0; I < Items.size(); ++I) {
        if (I > 0)
            Result += Separator;
        Result += Items[I];
    }
    return Result;
}

// One character of UTF-8 text: a lead byte and its continuation bytes, so "?" matches a Cyrillic letter whole.
static std::size_t NextChar(const std::string& Text, std::size_t At) {
    // At must lie inside Text. The first step is unconditional, so the position moves on even from
    // a stray continuation byte.
    ++At;
    while (At < Text.size() && (static_cast<unsigned char>(Text[At]) & 0xC0) == 0x80)
        ++At;
    return At;
}

// Iterative wildcard match with one backtrack point (the last "*"): linear in practice, no recursion.
static bool WildcardMatch(const std::string& Name, const std::string& Mask) {
    // Byte positions in Name and Mask. For "a.b.txt" and "*.txt" the star first takes nothing,
    // then "a"; the first dot matches but "b" fails against "t", so the star grows to "a.b" and
    // the rest fits.
    std::size_t N = 0, M = 0;
    std::size_t StarM = std::string::npos, StarN = 0;
    while (N < Name.size()) {
        if (M < Mask.size() && Mask[M] == '*') {
            // A later star replaces the earlier backtrack point: it can absorb whatever a longer
            // run of the earlier one would have.
            StarM = M++;
            StarN = N;
        } else if (M < Mask.size() && Mask[M] == '?') {
            ++M;
            N = NextChar(Name, N);
        } else if (M < Mask.size() && LowerASCII(Mask[M]) == LowerASCII(Name[N])) {
            ++M;
            ++N;
        } else if (StarM != std::string::npos) {
            // Mismatch after a star: the star takes one more whole character and the mask resumes
            // just behind it.
            M = StarM + 1;
            StarN = NextChar(Name, StarN);
            N = StarN;
        } else {
            return false;
        }
    }
    // The name is used up, and only stars can still match nothing: "a" fits "a**" but not "a?".
    while (M < Mask.size() && Mask[M] == '*')
        ++M;
    return M == Mask.size();
}

bool MatchesMask(const std::string& Name, const std::string& Mask) {
    // "*.*" means every file, with or without an extension, as in the system's own directory search.
    if (Mask == "*.*")
        return true;
    // Here a dot is an ordinary character, so "a*.*" does not match "abc".
    return WildcardMatch(Name, Mask);
}

std::string QuoteCommandLineArgument(const std::string& Argument) {
    // An empty argument must get quotes or it would vanish from the command line. Backslashes
    // alone need none: C:\dir stays as it is.
    if (!Argument.empty() && Argument.find_first_of(" \t\n\v\"") == std::string::npos)
        return Argument;
    std::string Quoted = "\"";
    std::size_t Backslashes = 0;
    for (char C : Argument) {
        if (C == '\\') {
            // Held back until the next character shows whether they must be doubled.
            ++Backslashes;
            continue;
        }
        // Backslashes count as escapes only before a quote: there each one is doubled, and the quote escaped.
        Quoted.append(C == '"' ? 2 * Backslashes + 1 : Backslashes, '\\');
        Backslashes = 0;
        Quoted += C;
    }
    Quoted.append(2 * Backslashes, '\\'); // before the closing quote
    Quoted += '"';
    return Quoted;
}
