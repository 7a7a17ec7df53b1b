/*
 * Runs the concentration calculations of `conc` on the window's fields and puts their results
 * back. ReadInputs gathers field texts, model and saturation basis into one value, a `conc`
 * function computes from it, and Show writes the outcome, then refreshes the basis and uncertainty
 * lines. While Show writes, m_showing silences the change handlers, which otherwise start
 * calculations of their own. The inverse direction runs through CalcFlowFromConc, whose refusals
 * Report sends either to an error box or to the log and m_plcRefusal.
 */
#include "ConcCalc.h"

#include "calc/FloatText.h"
#include "calc/ReferenceConditions.h"
#include "widgets/CaptionLabel.h"
#include "widgets/MessageBoxes.h"
#include "widgets/NumericEdit.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// The text goes along unparsed, so an unreadable field comes to light in the calculation and not
// here.
TNumberField NumberField(const TNumericEdit *field)
{
    return {field->text(), {field->Decimals(), field->Trim()}, field->LowerBound(), field->UpperBound()};
}

// An empty result leaves the field's text as it was.
void ShowIn(TNumericEdit *field, const TShownResult &result)
{
    if (result)
        field->setText(result->text);
}

} // namespace

TConcInputs TConcCalc::ReadInputs() const
{
    TConcFields fields;
    fields.temp = NumberField(f.edtTemp);
    fields.reservoirFlow = NumberField(f.edtReservoirFlow);
    fields.dilutionFlow = NumberField(f.edtDilutionFlow);
    fields.permRate = NumberField(f.edtPermRate);
    fields.pbar = NumberField(f.edtPbar);
    fields.dp = NumberField(f.edtDp);
    fields.refTemp = NumberField(f.edtRefTemp);
    fields.satFlow = NumberField(f.edtSatFlow);
    fields.saturator = NumberField(f.edtSaturator);
    fields.uncorrected = NumberField(f.edtUncorrectedOput);
    fields.output = NumberField(f.edtDilutedOput);
    fields.outputActual = NumberField(f.edtDilutedOputActual);
    fields.ratio = NumberField(f.edtRatio);
    fields.satConcText = f.edtSatConc->text();
    // m_satConc carries the digits that the text in edtSatConc may have lost to rounding.
    return conc::InputsOf(fields, f.Torvan1->Model, m_basis, f.Torvan1->RF_UnitIdx, m_satConc,
                          f.edtDilutedOput->hasFocus(), TNumericEdit::DecimalSeparator());
}

void TConcCalc::SetCalcSettings(TSaturationBasis basis, const TUncertaintySettings &uncertainty)
{
    // Nothing is recalculated here: the uncertainty figure and the comparison with the other basis
    // follow at the next Show.
    m_basis = basis;
    m_uncertainty = uncertainty;
    if (f.lblBasis)
        f.lblBasis->setText(SaturationBasisCaption(m_basis));
}

void TConcCalc::ShowBasis(const TConcResults &r)
{
    if (!f.lblBasis || !r.satConc)
        return;
    // The other basis relative to the one in use at the same temperature,
    // e.g. "Torvan (NIST 2006: +5.4 %)".
    const QString other = SaturationBasisCaption(OtherSaturationBasis(m_basis));
    // The dash stays when the other basis gave no value or the one in use is zero, which could not
    // be divided by.
    QString difference = QStringLiteral("\u2014");
    if (r.otherBasisSatConc && *r.satConc != 0) {
        // With 100 in use and 105.4 on the other basis this is (1.054 - 1) * 100, shown as "+5.4
        // %"; a negative figure brings its own sign.
        const long double percent = (*r.otherBasisSatConc / *r.satConc - 1) * 100;
        difference = (percent >= 0 ? QStringLiteral("+") : QString()) +
                     FloatToStrFixed(percent, 1, TNumericEdit::DecimalSeparator()) + QStringLiteral(" %");
    }
    f.lblBasis->setText(
        QStringLiteral("%1 (%2: %3)").arg(SaturationBasisCaption(m_basis), other, difference));
}

void TConcCalc::ShowUncertainty()
{
    // Reads the fields again, so the budget belongs to what they show now, after Show has written
    // them.
    m_budget = conc::OutputUncertainty(ReadInputs(), m_uncertainty);
    if (f.lblUncertainty) {
        // The figure, and on the Torvan basis its uncorrected bias under it.
        QString text;
        if (m_budget) {
            const QChar sep = TNumericEdit::DecimalSeparator();
            text = TCaptionLabel::DisplayText(conc::UncertaintyText(*m_budget, sep));
            if (const QString bias = conc::BasisBiasText(*m_budget, sep); !bias.isEmpty())
                text += QLatin1Char('\n') + bias;
        }
        f.lblUncertainty->setText(text);
    }
    // Without a budget the warning is emptied, so none is left from an earlier calculation.
    if (f.lblUncertaintyWarning)
        f.lblUncertaintyWarning->setText(m_budget ? m_budget->warnings.join(QLatin1Char('\n')) : QString());
    // The output's conditions follow the model and the reference temperature
    // (while that field holds a number).
    if (f.lblConditions &&
        TNumericEdit::ParseValue(f.edtRefTemp->text(), TNumericEdit::DecimalSeparator()).has_value())
        f.lblConditions->SetCaption(
            conditions::StandardConditionsCaption(f.Torvan1->Model, f.edtRefTemp->text()));
    // Runs last, when m_budget and the labels are already up to date, and also when there is no
    // budget.
    if (BudgetChanged)
        BudgetChanged();
}

