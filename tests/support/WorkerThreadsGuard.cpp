// Every test program waits at its end for self-releasing workers that are still finishing, so none is
// cut off while it releases what it holds (a leak checker would report that as a leak).
#include "util/WorkerThreads.h"

#include <gtest/gtest.h>

namespace {
class TWorkerThreadsGuard : public ::testing::Environment {
public:
    void TearDown() override {
        EXPECT_TRUE(WaitForWorkerThreads(std::chrono::seconds(30))) << "a worker thread outlived the tests";
    }
};
const ::testing::Environment* const Registered = ::testing::AddGlobalTestEnvironment(new TWorkerThreadsGuard);
} // namespace
