#include "calc/Uncertainty.h"

#include "calc/FloatText.h"
#include "calc/VapourCalc.h"

#include <algorithm>
#include <cmath>

namespace {

const QChar kSoftHyphen(0x00AD);
const QChar kSup1(0x00B9);
const QChar kSup3(0x00B3);

// A flow below this share of its controller's full scale is flagged: the
// controller's full-scale term then dominates and its control is poor.
constexpr long double kLowFlowShare = 0.1L;

// The central difference's step, relative to the input's size.
constexpr long double kRelativeStep = 1e-6L;

// The model's inputs as perturbed: each in the unit the model takes.
struct TPoint
{
    long double t = 0, rf = 0, df = 0, pbar = 0, basis = 0, pr = 0;
};

// The output at a point: the forward steps unrounded.
CalcResult Output(const TConcInputs &in, const TPoint &x)
{
    const bool litre = IsLitreBased(in.rfUnitIdx);
    if (in.model == tvm_T400L)
        return PermeationOutput(x.pr, x.df, x.rf, litre);
    const CalcResult sat = SaturationConcOf(in.basis, x.t);
    if (!sat)
        return std::nullopt;
    const CalcResult flow = ReservoirFlowActual(in.model, x.rf, litre, *in.dp, x.pbar, x.t, *in.tref);
    if (!flow)
        return std::nullopt;
    const CalcResult s = ReservoirOutput(*flow, *sat * (1 + x.basis));
    if (!s)
        return std::nullopt;
    return DilutedOutput(*s, x.df, x.rf, litre);
}

// One input of the budget: where it sits in the point, its value and
// uncertainty as the budget shows them, and how many of the model's units
// one shown unit is.
struct TInput
{
    TUncertaintySource source;
    QString name;
    long double value;
    QString valueUnit;
    long double u;
    QString uUnit;
    long double TPoint::*member;
    long double modelPerShown; // model units per shown unit of the uncertainty
};

QString PerMinute(const QString &volume)
{
    return volume + QStringLiteral(" min") + kSoftHyphen + kSup1;
}

// A flow unit's text without its brackets, e.g. "ml min­¹".
QString FlowUnit(int unitIdx)
{
    QString text = FlowUnitText(unitIdx);
    if (text.startsWith(QLatin1Char('(')) && text.endsWith(QLatin1Char(')')))
        text = text.mid(1, text.size() - 2);
    return text;
}

// Standard uncertainty of a flow controller's reading.
long double FlowUncertainty(long double flow, long double fullScale, long double readingPercent,
                            long double fullScalePercent)
{
    const long double a = readingPercent / 100 * std::fabs(flow);
    const long double b = fullScalePercent / 100 * fullScale;
    return std::sqrt(a * a + b * b);
}

} // namespace

std::optional<long double> TorvanBasisBiasPercent(long double t)
{
    const CalcResult torvan = SaturationConc(t), reference = SaturationConcNist2006(t);
    if (!torvan || !reference || *torvan == 0)
        return std::nullopt;
    const long double percent = (*torvan - *reference) / *torvan * 100;
    if (!std::isfinite(percent))
        return std::nullopt;
    return percent;
}

