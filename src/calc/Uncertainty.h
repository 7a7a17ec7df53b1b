#pragma once
// The expanded uncertainty (k = 2) of the diluted output concentration, by
// the law of propagation of uncertainty: the output is the model's own
// equations evaluated unrounded at the inputs' values, each input's
// sensitivity coefficient is the central difference of that output, its
// contribution the coefficient times its standard uncertainty, and the
// combined standard uncertainty the root sum of squares of the contributions
// (the inputs taken as uncorrelated). Values only; no widgets.
//
// Saturator models (tvm_T400, tvm_T400X):
//   y = Csat(t) * (1 + b) * RFm * P0 / Pcorr * (t + 273.15) / (tref + 273.15) / (DF + RFl)
// with Csat the saturation concentration of the basis in use, b the basis's
// relative deviation (0, with the basis's uncertainty), Pcorr the reservoir's
// absolute pressure (Pbar + dp, dp in Pbar's unit) and P0 the standard
// pressure; these are the steps ReservoirFlowActual, ReservoirOutput and
// DilutedOutput of VapourCalc.h. The reference temperature is a definition
// and carries no uncertainty.
// Permeation model (tvm_T400L):
//   y = PR / (DF + RFl) * 1000 (PermeationOutput).
//
// The bases. The reference correlation (NIST 2006) enters the budget with
// its published 1 % (k = 2). The Torvan basis differs from it by a known,
// one-signed amount that depends on the temperature (its result lies 4 % to
// 9 % low between 60 and 0 degC): that is a bias, not a random uncertainty.
// It is not corrected; it is computed at the reservoir temperature, stated
// beside the result, and its magnitude is added linearly to the expanded
// uncertainty of the other inputs: U = k u_c + |bias|.
#include "calc/Certificates.h"
#include "calc/ConcCalculation.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

// The inputs' uncertainties, config.ini [Uncertainty]. Each is a standard
// uncertainty (k = 1) except the reference correlation's, which is stated at
// k = 2 as the correlation states its own.
struct TUncertaintySettings
{
    long double reservoirTempK = 0.1;                // reservoir temperature, K
    long double reservoirFlowReadingPercent = 0.5;   // % of the reading
    long double reservoirFlowFullScalePercent = 0.1; // % of the controller's full scale
    long double dilutionFlowReadingPercent = 0.5;    // % of the reading
    long double dilutionFlowFullScalePercent = 0.1;  // % of the controller's full scale
    long double pressureInHg = 0.03;                 // reservoir pressure, in. Hg (tvm_T400)
    long double pressureKPa = 0.1;                   // reservoir pressure, kPa (tvm_T400X)
    long double permeationRatePercent = 1.0;         // % of the permeation rate (tvm_T400L)
    long double basisNist2006Percent = 1.0;          // k = 2: the correlation's own, 0 to 60 degC
    // The instruments' calibration certificates (config.ini [Instruments]);
    // their uncertainties are already in the values above. A certificate
    // past its due date is a warning of every budget.
    std::vector<TCertificate> certificates;
    bool operator==(const TUncertaintySettings &) const = default;
};

// The Torvan basis's bias against the reference correlation (NIST 2006) at
// t degC, as a share of the Torvan basis's own saturation concentration in
// percent: (C_Torvan - C_NIST2006) / C_Torvan * 100, negative where the
// Torvan result lies below the reference (-5.4 % at 40 degC). As a share of
// the result it is also the bias of every output that rests on the Torvan
// saturation concentration. nullopt where either basis cannot be computed.
std::optional<long double> TorvanBasisBiasPercent(long double t);

enum class TUncertaintySource : std::uint8_t {
    ReservoirTemp,
    ReservoirFlow,
    DilutionFlow,
    Pressure,
    SaturationBasis,
    PermeationRate,
};

// One input of the budget. The value is shown in valueUnit; the standard
// uncertainty in uncertaintyUnit, and the sensitivity coefficient is the
// output's change per uncertaintyUnit, so contribution = |sensitivity| *
// standardUncertainty in the output's unit.
struct TBudgetLine
{
    TUncertaintySource source = TUncertaintySource::ReservoirTemp;
    QString name;
    long double value = 0;
    QString valueUnit;
    long double standardUncertainty = 0;
    QString uncertaintyUnit;
    long double sensitivity = 0;
    long double contribution = 0;
};

struct TUncertaintyBudget
{
    static constexpr int kCoverage = 2;
    TTorvanModel model = tvm_T400;
    TSaturationBasis basis = TSaturationBasis::Torvan;
    long double output = 0; // the model's value, unrounded
    QString outputUnit;
    std::vector<TBudgetLine> lines; // largest contribution first
    long double combined = 0;       // combined standard uncertainty of the lines
    // On the Torvan basis: its bias against the reference correlation at the
    // reservoir temperature, not corrected: the output less the output the
    // reference correlation gives at the same inputs, in the output's unit,
    // and that as a share of the output in percent (TorvanBasisBiasPercent).
    // nullopt on the reference correlation and on tvm_T400L.
    std::optional<long double> basisBias, basisBiasPercent;
    long double expandedInputs = 0; // kCoverage * combined
    long double expanded = 0;       // expandedInputs + |basisBias|, added linearly
    long double relative = 0;       // expanded / output, a fraction
    // A flow below 10 % of its controller's full scale, and a calibration
    // certificate past its due date, one line each.
    QStringList warnings;
};

namespace conc {

// The unit of the output field: "µg m­³" (ng/l), "ng m­³" on tvm_T400L;
// exponents as U+00AD and a superscript digit, as every unit on screen.
QString OutputUnit(TTorvanModel model);

// The budget at the inputs' values. The flow controllers' full scales are
// the upper bounds of the flow fields (the device link sets them to the
// full scales it reads). nullopt when an input the model needs is not a
// number or the model cannot be evaluated around it.
std::optional<TUncertaintyBudget> OutputUncertainty(const TConcInputs &in, const TUncertaintySettings &s);

// The figure beside the output field, e.g. "± 1.1 µg m­³ (k = 2), 2.7 %":
// the expanded uncertainty and the relative one, two significant digits,
// with how it was formed (CoverageText).
QString UncertaintyText(const TUncertaintyBudget &budget, QChar decimalSeparator);

// How an expanded uncertainty was formed, as its label says it: "k = 2", or
// with a basis's bias "k = 2 plus the basis's bias, added linearly".
QString CoverageText(bool basisBias);

// The bias beside the result: "Torvan basis: −5.4 % against NIST 2006, not
// corrected" (one decimal); empty when the budget carries none.
QString BasisBiasText(const TUncertaintyBudget &budget, QChar decimalSeparator);

// A value with two significant digits in fixed notation ("1.1", "0.043", "12").
QString TwoDigits(long double value, QChar decimalSeparator);

} // namespace conc
