// The operator's paths through the window against torvan-sim, shown
// offscreen and driven by keys and clicks: what the window publishes and
// stores is what the device is asked to deliver. Enter without leaving a
// field, a PLC write while an edit is unfinished, an Apply after a refused
// inverse calculation, an emptied temperature field, a what-if pressure and
// two Applies in quick succession.
//
// The outputs expected are worked out here from the published formulas (the
// Torvan equation, the flow at reservoir conditions, the dilution), apart
// from the program's code.
#include "program_support.h"

#include "common/QtPrinters.h"
#include "device/DeliveredConc.h"
#include "records/RecordReader.h"
#include "records/RecordStore.h"
#include "ui/DevicePanel.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace programtest;
using namespace torvansim;

namespace {

constexpr int kWaitMs = 60000;

// The Torvan equation's saturation concentration of mercury in ng/ml at t degC.
double HandSatConc(double t)
{
    const double T = t + 273.15;
    const double s = std::log(T) * -1.618139 - 7861.972 / T + 27.25266 + 7.057924e-7 * T * T;
    const double m = std::exp(s) / 1.38e-16 / T * (200.59 / 6.02252e23);
    return m * 1000 * 1e10 / (t * -0.000446608366111497 + 1.05247440320196);
}

// The T400's output in ug/m3 at Pbar 29.96 in. Hg, dp 0, tref 20 degC, the
// reservoir flow in ml/min and the dilution flow in l/min.
double HandOutput(double t, double rf, double df)
{
    const double flowActual = rf * 29.95 / 29.96 * (t + 273.15) / 293.15;
    return HandSatConc(t) * flowActual / (df + rf / 1000);
}

struct Written
{
    Instrument instrument;
    quint16 address, value;
};

class OperatorPaths : public ::testing::Test
{
  protected:
    void SetUp() override { Start(NoiselessSim()); }
    void Start(const SimConfig &config)
    {
        around = std::make_unique<ProgramSurroundings>(config);
        QString error;
        ASSERT_TRUE(around->start(&error)) << error.toStdString();
        around->sim.responder().setWriteObserver([this](const WriteEvent &e) {
            writes.push_back({e.instrument, e.address, e.value});
        });
        QFile ini(ConfigFileName());
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(
            QStringLiteral("[Torvan]\nPort=%1\nModel=tvm_T400\n").arg(around->sim.clientPath()).toUtf8());
        ini.close();
        program = std::make_unique<TTorvanProgram>();
        TfrmTorvanCalc &w = program->window();
        w.show();
        w.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        // Read back and measured once.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !program->device().Trend().Buffer().Empty(); }, kWaitMs));
        writes.clear();
    }
    void TearDown() override
    {
        program.reset();
        SetProgramFolder(QString());
    }

