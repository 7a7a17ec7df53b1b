#pragma once
// The forward calculation (inputs -> saturation and output concentrations)
// and the inverse one (wanted output concentration -> flow) on the main
// window's fields.
//
// Every value passes through a field: a result is written with the field's
// decimals and the next step reads the shown text back. Each step sits in a
// guard that swallows its failure silently, leaving later results unchanged.
// Writing a field raises its change handler only when its shown text
// changes; the handlers below chain the steps.
#include <QString>

class TfrmTorvanCalc;

class TConcCalc
{
  public:
    explicit TConcCalc(TfrmTorvanCalc &form) : f(form) {}

    // Forward.
    void CalcSaturationConc();
    void CalcReservoirConditions();
    void CalcOutputConc();
    float CalcMaxOutputConc();
    void edtSatFlowChange();
    void edtSaturatorChange();
    void edtDilutedOputChange();

    // Inverse and manual-input mode.
    void CalcReservoirFlowFromConc();
    void CalcDilutionFlowFromConc();
    void cbxAllowInputClick();
    void edtDilutedOputKeyDown(int key);
    void edtDilutedOputExit();
    // The inverse calculation of the window's model.
    void CalcFlowFromConc();

  private:
    // Reports a failure of the inverse calculation: to the transaction log
    // for a PLC request, else in an error box with the focus back on the
    // output field.
    void ReportInverseFailure(const QString &boxText, const QString &logText);
    void ReportInvalidConcentration();
    // Checks a computed flow against its field's bounds; false (reported)
    // when outside.
    bool FlowWithinBounds(long double flow, const class TNumericEdit &field);
    long double SatConcShown() const;

    TfrmTorvanCalc &f;
};
