/*
 * Checks how processor frequencies are parsed from the two Linux text forms and averaged in whole
 * megahertz. The parsers and the average run on fixed input, and the last test takes a live
 * reading whose expected range depends on what the machine reports.
 */
#include "util/PowerUP.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

struct AverageCase {
    std::vector<std::uint32_t> MHz;
    std::uint32_t Average;
};
class ProcessorFrequencyAverage : public ::testing::TestWithParam<AverageCase> {};
TEST_P(ProcessorFrequencyAverage, TruncatesAndCountsEveryProcessor) {
    EXPECT_EQ(AverageProcessorFrequency(GetParam().MHz), GetParam().Average);
}
// Two readings of 4000000000 add up to 8000000000, more than 32 bits hold, so the sum needs a
// wider type.
INSTANTIATE_TEST_SUITE_P(Edges, ProcessorFrequencyAverage,
                         ::testing::Values(AverageCase{{3000, 3000, 2000, 2001}, 2500}, // 10001 / 4
                                           AverageCase{{0, 0, 3000}, 1000},             // idle reports count
                                           AverageCase{{}, 0}, AverageCase{{1999}, 1999},
                                           AverageCase{{4000000000u, 4000000000u}, 4000000000u})); // no wrap

TEST(ProcessorFrequencyParsing, ScalingFileIsKilohertz) {
    // The 7 is a marker: a failed parse must leave the caller's value alone. 2096005 kHz becomes
    // 2096, and 999 kHz is a successful reading of 0.
    std::uint32_t MHz = 7;
    EXPECT_TRUE(ParseScalingFrequency("2096005\n", MHz));
    EXPECT_EQ(MHz, 2096u);
    EXPECT_TRUE(ParseScalingFrequency("999", MHz));
    EXPECT_EQ(MHz, 0u);
    MHz = 7;
    EXPECT_FALSE(ParseScalingFrequency("", MHz));
    EXPECT_FALSE(ParseScalingFrequency("<unsupported>\n", MHz));
    EXPECT_EQ(MHz, 7u);
}

TEST(ProcessorFrequencyParsing, CPUInfoGivesOneEntryPerProcessor) {
    const std::string CPUInfo =
        "processor\t: 0\nmodel name\t: Some CPU @ 2.10GHz\ncpu MHz\t\t: 2096.905\ncache size\t: 512 KB\n\n"
        "processor\t: 1\ncpu MHz\t\t: 3400.000\n\nprocessor\t: 2\ncpu MHz\t\t: 0.000\n";
    // The "2.10GHz" in the model name is not taken for a reading, and the zero entry stays.
    EXPECT_EQ(ParseCPUInfoFrequencies(CPUInfo), (std::vector<std::uint32_t>{2096, 3400, 0}));
    EXPECT_TRUE(ParseCPUInfoFrequencies("processor\t: 0\nBogoMIPS\t: 48.00\n").empty());
}

TEST(ProcessorFrequency, LiveReadingIsPlausible) {
    std::ifstream Stream("/proc/cpuinfo");
    const std::string CPUInfo((std::istreambuf_iterator<char>(Stream)), std::istreambuf_iterator<char>());
    const std::uint32_t MHz = GetAverageProcessorFrequency();
    EXPECT_LT(MHz, 20000u);
    // A nonzero average is expected only where cpuinfo lists frequencies; some machines give none.
    if (!ParseCPUInfoFrequencies(CPUInfo).empty()) {
        EXPECT_GT(MHz, 0u);
    }
}
