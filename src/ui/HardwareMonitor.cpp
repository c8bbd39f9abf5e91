/*
 * Turns timer ticks into two load histories and a set of readings. A tick either measures or
 * repeats the newest values; both ways add one entry to each history, so the two stay in step.
 */
#include "ui/HardwareMonitor.h"

#include "util/PowerUP.h"

#include <utility>

THardwareMonitor::THardwareMonitor(THardwareSources Sources) : FSources(std::move(Sources)) {
    if (!FSources.Frequency)
        FSources.Frequency = GetAverageProcessorFrequency;
    if (FSources.SampleTimes)
        FSources.SampleTimes(FLastCPUTimes);
}

bool THardwareMonitor::Tick() {
    // The counter runs from 0 to 10: ten ticks repeat, and the eleventh finds 10 and measures.
    if (FSparsingCounter == MeasureEveryTicks - 1) {
        Measure();
        FSparsingCounter = 0;
        return true;
    }
    FCPUStack.Add(FCPUStack.Newest());
    FRAMStack.Add(FRAMStack.Newest());
    ++FSparsingCounter;
    return false;
}

void THardwareMonitor::Measure() {
    THardwareReading Reading;
    // A failed sample gives 0 and keeps the older sample for the next reading.
    TSystemTimes Current;
    if (FSources.SampleTimes && FSources.SampleTimes(Current))
        Reading.CPULoad = ComputeProcessorLoad(FLastCPUTimes, Current);
    FCPUStack.Add(float(Reading.CPULoad));

    Reading.FrequencyMHz = FSources.Frequency();
    // The old frequency is taken before the next line overwrites it, so the reading carries both
    // and a rise or fall can be seen.
    Reading.LastFrequencyMHz = FLastFrequency;
    FLastFrequency = Reading.FrequencyMHz;

    // An unreadable memory status reads as zeros.
    TMemoryStatus Memory;
    if (FSources.Memory)
        FSources.Memory(Memory);
    Reading.FreeMemoryMB = float(Memory.AvailablePhysical) / 1048576.0f;
    Reading.MemoryLoad = Memory.MemoryLoad;
    FRAMStack.Add(float(Memory.MemoryLoad));
    FLastReading = Reading;
}