void TConcCalc::Show(const TConcResults &r)
{
    // setText runs the change handlers at once; without the flag, writing the output would start
    // OutputRatio halfway through these writes.
    m_showing = true;
    // Has to be stored before ShowUncertainty, which reads it back through ReadInputs.
    if (r.satConc)
        m_satConc = *r.satConc;
    if (r.satConcText)
        f.edtSatConc->setText(*r.satConcText);
    ShowIn(f.edtSatFlow, r.satFlow);
    ShowIn(f.edtSaturator, r.saturator);
    ShowIn(f.edtReservoirFlow, r.reservoirFlow);
    ShowIn(f.edtDilutionFlow, r.dilutionFlow);
    ShowIn(f.edtUncorrectedOput, r.uncorrected);
    ShowIn(f.edtDilutedOput, r.output);
    ShowIn(f.edtDilutedOputActual, r.outputActual);
    ShowIn(f.edtRatio, r.ratio);
    // Show only ever enables the button; a result without enableApply leaves it as it is.
    if (r.enableApply)
        f.btnApply->setEnabled(true);
    m_showing = false;
    ShowBasis(r);
    ShowUncertainty();
}

// ---------------------------------------------------------------------------
// Forward

void TConcCalc::CalcReservoirConditions()
{
    Show(conc::ReservoirConditions(ReadInputs()));
}

void TConcCalc::edtSatFlowChange()
{
    if (!m_showing)
        Show(conc::ReservoirOutput(ReadInputs()));
}

void TConcCalc::edtSaturatorChange()
{
    // On the T400L a changed saturator value does not lead on to the output concentration.
    if (!m_showing && f.Torvan1->Model != tvm_T400L)
        CalcOutputConc();
}

void TConcCalc::edtDilutedOputChange()
{
    if (!m_showing)
        Show(conc::OutputRatio(ReadInputs()));
}

void TConcCalc::CalcOutputConc()
{
    Show(conc::OutputConc(ReadInputs()));
}

float TConcCalc::CalcMaxOutputConc()
{
    if (const auto max = conc::HighestOutputConc(ReadInputs()))
        return *max;
    // With no highest value to be had, the concentration now in the output field stands in for it.
    return static_cast<float>(f.edtDilutedOput->Value());
}

// ---------------------------------------------------------------------------
// Inverse

void TConcCalc::CalcFlowFromConc(TApplyOrigin origin)
{
    const TConcResults r = conc::FlowFromConc(ReadInputs());
    if (r.unreadable) {
        // An unreadable pressure or temperature field ends the caller's
        // handler with its conversion error.
        const TNumericEdit *field = *r.unreadable == TConcInput::Pbar   ? f.edtPbar
                                    : *r.unreadable == TConcInput::Dp   ? f.edtDp
                                    : *r.unreadable == TConcInput::Temp ? f.edtTemp
                                                                        : f.edtRefTemp;
        // Thrown before Show, so the fields and m_satConc keep their earlier values.
        throw EConvertError(NotAFloatText(field->text()));
    }
    // The results go in before the refusal is reported: for a PLC, Report may put the earlier
    // output back, and a later Show could overwrite it.
    Show(r);
    if (r.refusal)
        Report(*r.refusal, origin);
}

void TConcCalc::EnterPlcConcentration(long double value)
{
    // Must be read before SetValue replaces it. The check box is not touched, so only
    // m_manualInput tells that the concentration is the input.
    m_outputBeforePlc = float(f.edtDilutedOput->Value());
    f.edtDilutedOput->SetValue(value);
    m_manualInput = true; // the flows follow from the concentration
}

void TConcCalc::Report(const TConcRefusal &refusal, TApplyOrigin origin)
{
    // A PLC request returns before the error box, so it never waits for someone to close one.
    if (origin == TApplyOrigin::Plc) {
        // A PLC value that cannot be used is replaced by the one shown before
        // it (the output field's change handler runs as for any other write).
        if (refusal.kind == TConcRefusalKind::InvalidConcentration)
            f.edtDilutedOput->SetValue(m_outputBeforePlc);
        if (f.LogString)
            f.LogString(refusal.logText);
        m_plcRefusal = refusal.logText;
        return;
    }
    MessageBoxes().Error(f.form, refusal.boxText);
    f.edtDilutedOput->setFocus(Qt::OtherFocusReason);
}

void TConcCalc::cbxAllowInputClick()
{
    const bool manual = f.cbxAllowInput->isChecked();
    f.edtDilutedOput->SetReadOnly(!manual);
    // Typed in while manual input is on, so the Tab key reaches it then.
    f.edtDilutedOput->SetNoTab(!manual);
    // The flow that follows from the concentration is locked in manual mode: the dilution flow on
    // the T400L, the reservoir flow on the other models.
    TNumericEdit *computedFlow = f.Torvan1->Model == tvm_T400L ? f.edtDilutionFlow : f.edtReservoirFlow;
    computedFlow->SetReadOnly(manual);
    if (manual)
        f.edtDilutedOput->setFocus(Qt::OtherFocusReason);
    m_manualInput = manual;
}

void TConcCalc::edtDilutedOputKeyDown(int key)
{
    if (!f.cbxAllowInput->isChecked() || (key != Qt::Key_Return && key != Qt::Key_Enter))
        return;
    // Set before the calculation, because an error box opened by it can take the focus from the
    // field while CalcFlowFromConc is still running.
    m_returnPressed = true;
    CalcFlowFromConc();
}

void TConcCalc::edtDilutedOputExit()
{
    if (f.cbxAllowInput->isChecked() && !m_returnPressed)
        CalcFlowFromConc();
    // Cleared on every exit, so one Enter holds back the calculation of one exit only.
    m_returnPressed = false;
}
