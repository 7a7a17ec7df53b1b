// The whole program with a PLC that writes the way plants write, against
// torvan-sim on a pseudo-terminal and pymodbus PLCs: set-points written
// cyclically reach the line while the readings stay fresh; the wanted
// concentration and the temperature in one request are one Apply; a silent
// temperature controller holds the link only for a bounded time; a TCP port
// in use is tried again; the serial slave applies writes with ApplyWrites=1;
// old values of ServerItems.dat are not served at start; and a set-point the
// calculation cannot use is refused with exception 03.
#include "app/TorvanProgram.h"
#include "app/program_support.h"
#include "common/PeerProcess.h"
#include "common/RecordingMessageBoxes.h"
#include "device/PlcApplyQueue.h"
#include "plc/PlcLink.h"
#include "plc/TransactionLog.h"
#include "plc/plclink_support.h"
#include "ptyline/PtyLine.h"
#include "records/RecordReader.h"
#include "records/RecordStore.h"
#include "settings/FilesFolder.h"
#include "torvan-sim/TorvanSim.h"
#include "ui/ModbusConnectionEditor.h"
#include "ui/TorvanCalcWindow.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

using namespace torvansim;
using namespace plclinktest;

namespace {

constexpr int kWaitMs = 60000;

QString LogText(TTorvanProgram &program)
{
    TfrmModbusConnection *link = program.plc().frmModbusConnection();
    if (!link)
        return {};
    link->TransactionLog()->FlushMemo();
    return link->TransactionLog()->ScreenText();
}

// CONC, RT, RF and DF as floats at registers 1 to 8 (data addresses 0 to 7
// over TCP), all writeable, and the alarm word at 31.
void WriteStandardItems(double rt = 0, double rf = 0, double df = 0, quint16 alarms = 0)
{
    ASSERT_TRUE(programtest::WriteServerItems(
        {Record("CONC", 1, ikHoldingRegister, Dbl(0), Dbl(0), Dbl(1000), true, true),
         Record("RT", 3, ikHoldingRegister, Dbl(rt), Dbl(0), Dbl(100), true, true),
         Record("RF", 5, ikHoldingRegister, Dbl(rf), Dbl(0), Dbl(1000), true, true),
         Record("DF", 7, ikHoldingRegister, Dbl(df), Dbl(0), Dbl(1000), true, true),
         Record("Alarms", 31, ikHoldingRegister, Word(alarms), Word(0), Word(65535), false, false)}));
}

// A PLC writing one float set-point cyclically (tests/peers/pymodbus_cyclic_plc.py).
void StartCyclicPlc(testsupport::PeerProcess &plc, quint16 port, int dataAddress, double periodS,
                    double durationS, const QJsonArray &values)
{
    plc.startPython(QStringLiteral("pymodbus_cyclic_plc.py"),
                    {QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("1"),
                     QString::number(dataAddress), QString::number(periodS), QString::number(durationS),
                     QString::fromUtf8(QJsonDocument(values).toJson(QJsonDocument::Compact))});
}

struct TimedWrite
{
    qint64 atMs;
    WriteEvent event;
};

class PlcWritesOnSim : public ::testing::Test
{
  protected:
    explicit PlcWritesOnSim(const SimConfig &config = programtest::NoiselessSim()) : surroundings(config) {}
    void SetUp() override
    {
        if (!testsupport::PeerProcess::havePymodbus())
            GTEST_SKIP() << "pymodbus is not available";
        QString error;
        ASSERT_TRUE(surroundings.start(&error)) << error.toStdString();
        clock.start();
        surroundings.sim.responder().setWriteObserver([this](const WriteEvent &e) {
            writes.push_back({clock.elapsed(), e});
        });
        ASSERT_TRUE(programtest::WriteTcpPlcConfig(surroundings.sim.clientPath(), port));
    }
    void TearDown() override
    {
        surroundings.sim.stop();
        SetProgramFolder(QString());
    }
    int Count(Instrument instrument, int address, qint64 fromMs = 0, qint64 toMs = -1) const
    {
        int n = 0;
        for (const TimedWrite &w : writes)
            if (w.event.instrument == instrument && w.event.address == address && w.atMs >= fromMs &&
                (toMs < 0 || w.atMs <= toMs))
                ++n;
        return n;
    }
    int Last(Instrument instrument, int address) const
    {
        int value = -1;
        for (const TimedWrite &w : writes)
            if (w.event.instrument == instrument && w.event.address == address)
                value = w.event.value;
        return value;
    }

