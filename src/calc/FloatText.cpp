#include "calc/FloatText.h"

#include <QLocale>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>

// std::to_chars / std::from_chars are used throughout because they ignore the
// C locale: QCoreApplication sets LC_NUMERIC from the environment on Unix, so
// printf-style formatting could already put a comma where we expect a point.

namespace {

// Decimal digits of a finite, non-zero value rounded to `digits` significant
// digits: mantissa digits (no point) and the exponent e with
// value = d.ddd * 10^e.
struct Decimal
{
    bool negative = false;
    std::string digits;
    int exponent = 0;
};

Decimal toDecimal(long double value, int digits)
{
    char buf[96];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, digits - 1);
    const std::string s(buf, res.ptr);
    Decimal d;
    std::size_t i = 0;
    if (s[i] == '-') {
        d.negative = true;
        ++i;
    }
    const std::size_t e = s.find('e');
    for (; i < e; ++i)
        if (s[i] != '.')
            d.digits.push_back(s[i]);
    d.exponent = std::atoi(s.c_str() + e + 1);
    return d;
}

QString nonFinite(long double value)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
}

} // namespace

QChar LocaleDecimalSeparator()
{
    const QString point = QLocale().decimalPoint();
    return point.isEmpty() ? QLatin1Char('.') : point.at(0);
}

QString FormatSatConc(long double value, QChar decimalSeparator)
{
    if (!std::isfinite(value))
        return nonFinite(value);
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 2);
    // to_chars gives "6.25e+01": at least two exponent digits and the sign always.
    QString out = QString::fromLatin1(buf, res.ptr - buf);
    out.replace(QLatin1Char('e'), QLatin1Char('E'));
    out.replace(QLatin1Char('.'), decimalSeparator);
    return out;
}

QString FormatSatConc(long double value)
{
    return FormatSatConc(value, LocaleDecimalSeparator());
}

QString FloatToStrGeneral(long double value, QChar decimalSeparator)
{
    if (!std::isfinite(value))
        return nonFinite(value);
    if (value == 0)
        return QStringLiteral("0");
    constexpr int kPrecision = 15;
    Decimal d = toDecimal(value, kPrecision);
    while (d.digits.size() > 1 && d.digits.back() == '0')
        d.digits.pop_back();
    const int n = static_cast<int>(d.digits.size());

    QString out;
    if (d.negative)
        out += QLatin1Char('-');
    // Scientific form when the number has more digits before the separator
    // than the precision keeps (fixed form would pad them with zeros), or when
    // it is below 0.0001 (decimal exponent below -4), where fixed form would
    // be mostly leading zeros.
    if (d.exponent >= kPrecision || d.exponent < -4) {
        out += QLatin1Char(d.digits[0]);
        if (n > 1) {
            out += decimalSeparator;
            out += QString::fromLatin1(d.digits.data() + 1, n - 1);
        }
        out += QLatin1Char('E');
        out += QString::number(d.exponent);
        return out;
    }
    if (d.exponent >= 0) {
        const int intDigits = d.exponent + 1;
        if (n <= intDigits) {
            out += QString::fromLatin1(d.digits.data(), n);
            out += QString(intDigits - n, QLatin1Char('0'));
        } else {
            out += QString::fromLatin1(d.digits.data(), intDigits);
            out += decimalSeparator;
            out += QString::fromLatin1(d.digits.data() + intDigits, n - intDigits);
        }
    } else {
        out += QLatin1Char('0');
        out += decimalSeparator;
        out += QString(-d.exponent - 1, QLatin1Char('0'));
        out += QString::fromLatin1(d.digits.data(), n);
    }
    return out;
}

QString FloatToStrGeneral(long double value)
{
    return FloatToStrGeneral(value, LocaleDecimalSeparator());
}

