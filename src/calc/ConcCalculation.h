#pragma once
// The concentration calculations on values: the forward chain from the
// inputs to the saturation and output concentrations, and the inverse one
// from a wanted output concentration to a flow.
//
// Each result is rounded exactly as its field shows it (the field's decimals
// and number text), and each step reads the rounded value of the step before
// it, so the texts are the ones the fields show and the numbers are the ones
// they read back. A step that fails (an input that is not a number, a
// division by zero, a result that is not finite) writes nothing and runs no
// later step of its chain; the results it and they would have written stay
// empty, and the fields keep what they show.
//
// The steps are chained as the fields' change handlers chain them: a step
// runs the steps that follow it only when it changes the text of its field.
// So the inputs carry what the result fields show before the calculation.
#include "calc/GlobalUnit.h"
#include "calc/VapourCalc.h"

#include <QString>
#include <cstdint>
#include <optional>

// A field's value as its text reads back; nullopt when the text is not a number.
using TReading = std::optional<long double>;

// How a field shows a value (see FieldText).
struct TFieldFormat
{
    int decimals = 2;
    bool trim = false;
};

// The resolution of a flow controller's set-point: its full scale and the
// counts that stand for it (0 and 0: not known, the flow is taken as it is).
struct TFlowResolution
{
    long double fullScale = 0;
    long double counts = 0;
};

// The flow a controller runs at when asked for this one: the counts nearest
// it (halves to even), as the set-point is written, and back to a flow. The
// flow itself when the resolution is not known or the counts do not fit a
// register.
long double FlowAtResolution(long double flow, const TFlowResolution &resolution);

// What the calculations read.
struct TConcInputs
{
    TTorvanModel model = tvm_T400;
    // The equation of the saturation concentration.
    TSaturationBasis basis = TSaturationBasis::Torvan;
    // Flow unit of the reservoir controller: litre-based or not (IsLitreBased).
    // The dilution flow is always in l/min, whatever its controller's unit.
    int rfUnitIdx = 0;

    // The input fields.
    TReading t, rf, df, pr, pbar, dp, tref;

    // The bounds of the flow fields, which the inverse calculation checks its
    // flow against.
    long double rfLower = 0, rfUpper = 0, dfLower = 0, dfUpper = 0;
    // The controllers' resolution: the flows above are read at it, and the
    // inverse calculation's flow is taken at it.
    TFlowResolution rfResolution, dfResolution;

    // How each field a result goes to shows it.
    TFieldFormat rfFormat{1, true}, dfFormat{1, true}, satFlowFormat{6, false}, saturatorFormat{2, true},
        uncorrectedFormat{2, true}, outputFormat{2, true}, outputActualFormat{2, true}, ratioFormat{2, true};
    // The decimal separator of the texts (the fields' and the messages').
    QChar decimalSeparator = QLatin1Char('.');

    // What the results show before the calculation. A step that does not run
    // leaves them, and a later step reads them back.
    long double satConc = 0; // saturation concentration of the last saturation step, unrounded
    QString satConcText;     // the saturation concentration as shown, e.g. "6.25E+01"
    QString satFlowText, saturatorText, uncorrectedText;
    // The diluted output; in manual-input mode the wanted concentration of the
    // inverse calculation.
    QString outputText;
    // The output field has the focus: the operator is typing a wanted value,
    // and a change of its text recomputes nothing.
    bool outputFocused = false;
};

// A result as its field shows it: the text and the value it reads back as.
struct TShownValue
{
    QString text;
    long double value = 0;
};
using TShownResult = std::optional<TShownValue>; // nullopt: not written

// The steps, for telling which failed.
enum class TConcStep : std::uint8_t {
    Saturation,   // saturation concentration from t
    SatFlow,      // flow at actual reservoir conditions
    Saturator,    // reservoir output
    Uncorrected,  // uncorrected output concentration
    Output,       // diluted output (the permeation output on tvm_T400L)
    OutputActual, // diluted output at actual conditions (tvm_T400X)
    Ratio,        // diluted / uncorrected
};

// Why the inverse calculation refused the wanted concentration.
enum class TConcRefusalKind : std::uint8_t {
    InvalidConcentration, // no flow could be computed
    BelowLimit,           // the flow is below its field's lower bound, or would show as 0
    AboveLimit,           // the flow is above its field's upper bound
};

struct TConcRefusal
{
    TConcRefusalKind kind = TConcRefusalKind::InvalidConcentration;
    QString boxText; // for the operator, with the bound
    QString logText; // for the transaction log
};

// An input of the inverse calculation's pressure correction and temperature
// ratio that is not a number: that ends the calculation with a conversion
// error rather than a refusal.
enum class TConcInput : std::uint8_t { Pbar, Dp, Temp, RefTemp };

