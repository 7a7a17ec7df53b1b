#pragma once
// The device side of the main window: shows the device link's state in the
// window's controls and turns the Setup, Apply and Refresh buttons into
// calls of the link with values.
//
// The link's signals set the LED texts, the set-point fields (values, bounds
// and decimals) and the captions that follow the model and the flow units.
// Setup asks the operator in the setup dialog and passes the port, model and
// address set in; Apply gathers the set-points and settings from the fields.
#include "device/DeviceLink.h"

#include <QObject>
#include <functional>
#include <optional>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QWidget;
class TCaptionLabel;
class TChemLabel;
class TLedDisplay;
class TNumericEdit;
class TfrmComSelect;

// The window's controls the device side shows and reads.
struct TDeviceControls
{
    QWidget *form = nullptr; // parent of the setup dialog
    QPushButton *btnComPort = nullptr, *btnRefresh = nullptr, *btnApply = nullptr;
    // Inputs read by Apply, and those the read-back fills.
    TNumericEdit *edtTemp = nullptr, *edtReservoirFlow = nullptr, *edtDilutionFlow = nullptr,
                 *edtPbar = nullptr, *edtDp = nullptr, *edtRefTemp = nullptr, *edtDilutedOput = nullptr,
                 *edtDilutedOputActual = nullptr, *edtWaterVapourConc = nullptr, *edtHumidifiedChan = nullptr,
                 *edtPermRate = nullptr;
    QLineEdit *edtSatConc = nullptr;
    QCheckBox *cbxAllowInput = nullptr;
    TLedDisplay *ledTemperatureC = nullptr, *ledRFlowMfc = nullptr, *ledDFlowMfc = nullptr,
                *ledPressureTrans = nullptr;
    // Captions that follow the model and the flow units.
    TCaptionLabel *Label1 = nullptr, *Label2 = nullptr, *Label3 = nullptr, *Label4 = nullptr,
                  *Label6 = nullptr, *Label7 = nullptr, *Label13 = nullptr, *Label15 = nullptr,
                  *Label16 = nullptr, *Label19 = nullptr, *Label20 = nullptr, *Label21 = nullptr;
    TChemLabel *ChemLabel1 = nullptr;
    QTabBar *TabSet1 = nullptr;
    QStackedWidget *pages = nullptr;
    QWidget *pnlVariables = nullptr;
};

// What the calculation (the window's) gives Apply.
struct TApplyCalculation
{
    // The Calculate button's action; a refusal is reported as the origin wants.
    std::function<void(TApplyOrigin origin)> Calculate;
    // Why the last calculation refused the value of a PLC write (its log
    // text), or empty; clears it.
    std::function<QString()> TakeCalcRefusal;
    // The highest output concentration the inverse calculation accepts.
    std::function<float()> CalcMaxOutputConc;
    // The output's expanded uncertainty (k = 2) after that calculation; NaN when there is none.
    std::function<double()> OutputUncertainty;
    // The forward calculation, also in manual input: the output the set-points deliver.
    std::function<void()> CalculateForward;
};

class TDevicePanel : public QObject
{
    Q_OBJECT
  public:
    TDevicePanel(TDeviceLink &link, const TDeviceControls &controls, const TApplyCalculation &calculation,
                 QObject *parent = nullptr);

    // Runs the setup dialog; returns its result. Replaced by tests to drive the dialog.
    std::function<int(TfrmComSelect &)> RunSetupDialog;

    // The Setup button: the dialog, preselected with the port, model and
    // address set in use; after OK the link moves to the chosen port, model
    // and address set (a port that does not open raises).
    void btnComPortClick();
    // Apply for the operator (the Apply button) or for a PLC write: runs the
    // calculation, then hands the fields' set-points and settings to the
    // link (see TDeviceLink::Apply for what a PLC write raises).
    void Apply(TApplyOrigin origin);
    void btnApplyClick() { Apply(TApplyOrigin::Operator); }
    void btnRefreshClick();

    // The inputs in force: their texts as last applied, with the set-points
    // the device reported since. An input field whose value differs from its
    // text here is marked as not applied.
    const TApplyFieldTexts &InForce() const { return m_inForce; }

    // Around a PLC's write: the input fields take the texts in force, so the
    // write is computed from what is in force and never from what the
    // operator typed and did not apply. At the end, an input that the
    // operator had edited and the write did not change gets the operator's
    // text back, marked as not applied.
    class TPlcWriteScope
    {
      public:
        explicit TPlcWriteScope(TDevicePanel &panel);
        ~TPlcWriteScope();
        TPlcWriteScope(const TPlcWriteScope &) = delete;
        TPlcWriteScope &operator=(const TPlcWriteScope &) = delete;

      private:
        TDevicePanel &m_panel;
        TApplyFieldTexts m_typed, m_inForceBefore;
    };

    // After a set-point was refused or not answered, at the end of the
    // read-back: the forward calculation on the set-points in force, and the
    // request that tells what is in force (saved and published by the link).
    std::optional<TApplyRequest> InForceRequest();

  private:
    TApplyRequest GatherRequest(TApplyOrigin origin, const QString &calcRefusal);
    TApplyFieldTexts FieldTexts() const;
    // Puts texts into the input fields (temperature, flows, pressures,
    // reference temperature, permeation rate).
    void SetInputTexts(const TApplyFieldTexts &texts);
    // Marks each input field whose value is not the one in force.
    void MarkNotApplied();
    TLedDisplay *Led(TTrendChannel channel) const;
    // A reading's LED shows the text (empty: no reading), not as stale.
    void ShowReading(TTrendChannel channel, const QString &text);
    void SetPointRead(TTrendChannel channel, long double value);
    void TempLimitRead(bool upper, long double bound);
    void FlowUnitRead(bool reservoir, int unitIdx);
    void FullScaleRead(bool reservoir, float fullScale);
    // Setup chose a model: the captions, the pressures in the new model's
    // units and, for another model, the calculation.
    void ModelChanged(TTorvanModel previous);
    // Tabs, captions and the model's own inputs.
    void Relabel();

    TDeviceLink &m_link;
    TDeviceControls m_controls;
    TApplyCalculation m_calc;
    TApplyFieldTexts m_inForce;
};
