// The window's interface-thread dispatcher: workers hand work over to the GUI thread and wait for it,
// whether that thread idles in Qt's event loop, waits for them through the dispatcher, or sits in a modal
// loop opened by an earlier hand-over.
#include "ui/QtDispatcher.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Workers that each hand over Rounds pieces of work and record whether each ran on the GUI thread.
class TWorkers {
public:
    TWorkers(int Count, int Rounds) {
        for (int Worker = 0; Worker < Count; ++Worker)
            FThreads.emplace_back([this, Rounds] {
                for (int Round = 0; Round < Rounds; ++Round)
                    UIDispatcher().Synchronize([this] {
                        ++Ran;
                        if (!UIDispatcher().IsUIThread() || QThread::currentThread() != qApp->thread())
                            ++Elsewhere;
                    });
                ++Finished;
            });
    }
    ~TWorkers() {
        for (std::thread& Thread : FThreads)
            Thread.join();
    }

    std::atomic<int> Ran{0};
    std::atomic<int> Elsewhere{0};
    std::atomic<int> Finished{0};

private:
    std::vector<std::thread> FThreads;
};

TEST(QtDispatcher, HandOversRunOnTheGUIThreadWhileItWaitsForTheWorkers) {
    TWorkers Workers(4, 50);
    UIDispatcher().WaitUntil([&] { return Workers.Finished.load() == 4; });
    EXPECT_EQ(Workers.Ran.load(), 200);
    EXPECT_EQ(Workers.Elsewhere.load(), 0);
}

TEST(QtDispatcher, HandOversRunFromTheEventLoopWhenTheGUIThreadIdles) {
    TWorkers Workers(2, 20);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Workers.Finished.load() == 2; }, 10000));
    EXPECT_EQ(Workers.Ran.load(), 40);
    EXPECT_EQ(Workers.Elsewhere.load(), 0);
}

TEST(QtDispatcher, AHandOverMayItselfWaitForAnotherWorker) {
    std::atomic<bool> InnerDone{false};
    std::atomic<bool> OuterDone{false};
    std::thread Outer([&] {
        UIDispatcher().Synchronize([&] {
            // On the GUI thread, inside a hand-over: a second worker reports while this one waits.
            std::thread Inner([&] { UIDispatcher().Synchronize([&] { InnerDone = true; }); });
            UIDispatcher().WaitUntil([&] { return InnerDone.load(); });
            Inner.join();
        });
        OuterDone = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return OuterDone.load(); }, 10000));
    Outer.join();
    EXPECT_TRUE(InnerDone.load());
}

TEST(QtDispatcher, HandOversKeepRunningWhileAnEarlierOneHoldsAModalLoop) {
    // The first hand-over opens a nested event loop, as a message box does, and closes it only once the
    // second worker's hand-over has run.
    std::atomic<bool> SecondRan{false};
    std::atomic<bool> SecondQueued{false};
    std::thread First([&] {
        UIDispatcher().Synchronize([&] {
            QEventLoop Modal;
            QTimer Check;
            QObject::connect(&Check, &QTimer::timeout, &Modal, [&] {
                if (SecondRan)
                    Modal.quit();
            });
            Check.start(5);
            QTimer::singleShot(10000, &Modal, &QEventLoop::quit);
            SecondQueued = true;
            Modal.exec();
        });
    });
    std::thread Second([&] {
        while (!SecondQueued)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        UIDispatcher().Synchronize([&] { SecondRan = true; });
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return SecondRan.load(); }, 10000));
    First.join();
    Second.join();
}

TEST(QtDispatcher, AWaitServesHandOversButNoOtherEvents) {
    // Input and timers must not reach the window in the middle of a wait (the wait may sit inside a click
    // handler); only hand-overs run there.
    int Delivered = 0;
    QObject Receiver;
    QTimer::singleShot(0, &Receiver, [&] { ++Delivered; });
    std::atomic<bool> Ran{false};
    std::thread Worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        UIDispatcher().Synchronize([&] { Ran = true; });
    });
    UIDispatcher().WaitUntil([&] { return Ran.load(); });
    Worker.join();
    EXPECT_EQ(Delivered, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(Delivered, 1);
}

} // namespace
