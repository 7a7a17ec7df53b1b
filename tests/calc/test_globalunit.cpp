// Shared helpers of the calculation layer: hex and word helpers, the
// flow-unit table, model names and the device record.
#include "calc/GlobalUnit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>

// Readable QString values in failure messages.
static void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// ---------------------------------------------------------------------------
// HexToSingle / SingleToHex

struct HexCase
{
    const char *hex;
    float value;
};

// The first digits are the most significant: 41200000 has sign 0, exponent field 130 and fraction
// 1.25, hence 1.25 * 2^3 = 10. Digits are read in either case.
TEST(HexToSingle, ReadsBigEndianHexOfIeeeSingle)
{
    const HexCase cases[] = {
        {"41200000", 10.0f}, {"3F800000", 1.0f},   {"C1200000", -10.0f},  {"00000000", 0.0f},
        {"3e99999a", 0.3f},  {"42C80000", 100.0f}, {"447A0000", 1000.0f},
    };
    for (const HexCase &c : cases)
        EXPECT_EQ(HexToSingle(QString::fromLatin1(c.hex)), c.value) << c.hex;
    // A lower half of 8000 or more is not taken as negative.
    EXPECT_NEAR(HexToSingle(QStringLiteral("3E99999A")), 0.3f, 1e-7f);
    EXPECT_EQ(HexToSingle(QStringLiteral("0000FFFF")), HexToSingle(QStringLiteral("0000ffff")));
    // Every half is accepted, including the patterns of infinity and NaN.
    EXPECT_TRUE(std::isinf(HexToSingle(QStringLiteral("7F800000"))));
    // NaN compares unequal even to itself, so EXPECT_EQ could not check this.
    EXPECT_TRUE(std::isnan(HexToSingle(QStringLiteral("FFFFFFFF"))));
}

TEST(HexToSingle, WrongLengthRaisesIeeeMathError)
{
    // Lengths 7, 9, 0 and 11. The last one also holds blanks, yet the length error is the one
    // reported.
    for (const char *text : {"4120000", "412000000", "", "41 20 00 00"}) {
        try {
            HexToSingle(QString::fromLatin1(text));
            ADD_FAILURE() << "no exception for '" << text << "'";
        } catch (const EIEEEMath &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Invalid hex string for HexToSingle")) << text;
        }
    }
}

TEST(HexToSingle, InvalidDigitRaisesConversionError)
{
    // Each text has exactly eight characters, so it passes the length rule and fails on a digit. A
    // blank or a minus sign counts as an invalid digit.
    for (const char *text : {"4120000G", "X1200000", "412 0000", "-1200000"}) {
        try {
            HexToSingle(QString::fromLatin1(text));
            ADD_FAILURE() << "no exception for '" << text << "'";
        } catch (const EIEEEMath &) {
            // Handlers are tried in order, so this one must stay ahead of the EConvertError
            // handler to tell the two errors apart.
            ADD_FAILURE() << "length error for a text of 8 characters: " << text;
        } catch (const EConvertError &e) {
            EXPECT_FALSE(e.message().isEmpty());
            EXPECT_STREQ(e.what(), e.message().toUtf8().constData());
        }
    }
}

// With true the bytes are reversed, not the digits: 41 20 00 00 becomes 00 00 20 41. Only the
// false order matches what HexToSingle reads.
TEST(SingleToHex, FlagChoosesByteOrder)
{
    EXPECT_EQ(SingleToHex(false, 10.0f), QStringLiteral("41200000"));
    EXPECT_EQ(SingleToHex(true, 10.0f), QStringLiteral("00002041"));
    EXPECT_EQ(SingleToHex(false, -10.0f), QStringLiteral("C1200000"));
    EXPECT_EQ(SingleToHex(false, 0.3f), QStringLiteral("3E99999A"));
    EXPECT_EQ(SingleToHex(true, 0.3f), QStringLiteral("9A99993E"));
    // The round trip must be exact, from 3.4e38, near the top of the float range, down to 1e-40,
    // which is subnormal.
    for (float v : {0.0f, 1.0f, -1.5f, 62.5f, 3.4e38f, 1e-40f})
        EXPECT_EQ(HexToSingle(SingleToHex(false, v)), v) << v;
}

