/*
 * Averages the last N values, shifting the window one place towards the oldest slot and summing it
 * again for each new value. FNotInitializedCount tells how many slots are still empty, so the
 * divisor covers only the filled ones.
 */
#include "download/ArithmeticAverage.h"

TAverageOverLastValues::TAverageOverLastValues(int AveragingSize) {
    SetAveragingSize(AveragingSize);
    Clear();
}

void TAverageOverLastValues::SetAveragingSize(int AveragingSize) {
    if (AveragingSize < 0)
        AveragingSize = 0;
    FNotInitializedCount += AveragingSize - FAveragingSize;
    if (FNotInitializedCount < 0)
        FNotInitializedCount = 0;
    FAveragingSize = AveragingSize;
    FLastValues.resize(static_cast<std::size_t>(AveragingSize), 0.0f);
}

void TAverageOverLastValues::Clear() {
    FLastAverage = 0;
    FLastValue = 0;
    FLastValues.assign(FLastValues.size(), 0.0f);
    FNotInitializedCount = FAveragingSize;
}

float TAverageOverLastValues::Add(float Value) {
    const int Size = FAveragingSize;
    if (Size > 1 && FNotInitializedCount < Size) {
        // Empty slots hold 0, so until the window fills the sum covers exactly the values added so far.
        float Sum = 0;
        for (int Index = 0; Index + 1 < Size; ++Index) {
            FLastValues[Index] = FLastValues[Index + 1];
            Sum += FLastValues[Index];
        }
        FLastValues[Size - 1] = Value;
        if (FNotInitializedCount > 0)
            --FNotInitializedCount;
        // With N = 3, adding 6, 12, 3 and 9 gives 6 (from the branch below), then 18 / 2 = 9, 21 /
        // 3 = 7 and 24 / 3 = 8.
        FLastAverage = (Sum + Value) / static_cast<float>(Size - FNotInitializedCount);
    } else {
        // Reached by the first value after Clear, when every slot is empty, and by sizes 0 and 1:
        // the average is the value itself. Size 0 has no slot to write.
        if (Size > 0)
            FLastValues[Size - 1] = Value;
        FLastAverage = Value;
        if (FNotInitializedCount > 0)
            --FNotInitializedCount;
    }
    FLastValue = Value;
    return FLastAverage;
}
