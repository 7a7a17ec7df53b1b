#include "DeviceNumbers.h"

#include "TorvanRegisters.h"
#include "calc/FloatText.h"
#include "calc/GlobalUnit.h"
#include "calc/VapourCalc.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace {
// The raw value of a flow at the controller's full scale.
constexpr long double kFullScaleCounts = torvanreg::kFlowCounts;
} // namespace

long double RoundHalfEven(long double value, int decimals)
{
    const long double scale = std::pow(10.0L, decimals);
    // nearbyint rounds in the default mode: to nearest, halves to even.
    return std::nearbyint(value * scale) / scale;
}

long double FlowFromCounts(std::uint16_t raw, float fullScale)
{
    return static_cast<long double>(raw) / kFullScaleCounts * static_cast<long double>(fullScale);
}

namespace {
std::optional<std::uint16_t> ToWord(long double v)
{
    if (!std::isfinite(v) || v < 0 || v > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(v);
}
} // namespace

std::optional<std::uint16_t> FlowSetPointCounts(long double flow, float fullScale)
{
    // The quotient first, then the product, as the controllers' scale is applied.
    const long double perUnit = kFullScaleCounts / static_cast<long double>(fullScale);
    return ToWord(std::nearbyint(flow * perUnit));
}

long double FlowAtCounts(long double flow, float fullScale)
{
    if (!UsableFullScale(fullScale))
        return flow;
    const std::optional<std::uint16_t> counts = FlowSetPointCounts(flow, fullScale);
    return counts ? FlowFromCounts(*counts, fullScale) : flow;
}

std::optional<std::uint16_t> TempSetPointTenths(long double degrees)
{
    return ToWord(std::nearbyint(degrees * 10));
}

bool UsableFullScale(float fullScale)
{
    return std::isfinite(fullScale) && fullScale > 0;
}

TFlowResolution FlowResolutionOf(float fullScale)
{
    if (!UsableFullScale(fullScale))
        return {};
    return {static_cast<long double>(fullScale), kFullScaleCounts};
}

namespace {

const int kSignificant = 4;

// The decimal digits of |value| (17 significant, no leading zeroes) and the
// position of the decimal point relative to the first digit.
void DecimalDigits(long double value, std::string &digits, int &pointPos)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(std::fabs(value)),
                                 std::chars_format::scientific, 16);
    const std::string text(buf, r.ptr);
    const auto e = text.find('e');
    digits = text.substr(0, 1) + text.substr(2, e - 2);
    pointPos = std::stoi(text.substr(e + 1)) + 1;
}

// Keeps the first count digits, rounding the rest half away from zero.
void RoundDigits(std::string &digits, int &pointPos, int count)
{
    if (count < 0) {
        digits = "0";
        pointPos = 1;
        return;
    }
    if (count >= static_cast<int>(digits.size()))
        return;
    const bool up = digits[count] >= '5';
    digits.resize(count);
    if (up) {
        int i = count - 1;
        while (i >= 0 && digits[i] == '9') {
            digits[i] = '0';
            --i;
        }
        if (i >= 0) {
            ++digits[i];
        } else {
            digits.insert(digits.begin(), '1');
            ++pointPos;
        }
    }
    if (digits.empty()) {
        digits = "0";
        pointPos = 1;
    }
}

} // namespace

QString LedNumberText(long double value, int decimals, QChar sep)
{
    if (!std::isfinite(value))
        return QString();
    std::string digits;
    int pointPos = 1;
    const bool negative = value < 0;
    if (value == 0) {
        digits = "0";
    } else {
        DecimalDigits(value, digits, pointPos);
        // One rounding: at four significant digits or at the decimals, whichever comes first.
        RoundDigits(digits, pointPos, std::min(kSignificant, pointPos + decimals));
    }
    const bool zero = digits.find_first_not_of('0') == std::string::npos;
    QString text;
    if (!zero && pointPos > kSignificant) {
        // Exponent form: d.ddd without trailing zeroes, then E and the exponent.
        std::string mantissa = digits;
        while (mantissa.size() > 1 && mantissa.back() == '0')
            mantissa.pop_back();
        text = QString::fromLatin1(mantissa.substr(0, 1));
        if (mantissa.size() > 1)
            text += sep + QString::fromLatin1(mantissa.substr(1));
        text += QStringLiteral("E%1").arg(pointPos - 1);
    } else {
        QString intPart, fracPart;
        for (int i = 0; i < pointPos; ++i)
            intPart += i < static_cast<int>(digits.size()) ? QChar(digits[i]) : QChar('0');
        if (intPart.isEmpty())
            intPart = QStringLiteral("0");
        for (int i = 0; i < decimals; ++i) {
            const int at = pointPos + i;
            fracPart += at >= 0 && at < static_cast<int>(digits.size()) ? QChar(digits[at]) : QChar('0');
        }
        text = intPart;
        if (decimals > 0)
            text += sep + fracPart;
    }
    if (negative && !zero)
        text.prepend(QLatin1Char('-'));
    return text;
}

QString LedNumberText(long double value, int decimals)
{
    return LedNumberText(value, decimals, LocaleDecimalSeparator());
}

QString LedPressureText(double value, QChar sep)
{
    return FloatToStrFixed(value, 5, sep).rightJustified(6, QLatin1Char(' '));
}

QString LedPressureText(double value)
{
    return LedPressureText(value, LocaleDecimalSeparator());
}

int FlowFieldDecimals(int unitIdx)
{
    return IsLitreBased(unitIdx) ? 4 : 1;
}

int FlowFieldDecimals(int unitIdx, float fullScale)
{
    const int unitDecimals = FlowFieldDecimals(unitIdx);
    if (!UsableFullScale(fullScale))
        return unitDecimals;
    // The decimals that write one count exactly (20 ml/min: 0.000625, six),
    // so every count's flow is shown as it is and no count falls halfway
    // between two texts; where none up to nine do, the fewest whose last
    // digit is no larger than one count, so a value rounded to them is
    // within half a count of the counts' flow.
    const long double count = static_cast<long double>(fullScale) / kFullScaleCounts;
    for (int decimals = 0; decimals <= 9; ++decimals) {
        const long double scaled = count * std::pow(10.0L, decimals);
        if (std::fabs(scaled - std::nearbyint(scaled)) <= 1e-6L * scaled)
            return std::max(unitDecimals, decimals);
    }
    int decimals = 0;
    while (decimals < 12 && std::pow(10.0L, -decimals) > count * (1 + 1e-9L))
        ++decimals;
    return std::max(unitDecimals, decimals);
}

std::optional<QString> PressureTextForModel(const QString &text, TPressureInput input, TTorvanModel from,
                                            TTorvanModel to, int decimals, bool trim, QChar sep)
{
    if (PressuresInBar(from) == PressuresInBar(to))
        return std::nullopt;
    const std::optional<long double> value = FieldValue(text, sep);
    if (!value)
        return std::nullopt;
    const long double converted =
        input == TPressureInput::Pbar ? PbarInUnitsOf(*value, from, to) : DpInUnitsOf(*value, from, to);
    return FieldText(converted, decimals, trim, sep);
}