QString FloatToStrFixed(long double value, int decimals, QChar decimalSeparator)
{
    if (!std::isfinite(value))
        return nonFinite(value);
    decimals = std::clamp(decimals, 0, 18);
    // Round the 18-digit decimal form of the value half away from zero at the
    // wanted decimal, as the operator rounds by hand (0.125 -> "0.13");
    // rounding the binary value directly would round such exact ties to even.
    std::string digits;
    int exponent = 0;
    bool negative = value < 0;
    if (value != 0) {
        const Decimal d = toDecimal(value, 18);
        digits = d.digits;
        exponent = d.exponent;
    } else {
        digits = "0";
    }
    // Integer of all digits up to the wanted decimal: keep = exponent + 1 + decimals.
    const int keep = exponent + 1 + decimals;
    std::string kept;
    if (keep <= 0) {
        // Everything lies beyond the wanted decimal; only a first digit of 5 or
        // more right at the rounding position rounds up.
        kept = (keep == 0 && !digits.empty() && digits[0] >= '5') ? "1" : "0";
    } else {
        kept = digits.substr(0, std::min<std::size_t>(keep, digits.size()));
        kept.append(static_cast<std::size_t>(keep) > digits.size() ? keep - digits.size() : 0, '0');
        if (static_cast<std::size_t>(keep) < digits.size() && digits[keep] >= '5') {
            int i = static_cast<int>(kept.size()) - 1;
            while (i >= 0 && kept[i] == '9')
                kept[i--] = '0';
            if (i >= 0)
                ++kept[i];
            else
                kept.insert(kept.begin(), '1');
        }
    }
    // kept holds the scaled integer value * 10^decimals.
    if (kept.size() <= static_cast<std::size_t>(decimals))
        kept.insert(kept.begin(), decimals + 1 - kept.size(), '0');
    const std::size_t intLen = kept.size() - decimals;
    std::size_t firstNonZero = 0;
    while (firstNonZero + 1 < intLen && kept[firstNonZero] == '0')
        ++firstNonZero;
    QString out;
    if (negative && kept.find_first_not_of('0') != std::string::npos)
        out += QLatin1Char('-');
    out += QString::fromLatin1(kept.data() + firstNonZero, intLen - firstNonZero);
    if (decimals > 0) {
        out += decimalSeparator;
        out += QString::fromLatin1(kept.data() + intLen, decimals);
    }
    return out;
}

QString FloatToStrFixed(long double value, int decimals)
{
    return FloatToStrFixed(value, decimals, LocaleDecimalSeparator());
}

