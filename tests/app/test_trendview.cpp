// The trend view on real widgets offscreen: what it draws from the readings,
// that it draws nothing while hidden and catches up when shown, scrolling
// back, the export through the file-dialog seam, past ranges opened from the
// calibration records; and the whole program against the simulated Torvan on
// a pseudo-terminal filling the readings.
#include "app/TorvanProgram.h"
#include "app/trend/TrendChart.h"
#include "app/trend/TrendView.h"
#include "common/RecordingMessageBoxes.h"
#include "common/ScriptedFileDialogs.h"
#include "device/TrendRecorder.h"
#include "plc/plclink_support.h"
#include "records/RecordReader.h"
#include "records/RecordStore.h"
#include "settings/FilesFolder.h"
#include "torvan-sim/TorvanSim.h"
#include "widgets/FileDialogs.h"

#include <QDateTime>
#include <QDateTimeEdit>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace torvansim;

namespace {

constexpr int kWaitMs = 60000;

// The values of each run of points, as floats (the readings are kept as floats).
QList<QList<float>> ys(const QList<QList<QPointF>> &runs)
{
    QList<QList<float>> out;
    for (const auto &run : runs) {
        QList<float> r;
        for (const QPointF &p : run)
            r << float(p.y());
        out << r;
    }
    return out;
}

class TrendViewTest : public ::testing::Test
{
  protected:
    TrendViewTest() : recorder(torvan), view(recorder, torvan)
    {
        recorder.SetClock([this] { return now; });
        torvan.spTC = 40;
        torvan.spRFlow = 6;
        torvan.spDFlow = 10;
    }
    // One cycle every 10 s; NAN: no good reply.
    void Cycle(double temperature, double rflow = 6.0, double dflow = 10.0)
    {
        recorder.CycleStarted();
        for (auto [channel, v] : {std::pair{tcTemperature, temperature}, std::pair{tcReservoirFlow, rflow},
                                  std::pair{tcDilutionFlow, dflow}})
            if (!std::isnan(v))
                recorder.Reading(channel, v);
        now += 10'000;
        recorder.CycleComplete();
        QCoreApplication::processEvents(); // the view draws after the tick that delivered the reading
    }
    TTrendChart &chart() { return *view.Chart(); }

    TTorvan torvan;
    TTrendRecorder recorder;
    TTrendView view;
    qint64 now = 1'765'784'096'000;
};

TEST_F(TrendViewTest, DrawsWhenShownAndNotWhileHidden)
{
    Cycle(39.0);
    Cycle(39.5);
    EXPECT_EQ(chart().RedrawCount(), 0); // never shown yet
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(chart().RedrawCount(), 1);
    Cycle(40.0);
    EXPECT_EQ(chart().RedrawCount(), 2);
    auto runs = chart().MeasuredRuns(tcTemperature);
    ASSERT_EQ(runs.size(), 1);
    ASSERT_EQ(runs[0].size(), 3);
    EXPECT_EQ(runs[0].last(), QPointF(double(now), 40.0));

    view.hide();
    for (double t : {40.5, 41.0, 41.5})
        Cycle(t);
    EXPECT_EQ(chart().RedrawCount(), 2);
    view.show();
    EXPECT_EQ(chart().RedrawCount(), 3); // one catch-up for the three readings
    runs = chart().MeasuredRuns(tcTemperature);
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].size(), 6);
    EXPECT_EQ(runs[0].last().y(), 41.5);
    // Set-point drawn; no band without the PLC link; no pressure panel on this model.
    EXPECT_EQ(chart().SetPointRuns(tcTemperature).size(), 1);
    EXPECT_TRUE(chart().BandRuns(tcTemperature).isEmpty());
    EXPECT_FALSE(chart().PanelVisible(tcPressure));
}

// The delivered concentration's panel: the values of the rows that have
// one, broken where a row has none, with the uncertainty band's upper edge
// at value + U.
TEST_F(TrendViewTest, DeliveredConcentrationWithItsUncertaintyBandAndGaps)
{
    // Stands in for the model: twice the reservoir flow, U a tenth of it;
    // none without the dilution flow.
    recorder.SetDelivered([](const TTrendRow &row) -> std::optional<std::array<float, 2>> {
        if (TTrendRow::IsGap(row.value[tcDilutionFlow]) || TTrendRow::IsGap(row.value[tcReservoirFlow]))
            return std::nullopt;
        const float c = 2 * row.value[tcReservoirFlow];
        return std::array<float, 2>{c, c / 10};
    });
    view.show();
    Cycle(40.0, 6.0, 10.0);
    Cycle(40.0, 6.5, 10.0);
    Cycle(40.0, 7.0, NAN);
    Cycle(40.0, 8.0, 10.0);
    Cycle(40.0, 9.0, 10.0);

    using L = QList<QList<float>>;
    EXPECT_EQ(ys(chart().MeasuredRuns(TTrendChart::kDeliveredPanel)), (L{{12.0f, 13.0f}, {16.0f, 18.0f}}));
    EXPECT_EQ(ys(chart().BandRuns(TTrendChart::kDeliveredPanel)), (L{{13.2f, 14.3f}, {17.6f, 19.8f}}));
    // The axis takes in the band.
    const auto [lo, hi] = chart().ValueRange(TTrendChart::kDeliveredPanel);
    EXPECT_LE(lo, 12.0 - 1.2);
    EXPECT_GE(hi, 18.0 + 1.8);
}

