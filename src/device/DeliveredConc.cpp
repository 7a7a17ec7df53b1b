/*
 * Computes the concentration that the measured temperature, flows and pressure give, and the one
 * the set-points in force give, so that the two can be compared. The free functions in conc work
 * on values alone: they swap readings or applied set-points into a copy of the calculation's
 * inputs and pass it to OutputUncertainty. TDeliveredConc feeds them from the link's current
 * readings or from one trend row, and both ways run through Compute and BudgetOf. Only the current
 * readings change the stored value and check, which then go to the stability monitor before
 * Updated is emitted.
 */
#include "device/DeliveredConc.h"

#include "device/DeviceLink.h"

#include <cmath>
#include <limits>

namespace conc {

bool DeliveredNeeds(TTorvanModel model, TTrendChannel channel)
{
    switch (channel) {
    case tcReservoirFlow:
    case tcDilutionFlow:
        return true;
    case tcTemperature:
        // The permeation model's output rests on the permeation rate alone.
        return model != tvm_T400L;
    case tcPressure:
        return model == tvm_T400X;
    default:
        return false;
    }
}

std::optional<TConcInputs> DeliveredInputs(const TConcInputs &setPoints, const TMeasuredValues &measured)
{
    const TTorvanModel model = setPoints.model;
    // Indexed by TTrendChannel, so the entries must stand in the enum's order; otherwise the loop
    // tests one channel's need against another's reading.
    const std::optional<long double> *of[tcChannelCount] = {&measured.temp, &measured.reservoirFlow,
                                                            &measured.dilutionFlow, &measured.pressure};
    // Only channels the model needs can reject the readings. On a T400L with both flows present
    // and no temperature or pressure, the loop passes and in.t and in.dp keep the set-point
    // inputs' values.
    for (int c = 0; c < tcChannelCount; ++c)
        if (DeliveredNeeds(model, TTrendChannel(c)) && !*of[c])
            return std::nullopt;
    TConcInputs in = setPoints;
    // Both flows can be dereferenced without a test, since DeliveredNeeds is true for them on
    // every model and the loop has returned if one was missing.
    in.rf = *measured.reservoirFlow;
    in.df = *measured.dilutionFlow;
    if (DeliveredNeeds(model, tcTemperature))
        in.t = *measured.temp;
    // The transducer reads the reservoir's pressure above ambient: the
    // reservoir pressure field's quantity, in its unit (bar g).
    if (DeliveredNeeds(model, tcPressure))
        in.dp = *measured.pressure;
    return in;
}

std::optional<TUncertaintyBudget> DeliveredBudget(const TConcInputs &setPoints,
                                                  const TMeasuredValues &measured,
                                                  const TUncertaintySettings &settings)
{
    const std::optional<TConcInputs> in = DeliveredInputs(setPoints, measured);
    if (!in)
        return std::nullopt;
    return OutputUncertainty(*in, settings);
}

TConcInputs InForceInputs(const TConcInputs &calc, const TTorvan &record)
{
    // Works on a copy, so the caller's inputs keep the fields' values.
    TConcInputs in = calc;
    in.t = record.spTC;
    in.rf = record.spRFlow;
    in.df = record.spDFlow;
    in.pbar = record.spPbar;
    in.dp = record.spDp;
    in.tref = record.spRefTemp;
    return in;
}

std::optional<TConcWithUncertainty> OutputInForce(const TConcInputs &calc, const TTorvan &record,
                                                  const TUncertaintySettings &settings)
{
    const std::optional<TUncertaintyBudget> budget = OutputUncertainty(InForceInputs(calc, record), settings);
    if (!budget || !std::isfinite(budget->output) || !std::isfinite(budget->expanded))
        return std::nullopt;
    return TConcWithUncertainty{budget->output, budget->expandedInputs};
}

} // namespace conc

