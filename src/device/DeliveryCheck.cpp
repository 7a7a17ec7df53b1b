/*
 * Judges whether two concentrations agree within their combined uncertainty and words the verdict.
 * CheckDelivery fills the record; Text() only formats it and never judges again.
 */
#include "device/DeliveryCheck.h"

#include <cmath>

namespace {

// The null test must come first, as the others dereference v; an uncertainty of exactly 0 passes.
bool Usable(const std::optional<TConcWithUncertainty> &v)
{
    return v && std::isfinite(v->value) && std::isfinite(v->expanded) && v->expanded >= 0;
}

QString Figure(long double v)
{
    return QString::number(double(v), 'f', 2);
}

} // namespace

QString TDeliveryCheck::Text() const
{
    switch (state) {
    case NotChecked:
        return why;
    case Within:
        return QStringLiteral("delivered %1 %2 agrees with the output %3 within \u00B1 %4")
            .arg(Figure(delivered), unit, Figure(output), Figure(limit));
    case Departs:
        break;
    }
    // Rounding is for display only: 5.004 against 0 with limit 5 departs, yet reads 5.00 and ±
    // 5.00.
    return QStringLiteral("delivered %1 %2 departs from the output %3 by more than \u00B1 %4")
        .arg(Figure(delivered), unit, Figure(output), Figure(limit));
}

namespace conc {

QString OutputUnitText(TTorvanModel model)
{
    return (model == tvm_T400L ? QStringLiteral("ng m") : QStringLiteral("\u00B5g m")) +
           QStringLiteral("\u207B\u00B3");
}

TDeliveryCheck CheckDelivery(const std::optional<TConcWithUncertainty> &output,
                             const std::optional<TConcWithUncertainty> &delivered, TTorvanModel model)
{
    TDeliveryCheck check;
    check.unit = OutputUnitText(model);
    // Tested first, so its reason wins when both are missing; state keeps its default NotChecked.
    if (!Usable(delivered)) {
        check.why = QStringLiteral("no delivered concentration");
        return check;
    }
    if (!Usable(output)) {
        check.why = QStringLiteral("no output concentration to compare with");
        return check;
    }
    check.delivered = delivered->value;
    check.output = output->value;
    // Uncertainties of 3 and 4 give a limit of 5, not 7.
    check.limit = std::sqrt(output->expanded * output->expanded + delivered->expanded * delivered->expanded);
    // A difference equal to the limit still counts as Within.
    check.state = std::fabs(delivered->value - output->value) > check.limit ? TDeliveryCheck::Departs
                                                                            : TDeliveryCheck::Within;
    return check;
}

} // namespace conc
