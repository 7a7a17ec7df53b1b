/*
 * Turns map items into fixed-size binary records and back, and into the texts of a table row.
 * Loading runs from the stream through DecodeServerItem, which takes the three values out of their
 * 16-byte slots; saving runs the same way back through EncodeServerItem. Numbers are put together
 * byte by byte, low byte first, so the layout does not depend on the machine. A record that cannot
 * be fully understood keeps its raw bytes in the item and is written back unchanged. The standard
 * item list is built here too, from the PLC item table.
 */
#include "plc/ServerItem.h"

#include "calc/FloatText.h"
#include "calc/PlcItems.h"

#include <QIODevice>
#include <QStringList>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// Windows-1252 bytes 0x80 to 0x9F. The five bytes the code page leaves
// unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the control character of
// the same code, as Windows does, so every byte reads back as it was.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char16_t CharFromByte(std::uint8_t b)
{
    if (b >= 0x80 && b <= 0x9F)
        return kHighControls[b - 0x80];
    // Outside 0x80 to 0x9F the code page and Unicode agree, so the byte is the character code.
    return b;
}

// '?' for a code point the code page cannot hold.
std::uint8_t ByteFromCodePoint(char32_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return std::uint8_t(c);
    // The table searched backwards: U+20AC stands at index 0 and gives 0x80. The unassigned codes
    // are in the table as well, so U+0081 goes back to 0x81 and not to '?'.
    for (int i = 0; i < 32; ++i)
        if (kHighControls[i] == c)
            return std::uint8_t(0x80 + i);
    return '?';
}

std::uint16_t GetU16(const std::uint8_t *p)
{
    return std::uint16_t(p[0] | (p[1] << 8));
}

std::uint32_t GetU32(const std::uint8_t *p)
{
    // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more shifted by
    // 24 would run into the sign bit.
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

void PutU16(std::uint8_t *p, std::uint16_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}

void PutU32(std::uint8_t *p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}

// A variant slot of 16 bytes; nullopt for a type code the program does not know.
std::optional<TVariant> DecodeSlot(const std::uint8_t *p)
{
    // The type code takes the first two bytes and the value starts at byte 8; bytes 2 to 7 are not
    // looked at.
    const std::uint8_t *v = p + 8;
    switch (GetU16(p)) {
    case varInteger:
        return TVariant::Integer(std::int32_t(GetU32(v)));
    case varDouble: {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            bits |= std::uint64_t(v[i]) << (8 * i);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return TVariant::Double(d);
    }
    case varShortInt:
        // Only the lowest byte counts, taken as signed: 0xFF reads as -1.
        return TVariant::ShortInt(std::int8_t(v[0]));
    case varByte:
        return TVariant::Byte(v[0]);
    case varWord:
        return TVariant::Word(GetU16(v));
    default:
        return std::nullopt;
    }
}

void EncodeSlot(std::uint8_t *p, const TVariant &value)
{
    // Clears the bytes that neither the type code nor the value fills, so equal values give equal
    // slots.
    std::memset(p, 0, 16);
    PutU16(p, value.VType());
    std::uint8_t *v = p + 8;
    if (value.IsDouble()) {
        const double d = value.AsDouble();
        std::uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        for (int i = 0; i < 8; ++i)
            v[i] = std::uint8_t(bits >> (8 * i));
    } else {
        // Integer codes hold an exact whole number of at most 32 bits; the
        // cast keeps the sign of code 16 and the zero extension of 17 and 18.
        PutU32(v, std::uint32_t(std::int32_t(std::int64_t(value.AsDouble()))));
    }
}

} // namespace

QString ItemKindCaption(TItemKind kind)
{
    switch (kind) {
    case ikCoil:
        return QStringLiteral("Coil");
    case ikDiscreteInput:
        return QStringLiteral("Discrete Input");
    case ikHoldingRegister:
        return QStringLiteral("Holding Register");
    case ikInputRegister:
        return QStringLiteral("Input Register");
    }
    // Reached for a kind outside the four, which DecodeServerItem can leave in an unknown item.
    return QString();
}

QString ItemKindLogName(TItemKind kind)
{
    switch (kind) {
    case ikCoil:
        return QStringLiteral("coil");
    case ikDiscreteInput:
        return QStringLiteral("discrete input");
    case ikHoldingRegister:
        return QStringLiteral("holding register");
    case ikInputRegister:
        return QStringLiteral("input register");
    }
    return QString();
}

// The same five codes that DecodeSlot takes; a new type has to be added in both places.
bool IsKnownVarType(std::uint16_t vtype)
{
    return vtype == varInteger || vtype == varDouble || vtype == varShortInt || vtype == varByte ||
           vtype == varWord;
}

