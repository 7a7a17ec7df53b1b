// The links' wait: it runs the event loop while waiting and does not spin.
#include "modbus/Delay.h"

#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <gtest/gtest.h>

#include <ctime>
#include <stdexcept>

using modbus::Delay;

namespace {

double processCpuSeconds()
{
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

TEST(Delay, WaitsAtLeastTheTimeWhileProcessingEvents)
{
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);
    QElapsedTimer elapsed;
    elapsed.start();
    Delay(0, 300);
    EXPECT_GE(elapsed.elapsed(), 300);
    EXPECT_GT(ticks, 0) << "timer events must run while Delay waits";

    elapsed.restart();
    Delay(1, 0);
    EXPECT_GE(elapsed.elapsed(), 1000);
    Delay(0, 0); // nothing to wait for
}

TEST(Delay, DoesNotSpinTheProcessor)
{
    // A busy loop would use about a second of processor time here; a wait in
    // the event dispatcher uses next to none.
    const double before = processCpuSeconds();
    Delay(1, 0);
    EXPECT_LT(processCpuSeconds() - before, 0.5);
}

TEST(Delay, NestedDelaysEachWaitTheirTime)
{
    // An event handler running inside a Delay may itself Delay (re-entry).
    // The stimulus: the handler is a timer event 10 ms into the outer Delay,
    // and its own Delay outlasts the outer one.
    QElapsedTimer inner;
    bool innerDone = false;
    QTimer::singleShot(10, [&] {
        inner.start();
        Delay(0, 200);
        EXPECT_GE(inner.elapsed(), 200);
        innerDone = true;
    });
    QElapsedTimer outer;
    outer.start();
    Delay(0, 100);
    EXPECT_GE(outer.elapsed(), 100);
    EXPECT_TRUE(innerDone);
}

TEST(Delay, RefusesArgumentsOutsideTheLimits)
{
    struct Case
    {
        std::uint16_t seconds, milliseconds;
        const char *named; // what the message shows of the refused values
    };
    const Case cases[] = {
        {0, 1000, "0 s 1000 ms"}, {3600, 0, "3600 s 0 ms"}, {65535, 65535, "65535 s 65535 ms"}};
    for (const Case &c : cases) {
        try {
            Delay(c.seconds, c.milliseconds);
            ADD_FAILURE() << "no exception for " << c.named;
        } catch (const std::invalid_argument &e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QLatin1String(c.named))) << e.what();
        }
    }
}

} // namespace
