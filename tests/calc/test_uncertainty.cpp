// The expanded uncertainty of the output concentration. One budget per model
// is worked by hand: each sensitivity coefficient from the derivative of the
// model's equation written out here (not the central differences of the code
// under test), each contribution that coefficient times the input's standard
// uncertainty, and the total pinned to a figure computed apart from this
// program. Then: the Torvan basis's bias against NIST 2006 (worked apart with
// both correlations), doubling an input's uncertainty moves the total as its
// sensitivity says, the low-flow warnings, and the figure's text.
#include "calc/ConcCalculation.h"
#include "calc/FloatText.h"
#include "calc/Uncertainty.h"
#include "calc/VapourCalc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

// Readable QString values in failure messages.
static void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

using Source = TUncertaintySource;

TConcInputs Inputs(TTorvanModel model, TSaturationBasis basis, long double t, long double rf, long double df,
                   long double pbar, long double dp, long double pr = 0.06L)
{
    TConcInputs in;
    in.model = model;
    in.basis = basis;
    in.rfUnitIdx = 5; // ml/min
    in.t = t, in.rf = rf, in.df = df, in.pr = pr, in.pbar = pbar, in.dp = dp, in.tref = 20;
    in.rfLower = 0, in.rfUpper = 20, in.dfLower = 0, in.dfUpper = 20; // full scales of 20
    return in;
}

// Each line's contribution by its source.
std::map<Source, TBudgetLine> BySource(const TUncertaintyBudget &b)
{
    std::map<Source, TBudgetLine> lines;
    for (const TBudgetLine &line : b.lines)
        lines[line.source] = line;
    return lines;
}

struct Expected
{
    Source source;
    long double sensitivity, u;
};

// bias: the basis's bias in the output's unit, 0 when the budget has none.
void ExpectBudget(const TUncertaintyBudget &b, long double y, const std::vector<Expected> &expected,
                  double expandedFromElsewhere, long double bias = 0)
{
    EXPECT_NEAR(double(b.output / y), 1.0, 1e-15);
    const auto lines = BySource(b);
    ASSERT_EQ(lines.size(), expected.size());
    long double variance = 0;
    for (const Expected &e : expected) {
        SCOPED_TRACE(int(e.source));
        ASSERT_TRUE(lines.count(e.source));
        const TBudgetLine &line = lines.at(e.source);
        EXPECT_NEAR(double(line.standardUncertainty / e.u), 1.0, 1e-15);
        EXPECT_NEAR(double(line.sensitivity / e.sensitivity), 1.0, 1e-8);
        EXPECT_NEAR(double(line.contribution / std::fabs(e.sensitivity * e.u)), 1.0, 1e-8);
        variance += e.sensitivity * e.sensitivity * e.u * e.u;
    }
    EXPECT_NEAR(double(b.combined / std::sqrt(variance)), 1.0, 1e-8);
    EXPECT_NEAR(double(b.expandedInputs), 2 * double(b.combined), 1e-12);
    EXPECT_NEAR(double(b.expanded), 2 * double(b.combined) + double(std::fabs(bias)), 1e-12);
    EXPECT_EQ(b.basisBias.has_value(), bias != 0);
    EXPECT_NEAR(double(b.relative), double(b.expanded / y), 1e-12);
    EXPECT_NEAR(double(b.expanded), expandedFromElsewhere, expandedFromElsewhere * 1e-4);
    // Largest contribution first.
    for (std::size_t i = 1; i < b.lines.size(); ++i)
        EXPECT_GE(b.lines[i - 1].contribution, b.lines[i].contribution);
}