std::optional<std::int64_t> TVariant::RoundToInteger() const
{
    if (!IsDouble())
        return m_int;
    // nearbyint rounds ties to even in the default rounding mode.
    const double r = std::nearbyint(m_double);
    // The upper limit is excluded because 2^63 itself does not fit a 64-bit integer, while -2^63
    // does. NaN and the infinities are refused as well, since casting them would be undefined.
    if (!std::isfinite(r) || r < -9223372036854775808.0 || r >= 9223372036854775808.0)
        return std::nullopt;
    return std::int64_t(r);
}

bool TVariant::operator==(const TVariant &other) const
{
    if (m_vtype != other.m_vtype)
        return false;
    // Compares bit patterns, so a NaN equals an identical NaN, and 0.0 differs from -0.0.
    if (IsDouble())
        return std::memcmp(&m_double, &other.m_double, sizeof m_double) == 0;
    return m_int == other.m_int;
}

QByteArray TagToWindows1252(const QString &tag)
{
    QByteArray bytes;
    // Goes by code points, so a character stored as a surrogate pair becomes one '?' and not two.
    for (const char32_t c : tag.toUcs4())
        bytes.append(char(ByteFromCodePoint(c)));
    return bytes;
}

QString TagFromWindows1252(QByteArrayView bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (const char b : bytes)
        text.append(QChar(CharFromByte(std::uint8_t(b))));
    return text;
}

QString AnsiTagName(const QString &tag)
{
    // Takes the name through the code page and the length limit, so a new item already carries the
    // name it would have after saving and loading.
    return TagFromWindows1252(TagToWindows1252(tag).left(kMaxTagLength));
}

QByteArray EncodeServerItem(const TServerItem &item)
{
    // The image wins over the fields: a change made to an unknown item's value or address does not
    // reach the record.
    if (item.Unknown)
        return QByteArray(reinterpret_cast<const char *>(item.Image.data()), kServerItemSize);
    std::array<std::uint8_t, kServerItemSize> r{};
    // Cut after the conversion, when one character is one byte. The text starts at byte 1 and the
    // address at byte 11, so kMaxTagLength must not exceed 10.
    const QByteArray tag = TagToWindows1252(item.TagName).left(kMaxTagLength);
    r[0] = std::uint8_t(tag.size());
    std::memcpy(&r[1], tag.constData(), size_t(tag.size()));
    PutU16(&r[11], item.Addr);
    r[13] = item.Kind;
    EncodeSlot(&r[14], item.Value);
    EncodeSlot(&r[30], item.MinValue);
    EncodeSlot(&r[46], item.MaxValue);
    r[62] = item.Writeable ? 1 : 0;
    r[63] = item.FloatFormat ? 1 : 0;
    return QByteArray(reinterpret_cast<const char *>(r.data()), kServerItemSize);
}

TServerItem DecodeServerItem(QByteArrayView bytes)
{
    // The assertion is absent from release builds, so the caller must pass a full record;
    // ReadServerItem checks the size first.
    Q_ASSERT(bytes.size() == kServerItemSize);
    TServerItem item;
    const auto *r = reinterpret_cast<const std::uint8_t *>(bytes.data());
    // A length byte beyond the limit is cut back, so the tag does not take in bytes of the
    // address.
    const int tagLength = std::min<int>(r[0], kMaxTagLength);
    item.TagName = TagFromWindows1252(QByteArrayView(bytes.data() + 1, tagLength));
    item.Addr = GetU16(&r[11]);
    item.Kind = TItemKind(r[13]);
    const auto value = DecodeSlot(&r[14]);
    const auto minValue = DecodeSlot(&r[30]);
    const auto maxValue = DecodeSlot(&r[46]);
    item.Value = value.value_or(TVariant());
    item.MinValue = minValue.value_or(TVariant());
    item.MaxValue = maxValue.value_or(TVariant());
    item.Writeable = r[62] != 0;
    item.FloatFormat = r[63] != 0;
    // One bad part makes the whole item unknown: an overlong tag, a kind above the last one or a
    // slot with a strange type code. The fields decoded so far stay filled for display.
    if (r[0] > kMaxTagLength || r[13] > ikInputRegister || !value || !minValue || !maxValue) {
        item.Unknown = true;
        std::memcpy(item.Image.data(), r, kServerItemSize);
    }
    return item;
}

PServerItem NewServerItem(const QString &TagName, std::uint16_t Addr, TItemKind Kind, const TVariant &Value,
                          const TVariant &MinValue, const TVariant &MaxValue, bool Writeable,
                          bool FloatFormat)
{
    // The caller owns the new item and gives it back through DisposeServerItem.
    auto *item = new TServerItem;
    item->TagName = AnsiTagName(TagName);
    item->Addr = Addr;
    item->Kind = Kind;
    item->Value = Value;
    item->MinValue = MinValue;
    item->MaxValue = MaxValue;
    item->Writeable = Writeable;
    item->FloatFormat = FloatFormat;
    return item;
}