    programtest::ProgramSurroundings surroundings;
    QElapsedTimer clock;
    std::vector<TimedWrite> writes;
    const quint16 port = FreeTcpPort();
};

// One PLC writes the same CONC every 100 ms, another a new RT every second,
// for 9 s on a line paced as a real one. The temperature set-points reach
// the controller while the writes go on, each write sequence carries the
// latest values (far fewer sequences than writes), the measurement cycle
// keeps running between them (so the readings are refreshed), and at the end the
// window shows what the PLCs asked for.
TEST_F(PlcWritesOnSim, CyclicWritesReachTheLineAndTheReadingsStayFresh)
{
    surroundings.sim.setLineTiming(true);
    WriteStandardItems();
    TTorvanProgram program;
    TfrmTorvanCalc &w = program.window();
    ASSERT_TRUE(programtest::ShowAndWaitUntilRunning(program, kWaitMs))
        << surroundings.boxes.errors.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.ledDFlowMfc->Text().isEmpty(); }, kWaitMs));
    int stale = 0;
    QObject::connect(&program.device(), &TDeviceLink::ReadingStale, [&] { ++stale; });
    // When each measurement cycle ended.
    std::vector<qint64> cycleEnds;
    QObject::connect(&program.device(), &TDeviceLink::MeasurementCycleEnded,
                     [&] { cycleEnds.push_back(clock.elapsed()); });
    writes.clear();

    const qint64 start = clock.elapsed();
    testsupport::PeerProcess concPlc, rtPlc;
    StartCyclicPlc(concPlc, port, 0, 0.1, 9, QJsonArray{30});
    StartCyclicPlc(rtPlc, port, 2, 1.0, 9, QJsonArray{41, 42, 43, 44, 45, 46, 47, 48, 49});
    ASSERT_EQ(concPlc.waitForExit(kWaitMs), 0) << concPlc.transcript().toStdString();
    ASSERT_EQ(rtPlc.waitForExit(kWaitMs), 0) << rtPlc.transcript().toStdString();
    const qint64 end = clock.elapsed();
    for (testsupport::PeerProcess *plc : {&concPlc, &rtPlc}) {
        const QJsonObject got = QJsonDocument::fromJson(plc->stdOut().toUtf8()).object();
        EXPECT_GT(got.value(QStringLiteral("writes")).toInt(), 0) << plc->transcript().toStdString();
        EXPECT_EQ(got.value(QStringLiteral("ok")), got.value(QStringLiteral("writes")))
            << plc->transcript().toStdString();
    }

    // The temperature reached the controller while the PLCs wrote, and the
    // last one does once the sequence running at the end is over.
    EXPECT_GE(Count(Instrument::TC, 127, start, end), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Last(Instrument::TC, 127) == 490; }, 20000))
        << Last(Instrument::TC, 127);
    // One write sequence per new value at most (9 temperatures and the
    // concentration), not one per write (about 100).
    EXPECT_LE(Count(Instrument::RF, 33), 10);
    // A measurement cycle ran between each two write sequences (each writes
    // the reservoir flow first), so every reading was refreshed between them.
    std::vector<qint64> sequenceStarts;
    for (const TimedWrite &t : writes)
        if (t.event.instrument == Instrument::RF && t.event.address == 33)
            sequenceStarts.push_back(t.atMs);
    ASSERT_GE(sequenceStarts.size(), 3u);
    for (std::size_t k = 1; k < sequenceStarts.size(); ++k)
        EXPECT_TRUE(
            std::any_of(cycleEnds.begin(), cycleEnds.end(),
                        [&](qint64 end) { return end > sequenceStarts[k - 1] && end < sequenceStarts[k]; }))
            << "no measurement cycle between the write sequences at " << sequenceStarts[k - 1] << " and "
            << sequenceStarts[k] << " ms";
    QTest::qWait(3000);
    EXPECT_EQ(w.edtTemp->text(), QStringLiteral("49"));
    EXPECT_EQ(w.edtDilutedOput->text(), QStringLiteral("30"));
    // A figure, not a check: a reply lost on a starved machine may still let one go stale.
    std::printf("readings gone stale while the PLCs wrote: %d\n", stale);
}