TEST(OutputUncertainty, HandWorkedBudgetOfTheT400)
{
    // t 40 degC, RF 6 ml/min, DF 10 l/min, Pbar 29.96 in. Hg, dp 0, tref 20,
    // the Torvan basis and the default uncertainties. The basis is no line of
    // the budget: its bias against NIST 2006 is added to 2 u_c.
    const TUncertaintySettings s;
    const auto b =
        conc::OutputUncertainty(Inputs(tvm_T400, TSaturationBasis::Torvan, 40, 6, 10, 29.96L, 0), s);
    ASSERT_TRUE(b);

    // y = C(t) * RF * 29.95 / P * T / Tref / (DF + RF / 1000).
    const long double T = 313.15L, P = 29.96L, DF = 10, RF = 6, L = DF + RF / 1000;
    const long double y = *SaturationConc(40) * RF * 29.95L / P * T / 293.15L / L;
    // d ln y / dT: the Torvan exponent's derivative, -1/T of the number
    // density, +1/T of the flow at reservoir temperature, and the linear
    // divisor D = 1.05247440320196 - 0.000446608366111497 t.
    const long double D = 1.05247440320196L - 0.000446608366111497L * 40;
    const long double dsdT = -1.618139L / T + 7861.972L / (T * T) + 2 * 7.057924e-7L * T;
    const long double dlnydT = dsdT + 0.000446608366111497L / D;
    // Flows: 0.5 % of the reading and 0.1 % of the full scale of 20.
    const long double uRF = std::hypot(0.005L * 6, 0.001L * 20), uDF = std::hypot(0.005L * 10, 0.001L * 20);
    ExpectBudget(*b, y,
                 {{Source::ReservoirTemp, y * dlnydT, 0.1L},
                  {Source::ReservoirFlow, y / RF - y / L / 1000, uRF},
                  {Source::DilutionFlow, -y / L, uDF},
                  {Source::Pressure, -y / P, 0.03L}},
                 // 2 u_c = 0.89006 and the bias -2.15528 (NIST 2006 gives
                 // 42.18281), worked apart with both correlations.
                 3.04534, y - *SaturationConcNist2006(40) * RF * 29.95L / P * T / 293.15L / L);
    EXPECT_NEAR(double(*b->basisBias), -2.155275, 1e-5);
    EXPECT_NEAR(double(*b->basisBiasPercent), -5.384481, 1e-5);
    EXPECT_EQ(b->lines.front().source, Source::ReservoirTemp);
    EXPECT_TRUE(b->warnings.isEmpty());
}

TEST(OutputUncertainty, HandWorkedBudgetOfTheT400X)
{
    // t 45 degC, RF 5 ml/min, DF 8 l/min, Pbar 1.01 bar a, dp 0.02 bar g
    // (103 kPa absolute), tref 20, NIST 2006, pressure known to 0.2 kPa.
    TUncertaintySettings s;
    s.pressureKPa = 0.2L;
    const auto b =
        conc::OutputUncertainty(Inputs(tvm_T400X, TSaturationBasis::NIST2006, 45, 5, 8, 1.01L, 0.02L), s);
    ASSERT_TRUE(b);

    const long double T = 318.15L, P = 1.03L, DF = 8, RF = 5, L = DF + RF / 1000;
    const long double y = *SaturationConcNist2006(45) * RF * 1.01325L / P * T / 293.15L / L;
    // d ln y / dT = d ln p / dT: the 1/T of C = p M / (R T) and that of the
    // flow cancel. ln p = ln pc + (Tc / T) S(tau), tau = 1 - T / Tc, so
    // d ln p / dT = -Tc S / T^2 - S'(tau) / T.
    const long double a[] = {-4.57618368L, -1.40726277L, 2.36263541L,
                             -31.0889985L, 58.0183959L,  -27.6304546L};
    const long double e[] = {1, 1.89L, 2, 8, 8.5L, 9};
    const long double tau = 1 - T / 1764;
    long double S = 0, dS = 0;
    for (int i = 0; i < 6; ++i) {
        S += a[i] * std::pow(tau, e[i]);
        dS += a[i] * e[i] * std::pow(tau, e[i] - 1);
    }
    const long double dlnpdT = -1764 * S / (T * T) - dS / T;
    const long double uRF = std::hypot(0.005L * 5, 0.001L * 20), uDF = std::hypot(0.005L * 8, 0.001L * 20);
    ExpectBudget(*b, y,
                 {{Source::ReservoirTemp, y * dlnpdT, 0.1L},
                  {Source::ReservoirFlow, y / RF - y / L / 1000, uRF},
                  {Source::DilutionFlow, -y / L, uDF},
                  {Source::Pressure, -y / P / 100, 0.2L}, // per kPa
                  {Source::SaturationBasis, y / 100, 0.5L}},
                 1.55302);
    EXPECT_EQ(b->lines.front().source, Source::ReservoirTemp);
    const TBudgetLine pressure = BySource(*b).at(Source::Pressure);
    EXPECT_NEAR(double(pressure.value), 103.0, 1e-12);
    EXPECT_EQ(pressure.uncertaintyUnit, QStringLiteral("kPa"));
}

