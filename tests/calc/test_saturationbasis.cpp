// The saturation basis: the reference correlation (Huber, Laesecke and
// Friend 2006) against its check values and published vapour pressures of
// mercury, the names config.ini gives the bases, and the basis reaching the
// forward and the inverse calculation. The default basis is the program's
// own equation, unchanged: the existing forward and inverse tests pin it.
#include "calc/ConcCalculation.h"
#include "calc/FloatText.h"
#include "calc/VapourCalc.h"

#include <gtest/gtest.h>

#include <cmath>

// Readable QString values in failure messages.
static void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

constexpr long double kKelvin = 273.15L;

TEST(Nist2006Basis, MeetsItsCheckValues)
{
    // p = 0.17126 Pa and C = p M / (R T) = 14.094 ng/ml at 20 degC; 65.876 ng/ml at 40 degC.
    ASSERT_TRUE(Nist2006VapourPressurePa(20 + kKelvin));
    EXPECT_NEAR(double(*Nist2006VapourPressurePa(20 + kKelvin)), 0.17126, 0.000005);
    ASSERT_TRUE(SaturationConcNist2006(20));
    EXPECT_NEAR(double(*SaturationConcNist2006(20)), 14.094, 0.001);
    ASSERT_TRUE(SaturationConcNist2006(40));
    EXPECT_NEAR(double(*SaturationConcNist2006(40)), 65.876, 0.001);
    // The concentration is the ideal-gas one of the correlation's pressure.
    const long double T = 40 + kKelvin;
    EXPECT_NEAR(double(*SaturationConcNist2006(40)),
                double(*Nist2006VapourPressurePa(T) * 200.592L / (8.314462618L * T) * 1000), 1e-12);
}

TEST(Nist2006Basis, AgreesWithPublishedVapourPressures)
{
    // 0 degC: 0.0270 Pa, as tables of the correlation give it (three digits).
    EXPECT_NEAR(double(*Nist2006VapourPressurePa(kKelvin)), 0.0270, 0.00005);
    // The normal boiling point, 629.77 K at 101.325 kPa (Huber, Laesecke and
    // Friend 2006), within the correlation's 0.15 % there.
    EXPECT_NEAR(double(*Nist2006VapourPressurePa(629.77L)), 101325, 101325 * 0.0015);
    // 1 Pa at 315 K, to the kelvin (CRC Handbook, vapour pressure of the elements).
    EXPECT_LT(*Nist2006VapourPressurePa(314.5L), 1);
    EXPECT_GT(*Nist2006VapourPressurePa(315.5L), 1);
}

TEST(Nist2006Basis, RefusesTemperaturesOutsideTheLiquid)
{
    for (const long double T : {0.0L, -5.0L, 1764.0L, 2000.0L})
        EXPECT_FALSE(Nist2006VapourPressurePa(T)) << double(T);
    EXPECT_FALSE(SaturationConcNist2006(-kKelvin));
}

TEST(SaturationBasis, TheDefaultIsTheProgramsOwnEquation)
{
    for (const long double t : {0.0L, 30.0L, 40.0L, 45.5L, 60.0L}) {
        const CalcResult own = SaturationConc(t);
        const CalcResult chosen = SaturationConcOf(TSaturationBasis::Torvan, t);
        ASSERT_TRUE(own && chosen);
        EXPECT_EQ(*chosen, *own) << double(t); // bit for bit
        EXPECT_EQ(*SaturationConcOf(TSaturationBasis::NIST2006, t), *SaturationConcNist2006(t));
    }
}

TEST(SaturationBasis, NamesAsConfigIniGivesThem)
{
    struct Case
    {
        const char *text;
        TSaturationBasis basis;
        bool known;
    };
    const Case cases[] = {
        {"Torvan", TSaturationBasis::Torvan, true},     {"torvan", TSaturationBasis::Torvan, true},
        {"NIST2006", TSaturationBasis::NIST2006, true}, {" nist2006 ", TSaturationBasis::NIST2006, true},
        {"NIST 2006", TSaturationBasis::Torvan, false}, {"NIST", TSaturationBasis::Torvan, false},
        {"1", TSaturationBasis::Torvan, false},
    };
    for (const Case &c : cases) {
        bool known = !c.known;
        EXPECT_EQ(SaturationBasisFromKey(QString::fromLatin1(c.text), &known), c.basis) << c.text;
        EXPECT_EQ(known, c.known) << c.text;
    }
    for (const TSaturationBasis basis : {TSaturationBasis::Torvan, TSaturationBasis::NIST2006}) {
        EXPECT_EQ(SaturationBasisFromKey(SaturationBasisKey(basis)), basis);
        EXPECT_NE(OtherSaturationBasis(basis), basis);
    }
    EXPECT_EQ(SaturationBasisCaption(TSaturationBasis::NIST2006), QStringLiteral("NIST 2006"));
}

