#pragma once
// The delivered concentration: the output concentration computed from what
// the instruments measure rather than from the set-points, with its expanded
// uncertainty (k = 2).
//
// It is the set-point calculation's model and basis (conc::OutputUncertainty,
// unrounded) with the measured values in place of the set-points: the
// reservoir (permeation tube) temperature, the reservoir and dilution flows
// and, on the T400X, the reservoir pressure from the transducer in place of
// the reservoir pressure field. Everything else (the barometric pressure,
// and on the other models the reservoir pressure difference, the reference
// temperature, the permeation rate, the flow units and full scales, the
// uncertainty settings) is what the set-point calculation uses. A reading
// the model needs that is missing or stale leaves it without a value: it is
// never computed from an old reading. Values only; no widgets.
#include "calc/Uncertainty.h"
#include "device/DeliveryCheck.h"
#include "device/TrendBuffer.h"

#include <QObject>
#include <functional>
#include <optional>

class TDeviceLink;

// The measured values: temperature (degC), reservoir and dilution flow (in
// their controllers' units, as the flow fields) and the transducer's reservoir
// pressure (bar g). None: no current reading.
struct TMeasuredValues
{
    std::optional<long double> temp = std::nullopt, reservoirFlow = std::nullopt, dilutionFlow = std::nullopt,
                               pressure = std::nullopt;
};

// The delivered concentration and its expanded uncertainty, in the output
// field's unit.
struct TDeliveredValue
{
    long double value = 0;
    long double expanded = 0;
    // The expanded uncertainty holds the basis's bias, added linearly (the
    // Torvan basis; see TUncertaintyBudget).
    bool basisBias = false;
    // The k = 2 uncertainty of the inputs alone, without the basis's bias:
    // what the delivery check weighs, since the output it is compared with
    // rests on the same basis and the bias falls out of their difference.
    long double expandedInputs = 0;
    bool operator==(const TDeliveredValue &) const = default;
};

namespace conc {

// Whether the model needs a measured value of that channel: the flows
// always, the temperature on the saturator models, the pressure on the T400X.
bool DeliveredNeeds(TTorvanModel model, TTrendChannel channel);

// The set-point calculation's inputs with the measured values in their
// place; nullopt when a value the model needs is missing.
std::optional<TConcInputs> DeliveredInputs(const TConcInputs &setPoints, const TMeasuredValues &measured);

// The budget at the measured values; nullopt when a value the model needs is
// missing or the model cannot be evaluated there.
std::optional<TUncertaintyBudget> DeliveredBudget(const TConcInputs &setPoints,
                                                  const TMeasuredValues &measured,
                                                  const TUncertaintySettings &settings);

// The set-point calculation's inputs at the set-points in force: the
// record's temperature and flow set-points (Apply's, or read back from the
// device) and the barometric pressure, reservoir pressure difference and
// reference temperature applied last, in place of the fields' (which may
// hold an edit not applied yet); the rest (model, basis, units, bounds, the
// permeation rate) as given.
TConcInputs InForceInputs(const TConcInputs &calc, const TTorvan &record);

// The output concentration the set-points in force give, with the expanded
// uncertainty of its inputs (without the basis's bias, which the delivered
// concentration shares): what the delivery check compares the delivered
// concentration with. It is "CONC" as published whenever the fields hold
// what was applied; an operator's what-if calculation does not move it.
// nullopt when it cannot be computed.
std::optional<TConcWithUncertainty> OutputInForce(const TConcInputs &calc, const TTorvan &record,
                                                  const TUncertaintySettings &settings);

} // namespace conc

// Follows a device link: after every measurement cycle, and when a reading
// is lost or goes stale, the delivered concentration is computed again from
// the link's readings and Updated is emitted (also when it did not change,
// so a publisher refreshes on every cycle). Each time it is also checked
// against the published output concentration (the delivery check), and
// the link's stability monitor judges with that check.
class TDeliveredConc : public QObject
{
    Q_OBJECT
  public:
    // The set-point calculation's inputs and the uncertainty settings, asked
    // at every computation (the fields may have changed since).
    struct TSource
    {
        std::function<TConcInputs()> setPointInputs;
        std::function<TUncertaintySettings()> settings;
        // The output concentration and its expanded uncertainty as published
        // ("CONC", "CONCU"), nullopt when there is none. Unset: no delivery
        // check, and the stability monitor does not wait for one.
        std::function<std::optional<TConcWithUncertainty>()> output;
    };

    // Also gives the link's trend recorder each row's delivered
    // concentration (OfRow), until it is destroyed.
    TDeliveredConc(TDeviceLink &link, TSource source, QObject *parent = nullptr);
    ~TDeliveredConc() override;

    // The value as of the last computation; nullopt while a reading is missing or stale.
    const std::optional<TDeliveredValue> &Value() const { return m_value; }
    // The delivery check as of the last computation.
    const TDeliveryCheck &Check() const { return m_check; }
    // The value for PLC item "CONCM": NaN while there is none, which no
    // reading can give, so a PLC never takes an old value for a current one.
    double PlcValue() const;
    // Computes it again from the link's readings now and emits Updated.
    void Refresh();
    // The delivered concentration of one trend row: from the row's own
    // readings (a gap in one the model needs gives none) and the set-point
    // calculation's other inputs as they are now.
    std::optional<TDeliveredValue> OfRow(const TTrendRow &row) const;
    // The budget at the given measured values and the set-point
    // calculation's other inputs as they are now; nullopt as OfRow gives none.
    std::optional<TUncertaintyBudget> BudgetOf(const TMeasuredValues &measured) const;

  signals:
    void Updated();

  private:
    std::optional<TDeliveredValue> Compute(const TMeasuredValues &measured) const;

    TDeviceLink &m_link;
    TSource m_source;
    std::optional<TDeliveredValue> m_value;
    TDeliveryCheck m_check;
};
