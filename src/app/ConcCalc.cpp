/*
 * Keeps the concentration fields in step with the flows, temperature and pressure, and works back
 * from a wanted concentration to the flow that gives it. Forward, the steps are chained through
 * the fields: the saturated flow leads to the saturator output, and that to the output
 * concentrations. Backward, the model decides which flow is solved for: dilution flow on
 * tvm_T400L, reservoir flow otherwise. The reservoir path and the maximum read *f.SatConc, so
 * CalcSaturationConc has to have filled it before.
 */
#include "ConcCalc.h"

#include "calc/FloatText.h"
#include "calc/VapourCalc.h"
#include "widgets/MessageBoxes.h"
#include "widgets/NumericEdit.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

namespace {

// A step whose result is not a finite number has failed.
struct StepFailed
{
};

// Throws before the caller can store anything, so a failed step leaves its target field at the
// previous value.
long double Need(const CalcResult &result)
{
    if (!result)
        throw StepFailed{};
    return *result;
}

// The silent guard of one calculation step: any failure (a field that does
// not convert, a division by zero, a non-finite result) ends the step and
// shows nothing.
template <class F> void Silently(F &&step)
{
    try {
        step();
    } catch (...) {
    }
}

const QString kInvalidConcentration = QStringLiteral("Invalid concentration value");
const QString kBelowLimit = QStringLiteral("The calculated Flow Value is below the acceptable limit");
const QString kAboveLimit = QStringLiteral("The calculated Flow Value is above the acceptable limit");

} // namespace

// Reads the field's text rather than *f.SatConc, so the outputs agree with the figure on screen.
// Text that does not parse throws; the callers here run inside Silently, where that just ends the
// step.
long double TConcCalc::SatConcShown() const
{
    const auto v = TextToFloat(f.edtSatConc->text());
    if (!v)
        throw EConvertError(
            QStringLiteral("'%1' is not a valid floating point value").arg(f.edtSatConc->text()));
    return *v;
}

// ---------------------------------------------------------------------------
// Forward

void TConcCalc::CalcSaturationConc()
{
    *f.SatConc = Need(SaturationConc(f.edtTemp->Value()));
}

void TConcCalc::CalcReservoirConditions()
{
    Silently([&] {
        // The concentration has to be in its field before the flow is set below, because
        // edtSatFlowChange reads it back through SatConcShown.
        CalcSaturationConc();
        f.edtSatConc->setText(FormatSatConc(*f.SatConc));
        const long double flow = Need(ReservoirFlowActual(
            f.Torvan1->Model, f.edtReservoirFlow->Value(), IsLitreBased(f.Torvan1->RF_UnitIdx),
            f.edtDp->Value(), f.edtPbar->Value(), f.edtTemp->Value(), f.edtRefTemp->Value()));
        f.edtSatFlow->SetValue(flow); // raises edtSatFlowChange when the text changes
    });
}

void TConcCalc::edtSatFlowChange()
{
    Silently([&] { f.edtSaturator->SetValue(Need(ReservoirOutput(f.edtSatFlow->Value(), SatConcShown()))); });
}

void TConcCalc::edtSaturatorChange()
{
    // On tvm_T400L the output is worked out from the permeation rate, not from this field, so a
    // change here has nothing to pass on.
    if (f.Torvan1->Model != tvm_T400L)
        CalcOutputConc();
}

void TConcCalc::edtDilutedOputChange()
{
    // While the operator types a wanted value, nothing is recomputed.
    if (f.edtDilutedOput->hasFocus())
        return;
    // Apply is enabled only once the ratio has been computed; if Need throws, the button keeps its
    // state.
    Silently([&] {
        f.edtRatio->SetValue(Need(OutputRatio(f.edtDilutedOput->Value(), f.edtUncorrectedOput->Value())));
        f.btnApply->setEnabled(true);
    });
}

