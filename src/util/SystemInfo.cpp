#include "util/SystemInfo.h"

#include <charconv>
#include <sstream>
#include <vector>

namespace {

// The unsigned decimal numbers that follow the first word of Line, up to the first piece that is not one.
std::vector<std::uint64_t> NumbersAfterLabel(const std::string& Line) {
    std::vector<std::uint64_t> Numbers;
    std::istringstream Words(Line);
    std::string Word;
    Words >> Word; // the label
    while (Words >> Word) {
        std::uint64_t Value = 0;
        const auto Result = std::from_chars(Word.data(), Word.data() + Word.size(), Value);
        if (Result.ec != std::errc() || Result.ptr != Word.data() + Word.size())
            break;
        Numbers.push_back(Value);
    }
    return Numbers;
}

} // namespace

std::int32_t ComputeProcessorLoad(TSystemTimes& Previous, const TSystemTimes& Current) {
    // Unsigned arithmetic throughout; Busy > Idle >= 0 whenever it divides, so never by zero.
    const std::uint64_t Busy = (Current.UserTime + Current.KernelTime + Current.NiceTime) -
                               (Previous.UserTime + Previous.KernelTime + Previous.NiceTime);
    const std::uint64_t Idle = Current.IdleTime - Previous.IdleTime;
    Previous = Current;
    if (Idle >= Busy)
        return 0;
    // The product can wrap only when Busy exceeds 2^64 / 100 (counters that went backwards); the quotient
    // then still stays below 100.
    return static_cast<std::int32_t>((Busy - Idle) * 100 / Busy);
}

std::int32_t GetProcessorLoad(TSystemTimes& Previous, TSystemTimesSampler Sample) {
    TSystemTimes Current;
    if (Sample == nullptr || !Sample(Current))
        return 0;
    return ComputeProcessorLoad(Previous, Current);
}

bool ParseProcStatTimes(const std::string& Text, TSystemTimes& Times) {
    std::istringstream Lines(Text);
    std::string Line;
    while (std::getline(Lines, Line)) {
        if (Line.rfind("cpu ", 0) != 0)
            continue;
        // user nice system idle iowait irq softirq steal guest guest_nice
        std::vector<std::uint64_t> Fields = NumbersAfterLabel(Line);
        if (Fields.size() < 4)
            return false;
        Fields.resize(8, 0);
        TSystemTimes Parsed;
        Parsed.IdleTime = Fields[3] + Fields[4];
        Parsed.UserTime = Fields[0] + Fields[1];
        Parsed.KernelTime = Fields[2] + Fields[5] + Fields[6] + Fields[7] + Parsed.IdleTime;
        Parsed.NiceTime = 0;
        Times = Parsed;
        return true;
    }
    return false;
}

bool ParseMemInfo(const std::string& Text, TMemoryStatus& Status) {
    Status = {};
    bool HasTotal = false, HasAvailable = false;
    std::uint64_t TotalKB = 0, AvailableKB = 0;
    std::istringstream Lines(Text);
    std::string Line;
    while (std::getline(Lines, Line)) {
        // "MemAvailable:   23580388 kB"
        const bool IsTotal = Line.rfind("MemTotal:", 0) == 0;
        const bool IsAvailable = Line.rfind("MemAvailable:", 0) == 0;
        if (!IsTotal && !IsAvailable)
            continue;
        const std::vector<std::uint64_t> Numbers = NumbersAfterLabel(Line);
        if (Numbers.empty())
            continue;
        (IsTotal ? TotalKB : AvailableKB) = Numbers[0];
        (IsTotal ? HasTotal : HasAvailable) = true;
    }
    if (!HasTotal || !HasAvailable || TotalKB == 0)
        return false;
    // The kernel can report a little more available than total on some systems; the load floors at 0.
    const std::uint64_t UsedKB = AvailableKB < TotalKB ? TotalKB - AvailableKB : 0;
    Status.TotalPhysical = TotalKB * 1024;
    Status.AvailablePhysical = AvailableKB * 1024;
    Status.MemoryLoad = static_cast<std::uint32_t>(UsedKB * 100 / TotalKB);
    return true;
}
