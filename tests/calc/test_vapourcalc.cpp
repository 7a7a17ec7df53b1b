// The vapour formulas: saturation concentration against published mercury
// data, the forward steps with values passed through their fields' decimals,
// the inverse round trips and the highest output concentration.
#include "calc/VapourCalc.h"

#include <gtest/gtest.h>

#include <cmath>

// Readable QString values in failure messages.
static void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// What a field with the given decimals shows.
QString shown(long double v, int decimals)
{
    return FloatToStrFixed(v, decimals, QLatin1Char('.'));
}

// The value the next step reads back from that field.
long double readBack(long double v, int decimals)
{
    return RoundToDecimals(v, decimals);
}

long double satConcShown(long double t)
{
    return *TextToFloat(FormatSatConc(*SaturationConc(t), QLatin1Char('.')), QLatin1Char('.'));
}

// The forward chain of the saturator models as the window runs it, field by field.
struct Forward
{
    QString satConc, satFlow, saturator, uncorrected, diluted, dilutedActual;
};

Forward forward(TTorvanModel model, long double t, long double rf, bool litre, long double df,
                long double pbar, long double dp, long double tref)
{
    Forward f;
    const CalcResult sat = SaturationConc(t);
    f.satConc = FormatSatConc(*sat, QLatin1Char('.'));
    const long double c = *TextToFloat(f.satConc, QLatin1Char('.'));
    const long double flow = readBack(*ReservoirFlowActual(model, rf, litre, dp, pbar, t, tref), 6);
    f.satFlow = shown(flow, 6);
    const long double s = readBack(*ReservoirOutput(flow, c), 2);
    f.saturator = shown(s, 2);
    f.uncorrected = shown(*UncorrectedOutput(c, rf, df, litre), 2);
    f.diluted = shown(*DilutedOutput(s, df, rf, litre), 2);
    if (model == tvm_T400X)
        f.dilutedActual = shown(*DilutedOutputActual(s, df, rf, litre, pbar, dp, t, tref), 2);
    return f;
}

// ---------------------------------------------------------------------------

TEST(SaturationConc, ShowsTheDesignValueAt40Degrees)
{
    const CalcResult sat = SaturationConc(40);
    ASSERT_TRUE(sat);
    EXPECT_EQ(FormatSatConc(*sat, QLatin1Char('.')), QStringLiteral("6.25E+01"));
}

TEST(SaturationConc, AgreesWithPublishedMercuryData)
{
    // Saturated mercury vapour: mass concentration in ng/ml (= mg/m3) and
    // vapour pressure in Pa, rounded values of the usual reference tables
    // (about 0.17 Pa and 13.2 ng/ml at 20 degC, 1 Pa at 42 degC). The
    // formula's empirical fit is checked for sensible agreement, within 6 %.
    const struct
    {
        long double t;
        long double ngPerMl;
        long double pascal;
    } published[] = {
        {20, 13.2L, 0.163L}, {25, 20.0L, 0.261L}, {30, 29.5L, 0.391L},
        {40, 62.0L, 0.838L}, {50, 126.0L, 1.72L},
    };
    for (const auto &p : published) {
        const CalcResult conc = SaturationConc(p.t);
        const CalcResult kpa = SaturationVapourPressureKPa(p.t);
        ASSERT_TRUE(conc && kpa);
        EXPECT_NEAR(*conc / p.ngPerMl, 1.0L, 0.06L) << "t " << double(p.t) << " conc " << double(*conc);
        EXPECT_NEAR(*kpa * 1000 / p.pascal, 1.0L, 0.06L)
            << "t " << double(p.t) << " Pa " << double(*kpa * 1000);
    }
    EXPECT_NEAR(*SaturationVapourPressureKPa(42) * 1000, 1.0L, 0.05L);
    // Across the field's range 30 to 60 degC the value roughly doubles every 10 degC.
    for (long double t = 30; t < 60; t += 10) {
        const long double ratio = *SaturationConc(t + 10) / *SaturationConc(t);
        EXPECT_GT(ratio, 1.8L);
        EXPECT_LT(ratio, 2.3L);
    }
}

