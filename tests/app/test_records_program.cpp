// The window program's calibration records against torvan-sim, shown
// offscreen: the operator's Apply with a set-point the controller refuses is
// recorded with its outcome, between the program's start and stop; and a
// records database that cannot be opened is told once while the device link
// polls on.
#include "program_support.h"

#include "common/QtPrinters.h"
#include "records/RecordReader.h"
#include "records/RecordStore.h"

#include <QDir>
#include <QPushButton>
#include <gtest/gtest.h>
#include <memory>

using namespace programtest;
using namespace torvansim;

namespace {

constexpr int kWaitMs = 60000;

bool WriteDeviceConfig(const QString &port)
{
    QFile ini(ConfigFileName());
    return ini.open(QIODevice::WriteOnly) &&
           ini.write(QStringLiteral("[Torvan]\nPort=%1\nModel=tvm_T400\n").arg(port).toUtf8()) > 0;
}

TEST(RecordsInProgram, TheOperatorsApplyIsRecordedWithItsRefusedSetPoint)
{
    SimConfig config = NoiselessSim();
    config.faults.writes = {{Instrument::RF, 33, WriteFault::Refuse}};
    ProgramSurroundings around(config);
    QString error;
    ASSERT_TRUE(around.start(&error)) << error.toStdString();
    ASSERT_TRUE(WriteDeviceConfig(around.sim.clientPath()));
    {
        auto program = std::make_unique<TTorvanProgram>();
        TfrmTorvanCalc &w = program->window();
        w.show();
        // A measurement cycle's row is in before the Apply.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !program->device().Trend().Buffer().Empty(); }, kWaitMs));
        w.edtReservoirFlow->setText(QStringLiteral("5"));
        w.btnCalculate->click();
        ASSERT_TRUE(w.btnApply->isEnabled());
        w.btnApply->click();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const TDeviceStatus s = program->device().Status();
                return s.lastApply && s.lastApply->setPoints.size() == 3 &&
                       s.lastApply->setPoints.back().state != TSetPointOutcome::Pending;
            },
            kWaitMs));
    } // the program stops: what is queued is written

    TRecordReader reader(QDir(around.dir.path()).filePath(RecordsFileName()));
    ASSERT_TRUE(reader.IsOpen()) << reader.Error().toStdString();
    const std::vector<TRecordEvent> events = reader.Events({});
    ASSERT_FALSE(events.empty());
    QStringList texts;
    for (const TRecordEvent &e : events)
        texts << e.text;
    EXPECT_EQ(texts.front().toStdString(), QStringLiteral("TorvanCalcMB %1 started on %2")
                                               .arg(TORVAN_PROJECT_VERSION, around.dir.path())
                                               .toStdString());
    EXPECT_EQ(texts.back().toStdString(), "TorvanCalcMB stopped") << texts.join('\n').toStdString();
    const auto applies = reader.Applies(0, 0);
    ASSERT_EQ(applies.size(), 1u);
    const TRecordApply &apply = applies[0].second;
    EXPECT_EQ(apply.origin, QStringLiteral("operator"));
    ASSERT_EQ(apply.setPoints.size(), 3u);
    EXPECT_EQ(apply.setPoints[0], (TRecordSetPoint{"Reservoir flow", "6", "5", "refused",
                                                   "exception 04 (server device failure)"}));
    EXPECT_EQ(apply.setPoints[1], (TRecordSetPoint{"Dilution flow", "10", "10", "taken", ""}));
    EXPECT_EQ(apply.setPoints[2], (TRecordSetPoint{"Temperature", "40", "40", "taken", ""}));
    EXPECT_GE(reader.Readings(0, 0).Size(), 1u) << around.boxes.errors.join(QLatin1Char('\n')).toStdString();
    SetProgramFolder(QString());
}

TEST(RecordsInProgram, ADatabaseThatCannotBeOpenedIsToldOnceAndTheLinkPollsOn)
{
    ProgramSurroundings around;
    QString error;
    ASSERT_TRUE(around.start(&error)) << error.toStdString();
    ASSERT_TRUE(WriteDeviceConfig(around.sim.clientPath()));
    // A folder where the database should be.
    ASSERT_TRUE(QDir(around.dir.path()).mkdir(RecordsFileName()));
    {
        TTorvanProgram program;
        program.window().show();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !program.window().ledTemperatureC->Text().isEmpty(); }, kWaitMs));
        const std::size_t rows = program.device().Trend().Buffer().Size();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return program.device().Trend().Buffer().Size() >= rows + 2; }, kWaitMs));
        ASSERT_EQ(around.boxes.errors.size(), 1) << around.boxes.errors.join('\n').toStdString();
        EXPECT_TRUE(around.boxes.errors[0].contains(QStringLiteral("cannot be opened")));
        EXPECT_TRUE(around.boxes.errors[0].contains(QStringLiteral("goes on without them")));
    }
    SetProgramFolder(QString());
}

} // namespace
