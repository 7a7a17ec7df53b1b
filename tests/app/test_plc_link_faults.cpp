// The whole program with the PLC link over TCP, started as a plant starts it,
// under the faults that used to stop or mislead the PLC: a PLC write that
// cannot be applied (config.ini that cannot be saved, a device port that is
// not open) is answered with exception 04 and changes nothing; a box that a
// PLC write causes opens only after the reply and holds no PLC; and the PLC
// link starts without waiting for the operator to answer the device's box
// or Setup.
#include "app/TorvanProgram.h"
#include "app/program_support.h"
#include "common/PeerProcess.h"
#include "common/RecordingMessageBoxes.h"
#include "plc/TransactionLog.h"
#include "plc/plclink_support.h"
#include "settings/FilesFolder.h"
#include "torvan-sim/TorvanSim.h"
#include "ui/ModbusConnectionEditor.h"

#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <gtest/gtest.h>

using namespace torvansim;
using namespace plclinktest;

namespace {

constexpr int kWaitMs = 60000;

const QJsonValue kException04 = QJsonObject{{"exception", 4}};

// The device on port, the PLC link on TCP port tcpPort; CONC at registers
// 1-2, RF at 3-4 (floats), the alarm word at 31.
void WriteFiles(const QString &port, quint16 tcpPort)
{
    ASSERT_TRUE(programtest::WriteTcpPlcConfig(port, tcpPort));
    ASSERT_TRUE(programtest::WriteServerItems(
        {Record("CONC", 1, ikHoldingRegister, Dbl(0), Dbl(0), Dbl(1000), true, true),
         Record("RF", 3, ikHoldingRegister, Dbl(0), Dbl(0), Dbl(1000), false, true),
         Record("Alarms", 31, ikHoldingRegister, Word(0), Word(0), Word(65535), false, false)}));
}

QJsonArray RunPlc(quint16 port, const QJsonArray &ops)
{
    testsupport::PeerProcess plc;
    plc.startPython(QStringLiteral("pymodbus_plc_master.py"),
                    {QStringLiteral("tcp"), QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("1"),
                     QString::fromUtf8(QJsonDocument(ops).toJson(QJsonDocument::Compact))});
    EXPECT_EQ(plc.waitForExit(kWaitMs), 0) << plc.transcript().toStdString();
    return QJsonDocument::fromJson(plc.stdOut().toUtf8()).array();
}

QString LogText(TTorvanProgram &program)
{
    TfrmModbusConnection *link = program.plc().frmModbusConnection();
    if (!link)
        return {};
    link->TransactionLog()->FlushMemo();
    return link->TransactionLog()->ScreenText();
}

bool WroteRegister(const std::vector<WriteEvent> &writes, Instrument instrument, int address)
{
    for (const WriteEvent &e : writes)
        if (e.instrument == instrument && e.address == address)
            return true;
    return false;
}

// The program's surroundings with torvan-sim as the device, the simulator's
// writes recorded, and the PLC link on a free TCP port.
class PlcLinkFaultsOnSim : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (!testsupport::PeerProcess::havePymodbus())
            GTEST_SKIP() << "pymodbus is not available";
        QString error;
        ASSERT_TRUE(surroundings.start(&error)) << error.toStdString();
        surroundings.sim.responder().setWriteObserver([this](const WriteEvent &e) { writes.push_back(e); });
        WriteFiles(surroundings.sim.clientPath(), port);
    }
    void TearDown() override
    {
        surroundings.sim.stop();
        SetProgramFolder(QString());
    }

    programtest::ProgramSurroundings surroundings;
    std::vector<WriteEvent> writes;
    const quint16 port = FreeTcpPort();
};

// Against torvan-sim: a CONC write while config.ini cannot be saved gets
// exception 04; nothing reaches the device, CONC reads back as before, the
// window keeps its output, and the log says why.
TEST_F(PlcLinkFaultsOnSim, AConcWriteThatCannotBeSavedGetsException04AndReachesNoSetPoint)
{
    {
        TTorvanProgram program;
        TfrmTorvanCalc &w = program.window();
        ASSERT_TRUE(programtest::ShowAndWaitUntilRunning(program, kWaitMs));

        // A folder where config.ini should be: no save can replace it.
        ASSERT_TRUE(QFile::remove(ConfigFileName()));
        ASSERT_TRUE(QDir().mkdir(ConfigFileName()));
        const QString outputBefore = w.edtDilutedOput->text();
        const QString flowBefore = w.edtReservoirFlow->text();
        writes.clear();

        const QJsonArray got =
            RunPlc(port, QJsonArray{QJsonArray{"r", 0, 2}, QJsonArray{"wm", 0, FloatRegisters(30.0f)},
                                    QJsonArray{"r", 0, 2}});
        ASSERT_EQ(got.size(), 3);
        EXPECT_EQ(got.at(1), kException04);
        EXPECT_EQ(got.at(2), got.at(0)) << "CONC reads back the value in force";
        // A write sequence would run before the measurement cycles go on: two
        // more cycles without a write show that none started.
        const std::size_t rows = program.device().Trend().Buffer().Size();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return program.device().Trend().Buffer().Size() >= rows + 2; }, kWaitMs));
        EXPECT_FALSE(WroteRegister(writes, Instrument::RF, 33));
        EXPECT_EQ(w.edtDilutedOput->text(), outputBefore);
        EXPECT_EQ(w.edtReservoirFlow->text(), flowBefore);
        EXPECT_TRUE(
            LogText(program).contains(QStringLiteral("CONC = 30 was not applied: Unable to write to ")))
            << LogText(program).toStdString();
    }
}