void TConcCalc::CalcOutputConc()
{
    const bool litre = IsLitreBased(f.Torvan1->RF_UnitIdx);
    if (f.Torvan1->Model == tvm_T400L) {
        Silently([&] {
            f.edtDilutedOput->SetValue(Need(PermeationOutput(
                f.edtPermRate->Value(), f.edtDilutionFlow->Value(), f.edtReservoirFlow->Value(), litre)));
        });
        return;
    }
    // The uncorrected and diluted outputs have separate guards, so an unreadable saturation
    // concentration stops the first but not the second.
    Silently([&] {
        f.edtUncorrectedOput->SetValue(Need(UncorrectedOutput(SatConcShown(), f.edtReservoirFlow->Value(),
                                                              f.edtDilutionFlow->Value(), litre)));
    });
    Silently([&] {
        f.edtDilutedOput->SetValue(Need(DilutedOutput(f.edtSaturator->Value(), f.edtDilutionFlow->Value(),
                                                      f.edtReservoirFlow->Value(), litre)));
        // Shares the guard with the diluted output: if that fails this is skipped, but a failure
        // here leaves the new diluted output in place.
        if (f.Torvan1->Model == tvm_T400X)
            f.edtDilutedOputActual->SetValue(Need(DilutedOutputActual(
                f.edtSaturator->Value(), f.edtDilutionFlow->Value(), f.edtReservoirFlow->Value(), litre,
                f.edtPbar->Value(), f.edtDp->Value(), f.edtTemp->Value(), f.edtRefTemp->Value())));
    });
}

// The highest output lies at the edge of a flow's range, so the T400L case takes the lower bound
// of the dilution flow and the others the upper bound of the reservoir flow, with the remaining
// inputs as they stand. When no maximum can be computed, the output now in the field is returned
// instead.
float TConcCalc::CalcMaxOutputConc()
{
    try {
        MaxOutputConcInputs in;
        in.model = f.Torvan1->Model;
        in.rfLitreBased = IsLitreBased(f.Torvan1->RF_UnitIdx);
        in.outputDecimals = f.edtDilutedOput->Decimals();
        if (in.model == tvm_T400L) {
            in.pr = f.edtPermRate->Value();
            in.dfMin = f.edtDilutionFlow->LowerBound();
            in.rf = f.edtReservoirFlow->Value();
        } else {
            in.t = f.edtTemp->Value();
            in.tref = f.edtRefTemp->Value();
            in.pbar = f.edtPbar->Value();
            in.dp = f.edtDp->Value();
            in.satConc = *f.SatConc;
            in.df = f.edtDilutionFlow->Value();
            in.rfMax = f.edtReservoirFlow->UpperBound();
        }
        if (const auto max = MaxOutputConc(in))
            return *max;
    } catch (const ETorvanError &) {
    }
    return static_cast<float>(f.edtDilutedOput->Value());
}

// ---------------------------------------------------------------------------
// Inverse

void TConcCalc::ReportInverseFailure(const QString &boxText, const QString &logText)
{
    // A PLC request gets no message box and no focus change: the reason is logged if a logger is
    // set, and kept in m_plcRefusal. An operator gets the box and is put back in the output field
    // to correct the value.
    if (*f.PlcWriteRequest) {
        if (f.LogString)
            f.LogString(logText);
        m_plcRefusal = logText;
        return;
    }
    MessageBoxes().Error(f.form, boxText);
    f.edtDilutedOput->setFocus(Qt::OtherFocusReason);
}

void TConcCalc::ReportInvalidConcentration()
{
    // A PLC value that cannot be used is replaced by the one shown before it.
    if (*f.PlcWriteRequest)
        f.edtDilutedOput->SetValue(*f.oldConcVal);
    ReportInverseFailure(kInvalidConcentration, kInvalidConcentration);
}

bool TConcCalc::FlowWithinBounds(long double flow, const TNumericEdit &field)
{
    // Compared unrounded: the field would round the flow to its decimals. A
    // reservoir flow too small to show in its field would be applied as 0,
    // which gives no output at all; that is below the limit too.
    const QChar point = QLatin1Char('.');
    const auto shown =
        TNumericEdit::ParseValue(TNumericEdit::FormatValue(flow, field.Decimals(), false, point), point);
    // With two decimals, a flow of 0.004 is formatted as 0.00 and parses to 0, so it is refused
    // even if the lower bound is 0. A wanted output of 0 is exempt, since zero flow is then the
    // right answer.
    const bool showsAsZero =
        &field == f.edtReservoirFlow && shown && *shown == 0 && f.edtDilutedOput->Value() != 0;
    if (flow < field.LowerBound() || showsAsZero) {
        ReportInverseFailure(kBelowLimit + QStringLiteral(" of ") + FloatToStrGeneral(field.LowerBound()),
                             kBelowLimit);
        return false;
    }
    // Both comparisons are strict, so a flow exactly on a bound is accepted.
    if (flow > field.UpperBound()) {
        ReportInverseFailure(kAboveLimit + QStringLiteral(" of ") + FloatToStrGeneral(field.UpperBound()),
                             kAboveLimit);
        return false;
    }
    return true;
}