TEST(SaturationConc, FailsWithoutAResult)
{
    EXPECT_FALSE(SaturationConc(-273.15L));
    EXPECT_FALSE(SaturationConc(-300));
    EXPECT_FALSE(SaturationConc(std::nanl("")));
    // The correction divisor is zero at about 2356.6 degC.
    EXPECT_FALSE(SaturationConc(1.05247440320196L / 0.000446608366111497L));
}

// ---------------------------------------------------------------------------

TEST(Forward, DefaultInputsOfTheT400)
{
    const Forward f = forward(tvm_T400, 40, 6, false, 10, 29.96L, 0, 20);
    EXPECT_EQ(f.satConc, QStringLiteral("6.25E+01"));
    const long double flow = 6.0L * 29.95L / 29.96L * (40 + 273.15L) / (20 + 273.15L);
    EXPECT_EQ(f.satFlow, shown(flow, 6));
    const long double saturator = readBack(readBack(flow, 6) * 62.5L, 2);
    EXPECT_EQ(f.saturator, shown(saturator, 2));
    EXPECT_EQ(f.diluted, shown(saturator / (10 + 0.006L), 2));
    EXPECT_EQ(f.uncorrected, shown(62.5L * 6 / (10 + 0.006L), 2));
    EXPECT_EQ(f.satFlow, QStringLiteral("6.407207"));
    EXPECT_EQ(f.diluted, QStringLiteral("40.02"));
}

TEST(Forward, LitreAndMillilitreUnitsGiveTheSameShownResults)
{
    for (TTorvanModel model : {tvm_T400, tvm_T400X}) {
        for (long double t : {30.0L, 40.0L, 55.5L}) {
            const long double pbar = model == tvm_T400X ? 1.01325L : 29.96L;
            const long double dp = model == tvm_T400X ? 0.05L : 2.5L;
            const Forward ml = forward(model, t, 6, false, 10, pbar, dp, 20);
            const Forward l = forward(model, t, 0.006L, true, 10, pbar, dp, 20);
            EXPECT_EQ(ml.satFlow, l.satFlow);
            EXPECT_EQ(ml.saturator, l.saturator);
            EXPECT_EQ(ml.uncorrected, l.uncorrected);
            EXPECT_EQ(ml.diluted, l.diluted);
            EXPECT_EQ(ml.dilutedActual, l.dilutedActual);
        }
    }
}

TEST(Forward, ReservoirPressureLowersTheActualFlowByTheModelsFactor)
{
    const long double pbar = 29.96L;
    for (long double dp : {1.0L, 13.595L, 40.0L}) {
        const long double base = *ReservoirFlowActual(tvm_T400, 6, false, 0, pbar, 40, 20);
        const long double raised = *ReservoirFlowActual(tvm_T400, 6, false, dp, pbar, 40, 20);
        EXPECT_NEAR(raised / base, pbar / (dp / 13.595L + pbar), 1e-15L);
        // Any model but tvm_T400X takes the in. Hg form, tvm_T400L included.
        EXPECT_EQ(*ReservoirFlowActual(tvm_T400L, 6, false, dp, pbar, 40, 20), raised);
    }
    const long double bar = 1.01325L;
    for (long double dp : {0.01L, 0.5L}) {
        const long double base = *ReservoirFlowActual(tvm_T400X, 6, false, 0, bar, 40, 20);
        const long double raised = *ReservoirFlowActual(tvm_T400X, 6, false, dp, bar, 40, 20);
        EXPECT_NEAR(raised / base, bar / (dp + bar), 1e-15L);
    }
}

