// The delivered concentration in the whole program: torvan-sim as the Torvan
// on a pseudo-terminal, pymodbus as the plant PLC over Modbus TCP. The PLC
// reads CONCU (the output's expanded uncertainty) and CONCM (the delivered
// concentration) where the standard map puts them, the window shows the
// delivered value beside the output, the trend's CSV carries it; and when an
// instrument falls silent CONCM reads NaN, never the last value.
#include "app/TorvanProgram.h"
#include "app/program_support.h"
#include "app/trend/TrendChart.h"
#include "app/trend/TrendView.h"
#include "calc/FloatText.h"
#include "common/PeerProcess.h"
#include "common/RecordingMessageBoxes.h"
#include "plc/plclink_support.h"
#include "records/RecordReader.h"
#include "settings/FilesFolder.h"
#include "torvan-sim/TorvanSim.h"

#include "ui/StatusStrip.h"
#include "widgets/CaptionLabel.h"
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>

#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

using namespace torvansim;
using namespace plclinktest;

namespace {

constexpr int kWaitMs = 60000;

// The CSV's cells of its last row with a reading, by column name.
QStringList CsvColumn(const QByteArray &csv, const QByteArray &header)
{
    const QList<QByteArray> lines = csv.split('\n');
    const QList<QByteArray> names = lines.at(0).trimmed().split(',');
    const int col = int(names.indexOf(header));
    QStringList cells;
    if (col < 0)
        return cells;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> row = lines.at(i).trimmed().split(',');
        if (row.size() == names.size())
            cells << QString::fromLatin1(row.at(col));
    }
    return cells;
}

