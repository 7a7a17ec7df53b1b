// The alarm flags and word from values alone.
#include "device/AlarmFlags.h"

#include <gtest/gtest.h>

namespace {

// The flags from values alone: each flag has its own cause, a value on the
// band's edge is no alarm, and bit 7 is the delivery check's alarm alone.
TEST(AlarmFlags, ComputedFromValues)
{
    TTorvan t;
    t.spTC = 40;
    t.spRFlow = 6;
    t.spDFlow = 10;
    const TAlarmBands bands{0.5L, 0.1L, 0.5L};
    const TAlarmReadouts all{true, true, true};
    struct Case
    {
        const char *what;
        bool open;
        float temp, rFlow, dFlow;
        TAlarmReadouts shown;
        bool departs;
        TAlarmFlags flags;
        quint16 word;
    };
    const Case cases[] = {
        {"all within", true, 40, 6, 10, all, false, {0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"on the edges", true, 40.5f, 5.9f, 9.5f, all, false, {0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"port closed", false, 40, 6, 10, all, false, {1, 0, 0, 0, 0, 0, 0, 0}, 1},
        {"temperature low", true, 39.4f, 6, 10, all, false, {0, 1, 0, 0, 0, 0, 0, 0}, 2},
        {"reservoir flow high", true, 40, 6.2f, 10, all, false, {0, 0, 1, 0, 0, 0, 0, 0}, 4},
        {"dilution flow low", true, 40, 6, 9.4f, all, false, {0, 0, 0, 1, 0, 0, 0, 0}, 8},
        {"no readings", true, 40, 6, 10, {false, false, false}, false, {0, 0, 0, 0, 1, 1, 1, 0}, 112},
        {"delivery departs", true, 40, 6, 10, all, true, {0, 0, 0, 0, 0, 0, 0, 1}, 128},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        t.msTemp = c.temp;
        t.msRFlow = c.rFlow;
        t.msDFlow = c.dFlow;
        const TAlarmFlags flags = ComputeAlarmFlags(c.open, t, bands, c.shown, c.departs);
        EXPECT_EQ(flags, c.flags);
        EXPECT_EQ(AlarmWord(flags), c.word);
    }
}

// Every text names the flags from one list: the records' names are these.
TEST(AlarmFlags, Names)
{
    EXPECT_EQ(AlarmFlagName(0), QStringLiteral("device port closed"));
    EXPECT_EQ(AlarmFlagName(kDeliveryAlarmBit),
              QStringLiteral("delivered concentration departs from the output"));
    EXPECT_EQ(AlarmFlagName(8), QStringLiteral("bit 8"));
}

} // namespace
