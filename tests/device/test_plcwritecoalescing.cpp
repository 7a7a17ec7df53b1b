// The bookkeeping of PLC writes made the way plants make them, on given
// times: writes during a write sequence wait for it and the measurement
// cycle after it, the latest value of each tag wins, a value already
// applied asks for no Apply, and a sequence that never ends defers nothing
// for longer than the limit.
#include "device/PlcApplyQueue.h"

#include <gtest/gtest.h>

namespace {

using W = std::vector<TPlcWrite>;

TEST(PlcWriteCoalescing, WritesDuringASequenceWaitForTheCycleAfterItAndTheLatestValueWins)
{
    TPlcWriteCoalescing c;
    EXPECT_FALSE(c.Busy(0));
    c.SequenceStarted(1000);
    EXPECT_TRUE(c.Busy(1000));
    c.Keep(W{{"RT", 35}}, 1100);
    c.Keep(W{{"CONC", 30}, {"RT", 36}}, 1900);
    c.Keep(W{{"RT", 37}}, 2500);
    EXPECT_EQ(c.KeptSinceMs(), 1100);
    // Still busy: nothing is due, nothing is lost.
    EXPECT_TRUE(c.TakeDue(3000).empty());
    EXPECT_TRUE(c.HasKept());

    c.CycleEnded();
    EXPECT_FALSE(c.Busy(3200));
    // One Apply with each tag once, at its first place, with its latest value.
    EXPECT_EQ(c.TakeDue(3200), (W{{"RT", 37}, {"CONC", 30}}));
    EXPECT_FALSE(c.HasKept());
    EXPECT_FALSE(c.KeptSinceMs());
}

TEST(PlcWriteCoalescing, AValueAlreadyAppliedAsksForNoApplyUntilTheSetPointsChangeOtherwise)
{
    TPlcWriteCoalescing c;
    c.Applied(W{{"CONC", 30}, {"RT", 38}});
    EXPECT_TRUE(c.WithoutApplied(W{{"CONC", 30}}).empty());
    EXPECT_EQ(c.WithoutApplied(W{{"CONC", 30}, {"RT", 39}, {"DF", 10}}), (W{{"RT", 39}, {"DF", 10}}));
    c.ForgetApplied(); // an operator's Apply, a read-back
    EXPECT_EQ(c.WithoutApplied(W{{"CONC", 30}}), (W{{"CONC", 30}}));
}

// A new value carries the PLC's other set-points in force along, unless the
// new one decides them: a concentration gives way to a flow, a reservoir
// flow to a concentration.
TEST(PlcWriteCoalescing, AnApplyCarriesThePlcsOtherSetPointsThatStillHold)
{
    struct Case
    {
        W applied, written, carried;
    };
    const Case cases[] = {
        {W{{"CONC", 30}}, W{{"RT", 42}}, W{{"RT", 42}, {"CONC", 30}}},
        {W{{"CONC", 30}, {"RT", 42}}, W{{"RT", 43}}, W{{"RT", 43}, {"CONC", 30}}},
        {W{{"CONC", 30}}, W{{"DF", 12}}, W{{"DF", 12}}},
        {W{{"CONC", 30}, {"RT", 42}}, W{{"RF", 5}}, W{{"RF", 5}, {"RT", 42}}},
        {W{{"RF", 5}, {"DF", 12}}, W{{"CONC", 25}}, W{{"CONC", 25}, {"DF", 12}}},
        {W{}, W{{"CONC", 25}, {"RT", 38}}, W{{"CONC", 25}, {"RT", 38}}},
    };
    for (const Case &c : cases) {
        TPlcWriteCoalescing coalescing;
        coalescing.Applied(c.applied);
        EXPECT_EQ(coalescing.WithApplied(c.written), c.carried) << PlcWritesText(c.written).toStdString();
    }
}

TEST(PlcWriteCoalescing, ASequenceThatNeverEndsDefersWritesNoLongerThanTheLimit)
{
    TPlcWriteCoalescing c;
    c.SequenceStarted(5000);
    c.Keep(W{{"DF", 12}}, 6000);
    const qint64 end = 5000 + TPlcWriteCoalescing::kBusyLimitMs;
    EXPECT_EQ(c.BusyUntilMs(), end);
    EXPECT_TRUE(c.TakeDue(end - 1).empty());
    EXPECT_EQ(c.TakeDue(end), (W{{"DF", 12}}));
}

} // namespace
