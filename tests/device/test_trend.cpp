// The trend's readings: the ring and its limit, one row per measurement
// cycle with gaps where replies were missing, and the CSV export.
#include "calc/GlobalUnit.h"
#include "device/TrendRecorder.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>

namespace {

TTrendRow Row(qint64 timeMs, float temperature)
{
    TTrendRow r;
    r.timeMs = timeMs;
    r.value[tcTemperature] = temperature;
    return r;
}

TEST(TrendBuffer, WrapAroundKeepsTheNewestInOrder)
{
    TTrendBuffer ring(5);
    for (int i = 0; i < 12; ++i)
        ring.Append(Row(1000 * i, float(i)));
    ASSERT_EQ(ring.Size(), 5u);
    for (std::size_t i = 0; i < ring.Size(); ++i) {
        EXPECT_EQ(ring.At(i).timeMs, qint64(1000 * (7 + i)));
        EXPECT_EQ(ring.At(i).value[tcTemperature], float(7 + i));
    }
    EXPECT_EQ(ring.Newest().timeMs, 11000);
    // Found by time across the ring's seam.
    EXPECT_EQ(ring.LowerBound(0), 0u);
    EXPECT_EQ(ring.LowerBound(9000), 2u);
    EXPECT_EQ(ring.LowerBound(9500), 3u);
    EXPECT_EQ(ring.LowerBound(12000), 5u);
    EXPECT_LE(ring.MemoryBytes(), 5 * sizeof(TTrendRow));
}

TEST(TrendBuffer, ADayAtTheFastestCycleIsTheBound)
{
    TTrendBuffer ring;
    EXPECT_EQ(ring.Capacity(), 86400u);
    for (std::size_t i = 0; i < ring.Capacity() + 1000; ++i)
        ring.Append(Row(qint64(i) * 1000, 1.0f));
    EXPECT_EQ(ring.Size(), ring.Capacity());
    EXPECT_EQ(ring.At(0).timeMs, 1000 * 1000);
    // The ring stops growing at its capacity: 48 bytes a reading.
    EXPECT_EQ(ring.MemoryBytes(), 86400u * 48u);
}

class TrendRecorderTest : public ::testing::Test
{
  protected:
    TrendRecorderTest() : recorder(torvan)
    {
        recorder.SetClock([this] { return now; });
        torvan.spTC = 40;
        torvan.spRFlow = 6;
        torvan.spDFlow = 10;
    }
    // One measurement cycle with the readings given (NAN: no good reply).
    void Cycle(double temperature, double rflow, double dflow)
    {
        recorder.CycleStarted();
        if (!std::isnan(temperature))
            recorder.Reading(tcTemperature, temperature);
        if (!std::isnan(rflow))
            recorder.Reading(tcReservoirFlow, rflow);
        if (!std::isnan(dflow))
            recorder.Reading(tcDilutionFlow, dflow);
        now += 1000;
        recorder.CycleComplete();
    }
    const TTrendRow &Last() const { return recorder.Buffer().Newest(); }