namespace conc {

QString OutputUnit(TTorvanModel model)
{
    return (model == tvm_T400L ? QStringLiteral("ng m") : QStringLiteral("\u00B5g m")) + kSoftHyphen + kSup3;
}

std::optional<TUncertaintyBudget> OutputUncertainty(const TConcInputs &in, const TUncertaintySettings &s)
{
    const bool permeation = in.model == tvm_T400L;
    if (!in.rf || !in.df)
        return std::nullopt;
    if (permeation ? !in.pr : (!in.t || !in.pbar || !in.dp || !in.tref))
        return std::nullopt;

    TPoint at;
    at.rf = *in.rf;
    at.df = *in.df;
    if (permeation) {
        at.pr = *in.pr;
    } else {
        at.t = *in.t;
        at.pbar = *in.pbar;
    }

    const QString rfName =
        permeation ? QStringLiteral("Permeation tube flow") : QStringLiteral("Reservoir flow");
    const QString rfUnit = FlowUnit(in.rfUnitIdx);
    const QString dfUnit = PerMinute(QStringLiteral("l"));
    std::vector<TInput> inputs;
    inputs.push_back(
        {TUncertaintySource::ReservoirFlow, rfName, at.rf, rfUnit,
         FlowUncertainty(at.rf, in.rfUpper, s.reservoirFlowReadingPercent, s.reservoirFlowFullScalePercent),
         rfUnit, &TPoint::rf, 1});
    inputs.push_back(
        {TUncertaintySource::DilutionFlow, QStringLiteral("Dilution flow"), at.df, dfUnit,
         FlowUncertainty(at.df, in.dfUpper, s.dilutionFlowReadingPercent, s.dilutionFlowFullScalePercent),
         dfUnit, &TPoint::df, 1});
    if (permeation) {
        const QString unit = QStringLiteral("ng min") + kSoftHyphen + kSup1;
        inputs.push_back({TUncertaintySource::PermeationRate, QStringLiteral("Permeation rate"), at.pr, unit,
                          s.permeationRatePercent / 100 * std::fabs(at.pr), unit, &TPoint::pr, 1});
    } else {
        inputs.push_back({TUncertaintySource::ReservoirTemp, QStringLiteral("Reservoir temperature"), at.t,
                          QStringLiteral("\u00B0C"), s.reservoirTempK, QStringLiteral("K"), &TPoint::t, 1});
        // The reservoir's absolute pressure: the barometric pressure plus the
        // reservoir's, in the unit of the uncertainty's key.
        const long double pcorr = InversePressureCorrection(in.model, *in.pbar, *in.dp);
        if (PressuresInBar(in.model))
            inputs.push_back({TUncertaintySource::Pressure, QStringLiteral("Reservoir pressure (absolute)"),
                              pcorr * 100, QStringLiteral("kPa"), s.pressureKPa, QStringLiteral("kPa"),
                              &TPoint::pbar, 0.01L});
        else
            inputs.push_back({TUncertaintySource::Pressure, QStringLiteral("Reservoir pressure (absolute)"),
                              pcorr, QStringLiteral("in. Hg"), s.pressureInHg, QStringLiteral("in. Hg"),
                              &TPoint::pbar, 1});
        // The reference correlation as a percentage of its own value (100 %):
        // its standard uncertainty is half the expanded one it is stated
        // with. The Torvan basis's deviation from it is a bias, not a
        // random input: it is added below.
        if (in.basis == TSaturationBasis::NIST2006)
            inputs.push_back({TUncertaintySource::SaturationBasis,
                              QStringLiteral("Saturation basis (%1)").arg(SaturationBasisCaption(in.basis)),
                              100, QStringLiteral("%"), s.basisNist2006Percent / 2, QStringLiteral("%"),
                              &TPoint::basis, 0.01L});
    }

    const CalcResult y = Output(in, at);
    if (!y)
        return std::nullopt;

    TUncertaintyBudget budget;
    budget.model = in.model;
    budget.basis = in.basis;
    budget.output = *y;
    budget.outputUnit = OutputUnit(in.model);
    long double variance = 0;
    for (const TInput &input : inputs) {
        const long double hShown = kRelativeStep * std::max({std::fabs(input.value), input.u, 1e-9L});
        const long double h = hShown * input.modelPerShown;
        TPoint up = at, down = at;
        up.*input.member += h;
        down.*input.member -= h;
        const CalcResult yUp = Output(in, up), yDown = Output(in, down);
        if (!yUp || !yDown)
            return std::nullopt;
        TBudgetLine line;
        line.source = input.source;
        line.name = input.name;
        line.value = input.value;
        line.valueUnit = input.valueUnit;
        line.standardUncertainty = input.u;
        line.uncertaintyUnit = input.uUnit;
        line.sensitivity = (*yUp - *yDown) / (2 * hShown);
        line.contribution = std::fabs(line.sensitivity) * input.u;
        variance += line.contribution * line.contribution;
        budget.lines.push_back(line);
    }
    std::stable_sort(
        budget.lines.begin(), budget.lines.end(),
        [](const TBudgetLine &a, const TBudgetLine &b) { return a.contribution > b.contribution; });
    budget.combined = std::sqrt(variance);
    budget.expandedInputs = TUncertaintyBudget::kCoverage * budget.combined;
    budget.expanded = budget.expandedInputs;
    if (!permeation && in.basis == TSaturationBasis::Torvan) {
        // The same inputs on the reference correlation: the difference is
        // the bias of the result, which is not corrected but added.
        TConcInputs reference = in;
        reference.basis = TSaturationBasis::NIST2006;
        const CalcResult yReference = Output(reference, at);
        if (!yReference || *y == 0)
            return std::nullopt;
        budget.basisBias = *y - *yReference;
        budget.basisBiasPercent = *budget.basisBias / *y * 100;
        budget.expanded += std::fabs(*budget.basisBias);
    }
    budget.relative = budget.output != 0 ? budget.expanded / std::fabs(budget.output) : 0;
    if (!std::isfinite(budget.combined) || !std::isfinite(budget.relative))
        return std::nullopt;

    const auto lowFlow = [&](const QString &name, long double flow, long double fullScale) {
        if (fullScale > 0 && flow < kLowFlowShare * fullScale)
            budget.warnings << QStringLiteral("%1 below 10 % of its controller's full scale").arg(name);
    };
    lowFlow(rfName, at.rf, in.rfUpper);
    lowFlow(QStringLiteral("Dilution flow"), at.df, in.dfUpper);
    budget.warnings << PastDueWarnings(s.certificates, QDate::currentDate(), permeation);
    return budget;
}

QString TwoDigits(long double value, QChar decimalSeparator)
{
    if (!std::isfinite(value))
        return FloatToStrGeneral(value, decimalSeparator);
    if (value == 0)
        return QStringLiteral("0");
    // Decimals for two significant digits, after rounding to them (9.96 -> "10").
    int exponent = int(std::floor(std::log10(std::fabs(value))));
    const long double scale = std::pow(10.0L, 1 - exponent);
    if (std::round(std::fabs(value) * scale) >= 100)
        ++exponent;
    if (exponent >= 2) {
        // Whole numbers: rounded to the tens, hundreds, ... (123 -> "120").
        const long double unit = std::pow(10.0L, exponent - 1);
        return FloatToStrFixed(std::round(value / unit) * unit, 0, decimalSeparator);
    }
    return FloatToStrFixed(value, std::min(1 - exponent, 18), decimalSeparator);
}

QString CoverageText(bool basisBias)
{
    const QString k = QStringLiteral("k = %1").arg(TUncertaintyBudget::kCoverage);
    return basisBias ? k + QStringLiteral(" plus the basis's bias, added linearly") : k;
}

QString UncertaintyText(const TUncertaintyBudget &b, QChar decimalSeparator)
{
    return QStringLiteral("\u00B1 %1 %2 (%3), %4 %")
        .arg(TwoDigits(b.expanded, decimalSeparator), b.outputUnit, CoverageText(b.basisBias.has_value()),
             TwoDigits(b.relative * 100, decimalSeparator));
}

QString BasisBiasText(const TUncertaintyBudget &b, QChar decimalSeparator)
{
    if (!b.basisBiasPercent)
        return {};
    const long double percent = *b.basisBiasPercent;
    // The sign as printed, a true minus; "0.0" has none.
    QString figure = FloatToStrFixed(std::fabs(percent), 1, decimalSeparator);
    const bool zero = figure == FloatToStrFixed(0, 1, decimalSeparator);
    if (!zero)
        figure.prepend(percent < 0 ? QChar(0x2212) : QLatin1Char('+'));
    return QStringLiteral("%1 basis: %2 % against %3, not corrected")
        .arg(SaturationBasisCaption(b.basis), figure, SaturationBasisCaption(OtherSaturationBasis(b.basis)));
}

} // namespace conc
