// The live monitor of the settings page: the processor and memory load over the last 300 ticks of the
// window's 140 ms timer (42 s), and the readings its labels show. A real measurement is taken every eleventh
// tick (every 1.54 s); the ticks between repeat the newest value, so the graph still advances every tick.
#pragma once
#include "ui/StackCapacitor.h"
#include "util/SystemInfo.h"

#include <cstdint>
#include <functional>

// What one measurement read.
struct THardwareReading {
    std::int32_t CPULoad = 0;           // percent
    std::uint32_t FrequencyMHz = 0;     // 0 when it cannot be read
    float FreeMemoryMB = 0;             // available physical memory
    std::uint32_t MemoryLoad = 0;       // percent of physical memory in use
    std::uint32_t LastFrequencyMHz = 0; // the frequency of the measurement before (0 before the first)
};

// Where the readings come from: the machine's own by default. Tests hand in fixed readings.
struct THardwareSources {
    std::function<bool(TSystemTimes&)> SampleTimes = SampleSystemTimes;
    std::function<std::uint32_t()> Frequency; // null: GetAverageProcessorFrequency
    std::function<bool(TMemoryStatus&)> Memory = GetMemoryStatus;
};

class THardwareMonitor {
public:
    static constexpr std::int32_t HistorySize = 300;
    static constexpr int MeasureEveryTicks = 11; // a measurement on the eleventh tick, then the count restarts

    // Takes the first processor-times sample, against which the first load is computed.
    explicit THardwareMonitor(THardwareSources Sources = {});

    // One tick of the timer: true when it took a measurement (LastReading is then new).
    bool Tick();

    const TStackCapacitor<float>& CPUStack() const { return FCPUStack; }
    const TStackCapacitor<float>& RAMStack() const { return FRAMStack; }
    const THardwareReading& LastReading() const { return FLastReading; }
    std::uint32_t LastFrequency() const { return FLastFrequency; }
    int SparsingCounter() const { return FSparsingCounter; }

private:
    void Measure();

    THardwareSources FSources;
    TStackCapacitor<float> FCPUStack{HistorySize, 0.0f};
    TStackCapacitor<float> FRAMStack{HistorySize, 0.0f};
    TSystemTimes FLastCPUTimes;
    std::uint32_t FLastFrequency = 0;
    int FSparsingCounter = 0;
    THardwareReading FLastReading;
};
