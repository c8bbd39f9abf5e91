/*
 * Checks the moving average of TAverageOverLastValues through what Add, LastAverage, LastValue and
 * LastValues return. A parameterized test feeds whole sequences and compares the average after
 * each step. The plain tests then look at the window itself, after Clear and after a resize. Empty
 * slots show as 0 in the window but stay out of the divisor until a value fills them.
 */
#include "download/ArithmeticAverage.h"

#include <gtest/gtest.h>

#include <ostream>

struct AverageRun {
    const char* Name;
    // Zero or less means no slots: Add then returns each value unchanged.
    int Size;
    std::vector<float> Values;
    // Needs an entry for each of Values, since the test loop indexes both with one counter.
    std::vector<float> Averages; // after each Add
    // GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw
    // bytes.
    friend void PrintTo(const AverageRun& Case, std::ostream* Out) { *Out << Case.Name; }
};
class MovingAverage : public ::testing::TestWithParam<AverageRun> {};
TEST_P(MovingAverage, CoversTheValuesSinceClearThenTheLastN) {
    TAverageOverLastValues Average(GetParam().Size);
    for (std::size_t Index = 0; Index < GetParam().Values.size(); ++Index) {
        const float Value = GetParam().Values[Index];
        EXPECT_FLOAT_EQ(Average.Add(Value), GetParam().Averages[Index]) << "value #" << Index;
        EXPECT_FLOAT_EQ(Average.LastAverage(), GetParam().Averages[Index]);
        EXPECT_FLOAT_EQ(Average.LastValue(), Value);
    }
}
// With five slots, 60 pushes out 10, so (20+30+40+50+60)/5 = 40. With two, the added 0 counts as a
// value: (12+0)/2 = 6.
INSTANTIATE_TEST_SUITE_P(Windows, MovingAverage,
                         ::testing::Values(AverageRun{"FiveSlots", 5, {10, 20, 30, 40, 50, 60}, {10, 15, 20, 25, 30, 40}},
                                           AverageRun{"TwoSlots", 2, {4, 8, 12, 0}, {4, 6, 10, 6}},
                                           AverageRun{"OneSlotReturnsEachValue", 1, {7, 3, 9}, {7, 3, 9}},
                                           AverageRun{"NoSlotsReturnsEachValue", 0, {7, 3}, {7, 3}},
                                           AverageRun{"NegativeSizeIsNoSlots", -4, {5, 6}, {5, 6}}),
                         [](const ::testing::TestParamInfo<AverageRun>& Info) { return std::string(Info.param.Name); });

TEST(MovingAverage, WindowKeepsTheNewestLast) {
    TAverageOverLastValues Average(3);
    EXPECT_EQ(Average.LastValues(), (std::vector<float>{0, 0, 0}));
    for (const float Value : {1.0f, 2.0f, 3.0f, 4.0f})
        Average.Add(Value);
    EXPECT_EQ(Average.LastValues(), (std::vector<float>{2, 3, 4}));
}

TEST(MovingAverage, ClearStartsOver) {
    TAverageOverLastValues Average(5);
    for (const float Value : {100.0f, 200.0f, 300.0f, 400.0f, 500.0f, 600.0f})
        Average.Add(Value);
    Average.Clear();
    EXPECT_EQ(Average.LastAverage(), 0.0f);
    EXPECT_EQ(Average.LastValue(), 0.0f);
    EXPECT_EQ(Average.LastValues(), (std::vector<float>(5, 0.0f)));
    // One filled slot gives 10/1, two give 30/2 = 15; the 600 from before Clear must not enter
    // either sum.
    EXPECT_FLOAT_EQ(Average.Add(10), 10);
    EXPECT_FLOAT_EQ(Average.Add(20), 15);
}

TEST(MovingAverage, GrowingKeepsTheLeadingSlotsAndCountsTheNewOnesEmpty) {
    TAverageOverLastValues Average(3);
    for (const float Value : {1.0f, 2.0f, 3.0f})
        Average.Add(Value);
    Average.SetAveragingSize(5);
    EXPECT_EQ(Average.LastValues(), (std::vector<float>{1, 2, 3, 0, 0}));
    // Two empty slots, one of which the new value fills: the sum of 2 + 3 + 10 over 4 slots.
    EXPECT_FLOAT_EQ(Average.Add(10), 15.0f / 4);
    EXPECT_EQ(Average.LastValues(), (std::vector<float>{2, 3, 0, 0, 10}));
}

TEST(MovingAverage, ShrinkingAFullWindowNeverCountsBelowZero) {
    TAverageOverLastValues Average(5);
    for (const float Value : {10.0f, 20.0f, 30.0f, 40.0f, 50.0f})
        Average.Add(Value);
    // Shrinking keeps the leading slots, so the newest values, 40 and 50, are dropped.
    Average.SetAveragingSize(3);
    EXPECT_EQ(Average.LastValues(), (std::vector<float>{10, 20, 30}));
    // A negative count of empty slots would divide by 5 here.
    EXPECT_FLOAT_EQ(Average.Add(60), (20.0f + 30.0f + 60.0f) / 3);
}

TEST(MovingAverage, ShrinkingAfterClearKeepsTheWindowEmpty) {
    TAverageOverLastValues Average(5);
    Average.SetAveragingSize(2);
    // Only filled slots divide: 8/1, then (8+4)/2 = 6.
    EXPECT_FLOAT_EQ(Average.Add(8), 8);
    EXPECT_FLOAT_EQ(Average.Add(4), 6);
}
