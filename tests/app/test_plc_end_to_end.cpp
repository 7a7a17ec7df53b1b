// The whole program with the PLC link in use: torvan-sim as the Torvan on a
// pseudo-terminal, pymodbus as the plant PLC over Modbus TCP, and a
// ServerItems.dat written byte by byte. A PLC write of the wanted
// concentration runs Apply and reaches the simulator's reservoir-flow
// set-point; the PLC reads the new values and the alarm word back.
#include "app/TorvanProgram.h"
#include "app/program_support.h"
#include "common/PeerProcess.h"
#include "common/RecordingMessageBoxes.h"
#include "plc/PlcLink.h"
#include "plc/plclink_support.h"
#include "settings/FilesFolder.h"
#include "torvan-sim/TorvanSim.h"
#include "ui/ModbusConnectionEditor.h"
#include "ui/TorvanCalcWindow.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace torvansim;
using namespace plclinktest;

namespace {

constexpr int kWaitMs = 60000;

TEST(PlcEndToEnd, APlcWriteOfTheConcentrationOverTcpReachesTheSimulatorsSetPoint)
{
    if (!testsupport::PeerProcess::havePymodbus())
        GTEST_SKIP() << "pymodbus is not available";
    programtest::ProgramSurroundings surroundings;
    QString error;
    ASSERT_TRUE(surroundings.start(&error)) << error.toStdString();
    const RecordingMessageBoxes &boxes = surroundings.boxes;
    TorvanSim &sim = surroundings.sim;
    std::vector<WriteEvent> writes;
    sim.responder().setWriteObserver([&](const WriteEvent &e) { writes.push_back(e); });

    const quint16 port = FreeTcpPort();
    ASSERT_TRUE(programtest::WriteTcpPlcConfig(sim.clientPath(), port));
    // CONC at registers 1-2, RF at 3-4 (floats), the alarm word at 31.
    ASSERT_TRUE(programtest::WriteServerItems(
        {Record("CONC", 1, ikHoldingRegister, Dbl(0), Dbl(0), Dbl(1000), true, true),
         Record("RF", 3, ikHoldingRegister, Dbl(0), Dbl(0), Dbl(1000), false, true),
         Record("Alarms", 31, ikHoldingRegister, Word(0), Word(0), Word(65535), false, false)}));

    {
        TTorvanProgram program;
        TfrmTorvanCalc &w = program.window();
        // The read-back, then the PLC link's start with its 5 s wait box.
        ASSERT_TRUE(programtest::ShowAndWaitUntilRunning(program, kWaitMs))
            << boxes.errors.join(QLatin1Char('\n')).toStdString();
        writes.clear();

        const QString target = QStringLiteral("127.0.0.1:%1").arg(port);
        QJsonArray ops{QJsonArray{"wm", 0, FloatRegisters(30.0f)}};
        testsupport::PeerProcess plc;
        plc.startPython(QStringLiteral("pymodbus_plc_master.py"),
                        {QStringLiteral("tcp"), target, QStringLiteral("1"),
                         QString::fromUtf8(QJsonDocument(ops).toJson(QJsonDocument::Compact))});
        // The program answers on this thread while the PLC waits for its reply.
        ASSERT_EQ(plc.waitForExit(kWaitMs), 0) << plc.transcript().toStdString();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (const WriteEvent &e : writes)
                    if (e.instrument == Instrument::RF && e.address == 33)
                        return true;
                return false;
            },
            kWaitMs));
        EXPECT_EQ(w.edtDilutedOput->text(), QStringLiteral("30"));
        // The flow for 30 at 40 degC (saturation concentration 62.51), DF 10:
        // 10 / (29.95 * 313.15 / 293.15 * 62.51 / (30 * 29.96) - 0.001) = 4.496
        // ml/min, shown with one decimal.
        EXPECT_EQ(w.edtReservoirFlow->text(), QStringLiteral("4.5"));
        int rfCounts = -1;
        for (const WriteEvent &e : writes)
            if (e.instrument == Instrument::RF && e.address == 33)
                rfCounts = e.value;
        // The set-point the simulator got is the shown flow in counts of the
        // full scale of 20 ml/min: 4.5 * 32000 / 20 = 7200.
        EXPECT_EQ(rfCounts, 7200);

        // The PLC reads back CONC, RF and a register without an item.
        ops = QJsonArray{QJsonArray{"r", 0, 4}, QJsonArray{"r", 4, 1}};
        testsupport::PeerProcess reader;
        reader.startPython(QStringLiteral("pymodbus_plc_master.py"),
                           {QStringLiteral("tcp"), target, QStringLiteral("1"),
                            QString::fromUtf8(QJsonDocument(ops).toJson(QJsonDocument::Compact))});
        ASSERT_EQ(reader.waitForExit(kWaitMs), 0) << reader.transcript().toStdString();
        const QJsonArray got = QJsonDocument::fromJson(reader.stdOut().toUtf8()).array();
        ASSERT_EQ(got.size(), 2) << reader.transcript().toStdString();
        const QJsonArray regs = got.at(0).toArray();
        EXPECT_FLOAT_EQ(FloatOf(QJsonArray{regs.at(0), regs.at(1)}), 30.0f);
        EXPECT_FLOAT_EQ(FloatOf(QJsonArray{regs.at(2), regs.at(3)}), 4.5f);
        EXPECT_EQ(got.at(1).toObject().value(QStringLiteral("exception")).toInt(), 2);
    }
    sim.stop();
    SetProgramFolder(QString());
}

