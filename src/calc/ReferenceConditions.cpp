#include "calc/ReferenceConditions.h"

#include "calc/FloatText.h"
#include "calc/VapourCalc.h"

#include <cmath>

namespace conditions {

std::optional<long double> StandardPressureKPa(TTorvanModel model)
{
    if (model == tvm_T400L)
        return std::nullopt;
    if (PressuresInBar(model))
        return vapour::kStdPressureBar * 100;
    return vapour::kStdPressureInHg * vapour::kBarPerInHg * 100;
}

std::optional<long double> ToCheckConditions(TTorvanModel model, long double tref)
{
    const std::optional<long double> p0 = StandardPressureKPa(model);
    const long double T = tref + vapour::kKelvinOffset;
    if (!p0 || !(T > 0) || !std::isfinite(T))
        return std::nullopt;
    return kCheckPressureKPa / *p0 * (T / (kCheckTempC + vapour::kKelvinOffset));
}

QString StandardConditionsCaption(TTorvanModel model, const QString &trefText)
{
    if (model == tvm_T400L)
        return QStringLiteral("At the flow controllers' standard conditions");
    const QString pressure = PressuresInBar(model) ? QStringLiteral("1 atm") : QStringLiteral("29.95 in. Hg");
    return QStringLiteral("At standard conditions (%1, %2 \u00B0C)").arg(pressure, trefText.trimmed());
}

QString ReferenceConditionsText(TTorvanModel model, std::optional<long double> tref)
{
    if (model == tvm_T400L)
        return QStringLiteral("The flow controllers' standard conditions (the permeation model's output "
                              "takes no pressure or temperature); state them beside a comparison at "
                              "20 \u00B0C and 101.325 kPa.");
    const long double p0 = *StandardPressureKPa(model);
    const QString pressure =
        PressuresInBar(model)
            ? QStringLiteral("1.01325 bar (101.325 kPa)")
            : QStringLiteral("29.95 in. Hg (%1 kPa)").arg(FloatToStrFixed(p0, 2, QLatin1Char('.')));
    if (!tref)
        return pressure + QStringLiteral(" and the reference temperature.");
    QString text =
        QStringLiteral("%1 and %2 \u00B0C").arg(pressure, FloatToStrGeneral(*tref, QLatin1Char('.')));
    if (const std::optional<long double> factor = ToCheckConditions(model, *tref)) {
        if (std::fabs(*factor - 1) < 5e-5L)
            text += QStringLiteral("; the same as 20 \u00B0C and 101.325 kPa.");
        else
            text += QStringLiteral("; at 20 \u00B0C and 101.325 kPa the same gas gives %1 times the "
                                   "concentration.")
                        .arg(FloatToStrFixed(*factor, 4, QLatin1Char('.')));
    }
    return text;
}

} // namespace conditions