// CONC = 25 and RT = 38 in one function 16 request run one Apply with both:
// the flow is computed for 25 at 38 degC and the concentration stays 25
// (as two Applies in register order it ended at 31.5).
TEST_F(PlcWritesOnSim, TheConcentrationAndTheTemperatureInOneRequestAreOneApply)
{
    WriteStandardItems();
    TTorvanProgram program;
    TfrmTorvanCalc &w = program.window();
    ASSERT_TRUE(programtest::ShowAndWaitUntilRunning(program, kWaitMs))
        << surroundings.boxes.errors.join(QLatin1Char('\n')).toStdString();
    writes.clear();

    QJsonArray registers = FloatRegisters(25.0f);
    for (const QJsonValue &r : FloatRegisters(38.0f))
        registers.append(r);
    const QJsonArray got =
        programtest::RunTcpPlc(port, QJsonArray{QJsonArray{"wm", 0, registers}, QJsonArray{"r", 0, 4}});
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got.at(0), QJsonValue("ok"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Last(Instrument::TC, 127) == 380; }, kWaitMs));
    EXPECT_EQ(w.edtTemp->text(), QStringLiteral("38"));
    EXPECT_EQ(w.edtDilutedOput->text(), QStringLiteral("25"));
    EXPECT_FLOAT_EQ(FloatOf(got.at(1)), 25.0f);
    EXPECT_EQ(Count(Instrument::RF, 33), 1); // one write sequence
}

// A set-point the calculation or its controller cannot use is refused with
// exception 03 before anything is stored or written: a dilution flow of 0,
// a denormal temperature, a temperature below the controller's limit of
// 30.5 degC. The item keeps its value and the log says why.
TEST_F(PlcWritesOnSim, ASetPointThatCannotBeUsedIsRefusedWith03)
{
    WriteStandardItems();
    TTorvanProgram program;
    ASSERT_TRUE(programtest::ShowAndWaitUntilRunning(program, kWaitMs))
        << surroundings.boxes.errors.join(QLatin1Char('\n')).toStdString();
    // The read-back has put the device's set-points into the map.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const TServerItem *df = program.plc().ItemMap().FindServerItemByAddress(7, ikHoldingRegister);
            return df && df->Value.AsDouble() > 0;
        },
        kWaitMs));
    const float denormal = std::numeric_limits<float>::denorm_min() * 7;
    struct Case
    {
        int dataAddress;
        float value;
        const char *logged;
    };
    const Case cases[] = {
        {6, 0.0f, "[Write Request Error] DF = 0 was refused: a dilution flow of 0 cannot be used"},
        {2, denormal, "[Write Request Error] RT = "},
        {2, 25.0f,
         "[Write Request Error] RT = 25 was refused: it is below the temperature controller's "
         "lower limit of 30.5 \u00B0C"},
    };
    const QJsonObject exception03{{"exception", 3}};
    for (const Case &c : cases) {
        writes.clear();
        const QJsonArray got =
            programtest::RunTcpPlc(port, QJsonArray{QJsonArray{"r", c.dataAddress, 2},
                                                    QJsonArray{"wm", c.dataAddress, FloatRegisters(c.value)},
                                                    QJsonArray{"r", c.dataAddress, 2}});
        ASSERT_EQ(got.size(), 3) << c.logged;
        EXPECT_EQ(got.at(1), exception03) << c.logged;
        EXPECT_EQ(got.at(2), got.at(0)) << c.logged; // the value in force stays
        EXPECT_TRUE(LogText(program).contains(QString::fromUtf8(c.logged))) << c.logged;
        QTest::qWait(500);
        EXPECT_TRUE(writes.empty()) << c.logged;
    }
}

