// The whole program under load: 32 PLCs (the TCP slave's connection limit)
// read and write the item map over Modbus TCP for a while, one of them now
// and then writing CONC (the value in force, as a PLC writes cyclically: it
// runs no Apply), while the device link polls torvan-sim. Every reply is
// checked against what it must be.
#include "app/TorvanProgram.h"
#include "app/program_support.h"
#include "common/PeerProcess.h"
#include "common/RecordingMessageBoxes.h"
#include "plc/PlcLink.h"
#include "plc/plclink_support.h"
#include "settings/FilesFolder.h"
#include "torvan-sim/TorvanSim.h"
#include "ui/ModbusConnectionEditor.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cmath>

#include <cstring>

using namespace torvansim;
using namespace plclinktest;

namespace {

constexpr int kWaitMs = 60000;
constexpr int kClients = 32; // the TCP slave's connection limit
// How long the PLCs keep at it: 20 s gives some 50,000 requests, among them
// about 200 CONC writes and their Applies, over about ten measurement
// cycles. TORVAN_LOAD_SECONDS sets a longer soak.
int LoadSeconds()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("TORVAN_LOAD_SECONDS", &ok);
    return ok && seconds > 0 ? seconds : 20;
}
constexpr int kPlainAddr = 41;  // client k's own plain register is kPlainAddr + k
constexpr int kNoItemAddr = 21; // a register without an item
constexpr int kAlarmsAddr = 31;

// Runs the event loop (the program answers on this thread) until the peer
// has ended or the limit has passed; then collects its exit code. The loop
// is a real one: QTest::qWaitFor sleeps 10 ms between its passes, and the
// program would serve the PLCs only between those sleeps.
int RunUntilExit(testsupport::PeerProcess &peer, int limitMs)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (!peer.running())
            loop.quit();
    });
    check.start(50);
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    if (peer.running())
        loop.exec();
    return peer.waitForExit(kWaitMs);
}

