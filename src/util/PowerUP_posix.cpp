/*
 * Collects the current frequency of each processor from sysfs and averages them. The text of
 * /proc/cpuinfo is read only when sysfs gave no value at all, so the two sources are never mixed
 * in one average.
 */
#include "util/PowerUP.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace {

bool ReadTextFile(const std::filesystem::path& Path, std::string& Text) {
    std::ifstream Stream(Path, std::ios::binary);
    if (!Stream)
        return false;
    Text.assign(std::istreambuf_iterator<char>(Stream), std::istreambuf_iterator<char>());
    return !Stream.bad();
}

bool IsProcessorFolderName(const std::string& Name) {
    // The folder also holds entries such as "cpufreq" and "cpuidle"; only "cpu" followed by
    // nothing but digits, as in "cpu12", is a processor.
    if (Name.size() <= 3 || Name.compare(0, 3, "cpu") != 0)
        return false;
    for (std::size_t Index = 3; Index < Name.size(); ++Index)
        if (!std::isdigit(static_cast<unsigned char>(Name[Index])))
            return false;
    return true;
}

// Current frequencies of the processors that have a cpufreq driver; empty when none has.
std::vector<std::uint32_t> ReadScalingFrequencies() {
    std::vector<std::uint32_t> Frequencies;
    std::error_code Error;
    std::filesystem::directory_iterator Entry("/sys/devices/system/cpu", Error);
    // The error_code forms keep a missing or unreadable folder from throwing; the loop then ends
    // with the values gathered so far.
    for (; !Error && Entry != std::filesystem::directory_iterator(); Entry.increment(Error)) {
        if (!IsProcessorFolderName(Entry->path().filename().string()))
            continue;
        std::string Text;
        std::uint32_t MHz = 0;
        // A processor whose file is missing or holds no number is left out and does not count in
        // the divisor.
        if (ReadTextFile(Entry->path() / "cpufreq" / "scaling_cur_freq", Text) && ParseScalingFrequency(Text, MHz))
            Frequencies.push_back(MHz);
    }
    return Frequencies;
}

} // namespace

std::uint32_t GetAverageProcessorFrequency() {
    std::vector<std::uint32_t> Frequencies = ReadScalingFrequencies();
    if (Frequencies.empty()) {
        std::string CPUInfo;
        if (ReadTextFile("/proc/cpuinfo", CPUInfo))
            Frequencies = ParseCPUInfoFrequencies(CPUInfo);
    }
    return AverageProcessorFrequency(Frequencies);
}