TEST(DeliveredProgram, ThePlcReadsConcuAndConcmAndNaNOnceAnInstrumentFallsSilent)
{
    if (!testsupport::PeerProcess::havePymodbus())
        GTEST_SKIP() << "pymodbus is not available";
    programtest::ProgramSurroundings surroundings;
    QString error;
    ASSERT_TRUE(surroundings.start(&error)) << error.toStdString();
    TorvanSim &sim = surroundings.sim;
    const quint16 port = FreeTcpPort();
    ASSERT_TRUE(programtest::WriteTcpPlcConfig(sim.clientPath(), port));
    // The standard map's places; the file holds values of an earlier session,
    // which must not be served as current.
    ASSERT_TRUE(programtest::WriteServerItems(
        {Record("CONC", 1, ikHoldingRegister, Dbl(0), Dbl(0), Dbl(1000), true, true),
         Record("CONCU", 9, ikHoldingRegister, Dbl(77), Dbl(0), Dbl(1000), false, true),
         Record("CONCM", 11, ikHoldingRegister, Dbl(99), Dbl(0), Dbl(1000), false, true)}));
    // Registers 9 to 12 (data addresses 8 to 11 over TCP): CONCU, CONCM.
    auto read = [port](float &concu, float &concm) {
        const QJsonArray regs =
            programtest::RunTcpPlc(port, QJsonArray{QJsonArray{"r", 8, 4}}).at(0).toArray();
        if (regs.size() != 4)
            return false;
        concu = FloatOf(QJsonArray{regs.at(0), regs.at(1)});
        concm = FloatOf(QJsonArray{regs.at(2), regs.at(3)});
        return true;
    };

    {
        TTorvanProgram program;
        TfrmTorvanCalc &w = program.window();
        TDeliveredConc &delivered = program.delivered();
        ASSERT_TRUE(programtest::ShowAndWaitUntilRunning(program, kWaitMs))
            << surroundings.boxes.errors.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(w.lblDeliveredCaption->text(), QStringLiteral("Delivered (measured):"));

        // CONCU is the figure beside the output field, published at the
        // link's start: the earlier session's 77 is gone.
        ASSERT_TRUE(w.Calc.Budget().has_value());
        const float expanded = float(w.Calc.Budget()->expanded);
        float concu = 0, concm = 0;
        ASSERT_TRUE(read(concu, concm));
        EXPECT_FLOAT_EQ(concu, expanded);
        // CONCM: never the earlier session's 99; NaN until the readings are
        // in, then the delivered value.
        EXPECT_NE(concm, 99.0f);

        // The simulator's readings settle at its set-points, which are the
        // fields': the delivered value is the output's within the rounding
        // of the field chain, and the window shows it with its uncertainty.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return delivered.Value() &&
                       std::fabs(double(delivered.Value()->value) / double(w.edtDilutedOput->Value()) - 1.0) <
                           0.01;
            },
            kWaitMs));
        const TDeliveredValue shown = *delivered.Value();
        EXPECT_TRUE(w.lblDelivered->text().startsWith(FieldText(shown.value, 2, true, QLatin1Char('.')) +
                                                      QStringLiteral(" \u00B1 ")))
            << w.lblDelivered->text().toStdString();
        // The Torvan basis (the default): U holds its bias, and says so.
        EXPECT_TRUE(w.lblDelivered->text().endsWith(
            QStringLiteral(" (k = 2 plus the basis's bias, added linearly)")));
        EXPECT_TRUE(shown.basisBias);
        EXPECT_TRUE(w.lblDelivered->text().contains(TCaptionLabel::DisplayText(conc::OutputUnit(tvm_T400))));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return read(concu, concm) && concm == float(delivered.PlcValue()); }, kWaitMs))
            << concm << " vs " << delivered.PlcValue();
        EXPECT_NEAR(double(concm), double(shown.value), 1e-3 * double(shown.value));

        // The operator's Apply publishes CONCU with CONC.
        w.edtDilutionFlow->setText(QStringLiteral("12"));
        w.btnCalculateClick();
        ASSERT_TRUE(w.Calc.Budget().has_value());
        ASSERT_NE(float(w.Calc.Budget()->expanded), expanded);
        w.btnApply->setEnabled(true);
        w.btnApply->click();
        ASSERT_TRUE(read(concu, concm));
        EXPECT_FLOAT_EQ(concu, float(w.Calc.Budget()->expanded));

        // The trend: the delivered panel draws the values with their band,
        // and the CSV has the two columns with values.
        program.btnTrendClick();
        TTrendView *view = program.trendView();
        ASSERT_NE(view, nullptr);
        const std::size_t rows = program.device().Trend().Buffer().Size();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return program.device().Trend().Buffer().Size() >= rows + 2; }, kWaitMs));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !view->Chart()->MeasuredRuns(TTrendChart::kDeliveredPanel).isEmpty(); }, kWaitMs));
        EXPECT_FALSE(view->Chart()->BandRuns(TTrendChart::kDeliveredPanel).isEmpty());
        const QByteArray csv = TrendCsv(program.device().Trend().Buffer(), w.Torvan1.RF_UnitIdx,
                                        w.Torvan1.DF_UnitIdx, w.Torvan1.Model);
        const QStringList values = CsvColumn(csv, "Delivered concentration (ug/m3)");
        const QStringList uncertainties =
            CsvColumn(csv, "Delivered concentration expanded uncertainty (k=2) (ug/m3)");
        ASSERT_FALSE(values.isEmpty()) << csv.left(400).constData();
        ASSERT_EQ(values.size(), uncertainties.size());
        EXPECT_NEAR(values.last().toDouble(), double(delivered.PlcValue()),
                    0.01 * double(delivered.PlcValue()));
        EXPECT_GT(uncertainties.last().toDouble(), 0.0);

        // The dilution-flow controller falls silent: blank in the window,
        // NaN for the PLC, a gap in the trend.
        sim.responder().faults().silent[int(Instrument::DF)] = true;
        ASSERT_TRUE(QTest::qWaitFor([&] { return !delivered.Value().has_value(); }, kWaitMs));
        EXPECT_EQ(w.lblDelivered->text(), QString());
        ASSERT_TRUE(read(concu, concm));
        EXPECT_TRUE(std::isnan(concm)) << concm;
        const std::size_t silentFrom = program.device().Trend().Buffer().Size();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return program.device().Trend().Buffer().Size() >= silentFrom + 1; }, kWaitMs));
        EXPECT_TRUE(TTrendRow::IsGap(program.device().Trend().Buffer().Newest().delivered));
        EXPECT_EQ(
            CsvColumn(TrendCsv(program.device().Trend().Buffer(), 5, 7), "Delivered concentration (ug/m3)")
                .last(),
            QString());
    }
    sim.stop();
    SetProgramFolder(QString());
}