    TTorvan torvan;
    TTrendRecorder recorder;
    qint64 now = 1'700'000'000'000;
};

TEST_F(TrendRecorderTest, AMissingReplyIsAGapAndTheDeviceResumes)
{
    int announced = 0;
    QObject::connect(&recorder, &TTrendRecorder::RowAdded, [&] { ++announced; });
    Cycle(40.1, 5.9, 10.0);
    Cycle(40.2, 6.0, NAN); // the dilution-flow controller did not answer
    Cycle(40.3, 6.1, 9.9); // and is back
    ASSERT_EQ(recorder.Buffer().Size(), 3u);
    EXPECT_EQ(announced, 3);
    const TTrendBuffer &rows = recorder.Buffer();
    EXPECT_TRUE(TTrendRow::IsGap(rows.At(1).value[tcDilutionFlow]));
    EXPECT_FLOAT_EQ(rows.At(1).value[tcReservoirFlow], 6.0f);
    EXPECT_FLOAT_EQ(rows.At(2).value[tcDilutionFlow], 9.9f);
    EXPECT_EQ(rows.At(2).timeMs, now);
    // Set-points as the device record holds them; no bands without the PLC link.
    EXPECT_EQ(rows.At(2).setPoint, (std::array<float, 3>{40.0f, 6.0f, 10.0f}));
    EXPECT_TRUE(TTrendRow::IsGap(rows.At(2).band[0]));
    // No pressure on a model without transducer.
    EXPECT_TRUE(TTrendRow::IsGap(rows.At(2).value[tcPressure]));
    EXPECT_FALSE(recorder.HasPressure());
}

TEST_F(TrendRecorderTest, AnInterruptedCycleLeavesNothingInTheNext)
{
    // Apply stops a cycle after its reservoir-flow read; the next cycle's
    // read of that controller fails: the old reading must not fill its place.
    recorder.CycleStarted();
    recorder.Reading(tcReservoirFlow, 5.5);
    Cycle(40.0, NAN, 10.0);
    EXPECT_TRUE(TTrendRow::IsGap(Last().value[tcReservoirFlow]));
}

TEST_F(TrendRecorderTest, ALostPortBreaksEveryLineAndBandsFollowTheirFields)
{
    double band = 0.5;
    bool linkInUse = true;
    recorder.SetBands([&]() -> std::optional<TTrendBands> {
        if (!linkInUse)
            return std::nullopt;
        return TTrendBands{band, 0.2, 1.0};
    });
    Cycle(40.0, 6.0, 10.0);
    EXPECT_FLOAT_EQ(Last().band[0], 0.5f);
    recorder.Reading(tcTemperature, 40.1); // a cycle under way when the port goes
    now += 300;
    recorder.PortLost();
    const TTrendRow &gap = Last();
    EXPECT_EQ(gap.timeMs, now);
    for (float v : gap.value)
        EXPECT_TRUE(TTrendRow::IsGap(v));
    band = 0.75;
    Cycle(40.2, 6.0, 10.0);
    EXPECT_FLOAT_EQ(Last().band[0], 0.75f);
    linkInUse = false;
    Cycle(40.2, 6.0, 10.0);
    EXPECT_TRUE(TTrendRow::IsGap(Last().band[1]));
    EXPECT_EQ(recorder.Buffer().Size(), 4u);
}

TEST_F(TrendRecorderTest, TimeNeverGoesBack)
{
    Cycle(40.0, 6.0, 10.0);
    const qint64 first = Last().timeMs;
    now -= 60'000; // the wall clock set back
    Cycle(40.0, 6.0, 10.0);
    EXPECT_EQ(Last().timeMs, first);
}

// A small fixture: a full row, a row with a missing reply and a band, a gap row.
TTrendBuffer CsvFixture()
{
    TTrendBuffer rows(8);
    TTrendRow a;
    a.timeMs = 1'765'784'096'250; // 2025-12-15T07:34:56.250Z
    a.value = {40.1f, 5.99875f, 10.0f, 1.01325f};
    a.setPoint = {40.0f, 6.0f, 10.0f};
    rows.Append(a);
    TTrendRow b = a;
    b.timeMs += 1250;
    b.value[tcDilutionFlow] = TTrendRow::kGap;
    b.value[tcTemperature] = 0.3f;
    b.band = {0.5f, 0.25f, 1.0f};
    rows.Append(b);
    TTrendRow c;
    c.timeMs = b.timeMs + 3000;
    rows.Append(c);
    return rows;
}

const char kCsvHeader[] =
    "Time (UTC),Temperature (degC),Temperature set-point (degC),Temperature band (degC),"
    "Reservoir flow,Reservoir flow set-point,Reservoir flow band,"
    "Dilution flow,Dilution flow set-point,Dilution flow band,Pressure (bar)\r\n";

TEST(TrendCsv, ExactTextWithAGapAndADecimalPointInAnyLocale)
{
    const QByteArray expected = QByteArray(kCsvHeader) +
                                "2025-12-15T07:34:56.250Z,40.1,40,,5.99875,6,,10,10,,1.01325\r\n"
                                "2025-12-15T07:34:57.500Z,0.3,40,0.5,5.99875,6,0.25,,10,1,1.01325\r\n"
                                "2025-12-15T07:35:00.500Z,,,,,,,,,,\r\n";
    EXPECT_EQ(TrendCsv(CsvFixture()), expected);

    // A decimal comma in the locale changes nothing.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const bool cLocale = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    EXPECT_EQ(TrendCsv(CsvFixture()), expected) << "C library locale switched: " << cLocale;
    std::setlocale(LC_ALL, "C");
    QLocale::setDefault(saved);

    EXPECT_EQ(TrendCsv(TTrendBuffer(4)), QByteArray(kCsvHeader));
}

TEST(TrendCsv, WrittenWholeOrNotAtAll)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("trend.csv"));
    EXPECT_EQ(WriteTrendCsv(path, CsvFixture()), QString());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), TrendCsv(CsvFixture()));
    file.close();

    // A folder that does not exist: a message naming the file, and no file.
    const QString missing = dir.filePath(QStringLiteral("gone/trend.csv"));
    const QString error = WriteTrendCsv(missing, CsvFixture());
    EXPECT_TRUE(error.startsWith(QStringLiteral("Cannot create file \"%1\".").arg(missing)))
        << error.toStdString();
    EXPECT_FALSE(QFile::exists(missing));
    // Nothing but the written file is left in the folder (no temporary file).
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("trend.csv")});
}

} // namespace
