// The alarm check: the eight flags from the device link's readings and the
// bands, the word published as "Alarms" at register 31, and the LED colours
// that follow the band alarms.
#include "app/AlarmLeds.h"
#include "calc/PlcItems.h"
#include "service/AlarmCheck.h"
#include "widgets/LedDisplay.h"

#include <gtest/gtest.h>

namespace {

struct Published
{
    quint16 address = 0, word = 0;
    QString tag;
    int count = 0;
};

class AlarmCheckTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        t.spTC = 40;
        t.spRFlow = 6;
        t.spDFlow = 10;
        t.msTemp = 40;
        t.msRFlow = 6;
        t.msDFlow = 10;
    }

    TAlarmCheck check()
    {
        TAlarmInputs in;
        in.Torvan1 = &t;
        in.DeviceOpen = [this] { return open; };
        in.Readings = [this] { return readings; };
        in.Bands = [this] { return TAlarmBands{tempBand, rFlowBand, dFlowBand}; };
        in.DeliveryDeparts = [this] { return departs; };
        in.ShowFlags = AlarmLedColouring(&ledT, &ledR, &ledD);
        in.PublishAlarmWord = [this](quint16 w) {
            const TPlcItemInfo &alarms = PlcItemInfo(TPlcItem::Alarms);
            published = {alarms.findAddress, w, QString::fromLatin1(alarms.tag), published.count + 1};
        };
        return TAlarmCheck(in);
    }

    TTorvan t;
    bool open = true;
    TLedDisplay ledT, ledR, ledD;
    TAlarmReadouts readings{true, true, true};
    bool departs = false;
    long double tempBand = 0.5L, rFlowBand = 0.1L, dFlowBand = 0.5L;
    Published published;
};

const QColor kRed(Qt::red);

TEST_F(AlarmCheckTest, TemperatureBandEdgesAreNoAlarmAndTheAlarmClearsAtTheNextCheck)
{
    for (float edge : {39.5f, 40.5f}) {
        t.msTemp = edge;
        EXPECT_EQ(check().AlarmTimerTimer(), 0) << edge;
        EXPECT_EQ(ledT.LitColor(), TLedDisplay::DefaultLitColor());
    }
    t.msTemp = 39.4f;
    TAlarmCheck outside = check();
    EXPECT_EQ(outside.AlarmTimerTimer(), 2);
    EXPECT_EQ(outside.Flags()[1], 1);
    EXPECT_EQ(ledT.LitColor(), kRed);
    EXPECT_EQ(published.address, 31);
    EXPECT_EQ(published.tag, QStringLiteral("Alarms"));
    EXPECT_EQ(published.word, 2);

    t.msTemp = 40.0f;
    EXPECT_EQ(check().AlarmTimerTimer(), 0);
    EXPECT_EQ(ledT.LitColor(), TLedDisplay::DefaultLitColor());
    EXPECT_EQ(published.count, 4);
}

// Bit 7 is the delivery check's alone: clear with every other alarm, set
// while the delivered concentration departs, and no LED turns red for it.
TEST_F(AlarmCheckTest, ClosedPortAndEmptyReadoutsGive113AndBit7IsTheDeliveryCheck)
{
    open = false;
    readings = {false, false, false};
    TAlarmCheck closed = check();
    EXPECT_EQ(closed.AlarmTimerTimer(), 1 + 16 + 32 + 64);
    EXPECT_EQ(closed.Flags()[7], 0);
    // Lost readings are no band alarm: the colours stay lime.
    for (TLedDisplay *led : {&ledT, &ledR, &ledD})
        EXPECT_EQ(led->LitColor(), TLedDisplay::DefaultLitColor());

    open = true;
    readings = {true, true, true};
    departs = true;
    TAlarmCheck departing = check();
    EXPECT_EQ(departing.AlarmTimerTimer(), 128);
    EXPECT_EQ(published.word, 128);
    for (TLedDisplay *led : {&ledT, &ledR, &ledD})
        EXPECT_EQ(led->LitColor(), TLedDisplay::DefaultLitColor());
}

TEST_F(AlarmCheckTest, EachFlowHasItsOwnBitAndLedAndABandOfZeroAllowsNoDeviation)
{
    t.msRFlow = 6.2f; // band 0.1
    EXPECT_EQ(check().AlarmTimerTimer(), 4);
    EXPECT_EQ(ledR.LitColor(), kRed);
    EXPECT_EQ(ledD.LitColor(), TLedDisplay::DefaultLitColor());

    t.msRFlow = 6;
    dFlowBand = 0;
    t.msDFlow = 10.001f;
    EXPECT_EQ(check().AlarmTimerTimer(), 8);
    EXPECT_EQ(ledR.LitColor(), TLedDisplay::DefaultLitColor());
    EXPECT_EQ(ledD.LitColor(), kRed);

    // A silent reservoir controller: its reading lost, the band check goes
    // on with the last measured flow.
    t.msDFlow = 10;
    readings.rFlow = false;
    t.msRFlow = 7;
    EXPECT_EQ(check().AlarmTimerTimer(), 4 + 32);
}

} // namespace
