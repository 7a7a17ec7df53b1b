// The program without a window, as a plant runs it: TorvanCalcMB --service
// on a files folder, with torvan-sim as the Torvan on a pseudo-terminal and
// pymodbus as the PLC over Modbus TCP, started with no display and no
// QT_QPA_PLATFORM. The read-back reaches the item map, a PLC write of the
// wanted concentration reaches the simulator's reservoir-flow set-point,
// SIGTERM ends it with status 0 and ServerItems.dat reads back whole; a
// second start on the same folder is refused.
#include "app/program_support.h"
#include "common/PeerProcess.h"
#include "common/QtPrinters.h"
#include "plc/ServerItemMap.h"
#include "plc/plclink_support.h"
#include "records/RecordReader.h"
#include "records/RecordStore.h"
#include "settings/FilesFolder.h"
#include "torvan-sim/TorvanSim.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

using namespace torvansim;
using namespace plclinktest;

namespace {

constexpr int kWaitMs = 60000;

using programtest::ServiceProcess;

TEST(ServiceProgram, RunsHeadlessAppliesAPlcWriteAndEndsWholeOnSigterm)
{
    if (!testsupport::PeerProcess::havePymodbus())
        GTEST_SKIP() << "pymodbus is not available";
    programtest::ProgramSurroundings surroundings;
    QString error;
    ASSERT_TRUE(surroundings.start(&error)) << error.toStdString();
    TorvanSim &sim = surroundings.sim;
    std::vector<WriteEvent> writes;
    sim.responder().setWriteObserver([&](const WriteEvent &e) { writes.push_back(e); });

    const quint16 port = FreeTcpPort();
    ASSERT_TRUE(programtest::WriteTcpPlcConfig(sim.clientPath(), port));
    // CONC at registers 1-2, RF at 3-4 (floats), the alarm word at 31, and
    // STABLE at 40 left at 1 by an earlier run.
    ASSERT_TRUE(programtest::WriteServerItems(
        {Record("CONC", 1, ikHoldingRegister, Dbl(0), Dbl(0), Dbl(1000), true, true),
         Record("RF", 3, ikHoldingRegister, Dbl(0), Dbl(0), Dbl(1000), false, true),
         Record("Alarms", 31, ikHoldingRegister, Word(0), Word(0), Word(65535), false, false),
         Record("STABLE", 40, ikHoldingRegister, Word(1), Word(0), Word(1), false, false)}));

    ServiceProcess service(surroundings.dir.path());
    ASSERT_TRUE(service.process.waitForStarted(30000));
    const qint64 pid = service.process.processId();

    // The read-back reaches the item map: RF holds the simulator's set-point.
    float rf = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QJsonArray got = programtest::RunTcpPlc(port, QJsonArray{QJsonArray{"r", 2, 2}});
            rf = got.isEmpty() || !got.at(0).isArray() ? 0.0f : FloatOf(got.at(0));
            return rf > 0 || service.process.state() == QProcess::NotRunning;
        },
        kWaitMs))
        << service.errors().toStdString();
    ASSERT_GT(rf, 0.0f) << service.errors().toStdString();
    // The service replaced the old STABLE when its PLC link started: with the
    // default hold of 10 minutes the output cannot be stable yet.
    EXPECT_EQ(programtest::RunTcpPlc(port, QJsonArray{QJsonArray{"r", 39, 1}}), QJsonArray{QJsonArray{0}})
        << service.errors().toStdString();

    // Nothing of the windows is loaded.
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    EXPECT_FALSE(mapped.contains("libQt6Widgets")) << "QtWidgets is loaded";
    EXPECT_FALSE(mapped.contains("libQt6Gui")) << "QtGui is loaded";

    // A PLC write of the wanted concentration runs the window's Apply: the
    // flow for 30 at 40 degC and DF 10 is 4.496229 ml/min, 7193.97 counts of
    // 20 ml/min, written as the nearest, 7194.
    writes.clear();
    const QJsonArray wrote =
        programtest::RunTcpPlc(port, QJsonArray{QJsonArray{"wm", 0, FloatRegisters(30.0f)}});
    EXPECT_EQ(wrote, QJsonArray{"ok"}) << service.errors().toStdString();
    int rfCounts = -1;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const WriteEvent &e : writes)
                if (e.instrument == Instrument::RF && e.address == 33)
                    rfCounts = e.value;
            return rfCounts >= 0;
        },
        kWaitMs))
        << service.errors().toStdString();
    EXPECT_EQ(rfCounts, 7194);

    // A second start on the same folder is refused.
    {
        ServiceProcess second(surroundings.dir.path());
        ASSERT_TRUE(second.process.waitForFinished(kWaitMs));
        EXPECT_EQ(second.process.exitCode(), 1);
        EXPECT_TRUE(
            second.errors().contains(QStringLiteral("TorvanCalcMB is already running on %1 (process %2)")
                                         .arg(QDir::toNativeSeparators(surroundings.dir.path()))
                                         .arg(pid)))
            << second.errors().toStdString();
    }

    // SIGTERM: polling stops, both links close, status 0.
    QElapsedTimer stopping;
    stopping.start();
    service.process.terminate();
    ASSERT_TRUE(service.process.waitForFinished(kWaitMs));
    // A figure, not a check: the program leaves within 1.5 s by design.
    std::printf("service stopped %lld ms after SIGTERM\n", static_cast<long long>(stopping.elapsed()));
    EXPECT_EQ(service.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(service.process.exitCode(), 0) << service.errors().toStdString();
    const QString lines = service.errors();
    EXPECT_TRUE(lines.contains(QStringLiteral("TorvanCalcMB service stopping (SIGTERM)")))
        << lines.toStdString();
    EXPECT_FALSE(lines.contains(QStringLiteral("error:"))) << lines.toStdString();

    // The item map reads back whole, with the PLC's concentration.
    TServerItemMap map;
    map.LoadServerItems(ServerItemsFileName());
    ASSERT_EQ(map.Count(), 4);
    const PServerItem conc = map.FindServerItemByAddress(1, ikHoldingRegister);
    ASSERT_TRUE(conc);
    EXPECT_FLOAT_EQ(float(conc->Value.AsDouble()), 30.0f);

    sim.stop();
    SetProgramFolder(QString());
}