    // Types text into a field as the operator does: into the field, all of
    // its text replaced.
    static void Type(TNumericEdit *field, const QString &text)
    {
        field->setFocus(Qt::MouseFocusReason);
        QTest::mouseClick(field, Qt::LeftButton);
        field->selectAll();
        if (text.isEmpty())
            QTest::keyClick(field, Qt::Key_Backspace);
        else
            QTest::keyClicks(field, text);
    }
    // The last Apply has every set-point's outcome.
    bool WaitUntilApplied()
    {
        return QTest::qWaitFor(
            [&] {
                const TDeviceStatus s = program->device().Status();
                if (!s.lastApply)
                    return false;
                for (const TSetPointOutcome &sp : s.lastApply->setPoints)
                    if (sp.state == TSetPointOutcome::Pending)
                        return false;
                return true;
            },
            kWaitMs);
    }
    // The last value written to a register, or -1.
    int LastWrite(Instrument instrument, quint16 address) const
    {
        int value = -1;
        for (const Written &w : writes)
            if (w.instrument == instrument && w.address == address)
                value = w.value;
        return value;
    }
    QString ConfigIni() const
    {
        QFile file(ConfigFileName());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    std::unique_ptr<ProgramSurroundings> around;
    std::unique_ptr<TTorvanProgram> program;
    std::vector<Written> writes;
};

// Manual input; in the temperature field 45 and Enter (Apply), then 40 and
// Enter, never leaving the field. The flow was computed from the saturation
// concentration of 45 degC while 40 was written: the output published was
// 40 % off what the device delivered.
TEST_F(OperatorPaths, EnterWithoutLeavingTheFieldAppliesAFlowForTheTemperatureWritten)
{
    TfrmTorvanCalc &w = program->window();
    w.cbxAllowInput->click();
    ASSERT_TRUE(w.cbxAllowInput->isChecked());
    // What the counts written deliver at the temperature written is what the
    // window shows (to its two decimals and half a count, 0.003 here).
    const auto expectDelivered = [&](int tenthsWritten) {
        const int tenths = LastWrite(Instrument::TC, 127), rf = LastWrite(Instrument::RF, 33),
                  df = LastWrite(Instrument::DF, 33);
        ASSERT_EQ(tenths, tenthsWritten);
        ASSERT_GT(rf, 0);
        ASSERT_GT(df, 0);
        const double delivered = HandOutput(tenths / 10.0, rf / 1600.0, df / 1600.0);
        EXPECT_NEAR(double(w.edtDilutedOput->Value()), delivered, 0.01)
            << w.edtDilutedOput->text().toStdString();
    };
    Type(w.edtTemp, QStringLiteral("45"));
    QTest::keyClick(w.edtTemp, Qt::Key_Return);
    ASSERT_TRUE(WaitUntilApplied());
    expectDelivered(450);
    Type(w.edtTemp, QStringLiteral("40"));
    QTest::keyClick(w.edtTemp, Qt::Key_Return);
    ASSERT_TRUE(WaitUntilApplied());
    expectDelivered(400);
    EXPECT_TRUE(around->boxes.errors.isEmpty()) << around->boxes.errors.join('\n').toStdString();
    // And config.ini holds the saturation concentration of 40 degC.
    EXPECT_TRUE(ConfigIni().contains(QStringLiteral("ReservoirOput=6.25E+01"))) << ConfigIni().toStdString();
    EXPECT_TRUE(ConfigIni().contains(QStringLiteral("Temp=40\n")) ||
                ConfigIni().contains(QStringLiteral("Temp=40\r\n")))
        << ConfigIni().toStdString();
}

// 45 typed in the temperature field, not applied, when the PLC writes CONC
// 33: the write is computed from the 40 degC in force (it wrote TC 450 and
// an RF for 45 degC), and the 45 stays in its field, marked as not applied.
TEST_F(OperatorPaths, APlcWriteUsesWhatIsInForceAndLeavesTheEditMarked)
{
    TfrmTorvanCalc &w = program->window();
    Type(w.edtTemp, QStringLiteral("45"));
    EXPECT_TRUE(w.edtTemp->NotApplied());
    program->plc().ApplyPlcWrite(QStringLiteral("CONC"), 33);
    ASSERT_TRUE(WaitUntilApplied());

    // 33 at 40 degC: RF 4.946074 ml/min, 7913.7 counts: 7914, which deliver 33.0012.
    EXPECT_EQ(LastWrite(Instrument::TC, 127), 400);
    EXPECT_EQ(LastWrite(Instrument::RF, 33), 7914);
    EXPECT_NEAR(HandOutput(40, 7914 / 1600.0, 10), 33.0012, 1e-4);
    EXPECT_EQ(w.edtDilutedOput->text(), QStringLiteral("33"));
    EXPECT_EQ(w.edtReservoirFlow->text(), QStringLiteral("4.94625")); // 7914 counts, six decimals
    EXPECT_FALSE(w.edtReservoirFlow->NotApplied());
    EXPECT_EQ(w.edtTemp->text(), QStringLiteral("45"));
    EXPECT_TRUE(w.edtTemp->NotApplied());
    EXPECT_TRUE(ConfigIni().contains(QStringLiteral("Temp=40"))) << ConfigIni().toStdString();
}

// A wanted 500 needs a flow above the limit of 20: the box, and then Apply
// (by Enter, and clicked) stores, sends and records nothing.
TEST_F(OperatorPaths, ApplyAfterARefusedInverseCalculationDoesNothing)
{
    TfrmTorvanCalc &w = program->window();
    w.cbxAllowInput->click();
    // A wanted value that can be had enables Apply (Enter calculates while it is off) ...
    Type(w.edtDilutedOput, QStringLiteral("30"));
    QTest::keyClick(w.edtDilutedOput, Qt::Key_Return);
    ASSERT_TRUE(w.btnApply->isEnabled());
    // ... and with it on, Enter runs Apply, whose calculation refuses 500.
    Type(w.edtDilutedOput, QStringLiteral("500"));
    QTest::keyClick(w.edtDilutedOput, Qt::Key_Return);
    w.btnApply->click();
    QTest::qWait(1000);
    EXPECT_EQ(
        around->boxes.errors,
        QStringList(2, QStringLiteral("The calculated Flow Value is above the acceptable limit of 20")));
    EXPECT_TRUE(writes.empty());
    EXPECT_FALSE(program->device().Status().lastApply.has_value());
    EXPECT_FALSE(ConfigIni().contains(QStringLiteral("DilutedOput"))) << ConfigIni().toStdString();
}

// An emptied temperature field is no temperature: no output for 0 degC, and
// Apply says so before anything is stored or sent.
TEST_F(OperatorPaths, AnEmptyTemperatureFieldIsNotZero)
{
    TfrmTorvanCalc &w = program->window();
    const QString output = w.edtDilutedOput->text();
    Type(w.edtTemp, QString());
    QTest::keyClick(w.edtTemp, Qt::Key_Tab);
    EXPECT_EQ(w.edtDilutedOput->text(), output);
    around->boxes.errors.clear();
    w.btnApply->setEnabled(true);
    w.btnApply->click();
    QTest::qWait(500);
    EXPECT_EQ(around->boxes.errors, QStringList(QStringLiteral("'' is not a valid floating point value")));
    EXPECT_TRUE(writes.empty());
    EXPECT_FALSE(ConfigIni().contains(QStringLiteral("Temp="))) << ConfigIni().toStdString();
    EXPECT_FALSE(ConfigIni().contains(QStringLiteral("DilutedOput"))) << ConfigIni().toStdString();
}

// A barometric pressure typed and not applied changes the set-point
// calculation on the screen, not what the device delivers.
TEST_F(OperatorPaths, AWhatIfPressureDoesNotMoveTheDeliveredConcentration)
{
    TfrmTorvanCalc &w = program->window();
    ASSERT_TRUE(QTest::qWaitFor([&] { return program->delivered().Value().has_value(); }, kWaitMs));
    const std::size_t rows = program->device().Trend().Buffer().Size();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return program->device().Trend().Buffer().Size() >= rows + 2; }, kWaitMs));
    const double before = double(program->delivered().Value()->value);

    w.TabSet1->setCurrentIndex(1);
    Type(w.edtPbar, QStringLiteral("25"));
    QTest::keyClick(w.edtPbar, Qt::Key_Tab);
    EXPECT_TRUE(w.edtPbar->NotApplied());
    const std::size_t after = program->device().Trend().Buffer().Size();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return program->device().Trend().Buffer().Size() >= after + 2; }, kWaitMs));
    ASSERT_TRUE(program->delivered().Value().has_value());
    // 29.96 / 25 would move it by 20 %.
    EXPECT_NEAR(double(program->delivered().Value()->value), before, before * 0.005);
}