TEST(OutputUncertainty, HandWorkedBudgetOfTheT400L)
{
    // PR 0.06 ng/min, tube flow 15 ml/min, DF 6 l/min: y = PR / (DF + RF / 1000) * 1000.
    const TUncertaintySettings s;
    const auto b = conc::OutputUncertainty(Inputs(tvm_T400L, TSaturationBasis::Torvan, 50, 15, 6, 0, 0), s);
    ASSERT_TRUE(b);
    const long double L = 6.015L, y = 0.06L / L * 1000;
    ExpectBudget(*b, y,
                 {{Source::PermeationRate, 1000 / L, 0.01L * 0.06L},
                  {Source::DilutionFlow, -y / L, std::hypot(0.005L * 6, 0.001L * 20)},
                  {Source::ReservoirFlow, -y / L / 1000, std::hypot(0.005L * 15, 0.001L * 20)}},
                 0.232598);
    EXPECT_EQ(b->outputUnit, conc::OutputUnit(tvm_T400L));
}

TEST(OutputUncertainty, TorvanBasisBiasAgainstNist2006)
{
    // (C_Torvan - C_NIST2006) / C_Torvan in percent, worked apart from this
    // program with the Torvan equation and the Huber, Laesecke and Friend
    // (2006) correlation with p M / (R T): the reference lies 9.0 % of the
    // result above it at 0 degC, 7.0 % at 20, 5.4 % at 40, 4.0 % at 60.
    struct Case
    {
        long double t, percent;
        const char *text;
    };
    const Case cases[] = {{0, -8.951305L, "−9.0"},
                          {20, -7.001145L, "−7.0"},
                          {40, -5.384481L, "−5.4"},
                          {60, -4.008944L, "−4.0"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(double(c.t));
        const std::optional<long double> percent = TorvanBasisBiasPercent(c.t);
        ASSERT_TRUE(percent);
        EXPECT_NEAR(double(*percent), double(c.percent), 2e-6);

        // The budget at that temperature carries the same share of its
        // output, adds its magnitude to 2 u_c and says so beside the figure.
        const auto b =
            conc::OutputUncertainty(Inputs(tvm_T400, TSaturationBasis::Torvan, c.t, 6, 10, 29.96L, 0), {});
        ASSERT_TRUE(b);
        EXPECT_NEAR(double(*b->basisBiasPercent), double(c.percent), 2e-6);
        EXPECT_NEAR(double(*b->basisBias / b->output * 100), double(c.percent), 2e-6);
        EXPECT_NEAR(double(b->expanded - b->expandedInputs), double(std::fabs(*b->basisBias)), 1e-12);
        EXPECT_EQ(conc::BasisBiasText(*b, QLatin1Char('.')),
                  QStringLiteral("Torvan basis: %1 % against NIST 2006, not corrected")
                      .arg(QString::fromUtf8(c.text)));
        for (const TBudgetLine &line : b->lines)
            EXPECT_NE(line.source, Source::SaturationBasis);
    }

    // NIST 2006 keeps its own 1 % (k = 2) as a line and has no bias; so has
    // the permeation model, which rests on no basis.
    const auto nist =
        conc::OutputUncertainty(Inputs(tvm_T400, TSaturationBasis::NIST2006, 40, 6, 10, 29.96L, 0), {});
    ASSERT_TRUE(nist);
    EXPECT_FALSE(nist->basisBias);
    EXPECT_TRUE(conc::BasisBiasText(*nist, QLatin1Char('.')).isEmpty());
    EXPECT_NEAR(double(BySource(*nist).at(Source::SaturationBasis).standardUncertainty), 0.5, 1e-15);
    EXPECT_EQ(nist->expanded, nist->expandedInputs);
    const auto permeation =
        conc::OutputUncertainty(Inputs(tvm_T400L, TSaturationBasis::Torvan, 40, 15, 6, 0, 0), {});
    ASSERT_TRUE(permeation);
    EXPECT_FALSE(permeation->basisBias);
}

// A certificate is past due the day after its due date, and every budget
// then warns of it; one without a due date never is.
TEST(OutputUncertainty, WarnsOfACertificatePastItsDueDate)
{
    TCertificate c;
    c.instrument = TCalibrated::Temperature;
    c.id = QStringLiteral("T-5");
    c.serial = QStringLiteral("PT-77");
    c.due = QDate(2026, 3, 31);
    EXPECT_FALSE(PastDue(c, QDate(2026, 3, 31)));
    EXPECT_TRUE(PastDue(c, QDate(2026, 4, 1)));
    EXPECT_EQ(PastDueText(c),
              QStringLiteral("Certificate T-5 of the temperature sensor (serial PT-77) was due 2026-03-31"));
    TCertificate undated = c;
    undated.due = QDate();
    EXPECT_FALSE(PastDue(undated, QDate(2999, 1, 1)));

    TUncertaintySettings s;
    TCertificate old = c, current = c;
    old.due = QDate::currentDate().addDays(-1);
    current.due = QDate::currentDate();
    current.id = QStringLiteral("T-6");
    s.certificates = {old, current, undated};
    for (const TTorvanModel model : {tvm_T400, tvm_T400L}) {
        const auto b =
            conc::OutputUncertainty(Inputs(model, TSaturationBasis::NIST2006, 40, 6, 10, 29.96L, 0), s);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->warnings, QStringList{PastDueText(old)});
    }
}