TEST(Forward, T400XActualConditionsEqualDilutedAtStandardConditions)
{
    for (long double t : {30.0L, 40.0L, 60.0L}) {
        const Forward f = forward(tvm_T400X, t, 6, false, 10, 1.01325L, 0, t);
        EXPECT_EQ(f.dilutedActual, f.diluted) << double(t);
    }
    // Above ambient pressure the output at actual conditions is higher.
    const Forward p = forward(tvm_T400X, 40, 6, false, 10, 1.01325L, 0.5L, 20);
    EXPECT_GT(TextToFloat(p.dilutedActual, QLatin1Char('.')), TextToFloat(p.diluted, QLatin1Char('.')));
}

TEST(Forward, PermeationOutput)
{
    EXPECT_EQ(shown(*PermeationOutput(0.06L, 6, 15, false), 2), QStringLiteral("9.98"));
    EXPECT_EQ(shown(*PermeationOutput(0.06L, 6, 0.015L, true), 2), QStringLiteral("9.98"));
    EXPECT_NEAR(*PermeationOutput(0.06L, 6, 15, false), 0.06L / (6 + 0.015L) * 1000, 1e-15L);
}

TEST(Forward, ZeroDivisorsFailTheirStep)
{
    // DF + RFl = 0 in both unit groups.
    for (auto [df, rf, litre] :
         {std::tuple{0.0L, 0.0L, false}, std::tuple{-0.006L, 6.0L, false}, std::tuple{-6.0L, 6.0L, true}}) {
        EXPECT_FALSE(DilutedOutput(400, df, rf, litre));
        EXPECT_FALSE(PermeationOutput(0.06L, df, rf, litre));
        EXPECT_FALSE(DilutedOutputActual(400, df, rf, litre, 1.01325L, 0, 40, 20));
    }
    EXPECT_FALSE(UncorrectedOutput(62.5L, 0, 0, false));
    EXPECT_FALSE(UncorrectedOutput(62.5L, 6, -6, true));
    EXPECT_FALSE(ReservoirFlowActual(tvm_T400, 6, false, 0, 0, 40, 20));
    EXPECT_FALSE(ReservoirFlowActual(tvm_T400X, 6, false, -1, 1, 40, 20));
    EXPECT_FALSE(ReservoirFlowActual(tvm_T400, 6, false, 0, 29.96L, 40, -273.15L));
    EXPECT_FALSE(OutputRatio(40, 0));
    EXPECT_FALSE(ReservoirOutput(std::numeric_limits<long double>::max(), 10));
    EXPECT_NEAR(*OutputRatio(40.51L, 37.48L), 40.51L / 37.48L, 1e-18L);
}

// ---------------------------------------------------------------------------

struct InverseCase
{
    TTorvanModel model;
    long double t, rf, pbar, dp;
    bool litre = false;
};

TEST(Inverse, ReservoirFlowComesBackFromTheShownOutput)
{
    const InverseCase cases[] = {
        {tvm_T400, 40, 6, 29.96L, 0},    {tvm_T400, 30, 0.5L, 29.96L, 0}, {tvm_T400, 60, 20, 29.96L, 0},
        {tvm_T400, 45, 12.3L, 30.1L, 5}, {tvm_T400, 35, 1.2L, 29.2L, 0},
        // The bar model solves its own forward formula (1.01325 bar, Pbar + dp),
        // not the in. Hg one, so its flow comes back too.
        {tvm_T400X, 40, 6, 1.01325L, 0}, {tvm_T400X, 50, 15.5L, 0.98L, 0.2L},
        // Litre-based units give the flow back in litres.
        {tvm_T400, 40, 0.5L, 29.96L, 0, true}, {tvm_T400X, 40, 1.5L, 1.01325L, 0.1L, true},
    };
    for (const InverseCase &c : cases) {
        const long double df = 10, tref = 20;
        const Forward f = forward(c.model, c.t, c.rf, c.litre, df, c.pbar, c.dp, tref);
        const long double wanted = *TextToFloat(f.diluted, QLatin1Char('.'));
        const CalcResult rf = ReservoirFlowFromConc(c.model, wanted, df, *SaturationConc(c.t),
                                                    InversePressureCorrection(c.model, c.pbar, c.dp),
                                                    InverseTemperatureRatio(c.t, tref), c.litre);
        ASSERT_TRUE(rf);
        EXPECT_EQ(shown(*rf, 1), shown(c.rf, 1)) << "t " << double(c.t) << " rf " << double(c.rf);
        // The refreshed uncorrected output and ratio use the shown flow.
        const CalcResult unc = UncorrectedOutputFromFlow(readBack(*rf, 1), satConcShown(c.t), df, c.litre);
        ASSERT_TRUE(unc);
        EXPECT_EQ(shown(*unc, 2), f.uncorrected);
    }
}

