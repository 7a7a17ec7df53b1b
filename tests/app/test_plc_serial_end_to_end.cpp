// The whole program with the PLC link of the serial kind: torvan-sim as the
// Torvan on one pseudo-terminal, pymodbus as the plant PLC (RTU, no parity)
// on a second pseudo-terminal line, and a ServerItems.dat written byte by
// byte. The PLC reads what the device link published, gets exception 02 for a
// register without an item, writes a plain item and CONC, and every frame
// lands in TransactionLog.txt as UTF-16LE.
#include "app/TorvanProgram.h"
#include "app/program_support.h"
#include "common/PeerProcess.h"
#include "common/RecordingMessageBoxes.h"
#include "plc/PlcLink.h"
#include "plc/plclink_support.h"
#include "ptyline/PtyLine.h"
#include "settings/FilesFolder.h"
#include "torvan-sim/TorvanSim.h"
#include "ui/ModbusConnectionEditor.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <vector>

using namespace torvansim;
using namespace plclinktest;

namespace {

constexpr int kWaitMs = 60000;

QJsonArray RunPlc(const QString &tty, const QJsonArray &ops)
{
    testsupport::PeerProcess plc;
    plc.startPython(QStringLiteral("pymodbus_plc_master.py"),
                    {QStringLiteral("rtu"), tty, QStringLiteral("1"),
                     QString::fromUtf8(QJsonDocument(ops).toJson(QJsonDocument::Compact))});
    // The program answers on this thread while the PLC waits for its replies.
    EXPECT_EQ(plc.waitForExit(kWaitMs), 0) << plc.transcript().toStdString();
    return QJsonDocument::fromJson(plc.stdOut().toUtf8()).array();
}

TEST(PlcSerialEndToEnd, ThePlcOnTheSerialSlaveReadsAndWritesTheItemMapAndEveryFrameIsLogged)
{
    if (!testsupport::PeerProcess::havePymodbus())
        GTEST_SKIP() << "pymodbus is not available";
    // Set-points whose published values fall on halves (40.5 degC, RF 6.5
    // ml/min, DF 10.5 l/min) or past one (the concentration that follows), so
    // the rounding of the map's registers shows.
    SimConfig config = programtest::NoiselessSim();
    config.tempSetPoint = 405;
    config.rfFlow = 6.5;
    config.dfFlow = 10.5;
    programtest::ProgramSurroundings surroundings(config);
    QString error;
    ASSERT_TRUE(surroundings.start(&error)) << error.toStdString();
    const QTemporaryDir &dir = surroundings.dir;
    const RecordingMessageBoxes &boxes = surroundings.boxes;
    TorvanSim &sim = surroundings.sim;
    ptyline::PtyLine line;
    ASSERT_TRUE(line.open(&error)) << error.toStdString();

    {
        QFile ini(ConfigFileName());
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // Baud rate 12 is 115200 in the list; the slave keeps its default
        // even parity, which a pseudo-terminal refuses and the open carries on without.
        ini.write(QStringLiteral("[Torvan]\nPort=%1\nModel=tvm_T400\n[Modbus]\nUsePlcLink=1\n"
                                 "[General]\nModbusType=0\nLogTransactionsToFile=1\n"
                                 "[ModbusServerConnection_RTU]\nPort=%2\nBaudRate=12\nAddress=1\n")
                      .arg(sim.clientPath(), line.serverPath())
                      .toUtf8());
        QFile items(ServerItemsFileName());
        ASSERT_TRUE(items.open(QIODevice::WriteOnly));
        // Over the serial link each item is one register at its data address.
        items.write(Record("CONC", 0, ikHoldingRegister, Dbl(0), Dbl(0), Dbl(1000), true, true));
        items.write(Record("RT", 1, ikHoldingRegister, Dbl(0), Dbl(0), Dbl(100), false, false));
        items.write(Record("RF", 2, ikHoldingRegister, Dbl(0), Dbl(0), Dbl(1000), false, false));
        items.write(Record("DF", 3, ikHoldingRegister, Dbl(0), Dbl(0), Dbl(10000), false, false));
        items.write(Record("SP10", 10, ikHoldingRegister, Word(5), Word(0), Word(500), true, false));
        items.write(Record("SP12", 12, ikHoldingRegister, Word(6), Word(0), Word(500), true, false));
        items.write(Record("Alarms", 31, ikHoldingRegister, Word(0), Word(0), Word(65535), false, false));
    }

    {
        TTorvanProgram program;
        TfrmTorvanCalc &w = program.window();
        w.show();
        TPlcWiring &plc = program.plc();
        ASSERT_TRUE(QTest::qWaitFor([&] { return plc.mcRemoteConnection().Active(); }, kWaitMs))
            << boxes.errors.join(QLatin1Char('\n')).toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.ledTemperatureC->Text().isEmpty(); }, kWaitMs));
        // The read-back has published the fields into the map.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const TServerItem *rt = plc.ItemMap().FindServerItemByAddress(1, ikHoldingRegister);
                return rt && rt->Value.AsDouble() != 0.0;
            },
            kWaitMs));
        const QString concBefore = w.edtDilutedOput->text();

        const QJsonArray ops{QJsonArray{"r", 0, 4},   QJsonArray{"r", 10, 3},
                             QJsonArray{"w", 10, 70}, QJsonArray{"wm", 12, QJsonArray{600}},
                             QJsonArray{"r", 10, 1},  QJsonArray{"r", 12, 1},
                             QJsonArray{"w", 0, 30},  QJsonArray{"r", 31, 1},
                             QJsonArray{"w", 1, 20}};
        const QJsonArray got = RunPlc(line.clientPath(), ops);
        ASSERT_EQ(got.size(), ops.size());

        // CONC, RT, RF and DF as the nearest whole numbers of what the window
        // shows, halves to the even one: 40.5 -> 40, 6.5 -> 6, 10.5 -> 10. The
        // concentration, without rounding between the steps:
        //   saturation concentration at 40.5 degC       64.81982
        //   flow  6.5 * 29.95 / 29.96 * 313.65 / 293.15 6.952224
        //   diluted 64.81982 * 6.952224 / (10.5 + 0.0065) = 42.8917 -> 43
        EXPECT_EQ(w.edtDilutedOput->text(), QStringLiteral("42.89"));
        std::vector<int> published;
        for (const QJsonValue &v : got.at(0).toArray())
            published.push_back(v.toInt(-1));
        // What the PLC saw, whole, when its first read did not give the four
        // values (a timeout or an exception shows there).
        EXPECT_EQ(published, (std::vector<int>{43, 40, 6, 10})) << QJsonDocument(got).toJson().toStdString();
        const QJsonObject noItem{{"exception", 2}};
        const QJsonObject outOfBounds{{"exception", 3}};
        EXPECT_EQ(got.at(1), noItem); // register 11 has no item
        EXPECT_EQ(got.at(2), QJsonValue("ok"));
        EXPECT_EQ(got.at(3), outOfBounds); // 600 is above the item's maximum of 500
        EXPECT_EQ(got.at(4), QJsonValue(QJsonArray{70}));
        EXPECT_EQ(got.at(5), QJsonValue(QJsonArray{6}));
        EXPECT_EQ(got.at(6), QJsonValue("ok"));
        // The alarm word: only its eight flag bits can be set.
        ASSERT_EQ(got.at(7).toArray().size(), 1) << QJsonDocument(got).toJson().toStdString();
        EXPECT_GE(got.at(7).toArray().at(0).toInt(-1), 0);
        EXPECT_LT(got.at(7).toArray().at(0).toInt(-1), 256);
        EXPECT_EQ(got.at(8), noItem); // RT is read-only

        // A serial write is stored in the map and leaves the window alone.
        const TServerItem *conc = plc.ItemMap().FindServerItemByAddress(0, ikHoldingRegister);
        ASSERT_NE(conc, nullptr);
        EXPECT_EQ(conc->Value, TVariant::Word(30));
        EXPECT_EQ(w.edtDilutedOput->text(), concBefore);
    }
    sim.stop();

    // The frames with their check codes worked out by hand: the read of
    // registers 10 to 12 from slave 1, its exception reply, and the write of 70.
    QFile file(QDir(dir.path()).filePath(QStringLiteral("TransactionLog.txt")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_GT(bytes.size(), 2);
    EXPECT_FALSE(bytes.startsWith("\xFF\xFE")) << "no byte-order mark";
    const QByteArray rxUtf16("R\0X\0:\0 \0", 8);
    EXPECT_TRUE(bytes.contains(rxUtf16)) << "RX in UTF-16LE";
    const QString text =
        QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData()), bytes.size() / 2);
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    // Each line in the file carries its time stamp, "[hh:mm:ss.zzz] ".
    const auto logged = [&](const QString &frame) {
        for (const QString &l : lines)
            if (l.size() == 15 + frame.size() && l.startsWith(QLatin1Char('[')) && l.endsWith(frame) &&
                l.mid(13, 2) == QStringLiteral("] "))
                return true;
        return false;
    };
    EXPECT_TRUE(logged(QStringLiteral("RX: 01 03 00 0A 00 03 25 C9 "))) << text.toStdString();
    EXPECT_TRUE(logged(QStringLiteral("TX: 01 83 02 C0 F1 "))) << text.toStdString();
    // The write of 70 to register 10, echoed in the reply.
    EXPECT_TRUE(logged(QStringLiteral("RX: 01 06 00 0A 00 46 28 3A "))) << text.toStdString();
    EXPECT_TRUE(logged(QStringLiteral("TX: 01 06 00 0A 00 46 28 3A "))) << text.toStdString();
    SetProgramFolder(QString());
}

} // namespace
