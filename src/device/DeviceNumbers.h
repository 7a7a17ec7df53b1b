#pragma once
// The number conversions of the device link: raw register values to the
// record's values, set-points to register values, and the texts of the LED
// readouts.
#include "calc/ConcCalculation.h"
#include "calc/GlobalUnit.h"

#include <QChar>
#include <QString>
#include <cstdint>
#include <optional>

// Rounds to the given decimals (0 = whole number), a value exactly halfway
// going to the even neighbour: 60.5 -> 60, 30.5 -> 30, 0.125 -> 0.12.
long double RoundHalfEven(long double value, int decimals);

// Value of a raw flow register: raw / 32000 x full scale.
long double FlowFromCounts(std::uint16_t raw, float fullScale);

// Register value of a flow set-point: the flow times (32000 / full scale),
// rounded to the nearest count (halves to even), so the controller runs at
// the flow nearest the one asked for. Nothing when that is not a number from
// 0 to 65535 (a full scale of 0, a negative one or one that is not finite
// included).
std::optional<std::uint16_t> FlowSetPointCounts(long double flow, float fullScale);

// The flow the controller runs at for a set-point: the flow of the counts
// FlowSetPointCounts writes for it. The flow itself when the full scale is
// not usable or the counts do not fit (nothing is written then anyway).
long double FlowAtCounts(long double flow, float fullScale);

// Register value of a temperature set-point: tenths of a degree, rounded
// with halves to even. Nothing when outside 0 to 65535.
std::optional<std::uint16_t> TempSetPointTenths(long double degrees);

// The decimals of the set-point fields: a flow in litres needs four, or
// small flows show as 0; other flow units one; and, with the controller's
// full scale known, at least as many as write one count of it exactly (20
// ml/min: one count is 0.000625, six decimals), or where none up to nine do,
// as many as one count needs, so the field shows the flow the written counts
// give and its text gives those counts back. The temperature one, its
// controller's tenths.
int FlowFieldDecimals(int unitIdx);
int FlowFieldDecimals(int unitIdx, float fullScale);
constexpr int kTempFieldDecimals = 1;
// The pressure fields (Pbar, dp) show four decimals, trailing zeroes dropped.
constexpr int kPressureFieldDecimals = 4;
constexpr bool kPressureFieldTrim = true;

// The text of a pressure field after Setup changed the model from `from` to
// `to`: its value in the new model's units (PbarInUnitsOf, DpInUnitsOf),
// shown with the field's decimals. Nothing when both models take the same
// units or the text is no number (then the field keeps its text).
enum class TPressureInput { Pbar, Dp };
std::optional<QString> PressureTextForModel(const QString &text, TPressureInput input, TTorvanModel from,
                                            TTorvanModel to, int decimals, bool trim, QChar decimalSeparator);

// A full scale the flow field can take as its bound: finite and above 0.
bool UsableFullScale(float fullScale);

// The resolution of a flow controller of this full scale, for the
// calculations (none when the full scale is not usable).
TFlowResolution FlowResolutionOf(float fullScale);

// LED text of a reading: rounded to four significant digits (and to the
// decimals), then written with exactly that many decimals: 5 -> "5.00",
// 123.456 -> "123.50", 1234.5 -> "1235.00". A value whose integer part has
// more than four digits is written in exponent form ("1.235E5").
QString LedNumberText(long double value, int decimals, QChar decimalSeparator);
QString LedNumberText(long double value, int decimals);

// LED text of the pressure: five decimals, at least six characters.
QString LedPressureText(double value, QChar decimalSeparator);
QString LedPressureText(double value);
