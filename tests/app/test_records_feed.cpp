// The records feed on the device link against torvan-sim on a
// pseudo-terminal: the link's opening, a Setup and the line going away each
// leave their event, in order.
#include "device/DeliveredConc.h"
#include "device/DeviceLink.h"
#include "records/RecordReader.h"
#include "records/RecordStore.h"
#include "service/RecordsFeed.h"
#include "settings/FilesFolder.h"
#include "torvan-sim/TorvanSim.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace torvansim;

namespace {

constexpr int kWaitMs = 60000;

TEST(RecordsFeed, RecordsTheDeviceLinksOpeningSetupAndLoss)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SetProgramFolder(dir.path());
    SimConfig config;
    config.noise = false;
    // Held by pointer so that the simulator can be destroyed in mid-test while the link still
    // runs.
    auto sim = std::make_unique<TorvanSim>(config);
    QString error;
    ASSERT_TRUE(sim->startOnPty(&error)) << error.toStdString();
    // Kept as a copy, because the expected texts need the port after the simulator is gone.
    const QString port = sim->clientPath();
    const QString path = QDir(dir.path()).filePath(RecordsFileName());
    {
        TTorvan record;
        record.RFMaxVol = 20;
        record.DFMaxVol = 20;
        record.Model = tvm_T400;
        record.Port = port;
        TDeviceCallbacks callbacks;
        callbacks.ShowError = [](const QString &) {};
        callbacks.RunSetup = [] {};
        TDeviceLink link(record, 0, callbacks);
        TDeliveredConc delivered(link, {});
        TRecordStore store;
        ASSERT_TRUE(store.Open(path));
        // Built from the store, the link and the delivered concentration, so it is declared after
        // them and destroyed before them.
        TRecordsFeed feed(store, link, delivered);

        link.StartLinks();
        link.StartLinksOperatorStep();
        // A first temperature reading shows that the line is open and answering before Setup is
        // called.
        ASSERT_TRUE(QTest::qWaitFor([&] { return link.Reading(tcTemperature).value.has_value(); }, kWaitMs));
        // Same port, only the model changes from T400, so the count of three below also shows that
        // Setup adds no further opening or loss.
        link.Setup({port, tvm_T400X, 1});
        // The simulator goes away: the line is lost.
        sim.reset();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !link.mcConnection.Active(); }, kWaitMs));
        ASSERT_TRUE(store.Flush());
    }
    TRecordReader reader(path);
    QStringList texts;
    for (const TRecordEvent &e : reader.Events({}))
        texts << RecordKindCaption(e.kind) + QStringLiteral(": ") + e.text;
    ASSERT_EQ(texts.size(), 3) << texts.join('\n').toStdString();
    EXPECT_EQ(texts[0], QStringLiteral("Link: Device link: opened [%1]").arg(port));
    EXPECT_EQ(texts[1],
              QStringLiteral("Setup: Setup: port %1, model T400X, address IDs 110,111,120").arg(port));
    // Only the beginning is compared; the reason that follows the colon is left open.
    EXPECT_TRUE(texts[2].startsWith(QStringLiteral("Link: Device link: lost [%1]: ").arg(port)))
        << texts[2].toStdString();
    SetProgramFolder(QString());
}

// A stretch's figures are kept as its readings arrive: the sample standard
// deviation, also far from zero, where summing squares would lose the digits.
TEST(RecordsFeed, RunningStatisticsOfAStretch)
{
    // Expected figures are n, mean, sd, min, max. For 40.0, 40.1, 39.9 the squared deviations add
    // up to 0.02; divided by n - 1 = 2 that is 0.01, whose root is 0.1. Near 1e9 the squares are
    // about 1e18, where doubles lie 128 apart, so a spread of 1 would vanish.
    const struct
    {
        std::vector<double> values;
        TRecordStat expected;
    } cases[] = {
        {{}, {0, 0, 0, 0, 0}},
        {{40.0}, {1, 40.0, 0, 40.0, 40.0}},
        {{40.0, 40.1, 39.9}, {3, 40.0, 0.1, 39.9, 40.1}},
        {{1e9 + 1, 1e9 + 2, 1e9 + 3}, {3, 1e9 + 2, 1.0, 1e9 + 1, 1e9 + 3}},
    };
    for (const auto &c : cases) {
        TRecordsFeed::TRunningStat running;
        for (double v : c.values)
            running.Add(v);
        const TRecordStat got = running.Stat();
        EXPECT_EQ(got.n, c.expected.n);
        // Mean and deviation may carry rounding; count, minimum and maximum must match exactly.
        EXPECT_NEAR(got.mean, c.expected.mean, 1e-9);
        EXPECT_NEAR(got.sd, c.expected.sd, 1e-9);
        EXPECT_EQ(got.min, c.expected.min);
        EXPECT_EQ(got.max, c.expected.max);
    }
}

} // namespace