TEST(Inverse, ZeroConcentrationOrBrokenInputsFail)
{
    const long double pcorr = InversePressureCorrection(tvm_T400, 29.96L, 0), tr = InverseTemperatureRatio(40, 20);
    EXPECT_FALSE(ReservoirFlowFromConc(tvm_T400, 0, 10, 62.47L, pcorr, tr, false));
    EXPECT_FALSE(ReservoirFlowFromConc(tvm_T400, 40, 10, 62.47L, 0, tr, false));
    EXPECT_FALSE(ReservoirFlowFromConc(tvm_T400, 40, 10, 62.47L, pcorr, InverseTemperatureRatio(40, -273.15L), false));
    // X - 0.001 = 0 exactly cannot happen with decimal inputs, but X below
    // 0.001 gives a negative flow (below the limit) rather than a failure.
    const CalcResult negative = ReservoirFlowFromConc(tvm_T400, 1e7L, 10, 62.47L, pcorr, tr, false);
    ASSERT_TRUE(negative);
    EXPECT_LT(*negative, 0);
    EXPECT_FALSE(DilutionFlowFromConc(0.06L, 0, 15, false));
}

TEST(Inverse, DilutionFlowOfThePermeationModel)
{
    const long double pr = 0.06L, rf = 15;
    const QString out = shown(*PermeationOutput(pr, 6, rf, false), 2);
    const CalcResult df = DilutionFlowFromConc(pr, *TextToFloat(out, QLatin1Char('.')), rf, false);
    ASSERT_TRUE(df);
    EXPECT_EQ(shown(*df, 1), QStringLiteral("6.0"));
    // Litre-based: PR * 1000 / C - RF.
    EXPECT_NEAR(*DilutionFlowFromConc(pr, 10, 0.015L, true), 6 - 0.015L, 1e-15L);
    // A wanted value that needs a negative dilution flow.
    EXPECT_LT(*DilutionFlowFromConc(pr, 5000, rf, false), 0);
}

// ---------------------------------------------------------------------------

MaxOutputConcInputs saturatorDefaults(TTorvanModel model)
{
    MaxOutputConcInputs in;
    in.model = model;
    in.t = 40;
    in.tref = 20;
    in.pbar = model == tvm_T400X ? 1.01325L : 29.96L;
    in.dp = 0;
    in.satConc = *SaturationConc(40);
    in.df = 10;
    in.rfMax = 20;
    return in;
}

// The flow the inverse calculation computes for a wanted value typed into the
// output field (2 decimals), and whether it lies within the field's limits.
bool inverseAccepts(const MaxOutputConcInputs &in, long double wanted, long double rfMin = 0)
{
    const long double c = readBack(wanted, in.outputDecimals);
    if (in.model == tvm_T400L) {
        const CalcResult df = DilutionFlowFromConc(in.pr, c, in.rf, in.rfLitreBased);
        return df && *df >= in.dfMin && *df <= 20;
    }
    const CalcResult rf = ReservoirFlowFromConc(in.model, c, in.df, in.satConc,
                                                InversePressureCorrection(in.model, in.pbar, in.dp),
                                                InverseTemperatureRatio(in.t, in.tref), in.rfLitreBased);
    return rf && *rf >= rfMin && *rf <= in.rfMax;
}

