// The readings' freshness on given times: which readings go stale after
// missed cycles and after a silence, and what a good reply or a loss does.
#include "device/ReadingFreshness.h"

#include <gtest/gtest.h>

namespace {

using Channels = std::vector<TTrendChannel>;
const QDateTime kAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);

TEST(ReadingFreshness, AReadingGoesStaleAfterTwoCyclesWithoutARefresh)
{
    TReadingFreshness f;
    f.Good(tcTemperature, 40.0, kAt, 0);
    f.Good(tcReservoirFlow, 5.0, kAt, 0);
    EXPECT_EQ(f.CycleEnded(), Channels{}); // both refreshed in this cycle

    // The flow goes on answering, the temperature does not.
    f.Good(tcReservoirFlow, 5.1, kAt, 1000);
    EXPECT_EQ(f.CycleEnded(), Channels{});
    f.Good(tcReservoirFlow, 5.2, kAt, 2000);
    EXPECT_EQ(f.CycleEnded(), Channels{tcTemperature});
    ASSERT_TRUE(f.MarkStale(tcTemperature));
    EXPECT_FALSE(f.MarkStale(tcTemperature)) << "stale already";
    EXPECT_EQ(f.Reading(tcTemperature).value, std::nullopt);
    EXPECT_TRUE(f.Reading(tcTemperature).stale);
    EXPECT_EQ(f.Reading(tcTemperature).lastGoodReply, kAt);
    // A stale reading is not counted again, and no reading never read is.
    EXPECT_EQ(f.CycleEnded(), Channels{});

    // The next good reply makes it current, and its count starts over.
    f.Good(tcTemperature, 40.1, kAt.addSecs(4), 4000);
    EXPECT_FALSE(f.Reading(tcTemperature).stale);
    EXPECT_EQ(f.Reading(tcTemperature).value, 40.1);
    f.Good(tcReservoirFlow, 5.3, kAt, 4000);
    EXPECT_EQ(f.CycleEnded(), Channels{});
    f.Good(tcReservoirFlow, 5.3, kAt, 5000);
    EXPECT_EQ(f.CycleEnded(), Channels{});
}

TEST(ReadingFreshness, AReadingWithoutAGoodReplyForTheLimitExpires)
{
    TReadingFreshness f;
    f.Good(tcTemperature, 40.0, kAt, 1000);
    f.Good(tcDilutionFlow, 10.0, kAt, 3000);
    EXPECT_EQ(f.Expired(8999, 8000), Channels{});
    EXPECT_EQ(f.Expired(9000, 8000), Channels{tcTemperature}); // the limit itself counts
    EXPECT_EQ(f.Expired(11000, 8000), (Channels{tcTemperature, tcDilutionFlow}));
    EXPECT_TRUE(f.AnyValue());
    for (TTrendChannel c : f.Expired(11000, 8000))
        f.MarkStale(c);
    EXPECT_FALSE(f.AnyValue()) << "nothing left to go stale";
    EXPECT_EQ(f.Expired(20000, 8000), Channels{});
}

TEST(ReadingFreshness, ALostReadingIsNeitherAValueNorStale)
{
    TReadingFreshness f;
    f.Good(tcPressure, 0.02, kAt, 0);
    f.MarkStale(tcPressure);
    f.Clear(tcPressure);
    EXPECT_EQ(f.Reading(tcPressure).value, std::nullopt);
    EXPECT_FALSE(f.Reading(tcPressure).stale);
    EXPECT_FALSE(f.MarkStale(tcPressure));
    EXPECT_EQ(f.CycleEnded(), Channels{});
    EXPECT_EQ(f.CycleEnded(), Channels{});
}

} // namespace
