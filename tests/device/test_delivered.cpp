// The delivered concentration: the set-point calculation's model with the
// measured values in place of the set-points. First on values (a table of
// readings, missing ones included, against the budget of the same inputs
// computed directly), then following a device link against the simulated
// Torvan on a pseudo-terminal: a set-point step, and an instrument that goes
// silent.
#include "calc/FloatText.h"
#include "common/QtPrinters.h"
#include "device/DeliveredConc.h"
#include "device/DeviceLink.h"
#include "device/StabilityMonitor.h"
#include "settings/FilesFolder.h"
#include "torvan-sim/TorvanSim.h"

#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>

using namespace torvansim;

namespace {

constexpr int kWaitMs = 60000; // generous: the machine is shared and slow

// The set-point calculation's inputs as the fields give them: 40 degC,
// 6 ml/min, 10 l/min, full scales of 20.
TConcInputs SetPoints(TTorvanModel model)
{
    TConcInputs in;
    in.model = model;
    in.basis = TSaturationBasis::Torvan;
    in.rfUnitIdx = 5; // ml/min
    in.t = 40, in.rf = 6, in.df = 10, in.pr = 0.06L, in.tref = 20;
    if (model == tvm_T400X)
        in.pbar = 1.01325L, in.dp = 0.02L;
    else
        in.pbar = 29.96L, in.dp = 0;
    in.rfLower = 0, in.rfUpper = 20, in.dfLower = 0, in.dfUpper = 20;
    return in;
}

constexpr std::optional<long double> kNone = std::nullopt;

struct Case
{
    const char *what;
    TTorvanModel model;
    TMeasuredValues measured;
    bool hasValue;
    // The inputs the budget must equal: the set-points with these in place.
    std::optional<long double> t = std::nullopt, rf = std::nullopt, df = std::nullopt, dp = std::nullopt;
};

TEST(DeliveredConc, MeasuredValuesTakeTheSetPointsPlaceInTheSameModel)
{
    const Case cases[] = {
        {"T400 readings at the set-points", tvm_T400, {40, 6, 10, kNone}, true, 40, 6, 10, 0},
        {"T400 reservoir flow 10 % high", tvm_T400, {40, 6.6L, 10, kNone}, true, 40, 6.6L, 10, 0},
        {"T400 reservoir 0.3 K warm, dilution low",
         tvm_T400,
         {40.3L, 6, 9.8L, kNone},
         true,
         40.3L,
         6,
         9.8L,
         0},
        {"T400 pressure not needed", tvm_T400, {40, 6, 10, 2.5L}, true, 40, 6, 10, 0},
        {"T400 temperature missing", tvm_T400, {kNone, 6, 10, kNone}, false},
        {"T400 reservoir flow missing", tvm_T400, {40, kNone, 10, kNone}, false},
        {"T400 dilution flow missing", tvm_T400, {40, 6, kNone, kNone}, false},
        {"T400 nothing read yet", tvm_T400, {}, false},
        {"T400X transducer's reservoir pressure", tvm_T400X, {40, 6, 10, 0.35L}, true, 40, 6, 10, 0.35L},
        {"T400X at the set-points", tvm_T400X, {40, 6, 10, 0.02L}, true, 40, 6, 10, 0.02L},
        {"T400X pressure missing", tvm_T400X, {40, 6, 10, kNone}, false},
        {"T400L measured dilution flow", tvm_T400L, {30, 6, 8.5L, kNone}, true, kNone, 6, 8.5L, kNone},
        {"T400L temperature not needed", tvm_T400L, {kNone, 6, 10, kNone}, true, kNone, 6, 10, kNone},
        {"T400L dilution flow missing", tvm_T400L, {30, 6, kNone, kNone}, false},
    };
    const TUncertaintySettings settings;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const TConcInputs setPoints = SetPoints(c.model);
        const std::optional<TUncertaintyBudget> got = conc::DeliveredBudget(setPoints, c.measured, settings);
        ASSERT_EQ(got.has_value(), c.hasValue);
        if (!c.hasValue)
            continue;
        TConcInputs expectedIn = setPoints;
        if (c.t)
            expectedIn.t = c.t;
        expectedIn.rf = c.rf, expectedIn.df = c.df;
        if (c.dp)
            expectedIn.dp = c.dp;
        const std::optional<TUncertaintyBudget> expected = conc::OutputUncertainty(expectedIn, settings);
        ASSERT_TRUE(expected.has_value());
        EXPECT_EQ(got->output, expected->output);
        EXPECT_EQ(got->expanded, expected->expanded);
        EXPECT_GT(got->expanded, 0);
        EXPECT_EQ(got->outputUnit, conc::OutputUnit(c.model));
    }
}

