// Number <-> text conversions: exponent form of the saturation concentration,
// shortest general form, fixed decimals, and reading numbers back.
#include "calc/FloatText.h"

#include <QLocale>
#include <gtest/gtest.h>

#include <limits>

// Readable QString values in failure messages.
static void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// The table tests pass the separator explicitly, so their results do not depend on the locale of
// the machine that runs them. Only LocaleSeparator below relies on the default.
const QChar kPoint = QLatin1Char('.');
const QChar kComma = QLatin1Char(',');

// The form is one digit, the separator, two digits, then E with a sign and at least two exponent
// digits; 1.5e123 shows that a third exponent digit is written when needed.
TEST(FormatSatConc, ThreeSignificantDigitsAndSignedTwoDigitExponent)
{
    // Rounding may carry into the exponent: 9.996 to three digits is 10.0, which must appear as
    // 1.00E+01 and not as 10.00E+00. Zero takes the exponent +00.
    const struct
    {
        long double value;
        const char *text;
    } cases[] = {
        {62.4711L, "6.25E+01"},  {62.5L, "6.25E+01"}, {13.21L, "1.32E+01"},   {0.00123L, "1.23E-03"},
        {1.5e123L, "1.50E+123"}, {0, "0.00E+00"},     {-62.47L, "-6.25E+01"}, {9.996L, "1.00E+01"},
        {100, "1.00E+02"},       {1e-5L, "1.00E-05"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FormatSatConc(c.value, kPoint), QString::fromLatin1(c.text)) << c.text;
    EXPECT_EQ(FormatSatConc(62.4711L, kComma), QStringLiteral("6,25E+01"));
    // Infinity gives a text here, but TextToFloat refuses "INF", so this output cannot be read
    // back.
    EXPECT_EQ(FormatSatConc(std::numeric_limits<long double>::infinity(), kPoint), QStringLiteral("INF"));
}

// Fixed notation holds from 0.0001 up to fifteen integer digits; 0.00001 and 1e15 already switch
// to the exponent form. That exponent has no plus sign and no padding (1E15, 1E-5), unlike the one
// of FormatSatConc.
TEST(FloatToStrGeneral, ShortestFormUpToFifteenDigits)
{
    const struct
    {
        // Entries without the L suffix are doubles widened to long double, so they bring the
        // double's rounding error along. Cutting at fifteen significant digits hides it, just as
        // it turns 0.1 + 0.2 into 0.3.
        long double value;
        const char *text;
    } cases[] = {
        {0, "0"},
        {20, "20"},
        {19.5L, "19.5"},
        {60, "60"},
        {-3.25L, "-3.25"},
        {0.1L + 0.2L, "0.3"},
        {1.0L / 3, "0.333333333333333"},
        {2.0L / 3, "0.666666666666667"},
        {0.0001L, "0.0001"},
        {0.00012L, "0.00012"},
        {0.00001L, "1E-5"},
        {-2.5e-7L, "-2.5E-7"},
        {123456789012345.0L, "123456789012345"},
        {999999999999999.0L, "999999999999999"},
        {1e15L, "1E15"},
        {1.5e20L, "1.5E20"},
        {29.96, "29.96"}, // a double as stored in a field's bound
        {0.06, "0.06"},
        {1234567.891, "1234567.891"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FloatToStrGeneral(c.value, kPoint), QString::fromLatin1(c.text)) << c.text;
    EXPECT_EQ(FloatToStrGeneral(19.5L, kComma), QStringLiteral("19,5"));
    EXPECT_EQ(FloatToStrGeneral(2.5e-7L, kComma), QStringLiteral("2,5E-7"));
}

// Ties go away from zero: 0.125 gives 0.13, where rounding to even would give 0.12, and -2.5 gives
// -3. A negative value that rounds to zero loses its sign, so -0.004 gives 0.00.
TEST(FloatToStrFixed, RoundsHalfAwayFromZeroOnTheDecimalForm)
{
    const struct
    {
        long double value;
        // Zero decimals drop the separator as well. Large values never switch to an exponent: 1e20
        // with one decimal is written out in full.
        int decimals;
        const char *text;
    } cases[] = {
        {6.48514L, 6, "6.485140"},
        {0.125L, 2, "0.13"},
        {2.5L, 0, "3"},
        {-2.5L, 0, "-3"},
        {-0.004L, 2, "0.00"},
        {99.999L, 2, "100.00"},
        {1e-20L, 2, "0.00"},
        {0.005, 2, "0.01"},
        {40.5, 1, "40.5"},
        {0, 4, "0.0000"},
        {123.0L, 0, "123"},
        {0.95L, 1, "1.0"},
        {405.4599999L, 2, "405.46"},
        {1e20L, 1, "100000000000000000000.0"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FloatToStrFixed(c.value, c.decimals, kPoint), QString::fromLatin1(c.text)) << c.text;
    EXPECT_EQ(FloatToStrFixed(40.51L, 2, kComma), QStringLiteral("40,51"));
}

// The other separator is refused and not skipped as a grouping mark, so "1,5" with a point
// expected is no number rather than 15. Blanks are tolerated around the number but not inside it.
TEST(TextToFloat, AcceptsThePlatformsNumberFormOnly)
{
    const struct
    {
        const char *text;
        QChar separator;
        // Empty means refused. Overflow and underflow differ: 1e5000 is refused, while 1e-5000 is
        // accepted as zero.
        std::optional<long double> value;
    } cases[] = {
        {"1.5", kPoint, 1.5L},
        {" 1.5 ", kPoint, 1.5L},
        {"1,5", kComma, 1.5L},
        {"1,5", kPoint, std::nullopt},
        {"1.5", kComma, std::nullopt},
        {"1.", kPoint, 1.0L},
        {".5", kPoint, 0.5L},
        {"+2", kPoint, 2.0L},
        {"-2e3", kPoint, -2000.0L},
        {"6.25E+01", kPoint, 62.5L},
        {"6,25E+01", kComma, 62.5L},
        {"1E", kPoint, std::nullopt},
        {"E5", kPoint, std::nullopt},
        {"", kPoint, std::nullopt},
        {"abc", kPoint, std::nullopt},
        {"1.2.3", kPoint, std::nullopt},
        {"1 000", kPoint, std::nullopt},
        {"INF", kPoint, std::nullopt},
        {"NAN", kPoint, std::nullopt},
        {"1e5000", kPoint, std::nullopt},
        {"1e-5000", kPoint, 0.0L},
        {"-", kPoint, std::nullopt},
        {".", kPoint, std::nullopt},
        {"0x10", kPoint, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TextToFloat(QString::fromLatin1(c.text), c.separator), c.value) << c.text;
}

// Decimal text must fit the signed range, but hex text is taken as a 32-bit pattern: $FFFFFFFF is
// -1, while decimal 2147483648 is refused. $100000000 needs 33 bits and is refused too.
TEST(TextToInt, DecimalAndHexWithinThirtyTwoBits)
{
    const struct
    {
        const char *text;
        std::optional<int> value;
    } cases[] = {
        {"12", 12},
        {" -7 ", -7},
        {"+3", 3},
        {"$1F", 31},
        {"0x10", 16},
        {"0X1f", 31},
        {"$FFFFFFFF", -1},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},
        {"1.5", std::nullopt},
        {"", std::nullopt},
        {"$", std::nullopt},
        {"12a", std::nullopt},
        {"$100000000", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TextToInt(QString::fromLatin1(c.text)), c.value) << c.text;
}

TEST(LocaleSeparator, FollowsTheDefaultLocale)
{
    // A default-constructed QLocale copies the current default, which is process-wide. It has to
    // be taken before setDefault and put back at the end, or later tests would run with the comma.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(LocaleDecimalSeparator(), kComma);
    EXPECT_EQ(FloatToStrGeneral(19.5L), QStringLiteral("19,5"));
    EXPECT_EQ(FormatSatConc(62.47L), QStringLiteral("6,25E+01"));
    EXPECT_EQ(TextToFloat(QStringLiteral("19,5")), 19.5L);
    EXPECT_EQ(TextToFloat(QStringLiteral("19.5")), std::nullopt);
    // The checks above are EXPECT and not ASSERT, so a failing one still reaches this restore.
    QLocale::setDefault(saved);
    // Holds only if the run started under a locale with a decimal point.
    EXPECT_EQ(LocaleDecimalSeparator(), kPoint);
}

} // namespace
