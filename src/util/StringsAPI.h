// String and path-text helpers. Text is UTF-8; "local form" is the platform's path form
// ("/" on POSIX, "\" on Windows), "remote form" the form of an address.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

// The platform's path delimiter, the one the local form uses.
char LocalPathDelimiter();

// Replaces every occurrence, left to right; the search resumes after the inserted replacement, so
// occurrences never overlap and the replacement is never searched again. An empty Search replaces nothing.
std::string ReplaceAll(const std::string& Text, const std::string& Search, const std::string& Replacement);
// The same; Found tells whether Search occurred at all.
std::string ReplaceAllFound(const std::string& Text, const std::string& Search, const std::string& Replacement, bool& Found);
// Compares after folding only ASCII A-Z; every other character must match exactly.
bool StartsWithIgnoreCase(const std::string& Text, const std::string& Prefix);
// Rest = what follows the first occurrence of Part. False (Rest empty) when Part is empty, does not occur,
// or is not shorter than Text.
bool SubstringAfter(const std::string& Text, const std::string& Part, std::string& Rest);
// Both paths in local form and ASCII-folded to lower case; what follows the base's first occurrence,
// in local form. Empty when the base does not occur or is not shorter than the full path.
std::string RelativePath(const std::string& FullPath, const std::string& BasePath);
// Local form (Remote false): every "\" and "/" becomes the local delimiter, runs collapse to one.
// Remote form: every "\" becomes "/", runs collapse, then every ":/" becomes "://".
std::string NormalizeSlashes(const std::string& Text, bool Remote);
// Pieces between delimiters; a trailing delimiter adds no empty piece, a leading or doubled one does.
int SplitString(const std::string& Text, char Delimiter, std::vector<std::string>& Pieces);
std::string JoinStrings(const std::vector<std::string>& Items, const std::string& Separator);

// ASCII-only case folding (A-Z to a-z); other bytes, Cyrillic included, stay as they are.
std::string LowerCaseASCII(const std::string& Text);
std::string UpperCaseASCII(const std::string& Text);
// Wildcard match of a file name against a mask ("*" any run, "?" one character), folding ASCII letters,
// as the system matches file names.
bool MatchesMask(const std::string& Name, const std::string& Mask);

// One argument of a Windows command line, quoted so that the system's parser (CommandLineToArgvW, and the
// C runtime's) gives it back unchanged: left as it is when it needs nothing, else in quotes with every
// quote and the backslashes before a quote or the closing quote doubled as the parser wants. Not for the
// program's own name, which the parser reads without backslash escapes.
std::string QuoteCommandLineArgument(const std::string& Argument);

#ifdef _WIN32
// The Windows API boundary: text is UTF-8 everywhere inside and UTF-16 for the ...W calls. Bytes that are
// not UTF-8 become U+FFFD; an unpaired surrogate coming back from the system does the same.
std::wstring WideFromUTF8(const std::string& Text);
std::string UTF8FromWide(const wchar_t* Text, std::size_t Length);
std::string UTF8FromWide(const std::wstring& Text);
// The system's ANSI code page, for the few interfaces that take narrow text in it. Characters it cannot
// hold become its default character.
std::string AnsiFromUTF8(const std::string& Text);
std::string UTF8FromAnsi(const std::string& Text);
#endif