TEST(PlcLoad, ThirtyTwoPlcsReadAndWriteWhileTheDeviceIsPolledAndNoReplyIsWrong)
{
    if (!testsupport::PeerProcess::havePymodbus())
        GTEST_SKIP() << "pymodbus is not available";
    programtest::ProgramSurroundings surroundings;
    QString error;
    ASSERT_TRUE(surroundings.start(&error)) << error.toStdString();
    const RecordingMessageBoxes &boxes = surroundings.boxes;
    TorvanSim &sim = surroundings.sim;
    int rfSetPoints = 0;
    sim.responder().setWriteObserver([&](const WriteEvent &e) {
        if (e.instrument == Instrument::RF && e.address == 33)
            ++rfSetPoints;
    });

    const quint16 port = FreeTcpPort();
    ASSERT_TRUE(programtest::WriteTcpPlcConfig(sim.clientPath(), port));
    {
        QFile items(ServerItemsFileName());
        ASSERT_TRUE(items.open(QIODevice::WriteOnly));
        items.write(Record("CONC", 1, ikHoldingRegister, Dbl(0), Dbl(0), Dbl(1000), true, true));
        items.write(Record("RF", 3, ikHoldingRegister, Dbl(0), Dbl(0), Dbl(1000), false, true));
        items.write(
            Record("Alarms", kAlarmsAddr, ikHoldingRegister, Word(0), Word(0), Word(65535), false, false));
        // Plain registers: a write stores the value and runs no Apply.
        for (int k = 0; k < kClients; ++k)
            items.write(Record(QStringLiteral("P%1").arg(k, 2, 10, QLatin1Char('0')).toLatin1().constData(),
                               quint16(kPlainAddr + k), ikHoldingRegister, Word(0), Word(0), Word(65535),
                               true, false));
    }

    {
        TTorvanProgram program;
        TfrmTorvanCalc &w = program.window();
        ASSERT_TRUE(programtest::ShowAndWaitUntilRunning(program, kWaitMs))
            << boxes.errors.join(QLatin1Char('\n')).toStdString();

        // CONC = 30.0 first, so CONC and RF have the values every reply must carry.
        const QString target = QStringLiteral("127.0.0.1:%1").arg(port);
        const QJsonArray conc = FloatRegisters(30.0f);
        {
            testsupport::PeerProcess plc;
            plc.startPython(
                QStringLiteral("pymodbus_plc_master.py"),
                {QStringLiteral("tcp"), target, QStringLiteral("1"),
                 QString::fromUtf8(
                     QJsonDocument(QJsonArray{QJsonArray{"wm", 0, conc}}).toJson(QJsonDocument::Compact))});
            ASSERT_EQ(RunUntilExit(plc, kWaitMs), 0) << plc.transcript().toStdString();
            ASSERT_EQ(plc.stdOut().trimmed(), QStringLiteral("[\"ok\"]"));
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return rfSetPoints > 0; }, kWaitMs));
        ASSERT_EQ(w.edtDilutedOput->text(), QStringLiteral("30"));
        // The flow for 30 at 40 degC (saturation concentration 62.51), DF 10:
        // 10 / (29.95 * 313.15 / 293.15 * 62.51 / (30 * 29.96) - 0.001) =
        // 4.496229 ml/min, the nearest count of 20 ml/min 7194 (4.49625),
        // shown with the six decimals of a count; the PLC reads it as shown.
        ASSERT_EQ(std::lround(double(w.edtReservoirFlow->Value()) * 1600), 7194)
            << w.edtReservoirFlow->text().toStdString();
        const QJsonArray rf = FloatRegisters(float(w.edtReservoirFlow->Value()));

        // Measurement cycles (the temperature read at register 28 ends one) while loaded.
        int cycles = 0;
        QObject::connect(&program.device().mcTorvanTC, &modbus::TModbusClient::OnHoldingRegistersRead,
                         [&](modbus::TModbusClient *, const modbus::TTransactionInfo &, quint16 first,
                             quint16, const QList<quint16> &) {
                             if (first == 28)
                                 ++cycles;
                         });
        const int rfBefore = rfSetPoints;

        const QJsonObject plan{{"conc", conc},
                               {"rf", rf},
                               {"alarms", kAlarmsAddr - 1},
                               {"missing", kNoItemAddr - 1},
                               {"plain", kPlainAddr - 1},
                               {"conc_every", 200}};
        const int kLoadSeconds = LoadSeconds();
        testsupport::PeerProcess load;
        load.startPython(QStringLiteral("pymodbus_load_clients.py"),
                         {target, QString::number(kClients), QString::number(kLoadSeconds),
                          QString::fromUtf8(QJsonDocument(plan).toJson(QJsonDocument::Compact))});
        ASSERT_EQ(RunUntilExit(load, kLoadSeconds * 1000 + kWaitMs), 0) << load.transcript().toStdString();
        const QJsonObject got = QJsonDocument::fromJson(load.stdOut().toUtf8()).object();
        ASSERT_FALSE(got.isEmpty()) << load.transcript().toStdString();
        const std::string report = load.stdOut().toStdString();
        EXPECT_EQ(got.value("connected").toInt(), kClients) << report;
        EXPECT_EQ(got.value("wrong").toInt(), 0) << report;
        EXPECT_GT(got.value("requests").toInt(), 0) << report;
        for (const QJsonValue &rounds : got.value("rounds").toArray())
            EXPECT_GT(rounds.toInt(), 0) << "every PLC was served: " << report;
        // The device was polled all along; the CONC writes, of the value in
        // force, were stored and answered and ran no Apply.
        EXPECT_GT(cycles, 0);
        EXPECT_EQ(rfSetPoints, rfBefore);
        EXPECT_EQ(w.edtDilutedOput->text(), QStringLiteral("30"));
        std::printf("%d PLCs, %d s: %d requests, %d wrong, %d measurement cycles\n", kClients, kLoadSeconds,
                    got.value("requests").toInt(), got.value("wrong").toInt(), cycles);
    }
    sim.stop();
    SetProgramFolder(QString());
}

} // namespace