// With the readings at the set-points, the delivered concentration is the
// set-point calculation's own: its budget exactly, and the output field's
// value within the rounding of the saturation concentration the field chain
// reads back (three significant digits).
TEST(DeliveredConc, ReadingsAtTheSetPointsGiveTheSetPointResult)
{
    for (const TTorvanModel model : {tvm_T400, tvm_T400X, tvm_T400L}) {
        SCOPED_TRACE(model);
        const TConcInputs in = SetPoints(model);
        const TMeasuredValues atSetPoints{in.t, in.rf, in.df, model == tvm_T400X ? in.dp : kNone};
        const auto delivered = conc::DeliveredBudget(in, atSetPoints, {});
        const auto setPoint = conc::OutputUncertainty(in, {});
        ASSERT_TRUE(delivered && setPoint);
        EXPECT_EQ(delivered->output, setPoint->output);
        EXPECT_EQ(delivered->expanded, setPoint->expanded);

        // The fields' chain: the saturation step first, then the output.
        TConcInputs chain = in;
        const TConcResults sat = conc::ReservoirConditions(chain);
        if (sat.satConc) {
            chain.satConc = *sat.satConc;
            chain.satConcText = *sat.satConcText;
            chain.satFlowText = sat.satFlow ? sat.satFlow->text : QString();
            chain.saturatorText = sat.saturator ? sat.saturator->text : QString();
        }
        const TConcResults out = sat.output ? sat : conc::OutputConc(chain);
        ASSERT_TRUE(out.output.has_value());
        EXPECT_NEAR(double(delivered->output / out.output->value), 1.0, 0.006);
    }
}

// The output the delivery check compares with is the set-points' in force:
// the record's set-points and the pressures applied last, not an edit of
// the fields that was not applied.
TEST(DeliveredConc, TheOutputInForceFollowsTheRecordNotAnUnappliedEdit)
{
    TTorvan record;
    record.spTC = 40, record.spRFlow = 6, record.spDFlow = 10;
    record.spPbar = 29.96, record.spDp = 0, record.spRefTemp = 20;
    TConcInputs applied = SetPoints(tvm_T400);
    applied.pbar = static_cast<long double>(record.spPbar); // the double the record keeps
    const std::optional<TUncertaintyBudget> expected = conc::OutputUncertainty(applied, {});
    ASSERT_TRUE(expected.has_value());

    TConcInputs edited = applied; // a what-if: 45 degC, 25 in. Hg, not applied
    edited.t = 45, edited.pbar = 25;
    const std::optional<TConcWithUncertainty> inForce = conc::OutputInForce(edited, record, {});
    ASSERT_TRUE(inForce.has_value());
    EXPECT_EQ(inForce->value, expected->output);
    // On the Torvan basis the delivered concentration carries the same bias
    // as the output, so the check weighs the inputs' uncertainty alone: the
    // bias (-5.4 % at 40 degC) counted on both sides would loosen it by
    // about a tenth.
    ASSERT_TRUE(expected->basisBias.has_value());
    EXPECT_EQ(inForce->expanded, expected->expandedInputs);
    EXPECT_LT(inForce->expanded, expected->expanded - 2);

    record.spRFlow = 9; // an Apply, or a read-back of the device's own set-point
    const TConcInputs nine = conc::InForceInputs(edited, record);
    EXPECT_EQ(nine.rf, 9);
    EXPECT_EQ(nine.t, 40);
    EXPECT_EQ(nine.pbar, applied.pbar);
    EXPECT_GT(conc::OutputInForce(edited, record, {})->value, inForce->value * 1.4);

    record.spTC = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(conc::OutputInForce(edited, record, {}).has_value());
}