std::optional<long double> TextToFloat(const QString &text, QChar decimalSeparator)
{
    const QString t = text.trimmed();
    std::string ascii;
    ascii.reserve(t.size());
    int i = 0;
    const int n = t.size();
    if (i < n && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-')))
        ascii.push_back(static_cast<char>(t[i++].unicode()));
    int mantissaDigits = 0;
    while (i < n && t[i] >= QLatin1Char('0') && t[i] <= QLatin1Char('9')) {
        ascii.push_back(static_cast<char>(t[i++].unicode()));
        ++mantissaDigits;
    }
    if (i < n && t[i] == decimalSeparator) {
        ascii.push_back('.');
        ++i;
        while (i < n && t[i] >= QLatin1Char('0') && t[i] <= QLatin1Char('9')) {
            ascii.push_back(static_cast<char>(t[i++].unicode()));
            ++mantissaDigits;
        }
    }
    if (mantissaDigits == 0)
        return std::nullopt;
    if (i < n && (t[i] == QLatin1Char('e') || t[i] == QLatin1Char('E'))) {
        ascii.push_back('e');
        ++i;
        if (i < n && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-')))
            ascii.push_back(static_cast<char>(t[i++].unicode()));
        int expDigits = 0;
        while (i < n && t[i] >= QLatin1Char('0') && t[i] <= QLatin1Char('9')) {
            ascii.push_back(static_cast<char>(t[i++].unicode()));
            ++expDigits;
        }
        if (expDigits == 0)
            return std::nullopt;
    }
    if (i != n)
        return std::nullopt;
    // from_chars takes no leading '+'.
    const char *first = ascii.data();
    if (*first == '+')
        ++first;
    long double v = 0;
    const auto res = std::from_chars(first, ascii.data() + ascii.size(), v);
    if (res.ec == std::errc::result_out_of_range) {
        // Too small to hold (a negative exponent): the value is zero. Too
        // large: not a number we can use.
        const std::size_t e = ascii.find('e');
        if (e != std::string::npos && e + 1 < ascii.size() && ascii[e + 1] == '-')
            return 0.0L;
        return std::nullopt;
    }
    if (res.ec != std::errc() || res.ptr != ascii.data() + ascii.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::optional<long double> TextToFloat(const QString &text)
{
    return TextToFloat(text, LocaleDecimalSeparator());
}

QString FieldText(long double value, int decimals, bool trim, QChar decimalSeparator)
{
    QString text = FloatToStrFixed(value, decimals, decimalSeparator);
    if (trim && decimals > 0) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(decimalSeparator))
            text.chop(1);
    }
    return text;
}

std::optional<long double> FieldValue(const QString &text, QChar decimalSeparator)
{
    QString t = text.trimmed();
    while (!t.isEmpty()) {
        const QChar last = t.back();
        if (last == QLatin1Char('+') || last == QLatin1Char('-') || last == QLatin1Char('e') ||
            last == QLatin1Char('E') || last == decimalSeparator)
            t.chop(1);
        else
            break;
    }
    if (t.isEmpty())
        return 0.0L;
    return TextToFloat(t, decimalSeparator);
}

namespace {

// The parts of a whole number: blanks around it, an optional sign, then
// decimal digits, or "$" or "0x" followed by hexadecimal digits. The
// magnitude must fit 64 bits.
struct IntegerText
{
    bool negative = false;
    bool hexadecimal = false;
    std::uint64_t magnitude = 0;
};

std::optional<IntegerText> ScanInteger(const QString &text)
{
    const QString t = text.trimmed();
    qsizetype i = 0;
    const qsizetype n = t.size();
    IntegerText r;
    if (i < n && (t[i] == u'+' || t[i] == u'-'))
        r.negative = t[i++] == u'-';
    if (i < n && t[i] == u'$') {
        r.hexadecimal = true;
        ++i;
    } else if (i + 1 < n && t[i] == u'0' && (t[i + 1] == u'x' || t[i + 1] == u'X')) {
        r.hexadecimal = true;
        i += 2;
    }
    if (i >= n)
        return std::nullopt;
    const unsigned base = r.hexadecimal ? 16 : 10;
    for (; i < n; ++i) {
        const char16_t c = t[i].unicode();
        unsigned d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (r.hexadecimal && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (r.hexadecimal && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return std::nullopt;
        if (r.magnitude > (~0ull - d) / base)
            return std::nullopt;
        r.magnitude = r.magnitude * base + d;
    }
    return r;
}

} // namespace

std::optional<int> TextToInt(const QString &text)
{
    const auto scanned = ScanInteger(text);
    if (!scanned || scanned->magnitude > 0xFFFFFFFFull)
        return std::nullopt;
    long long s;
    if (scanned->hexadecimal) {
        // Hexadecimal fills the 32 bits: $FFFFFFFF is -1.
        s = static_cast<std::int32_t>(static_cast<std::uint32_t>(scanned->magnitude));
    } else {
        s = static_cast<long long>(scanned->magnitude);
    }
    if (scanned->negative)
        s = -s;
    if (s < INT32_MIN || s > INT32_MAX)
        return std::nullopt;
    return static_cast<int>(s);
}

std::optional<std::int64_t> TextToInt64(const QString &text)
{
    const auto scanned = ScanInteger(text);
    if (!scanned)
        return std::nullopt;
    const std::uint64_t v = scanned->magnitude;
    if (scanned->hexadecimal) // hexadecimal fills the 64 bits
        return scanned->negative ? -std::int64_t(v) : std::int64_t(v);
    if (scanned->negative)
        return v <= 0x8000000000000000ull ? std::optional<std::int64_t>(-std::int64_t(v - 1) - 1)
                                          : std::nullopt;
    return v <= 0x7FFFFFFFFFFFFFFFull ? std::optional<std::int64_t>(std::int64_t(v)) : std::nullopt;
}

long double ShownValue(long double value, int decimals)
{
    // A finite value always gives a text that reads back.
    return FieldValue(FieldText(value, decimals, false, QLatin1Char('.')), QLatin1Char('.')).value_or(value);
}

QString NotAFloatText(const QString &text)
{
    return QStringLiteral("'%1' is not a valid floating point value").arg(text);
}
