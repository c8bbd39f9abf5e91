/*
 * Turns the frequency texts of Linux into whole MHz and averages lists of such values. Both
 * parsers share one number reader that works in 64 bits, and its results are clamped to 32 bits
 * before they are handed on.
 */
#include "util/PowerUP.h"

#include <charconv>
#include <cstddef>
#include <limits>
#include <sstream>

namespace {

bool IsBlank(char C) {
    return C == ' ' || C == '\t' || C == '\r' || C == '\n';
}

// Leading digits of Text after blanks, as an unsigned 64-bit number; false without digits or on overflow.
bool ParseLeadingNumber(const std::string& Text, std::size_t From, std::uint64_t& Value) {
    // std::from_chars skips no whitespace itself, so the blanks and tabs before the number must go
    // first.
    while (From < Text.size() && IsBlank(Text[From]))
        ++From;
    const char* First = Text.data() + From;
    const char* Last = Text.data() + Text.size();
    // Reading stops at the first character that is not a digit, so "2096.005" gives 2096; a minus
    // sign is no digit for an unsigned type and makes the read fail.
    const auto Result = std::from_chars(First, Last, Value);
    return Result.ec == std::errc() && Result.ptr != First;
}

std::uint32_t ClampToUInt32(std::uint64_t Value) {
    return Value > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                             : static_cast<std::uint32_t>(Value);
}

} // namespace

std::uint32_t AverageProcessorFrequency(const std::vector<std::uint32_t>& CurrentMHz) {
    if (CurrentMHz.empty())
        return 0;
    // A 64-bit sum: no count of processors can make it wrap.
    std::uint64_t Sum = 0;
    for (const std::uint32_t MHz : CurrentMHz)
        Sum += MHz;
    // An average is never above the largest entry, so it fits 32 bits again.
    return static_cast<std::uint32_t>(Sum / CurrentMHz.size());
}

bool ParseScalingFrequency(const std::string& Text, std::uint32_t& MHz) {
    std::uint64_t KHz = 0;
    if (!ParseLeadingNumber(Text, 0, KHz))
        return false;
    // Whole division drops the rest: 2096500 kHz becomes 2096 MHz.
    MHz = ClampToUInt32(KHz / 1000);
    return true;
}

std::vector<std::uint32_t> ParseCPUInfoFrequencies(const std::string& Text) {
    std::vector<std::uint32_t> Frequencies;
    std::istringstream Lines(Text);
    std::string Line;
    while (std::getline(Lines, Line)) {
        // "cpu MHz\t\t: 2096.005"
        if (Line.rfind("cpu MHz", 0) != 0)
            continue;
        const std::size_t Colon = Line.find(':');
        std::uint64_t MHz = 0;
        // A line without a readable number adds no entry; a 0 in its place would pull the average
        // down.
        if (Colon != std::string::npos && ParseLeadingNumber(Line, Colon + 1, MHz))
            Frequencies.push_back(ClampToUInt32(MHz));
    }
    return Frequencies;
}