// The service's alarm check counts a stale reading as a lost one, as the
// window's does: a PLC's write of the temperature (within the band of the
// one in force, so no band alarm follows) runs Apply, the write sequence
// holds for the temperature controller's acknowledge (for 120 s here, longer
// than an alarm check's 10 s), no reading is refreshed, and the PLC reads
// the alarm word with bits 4 to 6 set.
TEST(ServiceProgram, ItsAlarmWordCountsStaleReadingsAsLost)
{
    if (!testsupport::PeerProcess::havePymodbus())
        GTEST_SKIP() << "pymodbus is not available";
    SimConfig config = programtest::NoiselessSim();
    config.faults.noAck768 = true;
    programtest::ProgramSurroundings surroundings(config);
    QString error;
    ASSERT_TRUE(surroundings.start(&error)) << error.toStdString();
    const quint16 port = FreeTcpPort();
    ASSERT_TRUE(programtest::WriteTcpPlcConfig(surroundings.sim.clientPath(), port,
                                               QStringLiteral("AckHoldSeconds=120\n")));
    ASSERT_TRUE(programtest::WriteServerItems(
        {Record("RT", 3, ikHoldingRegister, Dbl(40), Dbl(0), Dbl(100), true, true),
         Record("Alarms", 31, ikHoldingRegister, Word(65535), Word(0), Word(65535), false, false)}));

    ServiceProcess service(surroundings.dir.path());
    ASSERT_TRUE(service.process.waitForStarted(30000));
    int word = -1;
    auto wordBecomes = [&](int expected) {
        return QTest::qWaitFor(
            [&] {
                const QJsonArray got = programtest::RunTcpPlc(port, QJsonArray{QJsonArray{"r", 30, 1}});
                word = got.isEmpty() || !got.at(0).isArray() ? -1 : got.at(0).toArray().at(0).toInt(-1);
                return word == expected || service.process.state() == QProcess::NotRunning;
            },
            kWaitMs);
    };
    // Running: a check has found every reading current (the item starts at 65535).
    ASSERT_TRUE(wordBecomes(0)) << word << service.errors().toStdString();
    ASSERT_EQ(word, 0) << service.errors().toStdString();

    EXPECT_EQ(programtest::RunTcpPlc(port, QJsonArray{QJsonArray{"wm", 2, FloatRegisters(40.2f)}}),
              QJsonArray{"ok"})
        << service.errors().toStdString();
    EXPECT_TRUE(wordBecomes(16 + 32 + 64)) << word << service.errors().toStdString();
    EXPECT_EQ(word, 16 + 32 + 64);

    service.process.terminate();
    ASSERT_TRUE(service.process.waitForFinished(kWaitMs));
    surroundings.sim.stop();
    SetProgramFolder(QString());
}