TEST_F(TrendViewTest, MissingRepliesAreGapsNotZeros)
{
    recorder.SetBands([] { return std::optional<TTrendBands>(TTrendBands{0.5, 0.2, 1.0}); });
    view.show();
    Cycle(40.0, 6.0, 10.0);
    Cycle(40.1, 6.1, NAN);
    Cycle(40.2, NAN, 10.1);
    Cycle(40.3, 6.2, NAN);
    Cycle(40.4, 6.3, 10.2);
    Cycle(40.5, 6.4, 10.3);
    now += 5000;
    recorder.PortLost();
    Cycle(40.6, 6.5, 10.4);
    Cycle(40.7, 6.6, 10.5);

    using L = QList<QList<float>>;
    // Lone readings between gaps are points of their own.
    EXPECT_EQ(ys(chart().MeasuredRuns(tcDilutionFlow)),
              (L{{10.0f}, {10.1f}, {10.2f, 10.3f}, {10.4f, 10.5f}}));
    EXPECT_EQ(ys(chart().MeasuredRuns(tcReservoirFlow)), (L{{6.0f, 6.1f}, {6.2f, 6.3f, 6.4f}, {6.5f, 6.6f}}));
    EXPECT_EQ(ys(chart().MeasuredRuns(tcTemperature)).size(), 2); // only the lost port breaks it
    // The set-point and the band break only where the port was lost.
    EXPECT_EQ(chart().SetPointRuns(tcTemperature).size(), 2);
    const auto band = chart().BandRuns(tcTemperature);
    ASSERT_EQ(band.size(), 2);
    EXPECT_EQ(band[0].first().y(), 40.5);
}

TEST_F(TrendViewTest, ScrollsBackOverTheSessionAndFollowsAtTheEnd)
{
    for (int i = 0; i < 3 * 360; ++i) // three hours, a reading every 10 s
        Cycle(40.0 + (i % 7) * 0.1);
    view.show();
    const qint64 first = recorder.Buffer().At(0).timeMs;
    EXPECT_TRUE(view.Live());
    EXPECT_EQ(view.ShownToMs(), now);
    EXPECT_EQ(view.ShownToMs() - view.ShownFromMs(), TTrendView::kWindowMs);

    view.ScrollBar()->setValue(0);
    EXPECT_FALSE(view.Live());
    EXPECT_EQ(view.ShownFromMs(), first);
    const auto runs = chart().MeasuredRuns(tcTemperature);
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].first().x(), double(first));
    EXPECT_LE(runs[0].last().x(), double(first + TTrendView::kWindowMs));
    Cycle(40.0); // scrolled back: the stretch stays
    EXPECT_EQ(view.ShownFromMs(), first);

    view.ScrollBar()->setValue(view.ScrollBar()->maximum());
    EXPECT_TRUE(view.Live());
    Cycle(40.0);
    EXPECT_EQ(view.ShownToMs(), now);
}

TEST_F(TrendViewTest, ExportWritesEveryReadingOrSaysWhyNot)
{
    RecordingMessageBoxes boxes;
    ScriptedFileDialogs dialogs;
    QTemporaryDir dir;
    Cycle(40.0);
    Cycle(NAN);
    Cycle(40.2);

    dialogs.answer = dir.filePath(QStringLiteral("readings.csv"));
    view.ExportButton()->click();
    QFile file(*dialogs.answer);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), TrendCsv(recorder.Buffer(), torvan.RF_UnitIdx, torvan.DF_UnitIdx));
    EXPECT_TRUE(boxes.errors.isEmpty());
    ASSERT_EQ(dialogs.suggestions.size(), 1);
    EXPECT_TRUE(dialogs.suggestions[0].endsWith(QStringLiteral(".csv")));

    dialogs.answer = std::nullopt; // cancelled: nothing happens
    view.ExportClick();
    EXPECT_TRUE(boxes.errors.isEmpty());

    dialogs.answer = dir.filePath(QStringLiteral("no/such/folder.csv"));
    view.ExportClick();
    ASSERT_EQ(boxes.errors.size(), 1);
    EXPECT_TRUE(boxes.errors[0].contains(*dialogs.answer));
    EXPECT_FALSE(QFile::exists(*dialogs.answer));
}

