// UTF-8 text in and out: our strings are UTF-8, while the JVM takes UTF-16 and some replies carry UTF-16
// code values.
#pragma once
#include <cstddef>
#include <string>

// Decodes the character that starts at At. True, with Code and Length (1 to 4 bytes), for a well-formed
// sequence (no overlong form, no surrogate, at most U+10FFFF); false otherwise.
bool DecodeUTF8(const std::string& Text, std::size_t At, char32_t& Code, std::size_t& Length);
// Appends Code as UTF-8.
void AppendUTF8(std::string& Text, char32_t Code);
// UTF-8 to UTF-16; a byte that does not start a well-formed sequence becomes U+FFFD.
std::u16string UTF8ToUTF16(const std::string& Text);