TEST(OutputUncertainty, DoublingAnInputsUncertaintyMovesTheTotalByItsContribution)
{
    // u_c'^2 = u_c^2 + 3 (c_i u_i)^2 when u_i doubles, whatever the input.
    struct Case
    {
        const char *name;
        Source source;
        void (*twice)(TUncertaintySettings &);
    };
    const Case cases[] = {
        {"temperature", Source::ReservoirTemp, [](TUncertaintySettings &s) { s.reservoirTempK *= 2; }},
        {"reservoir flow", Source::ReservoirFlow,
         [](TUncertaintySettings &s) {
             s.reservoirFlowReadingPercent *= 2;
             s.reservoirFlowFullScalePercent *= 2;
         }},
        {"dilution flow", Source::DilutionFlow,
         [](TUncertaintySettings &s) {
             s.dilutionFlowReadingPercent *= 2;
             s.dilutionFlowFullScalePercent *= 2;
         }},
        {"pressure", Source::Pressure, [](TUncertaintySettings &s) { s.pressureInHg *= 2; }},
        {"basis", Source::SaturationBasis, [](TUncertaintySettings &s) { s.basisNist2006Percent *= 2; }},
    };
    const TConcInputs in = Inputs(tvm_T400, TSaturationBasis::NIST2006, 45, 8, 12, 29.5L, 2);
    const TUncertaintySettings base;
    const auto before = conc::OutputUncertainty(in, base);
    ASSERT_TRUE(before);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TUncertaintySettings doubled = base;
        c.twice(doubled);
        const auto after = conc::OutputUncertainty(in, doubled);
        ASSERT_TRUE(after);
        const TBudgetLine line = BySource(*before).at(c.source);
        EXPECT_NEAR(double(BySource(*after).at(c.source).sensitivity / line.sensitivity), 1.0, 1e-9);
        const long double expected =
            std::sqrt(before->combined * before->combined + 3 * line.contribution * line.contribution);
        EXPECT_NEAR(double(after->combined / expected), 1.0, 1e-12);
        EXPECT_GT(after->combined, before->combined);
    }
}

