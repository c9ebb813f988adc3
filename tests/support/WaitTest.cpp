/*
 * Tests EventLoopWaiter::After, which runs a callback once the given seconds, scaled by the factor
 * passed to the constructor, have passed. Zero and negative seconds must reach the callback on a
 * later turn of the event loop, never inside After. Other timers must keep running during a wait,
 * and a waiter that is destroyed first must call nothing.
 */
#include "support/Wait.h"

#include "testsupport/Await.h"
#include "testsupport/QtApplication.h"

#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

namespace tarnwick {
namespace {

TEST(Wait, ZeroSecondsCallsAtTheNextTurnNeverInside)
{
    test::Application();
    EventLoopWaiter waiter;
    for (const int seconds : {0, -3}) {
        bool called = false;
        test::Await([&](std::function<void()> done) {
            waiter.After(seconds, [&called, done] {
                called = true;
                done();
            });
            EXPECT_FALSE(called) << "called from inside After(" << seconds << ")";
        });
        EXPECT_TRUE(called);
    }
}

TEST(Wait, CallsAfterTheScaledTimeWhileTheLoopRuns)
{
    test::Application();
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(5);
    QElapsedTimer elapsed;
    elapsed.start();
    EventLoopWaiter waiter(0.05); // one second becomes 50 ms
    test::Await([&](std::function<void()> done) { waiter.After(2, done); });
    // Two seconds at a factor of 0.05 give 100 ms; the bound of 95 ms leaves room for timer
    // rounding.
    EXPECT_GE(elapsed.elapsed(), 95);
    // A 5 ms timer over about 100 ms ticks about twenty times, so more than three shows that the
    // loop was not blocked.
    EXPECT_GT(ticks, 3) << "timers must run during the wait";
}

TEST(Wait, AWaiterThatIsGoneCallsNothing)
{
    test::Application();
    bool called = false;
    {
        EventLoopWaiter waiter(0.001);
        waiter.After(1, [&] { called = true; });
    }
    // This 10 ms wait outlasts the 1 ms the destroyed waiter had set, so its callback would have
    // run by now had it stayed scheduled.
    EventLoopWaiter other(0.01);
    test::Await([&](std::function<void()> done) { other.After(1, done); });
    EXPECT_FALSE(called);
}

} // namespace
} // namespace tarnwick
