/*
 * Checks processor load, memory status and processor count, first on fixed text and numbers and
 * then on live readings. Processor samples come from parsed /proc/stat text or a sampler, and the
 * load is worked out from the difference between two of them. Throughout, kernel time includes
 * idle time, so user, kernel and nice time add up to the whole. The load functions replace the
 * previous sample on success, so a test that needs the older one has to copy it first.
 */
#include "util/SystemInfo.h"

#include <gtest/gtest.h>

#include <ostream>
#include <thread>

namespace {
// Kernel must be passed with Idle already included, as in Times(40, 30, 70), where only 30 of the
// 70 is kernel work.
TSystemTimes Times(std::uint64_t Idle, std::uint64_t User, std::uint64_t Kernel, std::uint64_t Nice = 0) {
    TSystemTimes Result;
    Result.IdleTime = Idle;
    Result.UserTime = User;
    Result.KernelTime = Kernel;
    Result.NiceTime = Nice;
    return Result;
}
} // namespace

TEST(ProcStatTimes, AggregateLineMapsOntoIdleUserKernel) {
    // user nice system idle iowait irq softirq steal guest guest_nice
    const std::string Stat = "cpu  8994 6 5372 73809 297 11 100 3 40 2\n"
                             "cpu0 4034 0 2480 37685 21 0 42 0 0 0\nintr 1 2 3\nctxt 99\n";
    TSystemTimes Parsed;
    ASSERT_TRUE(ParseProcStatTimes(Stat, Parsed));
    // Waiting for input or output counts as idle: 73809 + 297 = 74106. The same sum is part of the
    // kernel time below.
    EXPECT_EQ(Parsed.IdleTime, 73809u + 297u);
    EXPECT_EQ(Parsed.UserTime, 8994u + 6u); // guest times are already inside user and nice
    EXPECT_EQ(Parsed.KernelTime, 5372u + 11u + 100u + 3u + 73809u + 297u);
    // Nice time has already gone into UserTime. Reporting it here as well would count it twice in
    // the total.
    EXPECT_EQ(Parsed.NiceTime, 0u);
}

TEST(ProcStatTimes, OldKernelsWithFourFieldsStillParse) {
    TSystemTimes Parsed;
    ASSERT_TRUE(ParseProcStatTimes("cpu 10 20 30 40\n", Parsed));
    EXPECT_EQ(Parsed, Times(40, 30, 70));
}

TEST(ProcStatTimes, TextWithoutAnAggregateLineLeavesTheSampleAlone) {
    // The texts in turn are empty, have only a single processor's line, have three fields instead
    // of four, have no numbers, and have no processor line at all.
    for (const char* Stat : {"", "cpu0 1 2 3 4 5\n", "cpu 1 2 3\n", "cpu x y z w\n", "intr 1 2 3 4\n"}) {
        // Nonzero start values reveal a parser that writes some fields before it finds the line
        // unusable.
        TSystemTimes Parsed = Times(1, 2, 3);
        EXPECT_FALSE(ParseProcStatTimes(Stat, Parsed)) << Stat;
        EXPECT_EQ(Parsed, Times(1, 2, 3)) << Stat;
    }
}

struct LoadCase {
    const char* Name;
    TSystemTimes Previous;
    TSystemTimes Current;
    std::int32_t Load;
    // GoogleTest finds this function by the argument's type and prints the row's name instead of
    // its raw bytes.
    friend void PrintTo(const LoadCase& Case, std::ostream* Out) { *Out << Case.Name; }
};
class ProcessorLoad : public ::testing::TestWithParam<LoadCase> {};
TEST_P(ProcessorLoad, IsTheNonIdleShareOfTheElapsedTime) {
    // A copy is needed because the parameter is const and ComputeProcessorLoad overwrites its
    // first argument.
    TSystemTimes Previous = GetParam().Previous;
    EXPECT_EQ(ComputeProcessorLoad(Previous, GetParam().Current), GetParam().Load);
    EXPECT_EQ(Previous, GetParam().Current); // the new sample becomes the previous one
}
// QuarterIdle grows by 400 user and 600 kernel units, 250 of them idle, so (1000 - 250) * 100 /
// 1000 = 75. In IdleWentBackwards the total grows by 100 - 5 = 95, while idle falls by 5 and wraps
// to a huge unsigned number, which must give 0 and not a wild percentage.
INSTANTIATE_TEST_SUITE_P(Samples, ProcessorLoad,
                         ::testing::Values(
                             // Kernel includes idle: 1000 units in all, 250 of them idle.
                             LoadCase{"QuarterIdle", Times(100, 100, 200), Times(350, 500, 800), 75},
                             LoadCase{"SameSamples", Times(5, 6, 7), Times(5, 6, 7), 0}, // no division by zero
                             LoadCase{"AllIdle", Times(0, 0, 0), Times(1000, 0, 1000), 0},
                             LoadCase{"NiceCounts", Times(0, 0, 0), Times(100, 100, 100, 200), 75},
                             LoadCase{"Truncates", Times(0, 0, 0), Times(2, 1, 2), 33}, // 1 * 100 / 3
                             // iowait can decrease on Linux; idle then wraps and counts as having grown past the total.
                             LoadCase{"IdleWentBackwards", Times(500, 0, 500), Times(495, 100, 495), 0}),
                         [](const ::testing::TestParamInfo<LoadCase>& Info) { return std::string(Info.param.Name); });