// The alarm word the PLC reads counts a stale reading as a lost one: while
// the write sequence holds for the temperature controller's acknowledge no
// reading is refreshed, and once they are stale the word has bits 4 to 6;
// Refresh leaves the hold and the next check clears them.
TEST(PlcEndToEnd, TheAlarmWordCountsStaleReadingsAsLost)
{
    if (!testsupport::PeerProcess::havePymodbus())
        GTEST_SKIP() << "pymodbus is not available";
    SimConfig config = programtest::NoiselessSim();
    config.faults.noAck768 = true;
    programtest::ProgramSurroundings surroundings(config);
    QString error;
    ASSERT_TRUE(surroundings.start(&error)) << error.toStdString();
    const quint16 port = FreeTcpPort();
    ASSERT_TRUE(programtest::WriteTcpPlcConfig(surroundings.sim.clientPath(), port));
    ASSERT_TRUE(programtest::WriteServerItems(
        {Record("Alarms", 31, ikHoldingRegister, Word(65535), Word(0), Word(65535), false, false)}));
    // The alarm word as the PLC reads it (register 31 is data address 30 over TCP).
    auto alarmWord = [port] { return programtest::ReadTcpRegister(port, 30); };
    {
        TTorvanProgram program;
        TfrmTorvanCalc &w = program.window();
        ASSERT_TRUE(programtest::ShowAndWaitUntilRunning(program, kWaitMs))
            << surroundings.boxes.errors.join(QLatin1Char('\n')).toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.ledDFlowMfc->Text().isEmpty(); }, kWaitMs));
        // The check every 200 ms instead of every 10 s; the item starts at 65535.
        w.AlarmTimer->setInterval(200);
        int word = -1;
        auto wordBecomes = [&](int expected) {
            return QTest::qWaitFor(
                [&] {
                    word = alarmWord();
                    return word == expected;
                },
                kWaitMs);
        };
        EXPECT_TRUE(wordBecomes(0)) << word;

        w.btnApply->setEnabled(true);
        w.btnApply->click();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return w.ledTemperatureC->Stale() && w.ledDFlowMfc->Stale(); }, kWaitMs));
        EXPECT_TRUE(wordBecomes(16 + 32 + 64)) << word;
        EXPECT_EQ(program.device().PollStep(), pollPreSetPoint); // still held

        w.btnRefresh->click();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !w.ledTemperatureC->Stale() && !w.ledDFlowMfc->Stale(); }, kWaitMs));
        EXPECT_TRUE(wordBecomes(0)) << word;
    }
    surroundings.sim.stop();
    SetProgramFolder(QString());
}