// ServerItems.dat from an earlier run holds RT 77, RF 1, DF 2 and the alarm
// word 7. With the device port not open no read-back comes: the PLC reads
// the set-points as unknown (NaN) and the alarm word as computed at start,
// never the old values.
TEST_F(PlcWritesOnSim, UntilTheReadBackTheSetPointsAreUnknownAndTheAlarmWordIsComputed)
{
    ASSERT_TRUE(programtest::WriteTcpPlcConfig(QStringLiteral("/dev/torvan-no-such-port"), port));
    WriteStandardItems(77, 1, 2, 7);
    TTorvanProgram program;
    program.window().show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return program.plc().msrPLC().Active(); }, kWaitMs));
    const QJsonArray got =
        programtest::RunTcpPlc(port, QJsonArray{QJsonArray{"r", 2, 6}, QJsonArray{"r", 30, 1}});
    ASSERT_EQ(got.size(), 2);
    const QJsonArray regs = got.at(0).toArray();
    ASSERT_EQ(regs.size(), 6);
    for (int k = 0; k < 6; k += 2)
        EXPECT_TRUE(std::isnan(FloatOf(QJsonArray{regs.at(k), regs.at(k + 1)}))) << k;
    // Port not open: no reading, all three lost (bits 4 to 6), and the
    // instruments not answering (bits 0 to 2)... whatever the check says,
    // it is its word and not the file's.
    const int word = got.at(1).toArray().at(0).toInt(-1);
    EXPECT_NE(word, 7);
    EXPECT_EQ(word,
              int(program.plc().ItemMap().FindServerItemByAddress(31, ikHoldingRegister)->Value.AsDouble()));
}

// A TCP port held by another program at start: the failure is said once,
// the link tries again every few seconds without a word, and once the port
// is free it listens, says so once, and the PLC is served.
TEST_F(PlcWritesOnSim, ATcpPortInUseIsTriedAgainUntilItListens)
{
    WriteStandardItems();
    auto holder = std::make_unique<QTcpServer>();
    ASSERT_TRUE(holder->listen(QHostAddress(QStringLiteral("127.0.0.1")), port));
    TTorvanProgram program;
    program.window().show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !surroundings.boxes.errors.isEmpty(); }, kWaitMs));
    EXPECT_TRUE(
        surroundings.boxes.errors.join('\n').contains(QStringLiteral("Failed to open Modbus connection")))
        << surroundings.boxes.errors.join('\n').toStdString();
    ASSERT_NE(program.plc().Link(), nullptr);
    EXPECT_TRUE(program.plc().Link()->RetryingTcp());
    QTest::qWait(TPlcLink::kTcpRetryMs * 2 + 500); // two tries more, in vain
    EXPECT_FALSE(program.plc().msrPLC().Active());

    holder.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return program.plc().msrPLC().Active(); }, TPlcLink::kTcpRetryMs * 3));
    EXPECT_FALSE(program.plc().Link()->RetryingTcp());
    const QJsonArray got = programtest::RunTcpPlc(port, QJsonArray{QJsonArray{"r", 0, 2}});
    ASSERT_EQ(got.size(), 1);
    EXPECT_TRUE(got.at(0).isArray());
    const QString log = LogText(program);
    EXPECT_EQ(log.count(QStringLiteral("Modbus TCP server: trying again every 5 s")), 1) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("Modbus TCP server: listening on 127.0.0.1 port %1").arg(port)), 1)
        << log.toStdString();
    EXPECT_EQ(surroundings.boxes.errors.size(), 1) << surroundings.boxes.errors.join('\n').toStdString();
}