TDeliveredConc::TDeliveredConc(TDeviceLink &link, TSource source, QObject *parent)
    : QObject(parent), m_link(link), m_source(std::move(source))
{
    // Once per measurement cycle, and at once when a reading is lost or goes
    // stale (which also happens while no cycle runs).
    connect(&link, &TDeviceLink::MeasurementCycleEnded, this, &TDeliveredConc::Refresh);
    // These two signals matter because m_value is only a stored result: without them it would
    // outlast the reading it came from until the next cycle ended.
    connect(&link, &TDeviceLink::ReadingCleared, this, &TDeliveredConc::Refresh);
    connect(&link, &TDeviceLink::ReadingStale, this, &TDeliveredConc::Refresh);
    // Stable needs a delivered concentration that agrees with the output.
    link.Stability().JudgeDelivery(bool(m_source.output));
    // Each trend row (and so each row of the records) carries the
    // concentration its own readings deliver.
    link.Trend().SetDelivered([this](const TTrendRow &row) -> std::optional<std::array<float, 2>> {
        if (const std::optional<TDeliveredValue> v = OfRow(row))
            return std::array<float, 2>{float(v->value), float(v->expanded)};
        return std::nullopt;
    });
}

TDeliveredConc::~TDeliveredConc()
{
    // Takes back what the constructor installed, so no later row calls into a destroyed object and
    // the monitor stops expecting a check. The link must therefore outlive this object.
    m_link.Trend().SetDelivered({});
    m_link.Stability().JudgeDelivery(false);
}

double TDeliveredConc::PlcValue() const
{
    return m_value ? double(m_value->value) : std::numeric_limits<double>::quiet_NaN();
}

std::optional<TUncertaintyBudget> TDeliveredConc::BudgetOf(const TMeasuredValues &measured) const
{
    // Calling an empty std::function throws, so missing inputs give no budget and missing settings
    // fall back to defaults.
    if (!m_source.setPointInputs)
        return std::nullopt;
    const TUncertaintySettings settings = m_source.settings ? m_source.settings() : TUncertaintySettings{};
    std::optional<TUncertaintyBudget> budget =
        conc::DeliveredBudget(m_source.setPointInputs(), measured, settings);
    // A result that is not finite counts as none, so a stored value is always a finite number.
    if (!budget || !std::isfinite(budget->output) || !std::isfinite(budget->expanded))
        return std::nullopt;
    return budget;
}

std::optional<TDeliveredValue> TDeliveredConc::Compute(const TMeasuredValues &measured) const
{
    if (const std::optional<TUncertaintyBudget> budget = BudgetOf(measured))
        return TDeliveredValue{budget->output, budget->expanded, budget->basisBias.has_value(),
                               budget->expandedInputs};
    return std::nullopt;
}

void TDeliveredConc::Refresh()
{
    auto reading = [this](TTrendChannel channel) -> std::optional<long double> {
        // A stale reading has no value here: it counts as missing.
        if (const std::optional<double> &v = m_link.Reading(channel).value)
            return static_cast<long double>(*v);
        return std::nullopt;
    };
    m_value = Compute(
        {reading(tcTemperature), reading(tcReservoirFlow), reading(tcDilutionFlow), reading(tcPressure)});
    // A missing value is still passed on, as nullopt, so the monitor's check is renewed on each
    // refresh rather than left from an earlier one.
    if (m_source.output) {
        std::optional<TConcWithUncertainty> delivered;
        if (m_value)
            delivered = TConcWithUncertainty{m_value->value, m_value->expandedInputs};
        m_check = conc::CheckDelivery(m_source.output(), delivered, m_link.Record().Model);
        m_link.Stability().SetDelivery(m_check);
    }
    // Comes last so that receivers find the value and the check from the same readings.
    emit Updated();
}

std::optional<TDeliveredValue> TDeliveredConc::OfRow(const TTrendRow &row) const
{
    auto value = [&row](TTrendChannel channel) -> std::optional<long double> {
        const float v = row.value[channel];
        if (TTrendRow::IsGap(v))
            return std::nullopt;
        return static_cast<long double>(v);
    };
    // The order follows TMeasuredValues' members: temperature, reservoir flow, dilution flow,
    // pressure.
    return Compute({value(tcTemperature), value(tcReservoirFlow), value(tcDilutionFlow), value(tcPressure)});
}
