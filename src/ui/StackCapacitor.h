// A history of fixed length: always exactly Capacity entries, oldest first; adding a value drops the oldest.
// The hardware monitor keeps the last 300 readings of the processor and memory load in two of these.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

template <typename T> class TStackCapacitor {
public:
    // A negative capacity counts as 0: such a history holds nothing and ignores Add.
    TStackCapacitor(std::int32_t Capacity, const T& InitialValue)
        : FInitialValue(InitialValue), FCapacity(Capacity > 0 ? Capacity : 0) {
        Clear();
    }

    std::int32_t Capacity() const { return FCapacity; }
    std::int32_t Count() const { return static_cast<std::int32_t>(FList.size()); }

    // Drops the oldest entry and appends Value as the newest.
    void Add(const T& Value) {
        if (FCapacity == 0)
            return;
        FList[FOldest] = Value;
        FOldest = (FOldest + 1) % FList.size();
    }

    // Every entry becomes the initial value again; the count stays at the capacity.
    void Clear() {
        FList.assign(static_cast<std::size_t>(FCapacity), FInitialValue);
        FOldest = 0;
    }

    // 0 is the oldest entry, Capacity - 1 the newest; any other index throws std::out_of_range.
    const T& operator[](std::int32_t Index) const {
        if (Index < 0 || Index >= Count())
            throw std::out_of_range("TStackCapacitor: index " + std::to_string(Index) + " outside 0.." +
                                    std::to_string(Count() - 1));
        return FList[(FOldest + static_cast<std::size_t>(Index)) % FList.size()];
    }
    const T& Newest() const { return (*this)[FCapacity - 1]; }

private:
    T FInitialValue;
    std::int32_t FCapacity;
    std::vector<T> FList; // a ring: FList[FOldest] is the oldest entry
    std::size_t FOldest = 0;
};