// A PLC's write of an Apply input reaches the window as a value: it goes into
// its field, Apply runs for the PLC and writes the set-points, and the window
// is back in the operator's manual-input mode afterwards.
TEST_F(PlcLinkFaultsOnSim, EachPlcWriteGoesIntoItsFieldAndItsApplyWritesTheSetPoints)
{
    TTorvanProgram program;
    TfrmTorvanCalc &w = program.window();
    ASSERT_TRUE(programtest::ShowAndWaitUntilRunning(program, kWaitMs));
    struct Case
    {
        const char *tag;
        double value;
        TNumericEdit *field;
        const char *shown;
        // The last value written to the reservoir flow (33 of RF) and
        // temperature set-point (127 of TC) registers.
        int rfCounts, tenths;
    };
    // CONC 30 at 40 degC and DF 10 asks for 4.496229 ml/min, 7193.97 counts
    // of 20 ml/min: the nearest, 7194, is written.
    const Case cases[] = {
        {"CONC", 30.0, w.edtDilutedOput, "30", 7194, 400},
        {"RT", 35.0, w.edtTemp, "35", 7194, 350},
        {"RF", 7.0, w.edtReservoirFlow, "7", 11200, 350},
        {"DF", 12.0, w.edtDilutionFlow, "12", 11200, 350},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tag);
        writes.clear();
        program.plc().ApplyPlcWrite(QString::fromLatin1(c.tag), c.value);
        EXPECT_EQ(c.field->text(), QString::fromLatin1(c.shown));
        EXPECT_EQ(w.Calc.ManualInput(), w.cbxAllowInput->isChecked());
        ASSERT_TRUE(QTest::qWaitFor([&] { return WroteRegister(writes, Instrument::TC, 5632); }, kWaitMs));
        int rf = -1, tc = -1;
        for (const WriteEvent &e : writes) {
            if (e.instrument == Instrument::RF && e.address == 33)
                rf = e.value;
            if (e.instrument == Instrument::TC && e.address == 127)
                tc = e.value;
        }
        EXPECT_EQ(rf, c.rfCounts);
        EXPECT_EQ(tc, c.tenths);
    }
    EXPECT_EQ(w.edtReservoirFlow->text(), QStringLiteral("7"));
    EXPECT_TRUE(surroundings.boxes.errors.isEmpty()) << surroundings.boxes.errors.join('\n').toStdString();
}

// With the device port missing or not set, the PLC link is serving before
// the device's error box or Setup asks anything of the operator, and a CONC
// write gets exception 04 while the port is not open.
TEST(PlcLinkFaults, ThePlcLinkStartsBeforeTheDeviceAsksTheOperatorAndRefusesWritesWhileThePortIsClosed)
{
    if (!testsupport::PeerProcess::havePymodbus())
        GTEST_SKIP() << "pymodbus is not available";
    struct Case
    {
        const char *what;
        const char *port;
    };
    for (const Case c :
         {Case{"a port that does not exist", "/nonexistent/ttyTorvan"}, Case{"no port configured", "COM0"}}) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        SetProgramFolder(dir.path());
        const quint16 port = FreeTcpPort();
        WriteFiles(QString::fromLatin1(c.port), port);

        class Boxes : public RecordingMessageBoxes
        {
          public:
            std::function<void()> seen;
            void Error(QWidget *parent, const QString &text) override
            {
                RecordingMessageBoxes::Error(parent, text);
                seen();
            }
        } boxes;
        int operatorAsked = 0;
        bool plcServingWhenAsked = false;
        {
            TTorvanProgram program;
            const auto asked = [&] {
                if (operatorAsked++ == 0)
                    plcServingWhenAsked = program.plc().msrPLC().Active();
            };
            boxes.seen = asked;
            program.panel().RunSetupDialog = [&](TfrmComSelect &) {
                asked();
                return int(QDialog::Rejected);
            };
            TfrmTorvanCalc &w = program.window();
            w.show();
            ASSERT_TRUE(QTest::qWaitFor([&] { return operatorAsked > 0; }, kWaitMs));
            EXPECT_TRUE(plcServingWhenAsked);

            const QJsonArray got = RunPlc(port, QJsonArray{QJsonArray{"wm", 0, FloatRegisters(30.0f)}});
            ASSERT_EQ(got.size(), 1);
            EXPECT_EQ(got.at(0), kException04);
            EXPECT_TRUE(LogText(program).contains(QStringLiteral("was not applied: The device port ")))
                << LogText(program).toStdString();
        }
        SetProgramFolder(QString());
    }
}