TEST(OutputUncertainty, WarnsOfAFlowBelowATenthOfItsFullScale)
{
    struct Case
    {
        TTorvanModel model;
        long double rf, df;
        QStringList warnings;
    };
    const QString rfLow = QStringLiteral("Reservoir flow below 10 % of its controller's full scale");
    const QString dfLow = QStringLiteral("Dilution flow below 10 % of its controller's full scale");
    const Case cases[] = {
        {tvm_T400, 2, 2, {}}, // exactly a tenth of 20: no warning
        {tvm_T400, 1.9L, 10, {rfLow}},
        {tvm_T400, 6, 1.5L, {dfLow}},
        {tvm_T400X, 1, 1, {rfLow, dfLow}},
        {tvm_T400L, 1, 6, {QStringLiteral("Permeation tube flow below 10 % of its controller's full scale")}},
    };
    for (const Case &c : cases) {
        const auto b =
            conc::OutputUncertainty(Inputs(c.model, TSaturationBasis::Torvan, 40, c.rf, c.df, 29.96L, 0), {});
        ASSERT_TRUE(b);
        EXPECT_EQ(b->warnings, c.warnings) << int(c.model) << ' ' << double(c.rf) << ' ' << double(c.df);
    }
}

TEST(OutputUncertainty, NoBudgetWithoutTheInputsItNeeds)
{
    TConcInputs in = Inputs(tvm_T400, TSaturationBasis::Torvan, 40, 6, 10, 29.96L, 0);
    in.t.reset();
    EXPECT_FALSE(conc::OutputUncertainty(in, {}));
    in = Inputs(tvm_T400, TSaturationBasis::Torvan, 40, 6, 10, 0, 0); // no pressure at all
    EXPECT_FALSE(conc::OutputUncertainty(in, {}));
    in = Inputs(tvm_T400L, TSaturationBasis::Torvan, 40, 6, 10, 29.96L, 0);
    in.t.reset(); // the permeation model does not need it
    EXPECT_TRUE(conc::OutputUncertainty(in, {}));
}

TEST(OutputUncertainty, FigureInTwoSignificantDigits)
{
    struct Case
    {
        long double value;
        const char *text;
    };
    for (const Case &c : {Case{1.149L, "1.1"}, Case{0.04349L, "0.043"}, Case{12.3L, "12"}, Case{9.96L, "10"},
                          Case{0.0996L, "0.10"}, Case{123, "120"}, Case{0, "0"}})
        EXPECT_EQ(conc::TwoDigits(c.value, QLatin1Char('.')), QString::fromLatin1(c.text)) << double(c.value);
    EXPECT_EQ(conc::TwoDigits(2.75L, QLatin1Char(',')), QStringLiteral("2,8"));

    // Torvan: U = 0.890 + 2.155 = 3.045, 7.61 % of 40.03; NIST 2006:
    // U = 2 u_c with its 1 %.
    const auto b =
        conc::OutputUncertainty(Inputs(tvm_T400, TSaturationBasis::Torvan, 40, 6, 10, 29.96L, 0), {});
    ASSERT_TRUE(b);
    EXPECT_EQ(conc::UncertaintyText(*b, QLatin1Char('.')),
              QStringLiteral("\u00B1 3.0 \u00B5g m\u00AD\u00B3 (k = 2 plus the basis's bias, added "
                             "linearly), 7.6 %"));
    const auto nist =
        conc::OutputUncertainty(Inputs(tvm_T400, TSaturationBasis::NIST2006, 40, 6, 10, 29.96L, 0), {});
    ASSERT_TRUE(nist);
    // U = 1.0248 (worked apart with the correlation's derivative), 2.43 % of 42.18.
    EXPECT_EQ(conc::UncertaintyText(*nist, QLatin1Char('.')),
              QStringLiteral("\u00B1 1.0 \u00B5g m\u00AD\u00B3 (k = 2), 2.4 %"));
    EXPECT_NEAR(double(nist->expanded), 1.024788, 1e-5);
}

} // namespace