TEST_F(TrendViewTest, ASetPointStepsWhereItWasApplied)
{
    recorder.SetBands([] { return std::optional<TTrendBands>(TTrendBands{0.5, 0.2, 1.0}); });
    view.show();
    Cycle(40.0);
    Cycle(40.0);
    const qint64 lastRow = now;
    now += 1500;
    torvan.spTC = 42; // Apply stored it; the next row ends 8.5 s later
    recorder.SetPointsChanged();
    const qint64 applied = now;
    Cycle(40.3);
    Cycle(40.8);
    ASSERT_GT(recorder.Buffer().Newest().timeMs, applied + 1000);

    const QList<QPointF> expected = {{double(lastRow - 10'000), 40.0},
                                     {double(applied), 40.0},
                                     {double(applied), 42.0},
                                     {double(now), 42.0}};
    EXPECT_EQ(chart().SetPointRuns(tcTemperature), QList<QList<QPointF>>{expected});
    // The band's edge steps with it.
    const auto band = chart().BandRuns(tcTemperature);
    ASSERT_EQ(band.size(), 1);
    ASSERT_EQ(band[0].size(), 4);
    EXPECT_EQ(band[0][1], QPointF(double(applied), 40.5));
    EXPECT_EQ(band[0][2], QPointF(double(applied), 42.5));
    // A set-point that did not change has no step.
    EXPECT_EQ(chart().SetPointRuns(tcReservoirFlow)[0].size(), 2);
}

// Colours that read as a hue (not white, grey or black).
int ColouredPixels(QWidget *widget)
{
    const QImage image = widget->grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int hi = std::max({c.red(), c.green(), c.blue()});
            const int lo = std::min({c.red(), c.green(), c.blue()});
            count += hi - lo > 15 ? 1 : 0;
        }
    return count;
}

TEST_F(TrendViewTest, BandsAreDrawnInANeutralColour)
{
    // Set-points and bands only (no reading arrived): nothing on the panels
    // may read as a colour, least of all the red of an alarm.
    recorder.SetBands([] { return std::optional<TTrendBands>(TTrendBands{0.5, 0.2, 1.0}); });
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    for (int i = 0; i < 6; ++i)
        Cycle(NAN, NAN, NAN);
    ASSERT_EQ(chart().BandRuns(tcTemperature).size(), 1);
    EXPECT_EQ(ColouredPixels(view.Chart()), 0);

    // The measured line keeps its colour.
    Cycle(40.1);
    Cycle(40.2);
    EXPECT_GT(ColouredPixels(view.Chart()), 0);
}

// The stretches where the output was stable are a green strip along the
// time axis: from the first stable row of a run to the row that was no
// longer stable, the last run up to the newest row.
TEST_F(TrendViewTest, StableStretchesAreMarkedAlongTheTimeAxis)
{
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    Cycle(NAN, NAN, NAN);
    Cycle(NAN, NAN, NAN);
    EXPECT_TRUE(chart().StableStretches().isEmpty());
    EXPECT_EQ(ColouredPixels(view.Chart()), 0);

    recorder.SetStable(true);
    Cycle(NAN, NAN, NAN);
    const qint64 first = now;
    Cycle(NAN, NAN, NAN);
    recorder.SetStable(false);
    Cycle(NAN, NAN, NAN);
    const qint64 ended = now;
    recorder.SetStable(true);
    Cycle(NAN, NAN, NAN);
    Cycle(NAN, NAN, NAN);
    using Stretches = QList<std::pair<qint64, qint64>>;
    EXPECT_EQ(chart().StableStretches(), (Stretches{{first, ended}, {now - 10'000, now}}));
    // Drawn in colour, though no reading arrived.
    EXPECT_GT(ColouredPixels(view.Chart()), 0);
}

TEST_F(TrendViewTest, ASteadyReadingIsNotBlownUpIntoASawTooth)
{
    torvan.RFMaxVol = 20;
    torvan.DFMaxVol = 50;
    view.show();
    // Readings that wobble in their last digit around their set-points.
    for (int i = 0; i < 30; ++i) {
        recorder.CycleStarted();
        recorder.Reading(tcTemperature, i % 2 ? 40.02 : 40.0);
        recorder.Reading(tcReservoirFlow, i % 2 ? 6.01 : 6.0);
        recorder.Reading(tcDilutionFlow, i % 2 ? 10.02 : 10.0);
        recorder.Reading(tcPressure, i % 2 ? 1.0133 : 1.0132);
        now += 10'000;
        recorder.CycleComplete();
    }
    QCoreApplication::processEvents();
    struct Case
    {
        TTrendChannel channel;
        double minimumSpan;
    };
    const Case cases[] = {
        {tcTemperature, 0.5},   // half a kelvin
        {tcReservoirFlow, 0.4}, // 2 % of 20
        {tcDilutionFlow, 1.0},  // 2 % of 50
        {tcPressure, 0.02},     // 20 mbar
    };
    for (const Case &c : cases) {
        const auto [lo, hi] = chart().ValueRange(c.channel);
        EXPECT_GE(hi - lo, c.minimumSpan) << c.channel;
        // Still around the readings, not from zero.
        const double reading = recorder.Buffer().Newest().value[c.channel];
        EXPECT_LT(lo, reading) << c.channel;
        EXPECT_GT(hi, reading) << c.channel;
        EXPECT_LT(hi - lo, 4 * c.minimumSpan) << c.channel;
    }

    // A real change is drawn at its own size.
    Cycle(45.0);
    const auto [lo, hi] = chart().ValueRange(tcTemperature);
    EXPECT_LE(lo, 40.0);
    EXPECT_GE(hi, 45.0);
    EXPECT_LT(hi - lo, 10.0);
}

TEST_F(TrendViewTest, EscClosesTheWindow)
{
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    for (QWidget *focus :
         {static_cast<QWidget *>(view.ExportButton()), static_cast<QWidget *>(view.ScrollBar()),
          static_cast<QWidget *>(view.FromEdit())}) {
        if (!view.isVisible()) {
            view.show();
            view.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
        }
        focus->setFocus();
        QTest::keyClick(focus, Qt::Key_Escape);
        EXPECT_FALSE(view.isVisible()) << focus->metaObject()->className();
    }
}

// Past ranges from the calibration records. The records hold a reading
// every 30 s from 08:00 to 08:59:30 local time, none from 09:00 until 09:20
// (the program was not running), then one every 30 s up to 09:59:30, those
// with the pressure too; the temperature rises by 0.01 from each to the next.
class TrendRecordsTest : public TrendViewTest
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(RecordsFileName());
        TRecordStore store;
        ASSERT_TRUE(store.Open(path));
        int i = 0;
        for (qint64 t = At(8, 0); t < At(10, 0); t += 30'000) {
            if (t >= At(9, 0) && t < At(9, 20))
                continue;
            TTrendRow row;
            row.timeMs = t;
            row.value[tcTemperature] = Temperature(i++);
            row.value[tcReservoirFlow] = 6.0f;
            if (t >= At(9, 20))
                row.value[tcPressure] = 1.013f;
            row.setPoint = {40.0f, 6.0f, 10.0f};
            store.AddReading(row, false);
        }
        ASSERT_TRUE(store.Flush());
        view.SetRecordsPath(path);
    }
    // Today's session elsewhere in time, so that it cannot be taken for the records.
    static qint64 At(int hour, int minute)
    {
        return QDateTime(QDate(2026, 12, 14), QTime(hour, minute)).toMSecsSinceEpoch();
    }
    static float Temperature(int i) { return 40.0f + 0.01f * float(i); }
    // The readings of the records in [from, to] as the temperature's points.
    static QList<QPointF> Expected(qint64 from, qint64 to)
    {
        QList<QPointF> points;
        int i = 0;
        for (qint64 t = At(8, 0); t < At(10, 0); t += 30'000) {
            if (t >= At(9, 0) && t < At(9, 20))
                continue;
            const float v = Temperature(i++);
            if (t >= from && t <= to)
                points << QPointF(double(t), double(v));
        }
        return points;
    }
    // What the view shows, to see that a refused range changed nothing.
    struct State
    {
        QList<QList<QPointF>> runs;
        int redraws;
        bool live, records;
        qint64 from, to;
        int scroll, scrollMaximum;
        QString title;
        bool operator==(const State &) const = default;
    };
    State Shown()
    {
        return {chart().MeasuredRuns(tcTemperature),
                chart().RedrawCount(),
                view.Live(),
                view.ShowsRecords(),
                view.ShownFromMs(),
                view.ShownToMs(),
                view.ScrollBar()->value(),
                view.ScrollBar()->maximum(),
                view.windowTitle()};
    }

    QTemporaryDir dir;
    QString path;
};

TEST_F(TrendRecordsTest, ARangeShowsExactlyItsReadingsAndLiveGoesBack)
{
    Cycle(39.0);
    Cycle(39.5);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    // Within the first hour: the range's readings, ends included, and no other.
    ASSERT_TRUE(view.OpenRange(At(8, 10), At(8, 40)));
    EXPECT_FALSE(view.Live());
    EXPECT_TRUE(view.ShowsRecords());
    EXPECT_EQ(chart().MeasuredRuns(tcTemperature), (QList<QList<QPointF>>{Expected(At(8, 10), At(8, 40))}));
    EXPECT_EQ(chart().MeasuredRuns(tcTemperature)[0].size(), 61);
    EXPECT_TRUE(view.RangeText().startsWith(QStringLiteral("Records 2026-12-14 08:10 \u2013 08:40:")))
        << view.RangeText().toStdString();
    EXPECT_TRUE(view.windowTitle().contains(QStringLiteral("Records 2026-12-14 08:10 \u2013 08:40")));
    EXPECT_FALSE(chart().PanelVisible(tcPressure));

    // The session's readings do not move a past range.
    const int redraws = chart().RedrawCount();
    Cycle(40.0);
    EXPECT_EQ(chart().RedrawCount(), redraws);
    EXPECT_EQ(chart().MeasuredRuns(tcTemperature)[0].first().x(), double(At(8, 10)));

    // Two hours: an hour at a time from the start, the scroll bar over the range.
    ASSERT_TRUE(view.OpenRange(At(8, 0), At(10, 0)));
    EXPECT_TRUE(view.RangeText().startsWith(QStringLiteral("Records 2026-12-14 08:00 \u2013 10:00:")));
    EXPECT_EQ(view.ShownFromMs(), At(8, 0));
    EXPECT_EQ(view.ShownToMs(), At(9, 0));
    EXPECT_EQ(view.ScrollBar()->value(), 0);
    EXPECT_GT(view.ScrollBar()->maximum(), 0);
    EXPECT_EQ(chart().MeasuredRuns(tcTemperature), (QList<QList<QPointF>>{Expected(At(8, 0), At(9, 0))}));

    // At its end it is still the records, not live; the time nothing was
    // recorded breaks the line, and the pressure recorded there is drawn.
    view.ScrollBar()->setValue(view.ScrollBar()->maximum());
    EXPECT_FALSE(view.Live());
    const qint64 last = At(9, 59) + 30'000;
    EXPECT_EQ(view.ShownToMs(), last);
    const QList<QPointF> before = Expected(view.ShownFromMs(), At(9, 0));
    const QList<QPointF> after = Expected(At(9, 20), last);
    ASSERT_EQ(before.size(), 1);
    EXPECT_EQ(chart().MeasuredRuns(tcTemperature), (QList<QList<QPointF>>{before, after}));
    EXPECT_TRUE(chart().PanelVisible(tcPressure));
    EXPECT_EQ(chart().SetPointRuns(tcTemperature).size(), 2);

    // Live: the session again, following its newest reading.
    view.LiveButton()->click();
    EXPECT_TRUE(view.Live());
    EXPECT_FALSE(view.ShowsRecords());
    EXPECT_EQ(view.windowTitle(), QStringLiteral("Trend"));
    EXPECT_FALSE(chart().PanelVisible(tcPressure));
    EXPECT_EQ(ys(chart().MeasuredRuns(tcTemperature)), (QList<QList<float>>{{39.0f, 39.5f, 40.0f}}));
    EXPECT_TRUE(view.RangeText().endsWith(QStringLiteral("(following the readings)")));
    Cycle(40.5);
    EXPECT_EQ(chart().MeasuredRuns(tcTemperature)[0].last(), QPointF(double(now), 40.5));
}

// The Show button opens the range of the From and To fields, in local time.
TEST_F(TrendRecordsTest, ShowOpensTheFieldsRange)
{
    view.show();
    view.FromEdit()->setDateTime(QDateTime::fromMSecsSinceEpoch(At(9, 30)));
    view.ToEdit()->setDateTime(QDateTime::fromMSecsSinceEpoch(At(9, 45)));
    view.ShowButton()->click();
    ASSERT_TRUE(view.ShowsRecords()) << view.RangeText().toStdString();
    EXPECT_EQ(chart().MeasuredRuns(tcTemperature), (QList<QList<QPointF>>{Expected(At(9, 30), At(9, 45))}));
    EXPECT_TRUE(view.RangeText().startsWith(QStringLiteral("Records 2026-12-14 09:30 \u2013 09:45")));
}

// A range that cannot be shown says why in the label and changes nothing,
// whether the session or a past range was shown; the next range shown or
// Live clears the message.
TEST_F(TrendRecordsTest, ARangeThatCannotBeShownSaysWhyAndChangesNothing)
{
    const QString garbage = dir.filePath(QStringLiteral("garbage.db"));
    {
        QFile file(garbage);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
    }
    struct Case
    {
        const char *what;
        QString path;
        qint64 from, to;
        QString says;
    };
    const Case cases[] = {
        {"no records yet", dir.filePath(QStringLiteral("none/TorvanRecords.db")), At(8, 0), At(10, 0),
         QStringLiteral("does not exist")},
        {"not a database", garbage, At(8, 0), At(10, 0), QStringLiteral("cannot be read")},
        {"nothing recorded then", path, At(9, 1), At(9, 19),
         QStringLiteral("No readings in the records from 2026-12-14 09:01 \u2013 09:19")},
        {"the wrong way round", path, At(9, 0), At(8, 0), QStringLiteral("must come after")},
    };
    view.show();
    Cycle(39.0);
    Cycle(39.5);
    for (bool records : {false, true}) {
        if (records) {
            ASSERT_TRUE(view.OpenRange(At(8, 10), At(8, 40)));
        }
        for (const Case &c : cases) {
            view.SetRecordsPath(c.path);
            const State before = Shown();
            EXPECT_FALSE(view.OpenRange(c.from, c.to)) << c.what;
            EXPECT_EQ(Shown(), before) << c.what;
            EXPECT_TRUE(view.RangeText().contains(c.says))
                << c.what << ": " << view.RangeText().toStdString();
            if (c.path != path) {
                EXPECT_TRUE(view.RangeText().contains(c.path)) << c.what;
            }
        }
        view.SetRecordsPath(path);
        // The message stays while the session's readings arrive.
        Cycle(40.0);
        EXPECT_TRUE(view.RangeText().contains(QStringLiteral("must come after")));
    }
    view.LiveClick();
    EXPECT_TRUE(view.RangeText().endsWith(QStringLiteral("(following the readings)")));
}

TEST_F(TrendRecordsTest, ExportWritesTheRangeShown)
{
    RecordingMessageBoxes boxes;
    ScriptedFileDialogs dialogs;
    Cycle(39.0);
    view.show();
    ASSERT_TRUE(view.OpenRange(At(8, 10), At(8, 40)));
    dialogs.answer = dir.filePath(QStringLiteral("range.csv"));
    view.ExportButton()->click();
    QFile file(*dialogs.answer);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    TRecordReader reader(path);
    EXPECT_EQ(file.readAll(),
              TrendCsv(reader.Readings(At(8, 10), At(8, 40)), torvan.RF_UnitIdx, torvan.DF_UnitIdx));
    ASSERT_EQ(dialogs.suggestions.size(), 1);
    EXPECT_EQ(dialogs.suggestions[0], QStringLiteral("trend-20261214-081000-to-20261214-084000.csv"));
    EXPECT_TRUE(boxes.errors.isEmpty());
}

// A range with more readings than a day at the fastest cycle shows the
// newest of them, from the first one read, and says so.
TEST_F(TrendRecordsTest, ARangeWithMoreThanADaysReadingsShowsItsNewestAndSaysSo)
{
    const QString busy = dir.filePath(QStringLiteral("busy.db"));
    const qint64 start = At(0, 0);
    const std::size_t extra = 100;
    {
        TRecordStore store;
        ASSERT_TRUE(store.Open(busy));
        for (std::size_t i = 0; i < TTrendBuffer::kDefaultCapacity + extra; ++i) {
            TTrendRow row;
            row.timeMs = start + qint64(i) * TTrendBuffer::kMinCycleMs;
            row.value[tcTemperature] = 40.0f;
            store.AddReading(row, false);
        }
        ASSERT_TRUE(store.Flush());
    }
    view.SetRecordsPath(busy);
    view.show();
    const qint64 end = start + qint64(TTrendBuffer::kDefaultCapacity + extra) * TTrendBuffer::kMinCycleMs;
    ASSERT_TRUE(view.OpenRange(start, end));
    // Read: the newest day and one reading more, which tells that there were more.
    const qint64 firstShown = start + qint64(extra - 1) * TTrendBuffer::kMinCycleMs;
    EXPECT_EQ(view.ShownFromMs(), firstShown);
    EXPECT_TRUE(view.RangeText().startsWith(
        QStringLiteral("Records %1")
            .arg(QDateTime::fromMSecsSinceEpoch(firstShown).toString("yyyy-MM-dd HH:mm"))))
        << view.RangeText().toStdString();
    EXPECT_TRUE(view.RangeText().contains(
        QStringLiteral("only the newest %1 readings of the range").arg(TTrendBuffer::kDefaultCapacity + 1)))
        << view.RangeText().toStdString();
}

TEST_F(TrendRecordsTest, RecordsButtonAsksForTheRecordsWindow)
{
    QSignalSpy asked(&view, &TTrendView::RecordsRequested);
    view.show();
    view.RecordsButton()->click();
    EXPECT_EQ(asked.count(), 1);
}

// The export dialog opens in the program's files folder, and the CSV's flow
// columns name the units of the program's record.
TEST(TrendExport, OpensInTheFilesFolderWithTheFlowUnits)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SetProgramFolder(dir.path());
    RecordingMessageBoxes boxes;
    ScriptedFileDialogs dialogs;
    constexpr qint64 kRecorded = 1'765'784'096'000;
    {
        TRecordStore store;
        ASSERT_TRUE(store.Open(dir.filePath(RecordsFileName())));
        TTrendRow row;
        row.timeMs = kRecorded;
        row.value[tcTemperature] = 41.5f;
        store.AddReading(row, false);
        ASSERT_TRUE(store.Flush());
    }
    {
        TTorvanProgram program;
        program.btnTrendClick();
        TTrendView *view = program.trendView();
        ASSERT_NE(view, nullptr);
        dialogs.answer = dir.filePath(QStringLiteral("out.csv"));
        view->ExportClick();
        ASSERT_EQ(dialogs.suggestions.size(), 1);
        const QString suggested = dialogs.suggestions[0];
        EXPECT_EQ(QFileInfo(suggested).absolutePath(), QFileInfo(dir.path()).absoluteFilePath())
            << suggested.toStdString();
        EXPECT_TRUE(QFileInfo(suggested).fileName().startsWith(QStringLiteral("trend-")));
        QFile file(*dialogs.answer);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray header = file.readLine();
        // The record's units at start: ml/min reservoir flow, l/min dilution flow.
        EXPECT_TRUE(header.contains(",Reservoir flow (ml/min),")) << header.constData();
        EXPECT_TRUE(header.contains(",Dilution flow band (l/min),")) << header.constData();
        EXPECT_TRUE(boxes.errors.isEmpty());
        // The past ranges come from the records in the files folder.
        EXPECT_TRUE(view->OpenRange(kRecorded - 1000, kRecorded + 1000)) << view->RangeText().toStdString();
        EXPECT_EQ(ys(view->Chart()->MeasuredRuns(tcTemperature)), (QList<QList<float>>{{41.5f}}));
    }
    SetProgramFolder(QString());
}

// The whole program against torvan-sim: the readings arrive in the trend
// with the PLC link's alarm bands, a silent controller leaves gaps, a lost port breaks every line and the
// readings resume when it is back.
TEST(TrendLive, ReadingsFromTheSimulatedTorvan)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SetProgramFolder(dir.path());
    RecordingMessageBoxes boxes;
    SimConfig config;
    config.noise = false;
    config.faults.silent[int(Instrument::DF)] = true;
    config.pressure = 0.35f; // bar g, a value no empty cell could pass for
    TorvanSim sim(config);
    QString error;
    ASSERT_TRUE(sim.startOnPty(&error)) << error.toStdString();
    {
        QFile ini(dir.filePath(QStringLiteral("config.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // The PLC link over TCP on the loopback address, for its alarm bands.
        ini.write(QStringLiteral("[Torvan]\nPort=%1\nModel=tvm_T400X\n[Modbus]\nUsePlcLink=1\n"
                                 "[General]\nModbusType=1\nTcpPort=%2\nBindAddress=127.0.0.1\n"
                                 "[Alarms]\nTempBand=0.7\nRFlowBand=0.25\nDFlowBand=1.5\n")
                      .arg(sim.clientPath())
                      .arg(plclinktest::FreeTcpPort())
                      .toUtf8());
    }
    auto program = std::make_unique<TTorvanProgram>();
    program->window().show();
    program->window().btnTrend->click();
    TTrendView *view = program->trendView();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isVisible());
    const TTrendBuffer &rows = program->device().Trend().Buffer();

    auto withTemperature = [&] {
        int n = 0;
        for (std::size_t i = 0; i < rows.Size(); ++i)
            n += TTrendRow::IsGap(rows.At(i).value[tcTemperature]) ? 0 : 1;
        return n;
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return withTemperature() >= 2 && !TTrendRow::IsGap(rows.Newest().band[tcTemperature]); },
        kWaitMs));
    const TTrendRow &row = rows.Newest();
    EXPECT_FLOAT_EQ(row.value[tcTemperature], 40.0f);
    EXPECT_FLOAT_EQ(row.value[tcReservoirFlow], 6.0f);
    EXPECT_TRUE(TTrendRow::IsGap(row.value[tcDilutionFlow])); // the silent controller
    EXPECT_NEAR(row.value[tcPressure], 0.35f, 1e-6);
    EXPECT_EQ(row.setPoint[tcTemperature], 40.0f);
    EXPECT_EQ(row.setPoint[tcReservoirFlow], 6.0f);
    // The bands of the link window's fields, as the alarm check reads them.
    EXPECT_EQ(row.band, (std::array<float, 3>{0.7f, 0.25f, 1.5f}));
    EXPECT_GE(view->Chart()->RedrawCount(), int(rows.Size()));
    EXPECT_TRUE(view->Chart()->PanelVisible(tcPressure));
    EXPECT_TRUE(view->Chart()->MeasuredRuns(tcDilutionFlow).isEmpty());
    EXPECT_FALSE(view->Chart()->MeasuredRuns(tcReservoirFlow).isEmpty());

    // The port goes away (as the connection reports a loss): one row of gaps.
    program->device().mcConnection.Close();
    const std::size_t lost = rows.Size();
    for (float v : rows.Newest().value)
        EXPECT_TRUE(TTrendRow::IsGap(v));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return rows.Size() > lost && !TTrendRow::IsGap(rows.Newest().value[tcTemperature]); },
        kWaitMs));
    EXPECT_TRUE(boxes.errors.isEmpty());

    program.reset();
    SetProgramFolder(QString());
}