// The delivery check in the whole program: a T400X whose transducer reports
// 1.01325 bar where the reservoir's pressure difference is 0 bar g (an
// absolute pressure where a gauge pressure belongs, as torvan-sim reported
// before). The readings settle, the delivered concentration is half the
// output: the PLC reads bit 7 of "Alarms" and STABLE 0, the status strip
// shows the departure as a fault, the label under the LEDs says why, and the
// records keep the alarm. The transducer then reports the gauge pressure of
// 0 bar g: the alarm clears and the output is stable.
TEST(DeliveredProgram, TheDeliveryCheckOfAT400XWithAWrongAndARightGaugePressure)
{
    if (!testsupport::PeerProcess::havePymodbus())
        GTEST_SKIP() << "pymodbus is not available";
    SimConfig config = programtest::NoiselessSim();
    config.pressure = 1.01325f;
    programtest::ProgramSurroundings surroundings(config);
    QString error;
    ASSERT_TRUE(surroundings.start(&error)) << error.toStdString();
    TorvanSim &sim = surroundings.sim;
    const quint16 port = FreeTcpPort();
    {
        QFile ini(ConfigFileName());
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[Torvan]\nPort=%1\nModel=tvm_T400X\n[Modbus]\nUsePlcLink=1\n"
                                 "[General]\nModbusType=1\nTcpPort=%2\nBindAddress=127.0.0.1\n"
                                 "[Stability]\nHoldMinutes=0.05\nAverageSeconds=1\n")
                      .arg(sim.clientPath())
                      .arg(port)
                      .toUtf8());
    }
    ASSERT_TRUE(programtest::WriteServerItems(
        {Record("Alarms", 31, ikHoldingRegister, Word(0), Word(0), Word(65535), false, false),
         Record("STABLE", 32, ikHoldingRegister, Word(0), Word(0), Word(1), false, false)}));
    // Registers 31 and 32 (data addresses 30 and 31 over TCP).
    const auto alarmsAndStable = [port] {
        const QJsonArray regs =
            programtest::RunTcpPlc(port, QJsonArray{QJsonArray{"r", 30, 2}}).at(0).toArray();
        return std::pair<int, int>{regs.at(0).toInt(-1), regs.at(1).toInt(-1)};
    };
    {
        TTorvanProgram program;
        TfrmTorvanCalc &w = program.window();
        ASSERT_TRUE(programtest::ShowAndWaitUntilRunning(program, kWaitMs))
            << surroundings.boxes.errors.join(QLatin1Char('\n')).toStdString();
        const QSize size = w.size();
        const TStabilityMonitor &stability = program.device().Stability();
        ASSERT_TRUE(QTest::qWaitFor([&] { return stability.DeliveryDeparts(); }, kWaitMs))
            << stability.Text().toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return alarmsAndStable().first == 128; }, kWaitMs))
            << alarmsAndStable().first;
        EXPECT_EQ(alarmsAndStable().second, 0);
        EXPECT_FALSE(stability.Stable());
        const TStripLine strip = w.StatusStrip->Delivery();
        EXPECT_EQ(strip.tone, TStripTone::Fault);
        EXPECT_TRUE(strip.text.contains(QStringLiteral(" departs from the output ")))
            << strip.text.toStdString();
        EXPECT_TRUE(w.StatusStrip->Lines().contains(QStringLiteral("Delivery: ") + strip.text));
        EXPECT_TRUE(w.lblStability->text().startsWith(QStringLiteral("Settling (delivered ")))
            << w.lblStability->text().toStdString();
        // The window keeps its size: the long text is cut, whole in the tool tip.
        QTest::qWait(100);
        EXPECT_EQ(w.size(), size);
        EXPECT_EQ(w.lblStability->toolTip(), w.lblStability->text());

        // The transducer reports the gauge pressure that belongs there.
        sim.responder().setPressure(0.0f);
        ASSERT_TRUE(QTest::qWaitFor([&] { return stability.Stable(); }, kWaitMs))
            << stability.Text().toStdString();
        EXPECT_EQ(w.StatusStrip->Delivery().tone, TStripTone::Normal);
        EXPECT_TRUE(w.StatusStrip->Delivery().text.contains(QStringLiteral(" agrees with the output ")))
            << w.StatusStrip->Delivery().text.toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return alarmsAndStable() == std::pair<int, int>{0, 1}; }, kWaitMs));
        // A what-if calculation the operator does not apply moves the
        // output field, not the output in force: still stable, no alarm.
        const QString shownOutput = w.edtDilutedOput->text();
        w.edtTemp->setText(QStringLiteral("45"));
        w.btnCalculate->click();
        ASSERT_NE(w.edtDilutedOput->text(), shownOutput);
        const int seen = program.device().Trend().Buffer().Size();
        ASSERT_TRUE(QTest::qWaitFor([&] { return int(program.device().Trend().Buffer().Size()) >= seen + 3; },
                                    kWaitMs));
        EXPECT_TRUE(stability.Stable()) << stability.Text().toStdString();
        EXPECT_EQ(program.delivered().Check().state, TDeliveryCheck::Within)
            << program.delivered().Check().Text().toStdString();
        EXPECT_TRUE(surroundings.boxes.errors.isEmpty())
            << surroundings.boxes.errors.join('\n').toStdString();
    }
    // The records: the delivery alarm with its figures, set and cleared, and
    // the alarm word's change naming the flag.
    TRecordReader reader(QDir(surroundings.dir.path()).filePath(RecordsFileName()));
    ASSERT_TRUE(reader.IsOpen()) << reader.Error().toStdString();
    QStringList alarms;
    for (const TRecordEvent &e : reader.Events({}))
        if (e.kind == TRecordKind::Alarm)
            alarms << e.text;
    const QString name = QStringLiteral("delivered concentration departs from the output");
    EXPECT_FALSE(alarms.filter(name + QStringLiteral(": delivered ")).isEmpty())
        << alarms.join('\n').toStdString();
    EXPECT_FALSE(alarms.filter(name + QStringLiteral(": cleared: delivered ")).isEmpty())
        << alarms.join('\n').toStdString();
    EXPECT_FALSE(alarms.filter(QStringLiteral(" \u2192 0x0080: set: ") + name).isEmpty())
        << alarms.join('\n').toStdString();
    sim.stop();
    SetProgramFolder(QString());
}

} // namespace
