#pragma once
// The conditions a concentration is stated at. The flow controllers give
// their flows at standard conditions, and the calculation takes those to be
// the model's standard pressure P0 (29.95 in. Hg, 101.42 kPa, on the T400;
// 1.01325 bar, 101.325 kPa, on the T400X) and the reference temperature
// tref: the diluted output is mass per volume of gas at P0 and tref. The
// permeation model (T400L) has no pressure or temperature in its formula:
// its output is at the flow controllers' own standard conditions.
//
// A check against another instrument is usually made at 20 degC and
// 101.325 kPa; ToCheckConditions converts (ideal gas): the same gas at
// 101.325 kPa and 293.15 K fills V * (P0 / 101.325) * (293.15 / Tref), so
// C_check = C * (101.325 / P0) * (Tref / 293.15).
#include "calc/GlobalUnit.h"

#include <QString>
#include <optional>

namespace conditions {

constexpr long double kCheckPressureKPa = 101.325L;
constexpr long double kCheckTempC = 20.0L;

// The model's standard pressure in kPa (nullopt on the permeation model).
std::optional<long double> StandardPressureKPa(TTorvanModel model);

// The factor C_check / C for a concentration at the model's standard
// pressure and tref degC; nullopt on the permeation model.
std::optional<long double> ToCheckConditions(TTorvanModel model, long double tref);

// The window's caption of the output's conditions:
// "At standard conditions (29.95 in. Hg, 20 °C)" on the T400,
// "At standard conditions (1 atm, 20 °C)" on the T400X (1.01325 bar is one
// standard atmosphere), "At the flow controllers' standard conditions" on
// the T400L; the temperature is the reference temperature as its field
// shows it (trefText).
QString StandardConditionsCaption(TTorvanModel model, const QString &trefText);

// The same for a report, with the pressure in kPa as well and how a
// concentration there relates to 20 °C and 101.325 kPa, e.g. "29.95 in. Hg
// (101.42 kPa) and 20 °C; at 20 °C and 101.325 kPa the same gas gives
// 0.9991 times the concentration". Decimal point whatever the locale.
QString ReferenceConditionsText(TTorvanModel model, std::optional<long double> tref);

} // namespace conditions