// The service's delivery check, as the window program's: a T400X whose
// transducer reports 1.01325 bar where the reservoir's pressure difference
// is 0 bar g halves the delivered concentration; once the readings have
// settled the PLC reads bit 7 of "Alarms" and STABLE 0, and the journal a
// status line with the figures. With the gauge pressure of 0 bar g the
// alarm clears and STABLE reads 1.
TEST(ServiceProgram, ItsDeliveryCheckSetsBit7AndKeepsStableAt0)
{
    if (!testsupport::PeerProcess::havePymodbus())
        GTEST_SKIP() << "pymodbus is not available";
    SimConfig config = programtest::NoiselessSim();
    config.pressure = 1.01325f;
    programtest::ProgramSurroundings surroundings(config);
    QString error;
    ASSERT_TRUE(surroundings.start(&error)) << error.toStdString();
    const quint16 port = FreeTcpPort();
    {
        QFile ini(ConfigFileName());
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[Torvan]\nPort=%1\nModel=tvm_T400X\n[Modbus]\nUsePlcLink=1\n"
                                 "[General]\nModbusType=1\nTcpPort=%2\nBindAddress=127.0.0.1\n"
                                 "[Stability]\nHoldMinutes=0.05\nAverageSeconds=1\n")
                      .arg(surroundings.sim.clientPath())
                      .arg(port)
                      .toUtf8());
    }
    ASSERT_TRUE(programtest::WriteServerItems(
        {Record("Alarms", 31, ikHoldingRegister, Word(0), Word(0), Word(65535), false, false),
         Record("STABLE", 32, ikHoldingRegister, Word(1), Word(0), Word(1), false, false)}));

    ServiceProcess service(surroundings.dir.path());
    ASSERT_TRUE(service.process.waitForStarted(30000));
    std::pair<int, int> read{-1, -1};
    const auto becomes = [&](std::pair<int, int> wanted) {
        return QTest::qWaitFor(
            [&] {
                const QJsonArray regs =
                    programtest::RunTcpPlc(port, QJsonArray{QJsonArray{"r", 30, 2}}).at(0).toArray();
                read = {regs.at(0).toInt(-1), regs.at(1).toInt(-1)};
                return read == wanted || service.process.state() == QProcess::NotRunning;
            },
            kWaitMs);
    };
    ASSERT_TRUE(becomes({128, 0})) << read.first << " " << read.second << service.errors().toStdString();
    ASSERT_EQ(read, (std::pair<int, int>{128, 0})) << service.errors().toStdString();
    EXPECT_TRUE(service.errors().contains(QStringLiteral("Delivery check: alarm: delivered ")))
        << service.errors().toStdString();

    surroundings.sim.responder().setPressure(0.0f);
    ASSERT_TRUE(becomes({0, 1})) << read.first << " " << read.second << service.errors().toStdString();
    EXPECT_TRUE(service.errors().contains(QStringLiteral("Delivery check: alarm cleared: delivered ")))
        << service.errors().toStdString();

    service.process.terminate();
    ASSERT_TRUE(service.process.waitForFinished(kWaitMs));
    EXPECT_EQ(service.process.exitCode(), 0) << service.errors().toStdString();
    surroundings.sim.stop();
    SetProgramFolder(QString());
}