// Values above 65535 stop there, but negative ones keep their low sixteen bits: -2 becomes 65534,
// and -65536 and INT32_MIN become 0. A negative input can therefore come out as a large word.
TEST(ClampToWord, ClampsAboveAndWrapsBelow)
{
    const struct
    {
        std::int32_t in;
        std::uint16_t out;
    } cases[] = {{70000, 65535}, {65536, 65535}, {65535, 65535}, {40960, 40960},     {0, 0},
                 {-1, 65535},    {-2, 65534},    {-65536, 0},    {INT32_MAX, 65535}, {INT32_MIN, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(ClampToWord(c.in), c.out) << c.in;
}

// The second argument is the index of the last byte, not a count, so 3 dumps four bytes. Each byte
// is followed by a blank, the last one included. A negative index gives an empty text even for an
// empty buffer, and an index equal to the size throws.
TEST(BytesToHexStr, DumpsBytesZeroToN)
{
    const unsigned char raw[] = {0x01, 0xAB, 0xFF, 0x00, 0x7E};
    // The size is passed because the data holds a zero byte, at which a plain C string would end.
    const QByteArray buffer(reinterpret_cast<const char *>(raw), sizeof raw);
    EXPECT_EQ(BytesToHexStr(buffer, 3), QStringLiteral("01 AB FF 00 "));
    EXPECT_EQ(BytesToHexStr(buffer, 0), QStringLiteral("01 "));
    EXPECT_EQ(BytesToHexStr(buffer, 4), QStringLiteral("01 AB FF 00 7E "));
    EXPECT_EQ(BytesToHexStr(buffer, -1), QString());
    EXPECT_EQ(BytesToHexStr(QByteArray(), -5), QString());
    EXPECT_THROW(BytesToHexStr(buffer, 5), ERangeError);
    EXPECT_THROW(BytesToHexStr(QByteArray(), 0), ERangeError);
}

// Each group is one UTF-16 unit and not a byte, so the euro sign gives the single group 20AC.
// Codes below 10 hex are padded to two digits.
TEST(StrToHexStr, EachCharacterCodeAsTwoOrMoreDigits)
{
    EXPECT_EQ(StrToHexStr(QString(QChar(1)) + QChar(255)), QStringLiteral("01 FF "));
    EXPECT_EQ(StrToHexStr(QStringLiteral("A")), QStringLiteral("41 "));
    EXPECT_EQ(StrToHexStr(QString()), QString());
    EXPECT_EQ(StrToHexStr(QString(QChar(0x20AC))), QStringLiteral("20AC "));
}

// ---------------------------------------------------------------------------
// Flow units and models

TEST(FlowUnits, TextsAndCalculationGroups)
{
    // The exponent's minus is a soft hyphen (U+00AD) before the superscript one, and the UTF-8
    // check below pins those bytes. Text compared with these units must use the same character.
    const QString shy(QChar(0x00AD)), sup1(QChar(0x00B9));
    // Indices 5 to 9 repeat the five texts of 0 to 4 in another order, so a text alone does not
    // identify an index: "(l min" stands at both 0 and 7.
    const char *const names[kFlowUnitCount] = {"(l min",  "(ml h", "(ml min", "(l h", "(m3 h",
                                               "(ml min", "(ml h", "(l min",  "(l h", "(m3 h"};
    for (int i = 0; i < kFlowUnitCount; ++i)
        EXPECT_EQ(FlowUnitText(i), QString::fromLatin1(names[i]) + shy + sup1 + QLatin1Char(')')) << i;
    EXPECT_EQ(FlowUnitText(2).toUtf8(), QByteArray("(ml min\xC2\xAD\xC2\xB9)"));
    for (int i : {-1, 10, 12, 255})
        EXPECT_TRUE(FlowUnitText(i).isEmpty()) << i;
    // The range runs past both ends of the table, so invalid indices must answer false. The cubic
    // metre units, 4 and 9, are not litre based.
    for (int i = -2; i <= 13; ++i)
        EXPECT_EQ(IsLitreBased(i), i == 0 || i == 3 || i == 7 || i == 8) << i;
}

TEST(TorvanModel, NamesRoundTripAndUnknownTakesT400)
{
    static_assert(sizeof(TTorvanModel) == 1);
    for (TTorvanModel m : {tvm_T400, tvm_T400L, tvm_T400X}) {
        // The flag starts with the opposite of the expected answer, here and in the loop below, so
        // a call that left it unwritten would fail.
        bool known = false;
        EXPECT_EQ(TorvanModelFromName(TorvanModelName(m), &known), m);
        EXPECT_TRUE(known);
    }
    EXPECT_EQ(TorvanModelName(tvm_T400L), QStringLiteral("tvm_T400L"));
    bool known = false;
    EXPECT_EQ(TorvanModelFromName(QStringLiteral("TVM_t400x"), &known), tvm_T400X);
    EXPECT_TRUE(known);
    // Case is ignored but blanks are not trimmed, so "tvm_T400L " with its trailing blank is
    // unknown. The result alone cannot tell an unknown name from a real tvm_T400; only the flag
    // does.
    for (const char *name : {"T400L", "tvm_T500", "", "tvm_T400L "}) {
        known = true;
        EXPECT_EQ(TorvanModelFromName(QString::fromLatin1(name), &known), tvm_T400) << name;
        EXPECT_FALSE(known) << name;
    }
}

TEST(TorvanRecord, StartsZeroedWithItsTypeWidths)
{
    // The widths are checked at compile time because changing a field's type would change how its
    // values round.
    static_assert(std::is_same_v<decltype(TTorvan::TV_DilutedOutput), long double>);
    static_assert(std::is_same_v<decltype(TTorvan::msTemp), float>);
    static_assert(std::is_same_v<decltype(TTorvan::RFMaxVol), float>);
    static_assert(std::is_same_v<decltype(TTorvan::spDFlow), double>);
    static_assert(sizeof(TTorvan::RF_UnitIdx) == 4);
    // No initialiser is given, so the zeros expected below must come from the type itself.
    const TTorvan t;
    EXPECT_EQ(t.Model, tvm_T400);
    EXPECT_TRUE(t.Port.isEmpty());
    EXPECT_EQ(t.spDFlow, 0);
    EXPECT_EQ(t.RFMaxVol, 0);
    EXPECT_EQ(t.RF_UnitIdx, 0);
    EXPECT_FALSE(t.Latch_On);
    EXPECT_EQ(t.TV_DilutedOutput, 0);
}

} // namespace
