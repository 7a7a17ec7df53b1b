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
#include "calc/Uncertainty.h"
#include "device/ApplyOrigin.h"

#include <QString>
#include <functional>
#include <optional>
#include <utility>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class TCaptionLabel;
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
    // A line for the transaction log (failures of PLC requests).
    std::function<void(const QString &)> LogString;
    // The basis in use with the other basis's value beside it (Advanced
    // page), the output's expanded uncertainty and the low-flow warning
    // beside the output field.
    QLabel *lblBasis = nullptr, *lblUncertainty = nullptr, *lblUncertaintyWarning = nullptr;
    // The conditions the output is stated at (the model's standard pressure
    // and the reference temperature), under the results.
    TCaptionLabel *lblConditions = nullptr;
};

class TConcCalc
{
  public:
    void SetFields(const TCalcFields &fields) { f = fields; }

    // The saturation basis and the inputs' uncertainties (config.ini).
    void SetCalcSettings(TSaturationBasis basis, const TUncertaintySettings &uncertainty);
    TSaturationBasis Basis() const { return m_basis; }
    // The output's uncertainty budget as of the last calculation; nullopt
    // when it could not be computed. BudgetChanged runs after every update.
    const std::optional<TUncertaintyBudget> &Budget() const { return m_budget; }
    // The inputs of a calculation on the fields as they are now, and the
    // inputs' uncertainties, for the delivered concentration.
    TConcInputs Inputs() const { return ReadInputs(); }
    const TUncertaintySettings &UncertaintySettings() const { return m_uncertainty; }
    std::function<void()> BudgetChanged;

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
    // The inverse calculation of the window's model. A refusal goes to an
    // error box for the operator; for a PLC write to the transaction log and
    // TakePlcRefusal, and a concentration that is no valid value gives way to
    // the one shown before the PLC's.
    void CalcFlowFromConc(TApplyOrigin origin = TApplyOrigin::Operator);
    // Whether the output concentration is the input and the flow follows
    // from it (manual input), or the other way round. Set by the check box,
    // from config.ini at start, and for the time of a PLC write.
    bool ManualInput() const { return m_manualInput; }
    void SetManualInput(bool manual) { m_manualInput = manual; }
    // A PLC's wanted concentration: shown in the output field, the value
    // shown before kept for a refusal; manual input is on.
    void EnterPlcConcentration(long double value);
    // Why the inverse calculation refused the value of a PLC request since
    // the last call (its log text), or empty; clears it.
    QString TakePlcRefusal() { return std::exchange(m_plcRefusal, QString()); }

  private:
    // The inputs and what the result fields show now.
    TConcInputs ReadInputs() const;
    // Writes the results into their fields (the change handlers stay quiet:
    // the calculation has already run what they would run).
    void Show(const TConcResults &results);
    void Report(const TConcRefusal &refusal, TApplyOrigin origin);
    // The basis line and the uncertainty figure after a calculation.
    void ShowBasis(const TConcResults &results);
    void ShowUncertainty();

    TCalcFields f;
    TSaturationBasis m_basis = TSaturationBasis::Torvan;
    TUncertaintySettings m_uncertainty;
    std::optional<TUncertaintyBudget> m_budget;
    QString m_plcRefusal;
    // The saturation concentration unrounded, as last computed.
    long double m_satConc = 0;
    bool m_manualInput = false;
    // Enter in the output field ran the inverse; leaving it then does not again.
    bool m_returnPressed = false;
    // The output shown before a PLC's concentration was entered.
    float m_outputBeforePlc = 0;
    bool m_showing = false;
};