namespace {
bool GSamplerFails = false;
TSystemTimes GSamplerTimes;
bool ScriptedSampler(TSystemTimes& Sample) {
    // A failed call leaves Sample as it was, like a real reading that delivered nothing.
    if (GSamplerFails)
        return false;
    Sample = GSamplerTimes;
    return true;
}
} // namespace

// The sampler stands in for /proc/stat, which cannot be made to fail on demand.
TEST(ProcessorLoad, FailedSampleGivesZeroAndKeepsThePreviousSample) {
    TSystemTimes Previous = Times(0, 0, 0);
    GSamplerFails = true;
    EXPECT_EQ(GetProcessorLoad(Previous, ScriptedSampler), 0);
    EXPECT_EQ(Previous, Times(0, 0, 0));

    GSamplerFails = false;
    // Previous is still all zeros, so 250 of 1000 units are idle and the load is 75.
    GSamplerTimes = Times(250, 500, 500); // measured against the older sample
    EXPECT_EQ(GetProcessorLoad(Previous, ScriptedSampler), 75);
    EXPECT_EQ(Previous, GSamplerTimes);
}

TEST(ProcessorLoad, LiveReadingsAdvanceAndStayInRange) {
    TSystemTimes Previous;
    ASSERT_TRUE(SampleSystemTimes(Previous));
    EXPECT_GT(Previous.UserTime + Previous.KernelTime, 0u);
    EXPECT_GE(Previous.KernelTime, Previous.IdleTime);
    const TSystemTimes First = Previous;
    // The pause gives the counters time to move. The checks below also accept equal totals, so a
    // coarse clock does not fail the test.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::int32_t Load = GetProcessorLoad(Previous);
    EXPECT_GE(Load, 0);
    EXPECT_LE(Load, 100);
    EXPECT_GE(Previous.UserTime + Previous.KernelTime, First.UserTime + First.KernelTime);
}

TEST(MemoryStatus, LoadIsTheUsedShareOfTotal) {
    const std::string MemInfo = "MemTotal:       24683548 kB\nMemFree:        23384340 kB\nMemAvailable:   23580388 kB\n"
                                "Buffers:            2564 kB\n";
    TMemoryStatus Status;
    ASSERT_TRUE(ParseMemInfo(MemInfo, Status));
    EXPECT_EQ(Status.TotalPhysical, 24683548ull * 1024);
    EXPECT_EQ(Status.AvailablePhysical, 23580388ull * 1024);
    // The load is based on MemAvailable. MemFree would give 1299208 * 100 / 24683548, which
    // truncates to 5.
    EXPECT_EQ(Status.MemoryLoad, 4u); // 1103160 * 100 / 24683548 = 4.47

    ASSERT_TRUE(ParseMemInfo("MemAvailable: 250 kB\nMemTotal: 1000 kB\n", Status));
    EXPECT_EQ(Status.MemoryLoad, 75u);
    // Available memory above the total must give 0, since an unsigned 1000 - 1200 would wrap
    // around.
    ASSERT_TRUE(ParseMemInfo("MemTotal: 1000 kB\nMemAvailable: 1200 kB\n", Status));
    EXPECT_EQ(Status.MemoryLoad, 0u);
}

TEST(MemoryStatus, IncompleteTextGivesZeros) {
    for (const char* MemInfo :
         {"", "MemTotal: 1000 kB\nMemFree: 500 kB\n", "MemAvailable: 500 kB\n", "MemTotal: 0 kB\nMemAvailable: 0 kB\n"}) {
        TMemoryStatus Status;
        // Unlike the processor parser, which keeps the old sample, this one must clear old values
        // when it fails. A zero total counts as a failure, as no share can be worked out from it.
        Status.MemoryLoad = 50;
        Status.AvailablePhysical = 1;
        EXPECT_FALSE(ParseMemInfo(MemInfo, Status)) << MemInfo;
        EXPECT_EQ(Status.MemoryLoad, 0u);
        EXPECT_EQ(Status.AvailablePhysical, 0u);
        EXPECT_EQ(Status.TotalPhysical, 0u);
    }
}

TEST(MemoryStatus, LiveReadingIsPlausible) {
    TMemoryStatus Status;
    ASSERT_TRUE(GetMemoryStatus(Status));
    EXPECT_GT(Status.TotalPhysical, 64ull << 20);
    EXPECT_GT(Status.AvailablePhysical, 0u);
    EXPECT_LE(Status.MemoryLoad, 100u);
}

TEST(ProcessorCountTest, MatchesTheProcessorsOnline) {
    EXPECT_GE(ProcessorCount(), 1u);
    // The standard library may return 0 when it cannot tell the count, and then there is nothing
    // to compare with.
    if (std::thread::hardware_concurrency() != 0) {
        EXPECT_EQ(ProcessorCount(), std::thread::hardware_concurrency());
    }
}