TEST(MaxOutputConc, SaturatorModelsAcceptTheMaximumAndRefuseMore)
{
    for (TTorvanModel model : {tvm_T400, tvm_T400X}) {
        for (long double t : {30.0L, 40.0L, 60.0L}) {
            for (long double rfMax : {20.0L, 5.0L, 100.0L}) {
                MaxOutputConcInputs in = saturatorDefaults(model);
                in.t = t;
                in.satConc = *SaturationConc(t);
                in.rfMax = rfMax;
                const CalcResult exact = MaxOutputConcExact(in);
                ASSERT_TRUE(exact);
                // At the exact maximum the inverse flow is the field's upper limit.
                const CalcResult rfAtMax = ReservoirFlowFromConc(
                    model, *exact, in.df, in.satConc, InversePressureCorrection(model, in.pbar, in.dp),
                    InverseTemperatureRatio(in.t, in.tref), in.rfLitreBased);
                EXPECT_NEAR(*rfAtMax / rfMax, 1.0L, 1e-15L);

                const std::optional<float> max = MaxOutputConc(in);
                ASSERT_TRUE(max);
                EXPECT_TRUE(inverseAccepts(in, *max)) << *max;
                EXPECT_FALSE(inverseAccepts(in, *max + 0.01L)) << *max;
                EXPECT_LE(*max, *exact * (1 + 1e-12L));
                EXPECT_GT(*max, *exact - 0.011L);
            }
        }
    }
}

TEST(MaxOutputConc, DefaultsAllowThePresentOutput)
{
    // PR * 1000 / RF gave 10 with the defaults while the output shown is
    // 40.02, so a PLC could not even write back the present concentration.
    const MaxOutputConcInputs in = saturatorDefaults(tvm_T400);
    const Forward f = forward(tvm_T400, 40, 6, false, 10, 29.96L, 0, 20);
    const std::optional<float> max = MaxOutputConc(in);
    ASSERT_TRUE(max);
    EXPECT_GT(*max, *TextToFloat(f.diluted, QLatin1Char('.')));
    EXPECT_EQ(shown(*max, 2), QStringLiteral("133.23"));
}

TEST(MaxOutputConc, PermeationModelAtTheLowestDilutionFlow)
{
    MaxOutputConcInputs in;
    in.model = tvm_T400L;
    in.pr = 0.06L;
    in.rf = 15;
    in.dfMin = 0;
    const std::optional<float> max = MaxOutputConc(in);
    ASSERT_TRUE(max);
    EXPECT_NEAR(*max, 4000.0f, 0.011f); // 0.06 * 1000 / (0 + 0.015)
    EXPECT_TRUE(inverseAccepts(in, *max));
    EXPECT_FALSE(inverseAccepts(in, *max + 0.01L));

    in.dfMin = 0.5L;
    in.rfLitreBased = true;
    in.rf = 0.015L;
    const std::optional<float> litre = MaxOutputConc(in);
    ASSERT_TRUE(litre);
    EXPECT_TRUE(inverseAccepts(in, *litre));
    EXPECT_FALSE(inverseAccepts(in, *litre + 0.01L));
}

TEST(MaxOutputConc, FailsWhenItCannotBeComputed)
{
    MaxOutputConcInputs in = saturatorDefaults(tvm_T400);
    in.rfMax = 0;
    EXPECT_FALSE(MaxOutputConc(in));
    in = saturatorDefaults(tvm_T400X);
    in.pbar = 0;
    EXPECT_FALSE(MaxOutputConc(in));
    MaxOutputConcInputs perm;
    perm.model = tvm_T400L;
    perm.pr = 0.06L;
    perm.rf = 0;
    perm.dfMin = 0;
    EXPECT_FALSE(MaxOutputConc(perm));
    perm.rf = 15;
    perm.pr = 0;
    EXPECT_FALSE(MaxOutputConc(perm)); // a maximum of zero has no meaning
    perm.pr = 1e40L;
    EXPECT_FALSE(MaxOutputConc(perm)); // beyond a single
}

} // namespace