// The service publishes CONCU with CONC and CONCM after every cycle, as the
// window program does: the PLC reads the delivered concentration of the
// settled simulator next to the output (within the rounding of the field
// chain), and NaN once the dilution-flow controller falls silent.
TEST(ServiceProgram, PublishesConcuAndConcmAndNaNForASilentInstrument)
{
    if (!testsupport::PeerProcess::havePymodbus())
        GTEST_SKIP() << "pymodbus is not available";
    programtest::ProgramSurroundings surroundings;
    QString error;
    ASSERT_TRUE(surroundings.start(&error)) << error.toStdString();
    const quint16 port = FreeTcpPort();
    ASSERT_TRUE(programtest::WriteTcpPlcConfig(surroundings.sim.clientPath(), port));
    ASSERT_TRUE(programtest::WriteServerItems(
        {Record("CONC", 1, ikHoldingRegister, Dbl(0), Dbl(0), Dbl(1000), true, true),
         Record("CONCU", 9, ikHoldingRegister, Dbl(77), Dbl(0), Dbl(1000), false, true),
         Record("CONCM", 11, ikHoldingRegister, Dbl(99), Dbl(0), Dbl(1000), false, true)}));

    ServiceProcess service(surroundings.dir.path());
    ASSERT_TRUE(service.process.waitForStarted(30000));
    float conc = 0, concu = 0, concm = 0;
    auto read = [&] {
        const QJsonArray got =
            programtest::RunTcpPlc(port, QJsonArray{QJsonArray{"r", 0, 2}, QJsonArray{"r", 8, 4}});
        if (got.size() != 2 || !got.at(0).isArray() || !got.at(1).isArray())
            return false;
        const QJsonArray regs = got.at(1).toArray();
        conc = FloatOf(got.at(0));
        concu = FloatOf(QJsonArray{regs.at(0), regs.at(1)});
        concm = FloatOf(QJsonArray{regs.at(2), regs.at(3)});
        return true;
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return (read() && conc > 0 && std::fabs(concm / conc - 1.0f) < 0.01f) ||
                   service.process.state() == QProcess::NotRunning;
        },
        kWaitMs))
        << conc << " " << concm << service.errors().toStdString();
    ASSERT_EQ(service.process.state(), QProcess::Running) << service.errors().toStdString();
    // The expanded uncertainty of the output, a few per cent of it.
    EXPECT_NE(concu, 77.0f);
    EXPECT_GT(concu, 0.01f * conc);
    EXPECT_LT(concu, 0.2f * conc);

    surroundings.sim.responder().faults().silent[int(Instrument::DF)] = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return read() && std::isnan(concm); }, kWaitMs))
        << concm << service.errors().toStdString();
    EXPECT_GT(conc, 0.0f); // the set-point result stays

    service.process.terminate();
    ASSERT_TRUE(service.process.waitForFinished(kWaitMs));
    EXPECT_FALSE(service.errors().contains(QStringLiteral("error:"))) << service.errors().toStdString();
    surroundings.sim.stop();
    SetProgramFolder(QString());
}

} // namespace