// The temperature controller never answers (torvan-sim --silent TC). A PLC's
// write of RT runs Apply: the flows are written, the write sequence holds
// for the acknowledge, and after the bounded hold it ends by itself: a log
// line, the temperature set-point reported as not taken, a read-back, and
// the measurement cycle again, with fresh flow readings.
class PlcWritesSilentTc : public PlcWritesOnSim
{
  protected:
    static SimConfig Silent()
    {
        SimConfig config = programtest::NoiselessSim();
        config.faults.silent[int(Instrument::TC)] = true;
        return config;
    }
    PlcWritesSilentTc() : PlcWritesOnSim(Silent()) {}
};

TEST_F(PlcWritesSilentTc, TheHoldForTheAcknowledgeEndsByItselfAndPollingResumes)
{
    WriteStandardItems();
    TTorvanProgram program;
    TfrmTorvanCalc &w = program.window();
    program.window().show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return program.plc().msrPLC().Active(); }, kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.ledDFlowMfc->Text().isEmpty(); }, kWaitMs));
    TDeviceLink &device = program.device();
    const int limitMs = device.AckHoldLimitMs();
    EXPECT_EQ(limitMs, device.StaleAfterMs()); // two measurement cycles' worth
    QStringList holdEnds;
    QObject::connect(&device, &TDeviceLink::AckHoldEnded, [&](const QString &text) { holdEnds << text; });
    int cyclesAfter = 0;
    QObject::connect(&device, &TDeviceLink::MeasurementCycleEnded, [&] {
        if (!holdEnds.isEmpty())
            ++cyclesAfter;
    });

    writes.clear();
    EXPECT_EQ(programtest::RunTcpPlc(port, QJsonArray{QJsonArray{"wm", 2, FloatRegisters(35.0f)}}),
              QJsonArray{"ok"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return device.PollStep() == pollPreSetPoint; }, kWaitMs));
    EXPECT_EQ(Count(Instrument::RF, 33), 1); // the flows went out before the hold
    ASSERT_TRUE(QTest::qWaitFor([&] { return holdEnds.size() == 1; }, limitMs + kWaitMs));
    const QString seconds = QString::number(limitMs / 1000);
    EXPECT_EQ(holdEnds.front(), QStringLiteral("The temperature controller did not acknowledge within %1 s: "
                                               "the write sequence ends and the set-points are read back")
                                    .arg(seconds));
    EXPECT_TRUE(LogText(program).contains(holdEnds.front()));
    EXPECT_TRUE(LogText(program).contains(
        QStringLiteral("The temperature set-point 35 was not taken by the device: no acknowledge from the "
                       "controller within %1 s")
            .arg(seconds)));
    const TDeviceStatus status = device.Status();
    ASSERT_TRUE(status.lastApply);
    const TSetPointOutcome &temp = status.lastApply->setPoints.at(2);
    EXPECT_EQ(
        SetPointOutcomeText(temp),
        QStringLiteral("Temperature 40 \u2192 35: not taken: no acknowledge from the controller within %1 s")
            .arg(seconds));
    EXPECT_NE(status.instruments[instTemperature].state, TInstrumentStatus::Held);

    // Polling goes on: cycles end and the flow readings are fresh.
    ASSERT_TRUE(QTest::qWaitFor([&] { return cyclesAfter >= 2; }, kWaitMs));
    EXPECT_FALSE(w.ledDFlowMfc->Stale());
    EXPECT_FALSE(w.ledRFlowMfc->Stale());
    EXPECT_EQ(Count(Instrument::TC, 127), 0);
}

