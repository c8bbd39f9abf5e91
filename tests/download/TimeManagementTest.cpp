#include "download/TimeManagement.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

// CTest runs every test in a process of its own, so this one sees the clock before anything calibrated it.
TEST(TimestampClock, FirstReadsFromManyThreadsCalibrateOnce) {
    std::vector<double> Readings(4, -1);
    std::vector<std::thread> Threads;
    for (std::size_t Index = 0; Index < Readings.size(); ++Index)
        Threads.emplace_back([&Readings, Index] { Readings[Index] = ReadTimestampSeconds(); });
    for (auto& Thread : Threads)
        Thread.join();
    const double Frequency = TimestampFrequency();
    EXPECT_GT(Frequency, 1e6);
    for (const double Reading : Readings)
        EXPECT_TRUE(std::isfinite(Reading) && Reading > 0) << Reading;
    InitializeTimeManagement(); // already done: must not calibrate again
    EXPECT_EQ(TimestampFrequency(), Frequency);
}

TEST(TimestampClock, NoMeasurementsLeaveTheFrequencyUnchanged) {
    InitializeTimeManagement();
    const double Frequency = TimestampFrequency();
    ASSERT_GT(Frequency, 0);
    for (const std::int32_t Count : {0, -1, -2147483647 - 1}) {
        CalibrateTimestampFrequency(Count);
        EXPECT_EQ(TimestampFrequency(), Frequency) << Count;
    }
}

TEST(TimestampClock, MeasurementOverNoTimeIsZero) {
    EXPECT_EQ(MeasureTimestampFrequency(0), 0);
    EXPECT_EQ(MeasureTimestampFrequency(-10000), 0);
}

TEST(TimestampClock, SecondsNeverGoBackwards) {
    double Previous = ReadTimestampSeconds();
    for (int Index = 0; Index < 200000; ++Index) {
        const double Now = ReadTimestampSeconds();
        ASSERT_GE(Now, Previous) << "read #" << Index;
        Previous = Now;
    }
}

TEST(TimestampClock, SecondsFollowRealTime) {
    // Only a lower bound: a busy wait never ends early, while a loaded machine may stretch it.
    const double Start = ReadTimestampSeconds();
    BusyWait(50000);
    const double Elapsed = ReadTimestampSeconds() - Start;
    EXPECT_GT(Elapsed, 0.050 * 0.8) << "calibrated at " << TimestampFrequency() << " ticks/s";
    EXPECT_LT(Elapsed, 60.0);
}

TEST(TimestampClock, HalvesComeFromTheSameCounter) {
    const std::uint64_t Before = ReadTimestamp();
    const std::uint32_t High = ReadTimestampHigh();
    const std::uint32_t Low = ReadTimestampLow();
    const std::uint64_t After = ReadTimestamp();
    ASSERT_LE(Before, After);
    EXPECT_GE(High, static_cast<std::uint32_t>(Before >> 32));
    EXPECT_LE(High, static_cast<std::uint32_t>(After >> 32));
    if (Before >> 32 == After >> 32) {
        EXPECT_GE(Low, static_cast<std::uint32_t>(Before));
        EXPECT_LE(Low, static_cast<std::uint32_t>(After));
    }
}

class BusyWaitTest : public ::testing::TestWithParam<std::int64_t> {};
TEST_P(BusyWaitTest, ReturnsOnlyAfterTheTimeHasPassed) {
    const auto Start = std::chrono::steady_clock::now();
    BusyWait(GetParam());
    const auto Elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - Start);
    // The steady clock may be slewed against the raw clock by at most a few hundred parts per million.
    EXPECT_GE(Elapsed.count(), GetParam() - GetParam() / 1000);
}
INSTANTIATE_TEST_SUITE_P(Durations, BusyWaitTest, ::testing::Values(-5, 0, 1, 999, 1500, 20000, 1000001));
