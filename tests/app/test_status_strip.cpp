// The main window's status strip in the whole program, shown offscreen,
// against the simulated Torvan: what it says of a set-point the device
// refuses and of an instrument that stops answering, in a window that keeps
// its size whatever the texts.
#include "program_support.h"

#include "device/DeviceStatus.h"
#include "records/RecordReader.h"
#include "records/RecordStore.h"
#include "ui/StatusStrip.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>
#include <memory>

using namespace programtest;
using namespace torvansim;

namespace {

constexpr int kWaitMs = 60000;

TEST(StatusStripInProgram, ShowsARefusedApplyAndASilentInstrument)
{
    SimConfig config = NoiselessSim();
    config.faults.writes = {{Instrument::RF, 33, WriteFault::Refuse}};
    ProgramSurroundings around(config);
    QString error;
    ASSERT_TRUE(around.start(&error)) << error.toStdString();
    {
        QFile ini(ConfigFileName());
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(
            QStringLiteral("[Torvan]\nPort=%1\nModel=tvm_T400\n").arg(around.sim.clientPath()).toUtf8());
    }
    auto program = std::make_unique<TTorvanProgram>();
    TfrmTorvanCalc &w = program->window();
    TStatusStrip &strip = *w.StatusStrip;
    w.show();
    const auto shows = [&](const QString &line) { return strip.Lines().contains(line); };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return shows(QStringLiteral("Temperature controller: ok")) &&
                   shows(QStringLiteral("Reservoir flow controller: ok")) &&
                   shows(QStringLiteral("Dilution flow controller: ok"));
        },
        kWaitMs))
        << strip.Lines().join('\n').toStdString();
    EXPECT_TRUE(shows(QStringLiteral("PLC link: off")));
    EXPECT_TRUE(shows(QStringLiteral("Last Apply: none")));
    EXPECT_TRUE(strip.Lines().filter(QStringLiteral("Pressure transducer")).isEmpty()) << "not on a T400";
    const QSize size = w.size();

    // The operator applies a reservoir flow the controller refuses.
    w.edtReservoirFlow->setText(QStringLiteral("5"));
    w.btnCalculate->click(); // a calculation enables Apply
    ASSERT_TRUE(w.btnApply->isEnabled());
    w.btnApply->click();
    const QString refused =
        QStringLiteral("Reservoir flow 6 \u2192 5: not taken: exception 04 (server device failure)");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(refused); }, kWaitMs))
        << strip.Lines().join('\n').toStdString();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return shows(QStringLiteral("Temperature 40 \u2192 40: taken")); }, kWaitMs))
        << strip.Lines().join('\n').toStdString();
    EXPECT_TRUE(shows(QStringLiteral("Dilution flow 10 \u2192 10: taken")));
    const TDeviceStatus status = program->device().Status();
    ASSERT_TRUE(status.lastApply.has_value());
    EXPECT_TRUE(
        shows(QStringLiteral("Last Apply: %1 by the operator").arg(TimeOfDayText(status.lastApply->at))));
    EXPECT_EQ(strip.Value().setPoints.at(0).tone, TStripTone::Fault);
    EXPECT_EQ(strip.Value().lastApply.tone, TStripTone::Fault);

    // The dilution flow controller stops answering.
    around.sim.responder().faults().silent[int(Instrument::DF)] = true;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !strip.Lines()
                        .filter(QStringLiteral("Dilution flow controller: no reply since "))
                        .isEmpty();
        },
        kWaitMs))
        << strip.Lines().join('\n').toStdString();
    const QDateTime since = program->device().Status().instruments[instDilutionFlow].since;
    EXPECT_TRUE(
        shows(QStringLiteral("Dilution flow controller: no reply since %1").arg(TimeOfDayText(since))));
    EXPECT_TRUE(shows(QStringLiteral("Temperature controller: ok")));
    EXPECT_EQ(strip.Value().instruments.at(instDilutionFlow).tone, TStripTone::Fault);

    // Long texts are cut in their row, never widen the fixed window.
    QCoreApplication::processEvents();
    EXPECT_EQ(w.size(), size);
    program.reset();
    SetProgramFolder(QString());
}

// A calibration certificate past its due date (config.ini [Instruments]) is
// a warning in the status strip, beside the output's uncertainty and in its
// budget, and is recorded in the calibration records; its stated
// uncertainty is the one the budget uses.
TEST(StatusStripInProgram, ACertificatePastDueIsWarnedEverywhereAndRecorded)
{
    ProgramSurroundings around;
    QString error;
    ASSERT_TRUE(around.start(&error)) << error.toStdString();
    {
        QFile ini(ConfigFileName());
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[Torvan]\nPort=%1\nModel=tvm_T400\n"
                                 "[Instruments]\nReservoirFlowSerial=RF-1234\nReservoirFlowCertificate=C-17\n"
                                 "ReservoirFlowUncertaintyPercent=0.8\nReservoirFlowDue=2020-01-31\n"
                                 "TemperatureCertificate=T-5\nTemperatureDue=2099-12-31\n")
                      .arg(around.sim.clientPath())
                      .toUtf8());
    }
    auto program = std::make_unique<TTorvanProgram>();
    TfrmTorvanCalc &w = program->window();
    TStatusStrip &strip = *w.StatusStrip;
    w.show();
    const QString warning = QStringLiteral(
        "Certificate C-17 of the reservoir-flow controller (serial RF-1234) was due 2020-01-31");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return strip.Lines().contains(QStringLiteral("Calibration: ") + warning); }, kWaitMs))
        << strip.Lines().join('\n').toStdString();
    ASSERT_TRUE(strip.Value().calibration.has_value());
    EXPECT_EQ(strip.Value().calibration->tone, TStripTone::Fault);

    // Beside the output and in the budget, whose reservoir flow carries the
    // certificate's 0.8 % (k = 2) of the reading and no full-scale term.
    EXPECT_TRUE(w.lblUncertaintyWarning->text().split('\n').contains(warning))
        << w.lblUncertaintyWarning->text().toStdString();
    ASSERT_TRUE(w.Calc.Budget());
    EXPECT_TRUE(w.Calc.Budget()->warnings.contains(warning));
    for (const TBudgetLine &line : w.Calc.Budget()->lines) {
        if (line.source == TUncertaintySource::ReservoirFlow) {
            EXPECT_NEAR(double(line.standardUncertainty), 0.004 * 6, 1e-12);
        }
    }

    // Recorded once, as the program started.
    ASSERT_TRUE(program->records().Flush());
    TRecordReader reader(QDir(around.dir.path()).filePath(RecordsFileName()));
    TRecordFilter filter;
    filter.fromMs = 0;
    filter.toMs = QDateTime::currentMSecsSinceEpoch() + 1000;
    QStringList texts;
    for (const TRecordEvent &e : reader.Events(filter))
        texts << e.text;
    EXPECT_EQ(texts.count(QStringLiteral("calibration past due: ") + warning), 1)
        << texts.join('\n').toStdString();
    EXPECT_TRUE(texts.filter(QStringLiteral("T-5")).isEmpty()) << "in date: not recorded";
    program.reset();
    SetProgramFolder(QString());
}

} // namespace