// The T400's defaults (t 40, RF 6 ml/min, DF 10, Pbar 29.96, dp 0, tref 20)
// on a basis, with what the fields show before.
TConcInputs Defaults(TSaturationBasis basis)
{
    TConcInputs in;
    in.model = tvm_T400;
    in.basis = basis;
    in.rfUnitIdx = 5;
    in.t = 40, in.rf = 6, in.df = 10, in.pr = 0.06L, in.pbar = 29.96L, in.dp = 0, in.tref = 20;
    in.rfLower = 0, in.rfUpper = 20, in.dfLower = 0, in.dfUpper = 20;
    in.satConc = *SaturationConcOf(basis, 40);
    in.satConcText = QStringLiteral("0");
    in.satFlowText = in.saturatorText = in.uncorrectedText = in.outputText = QStringLiteral("0");
    return in;
}

TEST(SaturationBasis, ReachesTheForwardCalculation)
{
    // Torvan: 62.51 ng/ml, shown 6.25E+01; NIST 2006: 65.876, shown 6.59E+01.
    // Flow at actual conditions 6 * 29.95 / 29.96 * 313.15 / 293.15 = 6.407207
    // on both; reservoir output shown 6.407207 * 65.9 = 422.23; the diluted
    // output from the unrounded values, 65.876 * 6.4072032 / (10 + 0.006) =
    // 42.18 (40.0275 on the Torvan basis, 40.03).
    const TConcResults own = conc::ReservoirConditions(Defaults(TSaturationBasis::Torvan));
    ASSERT_TRUE(own.satConcText && own.output);
    EXPECT_EQ(*own.satConcText, QStringLiteral("6.25E+01"));
    EXPECT_EQ(own.output->text, QStringLiteral("40.03"));

    const TConcResults nist = conc::ReservoirConditions(Defaults(TSaturationBasis::NIST2006));
    ASSERT_TRUE(nist.satConcText && nist.satFlow && nist.saturator && nist.output);
    EXPECT_EQ(*nist.satConcText, QStringLiteral("6.59E+01"));
    EXPECT_EQ(nist.satFlow->text, QStringLiteral("6.407207"));
    EXPECT_EQ(nist.saturator->text, QStringLiteral("422.23"));
    EXPECT_EQ(nist.output->text, QStringLiteral("42.18"));

    // Each carries the other basis's value at the same temperature.
    ASSERT_TRUE(own.otherBasisSatConc && nist.otherBasisSatConc);
    EXPECT_EQ(*own.otherBasisSatConc, *nist.satConc);
    EXPECT_EQ(*nist.otherBasisSatConc, *own.satConc);
    // NIST 2006 is 5.4 % above the Torvan basis at 40 degC.
    EXPECT_NEAR(double(*own.otherBasisSatConc / *own.satConc - 1), 0.054, 0.0005);
}

TEST(SaturationBasis, ReachesTheInverseCalculation)
{
    // The wanted 42.2 is what NIST 2006 shows for RF 6. Its inverse:
    // X = 29.95 * (313.15 / 293.15) * 65.876 / (42.2 * 29.96) and
    // RF = 10 / (X - 0.001) = 6.0024 -> "6". The Torvan basis's smaller
    // saturation concentration needs more flow: 6.3259 -> "6.3".
    struct Case
    {
        TSaturationBasis basis;
        const char *flow;
    };
    for (const Case &c : {Case{TSaturationBasis::NIST2006, "6"}, Case{TSaturationBasis::Torvan, "6.3"}}) {
        TConcInputs in = Defaults(c.basis);
        in.outputText = QStringLiteral("42.2");
        const TConcResults r = conc::FlowFromConc(in);
        ASSERT_FALSE(r.refusal) << r.refusal->boxText.toStdString();
        ASSERT_TRUE(r.reservoirFlow);
        EXPECT_EQ(r.reservoirFlow->text, QString::fromLatin1(c.flow))
            << SaturationBasisKey(c.basis).toStdString();
    }

    // The highest concentration accepted follows the basis too.
    const std::optional<float> ownMax = conc::HighestOutputConc(Defaults(TSaturationBasis::Torvan));
    const std::optional<float> nistMax = conc::HighestOutputConc(Defaults(TSaturationBasis::NIST2006));
    ASSERT_TRUE(ownMax && nistMax);
    EXPECT_NEAR(*nistMax / *ownMax, 65.876 / 62.51, 0.001);
}

} // namespace