// The delivery check on the line: a T400X against the simulated Torvan,
// the output concentration and its uncertainty those of the set-point
// calculation with the reservoir pressure difference of 0 bar g. The
// transducer reporting that gauge pressure (the simulator's default) gives
// a delivered concentration within the check, and the output settles into
// "Stable". One reporting 1.01325 bar (an absolute pressure, as the
// simulator did before) halves the delivered concentration: the readings
// settle, yet the output stays "Settling" with the delivery alarm. A silent
// transducer leaves no delivered concentration and the output never stable.
TEST(DeliveredOnTheLineT400X, TheDeliveryCheckJudgesTheGaugePressure)
{
    struct Case
    {
        const char *what;
        float pressure;
        bool silent;
        TDeliveryCheck::TState state;
        bool stable, departs;
    };
    const Case cases[] = {
        {"gauge pressure 0 bar g, as the Dp input", 0.0f, false, TDeliveryCheck::Within, true, false},
        {"an absolute pressure of 1.01325 bar", 1.01325f, false, TDeliveryCheck::Departs, false, true},
        {"the transducer silent", 0.0f, true, TDeliveryCheck::NotChecked, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        SetProgramFolder(dir.path());
        SimConfig config;
        config.noise = false;
        config.pressure = c.pressure;
        config.faults.silent[int(Instrument::PT)] = c.silent;
        TorvanSim sim(config);
        QString error;
        ASSERT_TRUE(sim.startOnPty(&error)) << error.toStdString();
        TTorvan record;
        record.RFMaxVol = 20, record.DFMaxVol = 20, record.RF_UnitIdx = 5, record.DF_UnitIdx = 7;
        record.Model = tvm_T400X;
        record.spTC = 40, record.spRFlow = 6, record.spDFlow = 10;
        record.Port = sim.clientPath();
        TDeviceCallbacks cb;
        cb.Calculate = [] {};
        cb.PlcLinkInUse = [] { return false; };
        QStringList errors;
        cb.ShowError = [&errors](const QString &text) { errors << text; };
        TDeviceLink link(record, 0, cb);
        TStabilitySettings settings;
        settings.HoldMinutes = 2.0 / 60;
        settings.AverageSeconds = 1;
        link.Stability().SetSettings(settings);
        TConcInputs setPoints = SetPoints(tvm_T400X);
        setPoints.dp = 0;
        const std::optional<TUncertaintyBudget> output = conc::OutputUncertainty(setPoints, {});
        ASSERT_TRUE(output.has_value());
        TDeliveredConc delivered(
            link, TDeliveredConc::TSource{[&] { return setPoints; }, [] { return TUncertaintySettings{}; },
                                          [&]() -> std::optional<TConcWithUncertainty> {
                                              return TConcWithUncertainty{output->output, output->expanded};
                                          }});
        int cycles = 0;
        QObject::connect(&link, &TDeviceLink::MeasurementCycleEnded, [&] { ++cycles; });
        bool everStable = false;
        QObject::connect(&link.Stability(), &TStabilityMonitor::StableChanged,
                         [&](bool stable) { everStable = everStable || stable; });

        link.StartLinks();
        link.StartLinksOperatorStep();
        if (c.stable) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return link.Stability().Stable(); }, kWaitMs))
                << link.Stability().Text().toStdString();
        } else if (c.departs) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return link.Stability().DeliveryDeparts(); }, kWaitMs))
                << link.Stability().Text().toStdString();
            EXPECT_TRUE(link.Stability().Settled());
            EXPECT_TRUE(link.Stability().Text().startsWith(QStringLiteral("Settling (delivered ")))
                << link.Stability().Text().toStdString();
            EXPECT_TRUE(link.Stability().Text().contains(QStringLiteral(" departs from the output ")))
                << link.Stability().Text().toStdString();
            // Half the output: the flow at the reservoir's conditions halves.
            ASSERT_TRUE(delivered.Value().has_value());
            EXPECT_NEAR(double(delivered.Value()->value / output->output), 0.5, 0.01);
        } else {
            // Many cycles past the window and the hold: never stable.
            ASSERT_TRUE(QTest::qWaitFor([&] { return cycles >= 6; }, kWaitMs));
            EXPECT_FALSE(delivered.Value().has_value());
            EXPECT_EQ(link.Stability().Text(),
                      QStringLiteral("Settling (no current reading of the pressure)"));
        }
        // A few more cycles: the verdict holds.
        const int seen = cycles;
        ASSERT_TRUE(QTest::qWaitFor([&] { return cycles >= seen + 3; }, kWaitMs));
        EXPECT_EQ(delivered.Check().state, c.state) << delivered.Check().Text().toStdString();
        EXPECT_EQ(link.Stability().Stable(), c.stable) << link.Stability().Text().toStdString();
        EXPECT_EQ(everStable, c.stable);
        EXPECT_EQ(link.Stability().DeliveryDeparts(), c.departs);
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
        link.StopPollTimer();
    }
    SetProgramFolder(QString());
}

