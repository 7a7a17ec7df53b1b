// A set-point the device refuses or does not answer is not in force: after
// the read-back the PLC reads the concentration and its uncertainty of the
// set-points the device holds, and config.ini holds those set-points. The
// service's parts (a device link and the calculator without a window) and
// the window program, each against torvan-sim with its write faults.
//
// In force throughout: 40 degC, 6 ml/min, 10 l/min, Pbar 29.96 in. Hg, dp 0,
// tref 20 degC, whose output on the Torvan equation, worked out apart from
// the program, is 62.5101507 ng/ml x 6.4072032 ml/min / 10.006 l/min =
// 40.0275 ug/m3, shown as 40.03.
#include "program_support.h"

#include "device/CalcSheet.h"
#include "device/StartupRecord.h"
#include "settings/TorvanSettings.h"

#include <QFile>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace programtest;
using namespace torvansim;

namespace {

constexpr int kWaitMs = 60000;
constexpr double kInForceOutput = 40.0275;

struct Published
{
    TPlcItem item;
    double value;
    bool maximum;
};

struct Refusal
{
    const char *name;
    WriteFault fault; // the device's; address 0: none
    const char *tag;  // the PLC's write
    double value;
};

const Refusal kRefusals[] = {
    {"ReservoirFlowRefused", {Instrument::RF, 33, WriteFault::Refuse}, "CONC", 30},
    {"DilutionFlowUnanswered", {Instrument::DF, 33, WriteFault::NoReply}, "DF", 12},
    // Below the controller's lower limit of 30.5 degC: exception 03.
    {"TemperatureBelowTheControllersLimit", {Instrument::TC, 0, WriteFault::Refuse}, "RT", 30},
};

void PrintTo(const Refusal &r, std::ostream *os)
{
    *os << r.name;
}

double Last(const std::vector<Published> &published, TPlcItem item)
{
    for (auto p = published.rbegin(); p != published.rend(); ++p)
        if (p->item == item && !p->maximum)
            return p->value;
    return std::numeric_limits<double>::quiet_NaN();
}

QString ConfigIni()
{
    QFile file(ConfigFileName());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void ExpectInForceSaved()
{
    const QString ini = ConfigIni();
    for (const char *key : {"Temp=40", "ReservoirFlow=6", "DilutionFlow=10", "DilutedOput=40.03"})
        EXPECT_TRUE(ini.contains(QString::fromLatin1(key) + QLatin1Char('\n')) ||
                    ini.contains(QString::fromLatin1(key) + QStringLiteral("\r\n")))
            << key << " in\n"
            << ini.toStdString();
}

SimConfig WithFault(const Refusal &r)
{
    SimConfig config = NoiselessSim();
    if (r.fault.address != 0)
        config.faults.writes = {r.fault};
    return config;
}

class RefusedSetPointInService : public ::testing::TestWithParam<Refusal>
{
};

TEST_P(RefusedSetPointInService, ThePlcReadsAndConfigHoldsWhatIsInForce)
{
    const Refusal &r = GetParam();
    ProgramSurroundings around(WithFault(r));
    QString error;
    ASSERT_TRUE(around.start(&error)) << error.toStdString();
    {
        QFile ini(ConfigFileName());
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(
            QStringLiteral("[Torvan]\nPort=%1\nModel=tvm_T400\n").arg(around.sim.clientPath()).toUtf8());
    }
    const TorvanStartupSettings settings = ReadTorvanStartupSettings(ConfigFileName());
    TTorvan record = StartupRecord(settings);
    std::vector<Published> published;
    QStringList log;
    TDeviceCallbacks cb;
    std::unique_ptr<TCalcSheet> sheet;
    cb.Calculate = [&] { sheet->Calculate(TApplyOrigin::Operator); };
    cb.PlcLinkInUse = [] { return true; };
    cb.PublishPlcItem = [&](TPlcItem item, double value, bool maximum) {
        published.push_back({item, value, maximum});
    };
    cb.LogString = [&](const QString &text) { log << text; };
    cb.ShowError = [&](const QString &text) { log << text; };
    TDeviceLink link(record, settings.AddressID, cb);
    sheet = std::make_unique<TCalcSheet>(settings, record);
    sheet->LogString = [&](const QString &text) { log << text; };
    sheet->Follow(link);
    link.StartLinks();
    link.StartLinksOperatorStep();
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.Trend().Buffer().Size() >= 1; }, kWaitMs));
    const double inForceUncertainty = sheet->OutputUncertaintyValue();
    ASSERT_TRUE(std::isfinite(inForceUncertainty));

    published.clear();
    sheet->ApplyPlcWrite(QString::fromLatin1(r.tag), r.value, link);
    // The write sequence, its failure, the read-back and two cycles after it.
    const std::size_t rows = link.Trend().Buffer().Size();
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.Trend().Buffer().Size() >= rows + 3; }, kWaitMs));
    EXPECT_TRUE(log.join('\n').contains(QStringLiteral("was not taken by the device")))
        << log.join('\n').toStdString();

    EXPECT_NEAR(Last(published, TPlcItem::Conc), kInForceOutput, 0.006);
    EXPECT_DOUBLE_EQ(Last(published, TPlcItem::ConcU), inForceUncertainty);
    ExpectInForceSaved();
    SetProgramFolder(QString());
}

INSTANTIATE_TEST_SUITE_P(Faults, RefusedSetPointInService, ::testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal> &info) {
                             return std::string(info.param.name);
                         });

// The window program alike: the reservoir flow of a PLC's CONC refused.
TEST(RefusedSetPointInWindow, ThePlcReadsAndConfigHoldsWhatIsInForce)
{
    ProgramSurroundings around(WithFault(kRefusals[0]));
    QString error;
    ASSERT_TRUE(around.start(&error)) << error.toStdString();
    {
        QFile ini(ConfigFileName());
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(
            QStringLiteral("[Torvan]\nPort=%1\nModel=tvm_T400\n").arg(around.sim.clientPath()).toUtf8());
    }
    {
        TTorvanProgram program;
        std::vector<Published> published;
        TDeviceCallbacks &cb = program.device().Callbacks();
        cb.PublishPlcItem = [&](TPlcItem item, double value, bool maximum) {
            published.push_back({item, value, maximum});
        };
        cb.PublishBatch = nullptr;
        program.window().FormShow();
        ASSERT_TRUE(QTest::qWaitFor([&] { return program.device().Trend().Buffer().Size() >= 1; }, kWaitMs));
        program.window().UsePlcLink = true;
        const double inForceUncertainty = double(program.window().Calc.Budget()->expanded);

        published.clear();
        try {
            program.plc().ApplyPlcWrite(QStringLiteral("CONC"), 30);
        } catch (const std::exception &e) {
            FAIL() << e.what();
        }
        const std::size_t rows = program.device().Trend().Buffer().Size();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return program.device().Trend().Buffer().Size() >= rows + 3; }, kWaitMs));
        EXPECT_NEAR(Last(published, TPlcItem::Conc), kInForceOutput, 0.006);
        EXPECT_DOUBLE_EQ(Last(published, TPlcItem::ConcU), inForceUncertainty);
        EXPECT_EQ(program.window().edtReservoirFlow->text(), QStringLiteral("6"));
        ExpectInForceSaved();
    }
    SetProgramFolder(QString());
}

} // namespace