void TConcCalc::CalcReservoirFlowFromConc()
{
    // Outside the guard: an unreadable pressure or temperature field ends
    // the caller's handler with its conversion error.
    const TTorvanModel model = f.Torvan1->Model;
    const long double pcorr = InversePressureCorrection(model, f.edtPbar->Value(), f.edtDp->Value());
    const long double tr = InverseTemperatureRatio(f.edtTemp->Value(), f.edtRefTemp->Value());

    long double rf = 0;
    try {
        rf = Need(ReservoirFlowFromConc(model, f.edtDilutedOput->Value(), f.edtDilutionFlow->Value(),
                                        *f.SatConc, pcorr, tr, IsLitreBased(f.Torvan1->RF_UnitIdx)));
    } catch (...) {
        ReportInvalidConcentration();
        return;
    }
    // A refused flow has already been reported, so returning here leaves the flow field, the ratio
    // and Apply untouched.
    if (!FlowWithinBounds(rf, *f.edtReservoirFlow))
        return;
    f.edtReservoirFlow->SetValue(rf);

    // Only the uncorrected output and the ratio follow; the output field keeps
    // showing the wanted value.
    const bool litre = IsLitreBased(f.Torvan1->RF_UnitIdx);
    // The flow is read back from its field, rounded to the field's decimals, so the uncorrected
    // output belongs to the flow shown rather than to the exact solution.
    Silently([&] {
        f.edtUncorrectedOput->SetValue(Need(UncorrectedOutputFromFlow(
            f.edtReservoirFlow->Value(), SatConcShown(), f.edtDilutionFlow->Value(), litre)));
    });
    Silently([&] {
        f.edtRatio->SetValue(Need(OutputRatio(f.edtDilutedOput->Value(), f.edtUncorrectedOput->Value())));
        f.btnApply->setEnabled(true);
    });
}

// The T400L counterpart of CalcReservoirFlowFromConc, without pressure or temperature corrections.
// The fields are read inside the try, so one that does not convert is also reported as an invalid
// concentration.
void TConcCalc::CalcDilutionFlowFromConc()
{
    long double df = 0;
    try {
        df = Need(DilutionFlowFromConc(f.edtPermRate->Value(), f.edtDilutedOput->Value(),
                                       f.edtReservoirFlow->Value(), IsLitreBased(f.Torvan1->RF_UnitIdx)));
    } catch (...) {
        ReportInvalidConcentration();
        return;
    }
    if (!FlowWithinBounds(df, *f.edtDilutionFlow))
        return;
    f.edtDilutionFlow->SetValue(df);
    f.btnApply->setEnabled(true);
}

void TConcCalc::CalcFlowFromConc()
{
    if (f.Torvan1->Model == tvm_T400L)
        CalcDilutionFlowFromConc();
    else
        CalcReservoirFlowFromConc();
}

// The wanted output and the flow computed from it are never both editable: ticking the box opens
// the output and locks the flow, and clearing it does the reverse. Which flow is locked follows
// the same model test as CalcFlowFromConc.
void TConcCalc::cbxAllowInputClick()
{
    const bool manual = f.cbxAllowInput->isChecked();
    f.edtDilutedOput->SetReadOnly(!manual);
    TNumericEdit *computedFlow = f.Torvan1->Model == tvm_T400L ? f.edtDilutionFlow : f.edtReservoirFlow;
    computedFlow->SetReadOnly(manual);
    if (manual)
        f.edtDilutedOput->setFocus(Qt::OtherFocusReason);
    *f.AllowConcInput = manual;
}

void TConcCalc::edtDilutedOputKeyDown(int key)
{
    if (!f.cbxAllowInput->isChecked() || (key != Qt::Key_Return && key != Qt::Key_Enter))
        return;
    *f.VK_ReturnPressed = true;
    // The flag is set before this call because a failure may open a message box; if the field
    // loses focus to it, edtDilutedOputExit sees the flag and does not calculate a second time.
    CalcFlowFromConc();
}

// Leaving the field applies a typed value just as Return does, unless Return already did. The flag
// is cleared on every exit, so the next visit to the field starts afresh.
void TConcCalc::edtDilutedOputExit()
{
    if (f.cbxAllowInput->isChecked() && !*f.VK_ReturnPressed)
        CalcFlowFromConc();
    *f.VK_ReturnPressed = false;
}
