/*
 * Asks Windows for the power information of the processors in one call and averages their current
 * frequencies. A failed call gives 0, the same result as an empty list.
 */
#include "util/PowerUP.h"

#include "util/SystemInfo.h"

#include <windows.h>

#include <powrprof.h>

namespace {

// The system's PROCESSOR_POWER_INFORMATION: six 32-bit fields, 24 bytes per logical processor.
struct TProcessorPowerInformation {
    ULONG Number;
    ULONG MaxMhz;
    ULONG CurrentMhz;
    ULONG MhzLimit;
    ULONG MaxIdleState;
    ULONG CurrentIdleState;
};
// The system fills the buffer as a plain array of these records, so another size would shift every
// entry after the first.
static_assert(sizeof(TProcessorPowerInformation) == 24);

} // namespace

std::uint32_t GetAverageProcessorFrequency() {
    const std::uint32_t Count = ProcessorCount();
    std::vector<TProcessorPowerInformation> Entries(Count);
    if (CallNtPowerInformation(ProcessorInformation, nullptr, 0, Entries.data(),
                               static_cast<ULONG>(Entries.size() * sizeof(TProcessorPowerInformation))) != 0)
        return 0;
    std::vector<std::uint32_t> Frequencies;
    Frequencies.reserve(Entries.size());
    for (const TProcessorPowerInformation& Entry : Entries)
        Frequencies.push_back(Entry.CurrentMhz);
    return AverageProcessorFrequency(Frequencies);
}