// An Apply replaced by a second one at once: both are recorded, each with
// the set-point the device held before it.
TEST_F(OperatorPaths, AnApplyReplacedByAnotherIsRecordedAndEachRecordsWhatWasInForce)
{
    TfrmTorvanCalc &w = program->window();
    w.edtReservoirFlow->setText(QStringLiteral("5"));
    w.btnApply->setEnabled(true);
    w.btnApply->click();
    w.edtReservoirFlow->setText(QStringLiteral("6"));
    w.btnApply->click();
    ASSERT_TRUE(WaitUntilApplied());
    program.reset(); // the program stops: what is queued is written

    TRecordReader reader(QDir(around->dir.path()).filePath(RecordsFileName()));
    ASSERT_TRUE(reader.IsOpen()) << reader.Error().toStdString();
    const auto applies = reader.Applies(0, 0);
    ASSERT_EQ(applies.size(), 2u);
    const TRecordSetPoint &first = applies[0].second.setPoints.at(0);
    const TRecordSetPoint &second = applies[1].second.setPoints.at(0);
    EXPECT_EQ(first.before, QStringLiteral("6"));
    EXPECT_EQ(first.after, QStringLiteral("5"));
    // The second starts from what the first left in the device.
    EXPECT_EQ(second.before,
              first.outcome == QStringLiteral("taken") ? QStringLiteral("5") : QStringLiteral("6"))
        << first.outcome.toStdString();
    EXPECT_EQ(second.after, QStringLiteral("6"));
    EXPECT_EQ(second.outcome, QStringLiteral("taken"));
    // The device runs at what the last record says.
    EXPECT_EQ(LastWrite(Instrument::RF, 33), 9600);
}

} // namespace