// The whole program: an operator's Apply and a PLC's write each step the
// set-point where they were applied, seconds before the next row.
TEST(TrendLive, SetPointStepsWhenApplied)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SetProgramFolder(dir.path());
    RecordingMessageBoxes boxes;
    SimConfig config;
    config.noise = false;
    TorvanSim sim(config);
    QString error;
    ASSERT_TRUE(sim.startOnPty(&error)) << error.toStdString();
    {
        QFile ini(dir.filePath(QStringLiteral("config.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[Torvan]\nPort=%1\nModel=tvm_T400\n").arg(sim.clientPath()).toUtf8());
    }
    auto program = std::make_unique<TTorvanProgram>();
    TfrmTorvanCalc &w = program->window();
    w.show();
    program->btnTrendClick();
    TTrendView *view = program->trendView();
    const TTrendBuffer &rows = program->device().Trend().Buffer();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return rows.Size() >= 2 && !TTrendRow::IsGap(rows.Newest().value[tcTemperature]); }, kWaitMs));

    // The step of the set-point to value: x where the dashed line jumps to it.
    auto stepTo = [&](float value) -> double {
        for (const auto &run : view->Chart()->SetPointRuns(tcTemperature))
            for (int i = 1; i < run.size(); ++i)
                if (float(run[i].y()) == value && float(run[i - 1].y()) != value)
                    return run[i].x();
        return -1;
    };
    auto firstRowWith = [&](float value) -> qint64 {
        for (std::size_t i = 0; i < rows.Size(); ++i)
            if (rows.At(i).setPoint[tcTemperature] == value)
                return rows.At(i).timeMs;
        return -1;
    };
    // The recorder's clock runs from the wall clock at its start; a few ms apart.
    constexpr qint64 kSlackMs = 50;

    // The operator's Apply.
    w.edtTemp->setText(QStringLiteral("42"));
    w.btnCalculate->click();
    ASSERT_TRUE(w.btnApply->isEnabled());
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    w.btnApply->click();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstRowWith(42.0f) > 0 && stepTo(42.0f) > 0; }, kWaitMs));
    EXPECT_GE(stepTo(42.0f), double(before - kSlackMs));
    EXPECT_LE(stepTo(42.0f), double(after + kSlackMs));
    EXPECT_LT(stepTo(42.0f), double(firstRowWith(42.0f)));

    // A PLC's write of the temperature.
    const qint64 plcBefore = QDateTime::currentMSecsSinceEpoch();
    program->plc().ApplyPlcWrite(QStringLiteral("RT"), 43.0);
    const qint64 plcAfter = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstRowWith(43.0f) > 0 && stepTo(43.0f) > 0; }, kWaitMs));
    EXPECT_GE(stepTo(43.0f), double(plcBefore - kSlackMs));
    EXPECT_LE(stepTo(43.0f), double(plcAfter + kSlackMs));
    EXPECT_LT(stepTo(43.0f), double(firstRowWith(43.0f)));
    EXPECT_TRUE(boxes.errors.isEmpty()) << boxes.errors.join('\n').toStdString();

    program.reset();
    SetProgramFolder(QString());
}

} // namespace
