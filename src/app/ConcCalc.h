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
#include "calc/GlobalUnit.h"

#include <QString>
#include <functional>
#include <utility>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QWidget;
class TNumericEdit;

// The controls and state the calculations work on. The main window holds
// them and hands them over once its controls exist.
struct TCalcFields
{
    QWidget *form = nullptr; // parent of the error boxes
    TNumericEdit *edtTemp = nullptr, *edtReservoirFlow = nullptr, *edtDilutionFlow = nullptr,
                 *edtPermRate = nullptr, *edtDilutedOput = nullptr, *edtDilutedOputActual = nullptr,
                 *edtPbar = nullptr, *edtDp = nullptr, *edtRefTemp = nullptr, *edtSatFlow = nullptr,
                 *edtSaturator = nullptr, *edtUncorrectedOput = nullptr, *edtRatio = nullptr;
    QLineEdit *edtSatConc = nullptr;
    QCheckBox *cbxAllowInput = nullptr;
    QPushButton *btnApply = nullptr;
    TTorvan *Torvan1 = nullptr;
    long double *SatConc = nullptr;
    bool *AllowConcInput = nullptr;
    bool *VK_ReturnPressed = nullptr;
    bool *PlcWriteRequest = nullptr;
    float *oldConcVal = nullptr;
    // A line for the transaction log (failures of PLC requests).
    std::function<void(const QString &)> LogString;
};

class TConcCalc
{
  public:
    void SetFields(const TCalcFields &fields) { f = fields; }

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
    // Why the inverse calculation refused the value of a PLC request since
    // the last call (its log text), or empty; clears it.
    QString TakePlcRefusal() { return std::exchange(m_plcRefusal, QString()); }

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

    TCalcFields f;
    QString m_plcRefusal;
};
