#include "download/TimeManagement.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <thread>

namespace {
struct TScheduling {
    int Policy = -1;
    int Priority = -1;
};
TScheduling CurrentScheduling() {
    TScheduling Result;
    sched_param Param{};
    if (pthread_getschedparam(pthread_self(), &Result.Policy, &Param) == 0)
        Result.Priority = Param.sched_priority;
    return Result;
}
} // namespace

TEST(TimestampMeasurement, RestoresTheThreadsScheduling) {
    const TScheduling Before = CurrentScheduling();
    EXPECT_GT(MeasureTimestampFrequency(2000), 0);
    const TScheduling After = CurrentScheduling();
    EXPECT_EQ(After.Policy, Before.Policy);
    EXPECT_EQ(After.Priority, Before.Priority);
}

TEST(TimestampMeasurement, RealtimeScopeRaisesWhereAllowedAndRestores) {
    // A thread of its own, so a failure cannot leave the test runner's thread raised.
    std::thread([] {
        const TScheduling Before = CurrentScheduling();
        TScheduling Inside;
        {
            TRealtimePriorityScope Scope;
            Inside = CurrentScheduling();
        }
        const TScheduling After = CurrentScheduling();
        EXPECT_EQ(After.Policy, Before.Policy);
        EXPECT_EQ(After.Priority, Before.Priority);
        // Either the system refused (nothing changed) or the thread ran as realtime inside the scope.
        if (Inside.Policy != Before.Policy) {
            EXPECT_EQ(Inside.Policy, SCHED_FIFO);
            EXPECT_EQ(Inside.Priority, sched_get_priority_max(SCHED_FIFO));
        }
    }).join();
}
