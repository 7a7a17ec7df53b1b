// The device link's number conversions, with values worked out by hand.
#include "common/QtPrinters.h"
#include "device/DeviceNumbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(DeviceNumbers, RoundingTakesHalvesToTheEvenNeighbour)
{
    EXPECT_EQ(RoundHalfEven(60.5L, 0), 60);
    EXPECT_EQ(RoundHalfEven(30.5L, 0), 30);
    EXPECT_EQ(RoundHalfEven(61.5L, 0), 62);
    EXPECT_EQ(RoundHalfEven(0.125L, 2), 0.12L);
    EXPECT_EQ(RoundHalfEven(0.375L, 2), 0.38L);
}

// The controller runs at the count nearest the flow asked for: truncated,
// 8.2 ml/min (13119.99... counts) ran a count low and 4.49 (7183.99...) too.
TEST(DeviceNumbers, FlowSetPointsAreTheNearestCounts)
{
    EXPECT_EQ(FlowSetPointCounts(6, 20.0f), 9600);
    EXPECT_EQ(FlowSetPointCounts(10, 20.0f), 16000);
    EXPECT_EQ(FlowSetPointCounts(20, 20.0f), 32000);
    EXPECT_EQ(FlowSetPointCounts(8.2L, 20.0f), 13120);
    EXPECT_EQ(FlowSetPointCounts(5.995870299L, 20.0f), 9593); // 9593.39
    EXPECT_EQ(FlowSetPointCounts(3.746576537L, 20.0f), 5995); // 5994.52
    // 0.3 held as a single is 0.300000011920929; 32000 / that x 0.15 = 15999.9994...
    EXPECT_EQ(FlowSetPointCounts(0.15L, 0.3f), 16000);
    // Halfway goes to the even count (a full scale of 32000: one count a unit).
    EXPECT_EQ(FlowSetPointCounts(0.5L, 32000.0f), 0);
    EXPECT_EQ(FlowSetPointCounts(1.5L, 32000.0f), 2);
    EXPECT_EQ(FlowSetPointCounts(2.5L, 32000.0f), 2);
    EXPECT_EQ(FlowSetPointCounts(0, 20.0f), 0);
    // And the flow those counts give.
    EXPECT_DOUBLE_EQ(double(FlowAtCounts(5.995870299L, 20.0f)), 5.995625);
    EXPECT_DOUBLE_EQ(double(FlowAtCounts(6, 0.0f)), 6.0); // no usable full scale: as asked
}

// A field shows one count of its controller exactly, so its text is the
// flow of the written counts and gives them back: one count of 20 ml/min is
// 0.000625, six decimals; of 2000, 0.0625, four; of 0.02 l/min 6.25e-7,
// nine (0.3 held as a single, 9.375000373e-6, also nine: within the
// single's own precision). A full scale whose count no nine decimals write
// (1/3: 1.0416667e-5) takes as many as one count needs, five.
TEST(DeviceNumbers, FlowFieldsCarryTheDecimalsOfOneCount)
{
    EXPECT_EQ(FlowFieldDecimals(5, 20.0f), 6);
    EXPECT_EQ(FlowFieldDecimals(7, 20.0f), 6);
    EXPECT_EQ(FlowFieldDecimals(5, 2000.0f), 4);
    EXPECT_EQ(FlowFieldDecimals(5, 32000.0f), 1); // one count is 1: the unit's one decimal
    EXPECT_EQ(FlowFieldDecimals(0, 0.02f), 9);
    EXPECT_EQ(FlowFieldDecimals(5, 0.3f), 9);
    EXPECT_EQ(FlowFieldDecimals(5, 1.0f / 3), 5);
    EXPECT_EQ(FlowFieldDecimals(7, 0.0f), 4); // no usable full scale: the unit's
    EXPECT_EQ(FlowFieldDecimals(5, std::numeric_limits<float>::quiet_NaN()), 1);
}

TEST(DeviceNumbers, SetPointsThatDoNotFitARegisterGiveNothing)
{
    EXPECT_EQ(FlowSetPointCounts(6, 0.0f), std::nullopt);   // full scale 0
    EXPECT_EQ(FlowSetPointCounts(6, -20.0f), std::nullopt); // negative counts
    EXPECT_EQ(FlowSetPointCounts(6, std::numeric_limits<float>::quiet_NaN()), std::nullopt);
    EXPECT_EQ(FlowSetPointCounts(41, 20.0f), std::nullopt);     // 65600 counts
    EXPECT_EQ(FlowSetPointCounts(40.97L, 20.0f), std::nullopt); // 65552 counts
    EXPECT_EQ(FlowSetPointCounts(40.959L, 20.0f), 65534);       // 65534.4
    EXPECT_EQ(TempSetPointTenths(-0.1L), std::nullopt);
    EXPECT_EQ(TempSetPointTenths(6553.5L), 65535);
    EXPECT_EQ(TempSetPointTenths(6553.6L), std::nullopt);
}

TEST(DeviceNumbers, TemperatureSetPointTakesHalvesToEven)
{
    EXPECT_EQ(TempSetPointTenths(40), 400);
    EXPECT_EQ(TempSetPointTenths(40.25L), 402);
    EXPECT_EQ(TempSetPointTenths(40.75L), 408);
}

TEST(DeviceNumbers, OnlyAFinitePositiveFullScaleIsUsable)
{
    EXPECT_TRUE(UsableFullScale(20.0f));
    EXPECT_TRUE(UsableFullScale(0.3f));
    EXPECT_FALSE(UsableFullScale(0.0f));
    EXPECT_FALSE(UsableFullScale(-1.0f));
    EXPECT_FALSE(UsableFullScale(std::numeric_limits<float>::infinity()));
    EXPECT_FALSE(UsableFullScale(std::numeric_limits<float>::quiet_NaN()));
}

TEST(DeviceNumbers, LedTextsKeepFourSignificantDigits)
{
    struct Case
    {
        long double value;
        int decimals;
        const char *text;
    };
    const Case cases[] = {
        {5, 2, "5.00"},          {10, 2, "10.00"},        {6.004L, 2, "6.00"},     {123.456L, 2, "123.50"},
        {999.96L, 2, "1000.00"}, {1234.5L, 2, "1235.00"}, {9999.4L, 2, "9999.00"}, {0.005L, 2, "0.01"},
        {0.004L, 2, "0.00"},     {0, 2, "0.00"},          {-1.5L, 2, "-1.50"},     {40, 1, "40.0"},
        {39.96L, 1, "40.0"},     {123.45L, 1, "123.5"},   {12345, 2, "1.235E4"},   {100000, 1, "1E5"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LedNumberText(c.value, c.decimals, QLatin1Char('.')), QString::fromLatin1(c.text))
            << static_cast<double>(c.value);
    EXPECT_EQ(LedNumberText(5, 2, QLatin1Char(',')), QStringLiteral("5,00"));
}

TEST(DeviceNumbers, PressureTextHasFiveDecimalsAndSixCharacters)
{
    EXPECT_EQ(LedPressureText(1.01325, QLatin1Char('.')), QStringLiteral("1.01325"));
    EXPECT_EQ(LedPressureText(0.5, QLatin1Char('.')), QStringLiteral("0.50000"));
    EXPECT_EQ(LedPressureText(12.25, QLatin1Char(',')), QStringLiteral("12,25000"));
}