// Against torvan-sim: what the device answers comes after the PLC's reply.
// With the reservoir-flow controller answering every request with exception
// 04, a PLC's write of the temperature is acknowledged and Apply's write
// sequence runs; the controller's refusal of its set-point is logged.
TEST(PlcLinkFaults, ASetPointTheDeviceRefusesAfterTheReplyIsLogged)
{
    if (!testsupport::PeerProcess::havePymodbus())
        GTEST_SKIP() << "pymodbus is not available";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SetProgramFolder(dir.path());
    RecordingMessageBoxes boxes;
    SimConfig config = programtest::NoiselessSim();
    config.faults.exception[std::size_t(Instrument::RF)] = true;
    TorvanSim sim{config};
    QString error;
    ASSERT_TRUE(sim.startOnPty(&error)) << error.toStdString();
    const quint16 port = FreeTcpPort();
    WriteFiles(sim.clientPath(), port);
    ASSERT_TRUE(programtest::WriteServerItems(
        {Record("RT", 3, ikHoldingRegister, Word(40), Word(0), Word(100), true, false)}));
    {
        TTorvanProgram program;
        TfrmTorvanCalc &w = program.window();
        ASSERT_TRUE(programtest::ShowAndWaitUntilRunning(program, kWaitMs));

        const QJsonArray got = RunPlc(port, QJsonArray{QJsonArray{"w", 2, 45}});
        EXPECT_EQ(got, QJsonArray{"ok"});
        const QString expected =
            QStringLiteral("The reservoir flow set-point %1 was not taken by the device: exception 04")
                .arg(w.edtReservoirFlow->text());
        EXPECT_TRUE(QTest::qWaitFor([&] { return LogText(program).contains(expected); }, kWaitMs))
            << LogText(program).toStdString();
    }
    sim.stop();
    SetProgramFolder(QString());
}

// Against torvan-sim: ServerItems.dat cannot be saved when Apply publishes the
// PLC's write. The write is carried out and acknowledged; the error box opens
// after the reply, and while it is open another PLC is still answered.
TEST_F(PlcLinkFaultsOnSim, TheItemMapsSaveErrorOpensAfterTheReplyAndHoldsNoPlc)
{
    SlowOperatorBoxes boxes;
    {
        TTorvanProgram program;
        ASSERT_TRUE(programtest::ShowAndWaitUntilRunning(program, kWaitMs));

        QStringList secondPlc;
        boxes.whileOpen = [&] {
            if (!secondPlc.isEmpty())
                return; // one look is enough
            testsupport::PeerProcess other;
            other.startPython(QStringLiteral("pymodbus_plc_master.py"),
                              {QStringLiteral("tcp"), QStringLiteral("127.0.0.1:%1").arg(port),
                               QStringLiteral("1"), QStringLiteral(R"([["r", 30, 1]])")});
            secondPlc << (other.waitForExit(20000) == 0 ? other.stdOut().trimmed()
                                                        : QStringLiteral("no reply"));
        };
        ASSERT_TRUE(QFile::remove(ServerItemsFileName()));
        ASSERT_TRUE(QDir().mkdir(ServerItemsFileName()));
        writes.clear();

        const QJsonArray got = RunPlc(port, QJsonArray{QJsonArray{"wm", 0, FloatRegisters(30.0f)}});
        EXPECT_EQ(got, QJsonArray{"ok"});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !secondPlc.isEmpty(); }, kWaitMs));
        EXPECT_TRUE(secondPlc.first().startsWith(QStringLiteral("[["))) << secondPlc.first().toStdString();
        EXPECT_FALSE(boxes.errors.isEmpty());
        ASSERT_TRUE(QTest::qWaitFor([&] { return WroteRegister(writes, Instrument::RF, 33); }, kWaitMs));
        boxes.whileOpen = nullptr;
    }
}

} // namespace