// The same in the program without a window, where no one could press
// Refresh: with AckHoldSeconds=3 the hold ends after 3 s, the line goes to
// standard error, and the link goes on polling and taking PLC writes.
TEST_F(PlcWritesSilentTc, TheServiceEndsTheHoldByItself)
{
    ASSERT_TRUE(programtest::WriteTcpPlcConfig(surroundings.sim.clientPath(), port,
                                               QStringLiteral("AckHoldSeconds=3\n")));
    WriteStandardItems();
    QProcess service;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    service.setProcessEnvironment(env);
    service.start(QStringLiteral(TORVAN_BINARY_DIR "/TorvanCalcMB"),
                  {QStringLiteral("--service"), QStringLiteral("--files"), surroundings.dir.path()});
    ASSERT_TRUE(service.waitForStarted(30000));
    QString errors;
    const QString ended =
        QStringLiteral("The temperature controller did not acknowledge within 3 s: the write "
                       "sequence ends and the set-points are read back");
    // The PLC link serves once the service runs; the PLC writes RT twice,
    // the second time after the first hold has ended.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return programtest::RunTcpPlc(port, QJsonArray{QJsonArray{"r", 0, 2}}).size() == 1;
        },
        kWaitMs));
    for (const float rt : {35.0f, 36.0f}) {
        writes.clear();
        EXPECT_EQ(programtest::RunTcpPlc(port, QJsonArray{QJsonArray{"wm", 2, FloatRegisters(rt)}}),
                  QJsonArray{"ok"});
        const int seen = errors.count(ended);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                errors += QString::fromLocal8Bit(service.readAllStandardError());
                return errors.count(ended) > seen;
            },
            kWaitMs))
            << errors.toStdString();
        // Each write ran its sequence (the flows went out): the link went
        // on after the first hold.
        EXPECT_EQ(Count(Instrument::RF, 33), 1) << rt;
    }
    service.terminate();
    ASSERT_TRUE(service.waitForFinished(kWaitMs));
    EXPECT_EQ(service.exitCode(), 0) << errors.toStdString();

    // The records: each hold's end, and each Apply's temperature set-point not taken.
    TRecordReader reader(QDir(surroundings.dir.path()).filePath(RecordsFileName()));
    ASSERT_TRUE(reader.IsOpen()) << reader.Error().toStdString();
    int endsRecorded = 0;
    for (const TRecordEvent &e : reader.Events({}))
        if (e.kind == TRecordKind::Link && e.text == ended)
            ++endsRecorded;
    EXPECT_EQ(endsRecorded, 2);
    const auto applies = reader.Applies(0, 0);
    ASSERT_EQ(applies.size(), 2u);
    for (const auto &[at, apply] : applies) {
        ASSERT_EQ(apply.setPoints.size(), 3u);
        EXPECT_EQ(apply.setPoints[2].name, QStringLiteral("Temperature"));
        EXPECT_EQ(apply.setPoints[2].outcome, QStringLiteral("refused"));
        EXPECT_EQ(apply.setPoints[2].reason, QStringLiteral("no acknowledge from the controller within 3 s"));
    }
}