void DisposeServerItem(PServerItem Item)
{
    delete Item;
}

void ReadServerItem(PServerItem Item, QIODevice &Stream)
{
    const QByteArray bytes = Stream.read(kServerItemSize);
    // A short read raises before the assignment, so the item keeps its former content.
    if (bytes.size() != kServerItemSize)
        throw EReadError(QStringLiteral("Stream read error"));
    *Item = DecodeServerItem(bytes);
}

void WriteServerItem(PServerItem Item, QIODevice &Stream)
{
    const QByteArray bytes = EncodeServerItem(*Item);
    // A device may take only part of the bytes, so the rest is offered again. No progress counts
    // as an error, which also keeps the loop from running forever; part of the record may have
    // been written by then.
    for (qint64 done = 0; done < bytes.size();) {
        const qint64 n = Stream.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            throw EWriteError(QStringLiteral("Stream write error"));
        done += n;
    }
}

namespace {

QString ValueText(const TServerItem &item, const TVariant &v)
{
    if (item.Kind == ikCoil || item.Kind == ikDiscreteInput)
        return v.AsBoolean() ? QStringLiteral("On") : QStringLiteral("Off");
    // An ordinary item shows the rounded number, so 2.5 appears as 2. A value too large for a
    // 64-bit integer falls through to the general format below.
    if (!item.FloatFormat) {
        if (const auto i = v.RoundToInteger())
            return QString::number(*i);
    }
    const double d = v.AsDouble();
    // A float item holds an IEEE single (what the PLC wrote, or a value
    // stored as one): shown as the shortest text that reads back as that
    // single, as it was typed (133.23, not 133.229995727539).
    const float f = static_cast<float>(d);
    // The short form needs a value that is exactly a single. A double 0.1 is not, and goes to the
    // general format, as do zero and magnitudes below 1e-4 or from 1e15 up.
    if (item.FloatFormat && std::isfinite(d) && static_cast<double>(f) == d && f != 0 &&
        std::abs(f) >= 1e-4f && std::abs(f) < 1e15f) {
        // Within those limits the fixed notation has at most 15 digits before the point, so 32
        // characters are enough.
        char buffer[32];
        const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, f, std::chars_format::fixed);
        if (error == std::errc()) {
            QString text = QString::fromLatin1(buffer, int(end - buffer));
            text.replace(QLatin1Char('.'), LocaleDecimalSeparator());
            return text;
        }
    }
    return FloatToStrGeneral(d);
}

} // namespace

QStringList ServerItemRowTexts(const TServerItem &item)
{
    const QString tag = item.TagName;
    const QString addr = QString::number(item.Addr);
    const QString na = QStringLiteral("N/A");
    if (item.Unknown)
        return {tag, addr, QStringLiteral("Unknown"), na, na, na, QStringLiteral("Read-Only"), na};
    const bool isBit = item.Kind == ikCoil || item.Kind == ikDiscreteInput;
    // Inputs show as read-only even when their Writeable flag is set.
    const bool canWrite = item.Kind == ikCoil || item.Kind == ikHoldingRegister;
    return {
        tag,
        addr,
        ItemKindCaption(item.Kind),
        ValueText(item, item.Value),
        isBit ? na : ValueText(item, item.MinValue),
        isBit ? na : ValueText(item, item.MaxValue),
        canWrite && item.Writeable ? QStringLiteral("Read/Write") : QStringLiteral("Read-Only"),
        item.Kind == ikHoldingRegister && item.FloatFormat ? QStringLiteral("32bit Float")
                                                           : QStringLiteral("16bit UINT"),
    };
}

std::vector<TServerItem> StandardServerItems()
{
    std::vector<TServerItem> items;
    for (const TPlcItemInfo &info : kPlcItems) {
        TServerItem item;
        item.TagName = QString::fromLatin1(info.tag);
        item.Addr = info.mapAddress;
        item.Kind = ikHoldingRegister;
        item.FloatFormat = info.isFloat;
        item.Writeable = info.appliesOnWrite;
        // Value and bounds use the types a PLC write stores, double for float items and word for
        // the others. The bounds let every word through, while a float write of 1000.5 is refused
        // as out of range.
        item.Value = info.isFloat ? TVariant::Double(0) : TVariant::Word(0);
        item.MinValue = info.isFloat ? TVariant::Double(0) : TVariant::Word(0);
        item.MaxValue = info.isFloat ? TVariant::Double(1000) : TVariant::Word(65535);
        items.push_back(item);
    }
    return items;
}
