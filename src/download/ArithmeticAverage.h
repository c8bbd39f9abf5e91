// Moving average over the last N values (download speed smoothing).
#pragma once
#include <vector>

class TAverageOverLastValues {
public:
    explicit TAverageOverLastValues(int AveragingSize); // Create
    float Add(float Value);                             // returns the new average
    // Keeps the leading (oldest) slots, zero-fills new ones; the count of empty slots follows the change
    // of size and never drops below 0. A negative size counts as 0.
    void SetAveragingSize(int AveragingSize);
    void Clear();

    float LastAverage() const { return FLastAverage; }
    float LastValue() const { return FLastValue; }
    const std::vector<float>& LastValues() const { return FLastValues; } // oldest first, newest last
    int AveragingSize() const { return FAveragingSize; }

private:
    int FNotInitializedCount = 0;   // slots that hold no value yet
    int FAveragingSize = 0;         // N
    std::vector<float> FLastValues; // oldest first
    float FLastAverage = 0;
    float FLastValue = 0;
};