// Following a device link on the simulated Torvan.
class DeliveredOnTheLine : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        SetProgramFolder(dir.path());
        record.RFMaxVol = 20;
        record.DFMaxVol = 20;
        record.RF_UnitIdx = 5;
        record.DF_UnitIdx = 7;
        record.Model = tvm_T400;
        SimConfig config;
        config.noise = false;
        sim = std::make_unique<TorvanSim>(config);
        QString error;
        ASSERT_TRUE(sim->startOnPty(&error)) << error.toStdString();
        record.Port = sim->clientPath();

        TDeviceCallbacks cb;
        cb.Calculate = [] {};
        cb.PlcLinkInUse = [] { return false; };
        cb.ShowError = [this](const QString &text) { errors << text; };
        link = std::make_unique<TDeviceLink>(record, 0, cb);
        delivered = std::make_unique<TDeliveredConc>(
            *link, TDeliveredConc::TSource{
                       [] { return SetPoints(tvm_T400); }, [] { return TUncertaintySettings{}; }, {}});
        QObject::connect(delivered.get(), &TDeliveredConc::Updated, [this] { CheckUpdate(); });
    }
    void TearDown() override
    {
        delivered.reset();
        link.reset();
        sim.reset();
        SetProgramFolder(QString());
    }

    // Every update is the model at the link's current readings, or none
    // when one it needs is missing or stale.
    void CheckUpdate()
    {
        ++updates;
        auto reading = [&](TTrendChannel ch) -> std::optional<long double> {
            if (const auto v = link->Reading(ch).value)
                return *v;
            return std::nullopt;
        };
        const auto expected = conc::DeliveredBudget(
            SetPoints(tvm_T400), {reading(tcTemperature), reading(tcReservoirFlow), reading(tcDilutionFlow)},
            {});
        const auto &got = delivered->Value();
        if (got.has_value() != expected.has_value() ||
            (got && (got->value != expected->output || got->expanded != expected->expanded)))
            ++mismatches;
    }
    // The value the model gives at these measured values.
    static long double At(long double t, long double rf, long double df)
    {
        return conc::DeliveredBudget(SetPoints(tvm_T400), {t, rf, df, kNone}, {})->output;
    }
    bool Near(long double expected, double relative)
    {
        const auto &v = delivered->Value();
        return v && std::fabs(double(v->value / expected) - 1.0) < relative;
    }

    QTemporaryDir dir;
    TTorvan record;
    std::unique_ptr<TorvanSim> sim;
    std::unique_ptr<TDeviceLink> link;
    std::unique_ptr<TDeliveredConc> delivered;
    QStringList errors;
    int updates = 0, mismatches = 0;
};

TEST_F(DeliveredOnTheLine, FollowsTheMeasuredFlowAfterASetPointStepAndGoesBlankWhenAnInstrumentFallsSilent)
{
    link->StartLinks();
    link->StartLinksOperatorStep();
    // Blank until the readings it needs have come.
    EXPECT_FALSE(delivered->Value().has_value());
    EXPECT_TRUE(std::isnan(delivered->PlcValue()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Near(At(40, 6, 10), 1e-4); }, kWaitMs));

    // A new reservoir flow set-point: the delivered concentration follows the
    // controller's measured flow to it (the set-point calculation's inputs
    // here stay as they were: the delivered value moves by the measurement).
    TApplyRequest r;
    r.origin = TApplyOrigin::Operator;
    auto field = [](const char *text) {
        const QString t = QString::fromLatin1(text);
        return TFieldValue{TextToFloat(t, QLatin1Char('.')), t};
    };
    r.temp = field("40");
    r.reservoirFlow = field("9");
    r.dilutionFlow = field("10");
    r.pbar = field("29.96");
    r.dp = field("0");
    r.refTemp = field("20");
    r.satConc = 62.5L;
    r.outputConc = field("40.51");
    r.settings.Temp = QStringLiteral("40");
    r.settings.ReservoirFlow = QStringLiteral("9");
    r.settings.DilutionFlow = QStringLiteral("10");
    link->Apply(r);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Near(At(40, 9, 10), 1e-4); }, kWaitMs))
        << (delivered->Value() ? double(delivered->Value()->value) : -1.0);
    EXPECT_GT(double(delivered->PlcValue()), double(At(40, 6, 10)) * 1.4);

    // The dilution-flow controller falls silent: blank (NaN for the PLC),
    // never the last value.
    sim->responder().faults().silent[int(Instrument::DF)] = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delivered->Value().has_value(); }, kWaitMs));
    EXPECT_TRUE(std::isnan(delivered->PlcValue()));
    // It stays blank while the instrument is silent, over further cycles.
    const int seen = updates;
    ASSERT_TRUE(QTest::qWaitFor([&] { return updates >= seen + 2; }, kWaitMs));
    EXPECT_FALSE(delivered->Value().has_value());

    // Back: a value again.
    sim->responder().faults().silent[int(Instrument::DF)] = false;
    ASSERT_TRUE(QTest::qWaitFor([&] { return Near(At(40, 9, 10), 1e-4); }, kWaitMs));
    EXPECT_GT(updates, 4);
    EXPECT_EQ(mismatches, 0);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

} // namespace
