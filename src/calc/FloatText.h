#pragma once
// Number <-> text conversions in the formats that the fields, the messages
// and config.ini show and store. The decimal separator is a
// parameter; the overloads without it take the separator of the default
// QLocale (QLocale().decimalPoint()).
#include <QChar>
#include <QString>
#include <cstdint>
#include <optional>

// The decimal separator of the default locale.
QChar LocaleDecimalSeparator();

// Exponent form with 3 significant digits and at least 2 exponent digits:
// one digit, the separator, two digits, "E", the exponent's sign always,
// e.g. 62.47 -> "6.25E+01", 0.00123 -> "1.23E-03", 1.5e123 -> "1.50E+123".
// Non-finite values give "NAN", "INF" or "-INF".
QString FormatSatConc(long double value, QChar decimalSeparator);
QString FormatSatConc(long double value);

// Shortest general form, at most 15 significant digits, trailing zeroes
// dropped, separator only when needed: 0, 20, 19.5, 0.0001, 1E-5,
// 123456789012345, 1E15, -2.5E-7. Scientific form when the decimal exponent
// is below -4 or at least 15 (the number has more than 15 digits before the
// separator); the exponent has no '+' and no leading zeroes.
QString FloatToStrGeneral(long double value, QChar decimalSeparator);
QString FloatToStrGeneral(long double value);

// Fixed notation with the given number of decimals (0 to 18), rounding half
// away from zero: (6.48514, 6) -> "6.485140", (-0.004, 2) -> "0.00".
QString FloatToStrFixed(long double value, int decimals, QChar decimalSeparator);
QString FloatToStrFixed(long double value, int decimals);

// Reads a number typed into a field or stored in config.ini: blanks
// around it allowed, optional sign, digits with at most one decimal
// separator (the given one), optional exponent "E"/"e" with optional sign.
// No thousands separators, no "INF"/"NAN". nullopt when the text is not such
// a number or the value is not finite.
std::optional<long double> TextToFloat(const QString &text, QChar decimalSeparator);
std::optional<long double> TextToFloat(const QString &text);

// The message for a text that should have been a number:
// "'<text>' is not a valid floating point value".
QString NotAFloatText(const QString &text);

// The text a numeric field shows for a value: FloatToStrFixed with the
// field's decimals, then, when trim is set, trailing zeroes and a bare
// separator dropped ("6.400" -> "6.4", "6.000" -> "6").
QString FieldText(long double value, int decimals, bool trim, QChar decimalSeparator);

// The value of a numeric field's text: an empty text is 0, and a trailing
// sign, exponent letter or separator is ignored (the operator may be half-way
// through typing); otherwise as TextToFloat. nullopt when not a number.
std::optional<long double> FieldValue(const QString &text, QChar decimalSeparator);

// The value a field with this many decimals shows for a value: the number
// its text reads back as ((6.05, 1) -> 6.1). A value handed from one step to
// the next is rounded so, as if it had passed the field.
long double ShownValue(long double value, int decimals);

// Reads a whole number stored in config.ini or typed by the operator: blanks
// around it allowed, optional sign, decimal digits, or "$"/"0x" followed by
// hexadecimal digits. nullopt when not such a number or outside 32 bits.
std::optional<int> TextToInt(const QString &text);
// The same for 64 bits (hexadecimal fills the 64 bits: $FFFFFFFFFFFFFFFF is -1).
std::optional<std::int64_t> TextToInt64(const QString &text);
