// Current processor frequency, averaged over the logical processors.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The average current frequency in MHz over every logical processor that reports one; 0 when the
// system reports none. Read per processor from cpufreq (scaling_cur_freq), else "cpu MHz" of /proc/cpuinfo.
std::uint32_t GetAverageProcessorFrequency();

// Sum of the entries / their count, truncating; entries of 0 MHz count. 0 for an empty list.
std::uint32_t AverageProcessorFrequency(const std::vector<std::uint32_t>& CurrentMHz);

// One scaling_cur_freq file: a frequency in kHz. False when the text holds no number.
bool ParseScalingFrequency(const std::string& Text, std::uint32_t& MHz);

// Every "cpu MHz" line of a /proc/cpuinfo text, in order, with the fraction dropped.
std::vector<std::uint32_t> ParseCPUInfoFrequencies(const std::string& Text);