// STABLE reaches the PLC: a value left in ServerItems.dat from an earlier
// run is replaced by 0 as soon as the PLC link starts; once every reading
// has held its band for the hold time the PLC reads 1 and the window says
// "Stable"; an Apply with a new temperature makes it 0 and "Settling" at
// once. A [Stability] value the program cannot use takes its default and
// is told once.
TEST(PlcEndToEnd, ThePlcReadsStableAndTheWindowShowsIt)
{
    if (!testsupport::PeerProcess::havePymodbus())
        GTEST_SKIP() << "pymodbus is not available";
    programtest::ProgramSurroundings surroundings;
    QString error;
    ASSERT_TRUE(surroundings.start(&error)) << error.toStdString();
    const quint16 port = FreeTcpPort();
    ASSERT_TRUE(programtest::WriteTcpPlcConfig(surroundings.sim.clientPath(), port));
    {
        QFile ini(ConfigFileName());
        ASSERT_TRUE(ini.open(QIODevice::Append));
        ini.write("[Stability]\nTempBandK=abc\nHoldMinutes=0.25\nAverageSeconds=1\n");
    }
    // STABLE at register 40 (data address 39 over TCP), left at 1.
    ASSERT_TRUE(programtest::WriteServerItems(
        {Record("STABLE", 40, ikHoldingRegister, Word(1), Word(0), Word(1), false, false)}));
    auto stableRegister = [port] { return programtest::ReadTcpRegister(port, 39); };
    {
        TTorvanProgram program;
        TfrmTorvanCalc &w = program.window();
        // What the item map holds for STABLE, each time it changes.
        std::vector<int> held;
        QObject::connect(&program.plc().ItemMap(), &TServerItemMap::ItemChanged, [&](int index) {
            const TServerItem &item = *program.plc().ItemMap().Item(index);
            if (item.TagName == QLatin1String("STABLE"))
                held.push_back(int(item.Value.AsDouble()));
        });
        ASSERT_TRUE(programtest::ShowAndWaitUntilRunning(program, kWaitMs))
            << surroundings.boxes.errors.join(QLatin1Char('\n')).toStdString();
        // The PLC link started seconds ago; the hold is 15 s.
        ASSERT_FALSE(held.empty());
        EXPECT_EQ(held.front(), 0);
        EXPECT_TRUE(w.lblStability->text().startsWith(QStringLiteral("Settling (")))
            << w.lblStability->text().toStdString();

        ASSERT_TRUE(QTest::qWaitFor([&] { return program.device().Stability().Stable(); }, kWaitMs))
            << w.lblStability->text().toStdString();
        EXPECT_EQ(w.lblStability->text(), QStringLiteral("Stable"));
        EXPECT_EQ(stableRegister(), 1);

        w.edtTemp->SetValue(42);
        w.btnApply->setEnabled(true);
        w.btnApply->click();
        EXPECT_EQ(w.lblStability->text(), QStringLiteral("Settling (temperature out of band)"));
        EXPECT_EQ(stableRegister(), 0);
        EXPECT_TRUE(surroundings.boxes.errors.isEmpty())
            << surroundings.boxes.errors.join('\n').toStdString();
    }
    // The refused key: its default, and one message naming it.
    ASSERT_EQ(surroundings.boxes.infos.size(), 1) << surroundings.boxes.infos.join('\n').toStdString();
    EXPECT_TRUE(surroundings.boxes.infos[0].contains(
        QStringLiteral("TempBandK=abc is not a number from 0 to 100; 0.1 is used instead.")))
        << surroundings.boxes.infos[0].toStdString();
    surroundings.sim.stop();
    SetProgramFolder(QString());
}

} // namespace
