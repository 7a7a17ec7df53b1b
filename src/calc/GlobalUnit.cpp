/*
 * Converts model names, flow-unit indices, singles and raw bytes to text, and some of them back.
 * The functions keep no state; they index constant tables by enumerator, unit index or nibble, so
 * the order of the entries carries meaning. Bad hexadecimal text and a byte index past the buffer
 * raise exceptions, while an unknown model or unit index gives a default result.
 */
#include "calc/GlobalUnit.h"

#include <cstring>

// The UTF-8 copy is a member because what() returns a pointer into it, which must stay valid as
// long as the exception lives.
ETorvanError::ETorvanError(const QString &message) : m_message(message), m_utf8(message.toStdString()) {}

// ---------------------------------------------------------------------------

namespace {
// Indexed by the enumerator's value, so the entries must follow the order of TTorvanModel.
const char *const kModelNames[] = {"tvm_T400", "tvm_T400L", "tvm_T400X"};
}

QString TorvanModelName(TTorvanModel model)
{
    // The enumeration's underlying type is unsigned, so the upper bound alone keeps the index
    // inside the table.
    if (model <= tvm_T400X)
        return QString::fromLatin1(kModelNames[model]);
    return QString::fromLatin1(kModelNames[tvm_T400]);
}

TTorvanModel TorvanModelFromName(const QString &name, bool *known)
{
    for (std::uint8_t m = tvm_T400; m <= tvm_T400X; ++m) {
        if (name.compare(QLatin1String(kModelNames[m]), Qt::CaseInsensitive) == 0) {
            if (known)
                *known = true;
            return static_cast<TTorvanModel>(m);
        }
    }
    if (known)
        *known = false;
    return tvm_T400;
}

// ---------------------------------------------------------------------------

QString FlowUnitText(int unitIdx)
{
    // The exponent is U+00AD (soft hyphen) followed by U+00B9 (superscript one).
    static const char16_t *const kTexts[kFlowUnitCount] = {
        u"(l min\u00AD\u00B9)", u"(ml h\u00AD\u00B9)",   u"(ml min\u00AD\u00B9)", u"(l h\u00AD\u00B9)",
        u"(m3 h\u00AD\u00B9)",  u"(ml min\u00AD\u00B9)", u"(ml h\u00AD\u00B9)",   u"(l min\u00AD\u00B9)",
        u"(l h\u00AD\u00B9)",   u"(m3 h\u00AD\u00B9)",
    };
    if (unitIdx < 0 || unitIdx >= kFlowUnitCount)
        return QString();
    return QString::fromUtf16(kTexts[unitIdx]);
}

bool IsLitreBased(int unitIdx)
{
    // Must agree with the litre entries of kTexts in FlowUnitText; the m3 indices 4 and 9 give
    // false.
    return unitIdx == 0 || unitIdx == 3 || unitIdx == 7 || unitIdx == 8;
}

// ---------------------------------------------------------------------------

namespace {
// One half of HexToSingle: four characters read as a hexadecimal number.
std::uint32_t hexHalf(const QString &digits)
{
    std::uint32_t v = 0;
    for (QChar c : digits) {
        const char16_t u = c.unicode();
        std::uint32_t d;
        if (u >= '0' && u <= '9')
            d = u - '0';
        else if (u >= 'A' && u <= 'F')
            d = u - 'A' + 10;
        else if (u >= 'a' && u <= 'f')
            d = u - 'a' + 10;
        else
            throw EConvertError(QStringLiteral("'$%1' is not a valid integer value").arg(digits));
        // "4120" builds up as 0x4, 0x41, 0x412, 0x4120.
        v = (v << 4) | d;
    }
    return v;
}

const char kHexDigits[] = "0123456789ABCDEF";
} // namespace

float HexToSingle(const QString &hex)
{
    if (hex.size() != 8)
        throw EIEEEMath(QStringLiteral("Invalid hex string for HexToSingle"));
    // Each half is parsed by itself, so the error for a bad digit quotes only its four characters.
    const std::uint32_t bits = (hexHalf(hex.left(4)) << 16) | hexHalf(hex.mid(4, 4));
    float f;
    static_assert(sizeof f == sizeof bits);
    // Copies the bit pattern; an assignment would convert the integer's numeric value instead.
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

QString SingleToHex(bool flag, float value)
{
    unsigned char bytes[4];
    std::memcpy(bytes, &value, 4);
    // Memory order of an x86 single is least significant byte first.
    QString out;
    // Prepending reverses the order: bytes 00 00 20 41 become "41200000".
    for (unsigned char b : bytes) {
        const QChar digits[2] = {QLatin1Char(kHexDigits[b >> 4]), QLatin1Char(kHexDigits[b & 0x0F])};
        const QString pair(digits, 2);
        if (flag)
            out.append(pair);
        else
            out.prepend(pair);
    }
    return out;
}

std::uint16_t ClampToWord(std::int32_t value)
{
    if (value > 65535)
        return 65535;
    // Negative values wrap rather than clamp to 0: -2 gives 65534.
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(value) & 0xFFFFu);
}

QString BytesToHexStr(QByteArrayView buffer, int n)
{
    if (n < 0)
        return QString();
    // n is the last index, not a count, so n equal to the size is already out of range.
    if (n >= buffer.size())
        throw ERangeError(QStringLiteral("Range check error"));
    QString out;
    out.reserve((n + 1) * 3);
    for (int i = 0; i <= n; ++i) {
        const auto b = static_cast<unsigned char>(buffer[i]);
        out.append(QLatin1Char(kHexDigits[b >> 4]));
        out.append(QLatin1Char(kHexDigits[b & 0x0F]));
        out.append(QLatin1Char(' '));
    }
    return out;
}

QString StrToHexStr(const QString &text)
{
    QString out;
    // Two is a minimum width: U+20AC gives "20AC ".
    for (QChar c : text)
        out += QStringLiteral("%1 ").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
    return out;
}