// The wanted concentration that the set-points cannot deliver within
// kDeliveryTolerance: what was wanted, what they deliver, and the text that
// says so (the operator's status strip, the PLC's log).
struct TConcShortfall
{
    long double wanted = 0, delivered = 0;
    QString text;
};
// The share by which the delivered output may differ from the wanted one.
constexpr long double kDeliveryTolerance = 0.001L;

struct TConcResults
{
    std::optional<long double> satConc; // unrounded
    std::optional<QString> satConcText;
    // With satConc: the other basis's saturation concentration at the same
    // temperature, unrounded (nullopt when it cannot be computed there).
    std::optional<long double> otherBasisSatConc;
    TShownResult satFlow, saturator, uncorrected, output, outputActual, ratio;
    // The flow the inverse calculation computed: the reservoir flow, or the
    // dilution flow on tvm_T400L.
    TShownResult reservoirFlow, dilutionFlow;
    // The results are new and ready to apply.
    bool enableApply = false;

    // The steps that failed (silently: nothing is reported for them).
    bool Failed(TConcStep step) const { return (failedSteps >> unsigned(step)) & 1u; }
    std::uint32_t failedSteps = 0;

    std::optional<TConcRefusal> refusal;
    std::optional<TConcInput> unreadable;
    // The inverse calculation's flow, taken at its controller's resolution,
    // delivers an output that differs from the wanted one by more than
    // kDeliveryTolerance (the output field shows what it delivers).
    std::optional<TConcShortfall> shortfall;
};

// A numeric field of the calculator as a value: the text it shows, how it
// shows a value, and its bounds (the inverse calculation checks a flow
// against its field's).
struct TNumberField
{
    QString text;
    TFieldFormat format;
    long double lower = 0, upper = 0;
    // A flow set-point's controller: its value is the flow the counts written
    // for it give.
    TFlowResolution resolution;
};

// The calculator's fields as the calculations read them: the main window's,
// and those of the calculator without a window.
struct TConcFields
{
    TNumberField temp, reservoirFlow, dilutionFlow, permRate, pbar, dp, refTemp;
    TNumberField satFlow, saturator, uncorrected, output, outputActual, ratio;
    QString satConcText; // the saturation concentration as shown, e.g. "6.25E+01"
};

namespace conc {

// The inputs of a calculation on these fields: each input's text read as its
// field reads it (FieldValue with the decimal separator), the flow fields'
// bounds, the result fields' formats and texts. model and rfUnitIdx come from
// the device record, basis from config.ini, satConc is the last saturation
// step's unrounded result, outputFocused says whether the output field is
// being typed into.
TConcInputs InputsOf(const TConcFields &fields, TTorvanModel model, TSaturationBasis basis, int rfUnitIdx,
                     long double satConc, bool outputFocused, QChar decimalSeparator);

// The saturation concentration from t and the flow at actual reservoir
// conditions, then, when the flow's text changes, the reservoir output.
TConcResults ReservoirConditions(const TConcInputs &in);

// The reservoir output from the shown flow at actual conditions and the
// shown saturation concentration; when its text changes, the output
// concentrations (not on tvm_T400L, whose output rests on the permeation rate).
TConcResults ReservoirOutput(const TConcInputs &in);

// The output concentrations of the model: the uncorrected, the diluted and,
// on tvm_T400X, the diluted at actual conditions (on tvm_T400L only the
// permeation output); when the diluted output's text changes, the ratio.
// The diluted outputs are computed from the inputs without rounding between
// the steps (the saturation concentration unrounded at t, the flow at actual
// conditions unrounded), so they are the output the set-points deliver; the
// uncorrected output stays on the saturation concentration as shown.
TConcResults OutputConc(const TConcInputs &in);

// The diluted output (ng/l; ng/m3 on tvm_T400L) the inputs deliver, without
// rounding between the steps; nullopt when it cannot be computed.
CalcResult ExactOutput(const TConcInputs &in);

// The ratio after a change of the diluted output's text (nothing while the
// operator types in the output field).
TConcResults OutputRatio(const TConcInputs &in);

// The inverse calculation of the model: the reservoir flow, or on tvm_T400L
// the dilution flow, for the wanted concentration, on the saturation
// concentration at the temperature the inputs hold; the flow within its
// field's bounds and taken at its controller's resolution; then the output
// that flow delivers (ExactOutput) in place of the wanted value, with a
// shortfall when the two differ by more than kDeliveryTolerance, and
// (saturator models) the uncorrected output and the ratio.
TConcResults FlowFromConc(const TConcInputs &in);

// The highest output concentration the inverse calculation accepts (see
// MaxOutputConc); nullopt when it cannot be computed.
std::optional<float> HighestOutputConc(const TConcInputs &in);

} // namespace conc