// The serial slave with ApplyWrites=1 on a pseudo-terminal line: a PLC's
// write of RT runs Apply as over TCP and reaches the controller; one the
// calculation cannot use gets 03; one that cannot be carried out gets 04
// and the item keeps its value. Without the key (the default) the same
// write is only stored.
TEST_F(PlcWritesOnSim, TheSerialSlaveAppliesWritesWithApplyWrites)
{
    for (const bool applyWrites : {true, false}) {
        SCOPED_TRACE(applyWrites ? "ApplyWrites=1" : "default");
        ptyline::PtyLine line;
        QString error;
        ASSERT_TRUE(line.open(&error)) << error.toStdString();
        {
            QFile ini(ConfigFileName());
            ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
            ini.write(QStringLiteral("[Torvan]\nPort=%1\nModel=tvm_T400\n[Modbus]\nUsePlcLink=1\n"
                                     "[General]\nModbusType=0\n"
                                     "[ModbusServerConnection_RTU]\nPort=%2\nBaudRate=12\nAddress=1\n%3")
                          .arg(surroundings.sim.clientPath(), line.serverPath(),
                               applyWrites ? QStringLiteral("ApplyWrites=1\n") : QString())
                          .toUtf8());
        }
        // Over the serial link each item is one register at its data address.
        ASSERT_TRUE(programtest::WriteServerItems(
            {Record("RT", 1, ikHoldingRegister, Dbl(0), Dbl(0), Dbl(100), true, false),
             Record("DF", 3, ikHoldingRegister, Dbl(0), Dbl(0), Dbl(1000), true, false)}));
        TTorvanProgram program;
        TfrmTorvanCalc &w = program.window();
        w.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return program.plc().mcRemoteConnection().Active(); }, kWaitMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.ledTemperatureC->Text().isEmpty(); }, kWaitMs));
        writes.clear();

        testsupport::PeerProcess plc;
        plc.startPython(
            QStringLiteral("pymodbus_plc_master.py"),
            {QStringLiteral("rtu"), line.clientPath(), QStringLiteral("1"),
             QString::fromUtf8(QJsonDocument(QJsonArray{QJsonArray{"w", 1, applyWrites ? 42 : 43},
                                                        QJsonArray{"w", 1, 25}, QJsonArray{"w", 3, 0}})
                                   .toJson(QJsonDocument::Compact))});
        ASSERT_EQ(plc.waitForExit(kWaitMs), 0) << plc.transcript().toStdString();
        const QJsonArray got = QJsonDocument::fromJson(plc.stdOut().toUtf8()).array();
        ASSERT_EQ(got.size(), 3) << plc.transcript().toStdString();
        EXPECT_EQ(got.at(0), QJsonValue("ok"));
        if (applyWrites) {
            const QJsonObject exception03{{"exception", 3}};
            EXPECT_EQ(got.at(1), exception03); // below the controller's 30.5 degC
            EXPECT_EQ(got.at(2), exception03); // a dilution flow of 0
            ASSERT_TRUE(QTest::qWaitFor([&] { return Last(Instrument::TC, 127) == 420; }, kWaitMs));
            EXPECT_EQ(w.edtTemp->text(), QStringLiteral("42"));
        } else {
            EXPECT_EQ(got.at(1), QJsonValue("ok"));
            EXPECT_EQ(got.at(2), QJsonValue("ok"));
            QTest::qWait(3000);
            EXPECT_TRUE(writes.empty());
            EXPECT_NE(w.edtTemp->text(), QStringLiteral("43"));
            // Stored all the same, the last write of RT included.
            const TServerItem *rt = program.plc().ItemMap().FindServerItemByAddress(1, ikHoldingRegister);
            ASSERT_NE(rt, nullptr);
            EXPECT_EQ(rt->Value, TVariant::Word(25));
        }

        if (applyWrites) {
            // Once the write sequence and the cycle after it are over (a
            // write meanwhile would wait for them, with a normal reply), a
            // write that cannot be carried out: config.ini cannot be saved.
            QTest::qWait(4000);
            ASSERT_TRUE(QFile::remove(ConfigFileName()));
            ASSERT_TRUE(QDir().mkdir(ConfigFileName()));
            testsupport::PeerProcess failing;
            failing.startPython(
                QStringLiteral("pymodbus_plc_master.py"),
                {QStringLiteral("rtu"), line.clientPath(), QStringLiteral("1"),
                 QString::fromUtf8(QJsonDocument(QJsonArray{QJsonArray{"w", 1, 44}, QJsonArray{"r", 1, 1}})
                                       .toJson(QJsonDocument::Compact))});
            ASSERT_EQ(failing.waitForExit(kWaitMs), 0) << failing.transcript().toStdString();
            const QJsonArray failed = QJsonDocument::fromJson(failing.stdOut().toUtf8()).array();
            ASSERT_EQ(failed.size(), 2);
            EXPECT_EQ(failed.at(0), (QJsonObject{{"exception", 4}}));
            EXPECT_EQ(failed.at(1), QJsonValue(QJsonArray{42})); // the value in force
            ASSERT_TRUE(QDir().rmdir(ConfigFileName()));
        }
    }
}

} // namespace