namespace {

// The records' texts of one kind.
QStringList TextsOf(const std::vector<TRecordEvent> &events, TRecordKind kind)
{
    QStringList texts;
    for (const TRecordEvent &e : events)
        if (e.kind == kind)
            texts << e.text;
    return texts;
}

// The service keeps its calibration records as a plant runs it: a PLC's
// Apply with a set-point the reservoir-flow controller refuses, the stable
// stretch that Apply ends, the alarm word of a silent instrument, the links
// and the start and stop, and the readings of every cycle, all in
// TorvanRecords.db once SIGTERM has ended it.
TEST(ServiceProgram, KeepsTheCalibrationRecords)
{
    if (!testsupport::PeerProcess::havePymodbus())
        GTEST_SKIP() << "pymodbus is not available";
    SimConfig config = programtest::NoiselessSim();
    config.faults.writes = {{Instrument::RF, 33, WriteFault::Refuse}};
    programtest::ProgramSurroundings surroundings(config);
    QString error;
    ASSERT_TRUE(surroundings.start(&error)) << error.toStdString();
    TorvanSim &sim = surroundings.sim;
    const quint16 port = FreeTcpPort();
    ASSERT_TRUE(programtest::WriteTcpPlcConfig(sim.clientPath(), port));
    {
        QFile ini(ConfigFileName());
        ASSERT_TRUE(ini.open(QIODevice::Append));
        ini.write("[Stability]\nHoldMinutes=0.05\nAverageSeconds=1\n"); // stable 1 s + 3 s in band
    }
    ASSERT_TRUE(programtest::WriteServerItems(
        {Record("CONC", 1, ikHoldingRegister, Dbl(0), Dbl(0), Dbl(1000), true, true),
         Record("Alarms", 31, ikHoldingRegister, Word(0), Word(0), Word(65535), false, false),
         Record("STABLE", 40, ikHoldingRegister, Word(0), Word(0), Word(1), false, false)}));

    ServiceProcess service(surroundings.dir.path());
    ASSERT_TRUE(service.process.waitForStarted(30000));
    const auto registerBecomes = [&](int address, const std::function<bool(int)> &wanted) {
        return QTest::qWaitFor(
            [&] {
                const int v = programtest::ReadTcpRegister(port, address);
                return wanted(v) || service.process.state() == QProcess::NotRunning;
            },
            kWaitMs);
    };
    ASSERT_TRUE(registerBecomes(39, [](int v) { return v == 1; })) << service.errors().toStdString();
    ASSERT_EQ(service.process.state(), QProcess::Running) << service.errors().toStdString();
    // The records can be read while the service writes them: two cycles'
    // rows of the stable output are in.
    const QString records = QDir(surroundings.dir.path()).filePath(RecordsFileName());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const TTrendBuffer rows = TRecordReader(records).Readings(0, 0);
            int stable = 0;
            for (std::size_t i = 0; i < rows.Size(); ++i)
                stable += rows.Stable(i) ? 1 : 0;
            return stable >= 2;
        },
        kWaitMs));

    // The PLC asks for 30: the reservoir flow is refused, the rest taken;
    // the new set-points end the stable stretch.
    EXPECT_EQ(programtest::RunTcpPlc(port, QJsonArray{QJsonArray{"wm", 0, FloatRegisters(30.0f)}}),
              QJsonArray{"ok"})
        << service.errors().toStdString();
    // Once the Apply is over (it is recorded then), the dilution-flow
    // controller falls silent: bit 6 of the alarm word.
    ASSERT_TRUE(registerBecomes(39, [](int v) { return v == 0; }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return TRecordReader(records).Applies(0, 0).size() == 1; }, kWaitMs));
    sim.responder().faults().silent[int(Instrument::DF)] = true;
    ASSERT_TRUE(registerBecomes(30, [](int v) { return v >= 0 && (v & 0x40); }))
        << service.errors().toStdString();
    service.process.terminate();
    ASSERT_TRUE(service.process.waitForFinished(kWaitMs));
    EXPECT_EQ(service.process.exitCode(), 0) << service.errors().toStdString();

    TRecordReader reader(records);
    ASSERT_TRUE(reader.IsOpen()) << reader.Error().toStdString();
    const std::vector<TRecordEvent> events = reader.Events({});
    const QStringList program = TextsOf(events, TRecordKind::Program);
    ASSERT_EQ(program.size(), 2) << program.join('\n').toStdString();
    EXPECT_TRUE(program[0].startsWith(
        QStringLiteral("TorvanCalcMB %1 service started on ").arg(TORVAN_PROJECT_VERSION)));
    EXPECT_EQ(program[1], QStringLiteral("TorvanCalcMB service stopped"));
    const QStringList links = TextsOf(events, TRecordKind::Link);
    EXPECT_TRUE(links.contains(QStringLiteral("Device link: opened [%1]").arg(sim.clientPath())))
        << links.join('\n').toStdString();
    EXPECT_TRUE(links.contains(QStringLiteral("PLC link: TCP port %1 open").arg(port)))
        << links.join('\n').toStdString();

    // The Apply: from the PLC with its address, the refused set-point with
    // the controller's reason.
    const auto applies = reader.Applies(0, 0);
    ASSERT_EQ(applies.size(), 1u);
    const TRecordApply &apply = applies[0].second;
    EXPECT_TRUE(apply.origin.startsWith(QStringLiteral("PLC 127.0.0.1:"))) << apply.origin.toStdString();
    ASSERT_EQ(apply.setPoints.size(), 3u) << RecordApplyText(apply).toStdString();
    // 30 asked for 4.496229 ml/min; the nearest count of 20 ml/min, 7194, shown with six decimals.
    const TRecordSetPoint &rf = apply.setPoints[0];
    EXPECT_EQ(rf.name, QStringLiteral("Reservoir flow"));
    EXPECT_EQ(rf.before, QStringLiteral("6"));
    EXPECT_EQ(std::lround(rf.after.toDouble() * 1600), 7194) << rf.after.toStdString();
    EXPECT_EQ(rf.outcome, QStringLiteral("refused"));
    EXPECT_EQ(rf.reason, QStringLiteral("exception 04 (server device failure)"));
    EXPECT_EQ(apply.setPoints[1].outcome, QStringLiteral("taken")) << RecordApplyText(apply).toStdString();
    EXPECT_EQ(apply.setPoints[2].outcome, QStringLiteral("taken"));

    // The stretch the Apply ended: the simulator's noiseless readings at
    // their set-points, and the delivered concentration with its budget.
    // (The read-back's set-points may have ended a shorter stretch before.)
    const auto stretches = reader.Stretches(0, applies[0].first + 1000);
    ASSERT_GE(stretches.size(), 1u);
    const TRecordStretch &s = stretches.back().second;
    EXPECT_GE(s.endMs, applies[0].first);
    EXPECT_LT(s.startMs, s.endMs);
    ASSERT_GE(s.stat[tcTemperature].n, 2);
    EXPECT_NEAR(s.stat[tcTemperature].mean, 40.0, 0.05);
    EXPECT_NEAR(s.stat[tcReservoirFlow].mean, 6.0, 0.01);
    EXPECT_NEAR(s.stat[tcDilutionFlow].mean, 10.0, 0.01);
    EXPECT_EQ(s.stat[tcPressure].n, 0) << "a T400 has no transducer";
    ASSERT_TRUE(s.delivered && s.deliveredU);
    EXPECT_GT(*s.deliveredU, 0.0);
    EXPECT_EQ(s.basis, QStringLiteral("Torvan"));
    EXPECT_EQ(s.unit, QStringLiteral("ug/m3"));
    EXPECT_FALSE(s.budget.empty());

    // The alarm word's change to a silent dilution-flow controller.
    bool silentAlarm = false;
    for (const TRecordEvent &e : events)
        if (e.kind == TRecordKind::Alarm)
            if (const auto alarm = reader.Alarm(e.id);
                alarm && (alarm->after & 0x40) && !(alarm->before & 0x40))
                silentAlarm = true;
    EXPECT_TRUE(silentAlarm) << TextsOf(events, TRecordKind::Alarm).join('\n').toStdString();

    // A row per measurement cycle, with the delivered concentration.
    const TTrendBuffer rows = reader.Readings(0, 0);
    ASSERT_GE(rows.Size(), 3u);
    EXPECT_FALSE(TTrendRow::IsGap(rows.At(1).delivered));
    sim.stop();
    SetProgramFolder(QString());
}

} // namespace
