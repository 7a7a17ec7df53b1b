#pragma once
// The calculator without a window: the main window's calculator fields as
// values (text, decimals, trim, bounds), its manual-input mode and check box,
// and the window's actions on them that the device and PLC links need: the
// start from config.ini, the changes of the read-back, Calculate, and the
// Apply of a PLC write.
//
// Every rule is the window's. The calculations are the same conc:: functions
// on the same inputs (conc::InputsOf); a result goes into its field as the
// field shows it; a change of the output field made from outside a
// calculation recomputes the ratio, as the field's change handler does; and
// Apply hands the device link the request the window's Apply builds
// (ApplyRequestOf). What the window says in an error box goes to LogString
// here, since no one is at a screen; nothing has the focus, so the output
// field is never being typed into.
#include "device/DeviceLink.h"

#include "calc/ConcCalculation.h"
#include "calc/PlcItems.h"
#include "calc/Uncertainty.h"
#include "settings/TorvanSettings.h"

#include <QObject>
#include <QString>
#include <functional>
#include <vector>

class TCalcSheet : public QObject
{
    Q_OBJECT
  public:
    // The fields as the window starts them: its defaults, then the texts
    // stored in config.ini as they are, manual input as stored, and the
    // forward calculation. record: the device record the device link decodes
    // into (StartupRecord(settings) at start); not owned, read at every
    // calculation for the model and the reservoir controller's unit.
    TCalcSheet(const TorvanStartupSettings &settings, TTorvan &record, QObject *parent = nullptr);

    // Where refusals and the window's error boxes go (the transaction log).
    std::function<void(const QString &)> LogString;

    // Follows the link's read-back: set-points into their fields, the
    // temperature limits and full scales as bounds (a field outside its new
    // bound takes the bound), a flow unit as its field's decimals; and a
    // model chosen by Setup: the pressures converted to its units and the
    // results recalculated. Until the sheet goes. After a set-point was
    // refused or not answered, the read-back ends with InForceRequest.
    void Follow(TDeviceLink &link);

    // The forward calculation on the fields (the set-points the device holds
    // after a read-back), in manual input too, and the request that tells
    // what is in force: saved to config.ini and published by the link.
    TApplyRequest InForceRequest();

    // The Calculate button: the inverse calculation in manual input, else the
    // forward chain. A refusal of the inverse goes to LogString: for a PLC
    // its log text (and it decides the PLC's Apply), else the text the window
    // shows in its box. Raises EConvertError for a pressure or temperature
    // input that is no number in manual input.
    void Calculate(TApplyOrigin origin);

    // A PLC's write of "CONC", "RT", "RF" or "DF": the value goes into its
    // field (a concentration turns manual input on, a dilution flow turns it
    // off), the calculation runs for the PLC and Apply hands the fields to
    // the link. When that raises, the four inputs' texts are put back, the
    // results computed from them again, and the exception goes on. Either
    // way manual input follows the check box again afterwards.
    void ApplyPlcWrite(const QString &tag, double value, TDeviceLink &link);
    // Several of them as one Apply (one PLC request, or the writes kept
    // while a write sequence ran): the temperature and flows go into their
    // fields first, then a concentration, whose flow is computed at them.
    // A concentration turns manual input on; without one, a dilution flow
    // turns it off.
    void ApplyPlcWrites(const std::vector<TPlcWrite> &writes, TDeviceLink &link);

    // The output concentration as its field reads (published as "CONC");
    // raises EConvertError when its text is no number.
    double OutputConc() const;
    // The highest output concentration the inverse calculation accepts
    // (published as the "CONC" maximum); the output when it cannot be computed.
    float MaxOutputConc() const;
    // The expanded uncertainty of the output at the fields' values, as the
    // window shows it beside its output field; nullopt when it cannot be computed.
    std::optional<TUncertaintyBudget> OutputUncertainty() const;
    // Its expanded uncertainty as published ("CONCU"): NaN when there is none.
    double OutputUncertaintyValue() const;
    // The inputs of a calculation on the fields as they are now, and the
    // inputs' uncertainties (config.ini), for the delivered concentration.
    TConcInputs Inputs() const;
    const TUncertaintySettings &UncertaintySettings() const { return m_uncertainty; }
    // The inputs' uncertainties read anew (a reload of config.ini); the next
    // budget uses them.
    void SetUncertaintySettings(const TUncertaintySettings &s) { m_uncertainty = s; }

    // --- State, as the window's fields hold it.
    const TConcFields &Fields() const { return m_fields; }
    const TNumberField &WaterVapourConc() const { return m_waterVapourConc; }
    const TNumberField &HumidifiedChannel() const { return m_humidifiedChannel; }
    // Whether the flow follows from the output concentration (see TConcCalc).
    bool ManualInput() const { return m_manualInput; }
    // The manual-input check box: as stored in config.ini, since no operator changes it here.
    bool AllowConcInput() const { return m_allowConcInput; }

  private:
    void Show(const TConcResults &results);
    // The output field's text changed from outside a calculation: the ratio follows.
    void SetOutputText(const QString &text);
    void CalcFlowFromConc(TApplyOrigin origin);
    void Report(const TConcRefusal &refusal, TApplyOrigin origin);
    void EnterPlcConcentration(long double value);
    void Apply(TApplyOrigin origin, TDeviceLink &link);
    TApplyRequest GatherRequest(TApplyOrigin origin);
    void Log(const QString &text) const;

    // The read-back.
    void SetPointRead(TTrendChannel channel, long double value);
    void TempLimitRead(bool upper, long double bound);
    void FlowUnitRead(bool reservoir, int unitIdx);
    void FullScaleRead(bool reservoir, float fullScale);
    // Setup chose a model: the pressures in its units and, for another
    // model, Calculate (as the window's device panel does).
    void ModelChanged(TTorvanModel previous);

    TTorvan &m_record;
    // The saturation basis and the inputs' uncertainties from config.ini.
    TSaturationBasis m_basis = TSaturationBasis::Torvan;
    TUncertaintySettings m_uncertainty;
    TConcFields m_fields;
    TNumberField m_waterVapourConc, m_humidifiedChannel;
    // The saturation concentration unrounded, as last computed.
    long double m_satConc = 0;
    bool m_manualInput = false;
    bool m_allowConcInput = false;
    // The output shown before a PLC's concentration was entered.
    float m_outputBeforePlc = 0;
    // Why the inverse calculation refused a PLC's value since the last Apply began.
    QString m_plcRefusal;
};
