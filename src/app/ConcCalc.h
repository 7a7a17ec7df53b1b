#pragma once
// The window side of the concentration calculations (src/calc/ConcCalculation):
// reads the inputs and what the result fields show, runs a calculation on
// these values, writes its results into the fields, and reports a refusal of
// the inverse calculation (an error box for the operator, a transaction-log
// line for a PLC request). It also keeps the output field's editing rules:
// manual-input mode, Enter and leaving the field.
//
// The calculation itself chains its steps as the fields' change handlers
// would, so while the results are written the handlers below do nothing;
// they act on changes made by anyone else (the operator typing, the PLC
// link putting a value into the output field).
#include "calc/ConcCalculation.h"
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
    // Set while a PLC request's Apply runs: failures go to the transaction log.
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
    void CalcReservoirConditions();
    void CalcOutputConc();
    float CalcMaxOutputConc();
    // The result fields' change handlers.
    void edtSatFlowChange();
    void edtSaturatorChange();
    void edtDilutedOputChange();

    // Inverse and manual-input mode.
    void cbxAllowInputClick();
    void edtDilutedOputKeyDown(int key);
    void edtDilutedOputExit();
    // The inverse calculation of the window's model.
    void CalcFlowFromConc();
    // Why the inverse calculation refused the value of a PLC request since
    // the last call (its log text), or empty; clears it.
    QString TakePlcRefusal() { return std::exchange(m_plcRefusal, QString()); }

  private:
    // The inputs and what the result fields show now.
    TConcInputs ReadInputs() const;
    // Writes the results into their fields (the change handlers stay quiet:
    // the calculation has already run what they would run).
    void Show(const TConcResults &results);
    void Report(const TConcRefusal &refusal);

    TCalcFields f;
    QString m_plcRefusal;
    bool m_showing = false;
};
