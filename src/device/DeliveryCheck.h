#pragma once
// The delivery check: does the concentration the measured values deliver
// (CONCM) agree with the output concentration the program publishes for the
// set-points (CONC)? They agree while they differ by no more than their
// combined expanded uncertainty, the root sum of squares of the two expanded
// uncertainties of their inputs (k = 2): the normalised error
// En = |CONCM - CONC| / sqrt(U(CONC)^2 + U(CONCM)^2) is at most 1. Both rest
// on the same saturation basis, so the Torvan basis's bias, which CONCU adds
// linearly, falls out of their difference and is not weighed here. Values
// only; the stability monitor judges with it and the alarm check, the status
// strip and the records tell it.
#include "calc/GlobalUnit.h"

#include <QString>
#include <optional>

// A concentration and its expanded uncertainty (k = 2), in the output's unit.
struct TConcWithUncertainty
{
    long double value = 0;
    long double expanded = 0;
    bool operator==(const TConcWithUncertainty &) const = default;
};

struct TDeliveryCheck
{
    enum TState {
        NotChecked, // one of the two is missing: see why
        Within,     // CONCM within the combined expanded uncertainty of CONC
        Departs     // CONCM departs from CONC by more than it
    };
    TState state = NotChecked;
    QString why; // NotChecked: "no delivered concentration", "no output concentration"
    long double delivered = 0, output = 0;
    long double limit = 0; // the combined expanded uncertainty
    QString unit;          // "µg m⁻³", "ng m⁻³" on the T400L
    bool operator==(const TDeliveryCheck &) const = default;

    // "delivered 42.19 µg m⁻³ agrees with the output 42.21 within ± 3.94",
    // "delivered 21.10 µg m⁻³ departs from the output 42.21 by more than ± 3.94",
    // or why it is not checked; the concentrations with the output field's
    // two decimals.
    QString Text() const;
};

namespace conc {

// The check of a delivered concentration against the published output. A
// missing value, or one that is not a finite number (an expanded
// uncertainty below 0 included), gives NotChecked.
TDeliveryCheck CheckDelivery(const std::optional<TConcWithUncertainty> &output,
                             const std::optional<TConcWithUncertainty> &delivered, TTorvanModel model);

// The output's unit as the strip and the texts write it: "µg m⁻³", "ng m⁻³" on the T400L.
QString OutputUnitText(TTorvanModel model);

} // namespace conc
