// The 64-byte item record against byte images written out by hand.
#include "plc/ServerItem.h"

#include "common/QtPrinters.h"

#include <QBuffer>
#include <gtest/gtest.h>

namespace {

// The spaces in the images are for reading and are taken out first, so "34 12" gives the two bytes
// 0x34 and 0x12.
QByteArray Hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// "RT" at 0x1234, holding register; Value code 16 = -1, MinValue code 17 =
// 200, MaxValue code 18 = 65535; writeable, not float.
const char *kRtImage = "02 52 54 00 00 00 00 00 00 00 00" // tag
                       " 34 12 02"                        // Addr, Kind
                       " 10 00 00 00 00 00 00 00 FF FF FF FF 00 00 00 00"
                       " 11 00 00 00 00 00 00 00 C8 00 00 00 00 00 00 00"
                       " 12 00 00 00 00 00 00 00 FF FF 00 00 00 00 00 00"
                       " 01 00";

// The image shows the layout: tag length at 0, ten tag bytes from 1, Addr at 11 with the low byte
// first, Kind at 13, three 16-byte values at 14, 30 and 46, flags at 62 and 63. Each value has its
// type code in the first two bytes and its data from its ninth byte on. The ShortInt -1 is
// sign-extended to four bytes (FF FF FF FF), while 200 and 65535 are filled up with zeros.
TEST(ServerItemRecord, EncodesTheIntegerCodesByteForByte)
{
    PServerItem item = NewServerItem("RT", 0x1234, ikHoldingRegister, TVariant::ShortInt(-1),
                                     TVariant::Byte(200), TVariant::Word(65535), true, false);
    // Both sides are compared as spaced hex text so that a failure prints the bytes in the
    // notation of the image above.
    EXPECT_EQ(EncodeServerItem(*item).toHex(' '), Hex(kRtImage).toHex(' '));
    DisposeServerItem(item);
    // A null item has to be accepted; the check is that the call returns.
    DisposeServerItem(nullptr);
}

// A double fills all eight data bytes, low byte first, while an integer fills four and leaves the
// rest zero: 100000 = 0x000186A0 is stored as A0 86 01 00.
TEST(ServerItemRecord, EncodesDoublesAndSignedIntegers)
{
    // 40.5 = 0x4044400000000000; -2 as code 3 = FE FF FF FF.
    PServerItem item = NewServerItem("CONC", 7, ikInputRegister, TVariant::Double(40.5),
                                     TVariant::Integer(-2), TVariant::Integer(100000), false, true);
    const QByteArray expected = Hex("04 43 4F 4E 43 00 00 00 00 00 00"
                                    " 07 00 03"
                                    " 05 00 00 00 00 00 00 00 00 00 00 00 00 40 44 40"
                                    " 03 00 00 00 00 00 00 00 FE FF FF FF 00 00 00 00"
                                    " 03 00 00 00 00 00 00 00 A0 86 01 00 00 00 00 00"
                                    " 00 01");
    EXPECT_EQ(EncodeServerItem(*item).toHex(' '), expected.toHex(' '));
    DisposeServerItem(item);
}

TEST(ServerItemRecord, ReadsOnlyTheValueWidthAndTheTagLength)
{
    // Garbage after the 3-character tag, in the reserved bytes and beyond
    // each value's width; Boolean bytes 7 and 0.
    const QByteArray image = Hex("03 61 62 63 AA BB CC DD EE FF 11"
                                 " FF FF 01"
                                 " 10 00 99 99 99 99 99 99 80 AA BB CC DD EE FF 11"
                                 " 11 00 00 00 00 00 00 00 C8 AA BB CC 00 00 00 00"
                                 " 12 00 00 00 00 00 00 00 34 12 FF FF FF FF FF FF"
                                 " 07 00");
    const TServerItem item = DecodeServerItem(image);
    // Garbage outside the bytes that carry meaning must not turn the record into an unknown one.
    EXPECT_FALSE(item.Unknown);
    EXPECT_EQ(item.TagName, "abc");
    // FF FF has to come back as 65535, not as -1: addresses are unsigned.
    EXPECT_EQ(item.Addr, 65535);
    EXPECT_EQ(item.Kind, ikDiscreteInput);
    // One byte is read for a ShortInt: 80 gives -128, and the AA BB CC behind it does not count.
    EXPECT_EQ(item.Value, TVariant::ShortInt(-128));
    EXPECT_EQ(item.MinValue, TVariant::Byte(200));
    EXPECT_EQ(item.MaxValue, TVariant::Word(0x1234));
    // The flag byte here is 7, so true is not limited to the value 1.
    EXPECT_TRUE(item.Writeable);
    EXPECT_FALSE(item.FloatFormat);
}

TEST(ServerItemRecord, RoundTripKeepsEveryFieldAndTypeCode)
{
    // Each value would be damaged by too narrow or wrongly signed storage: -70000 needs more than
    // 16 bits, -1.25e-300 would become 0 as a float, and 40000 would turn negative as a signed
    // 16-bit number.
    const TVariant values[] = {TVariant::Integer(-70000), TVariant::Double(-1.25e-300),
                               TVariant::ShortInt(127), TVariant::Byte(0), TVariant::Word(40000)};
    for (const auto &v : values) {
        PServerItem item = NewServerItem("Tag", 31, ikHoldingRegister, v, v, v, true, true);
        QBuffer buffer;
        buffer.open(QIODevice::ReadWrite);
        WriteServerItem(item, buffer);
        EXPECT_EQ(buffer.size(), 64);
        // Writing leaves the position at the end of the buffer; without going back the read would
        // find no bytes.
        buffer.seek(0);
        TServerItem back;
        ReadServerItem(&back, buffer);
        EXPECT_EQ(back, *item) << v.VType();
        DisposeServerItem(item);
    }
}

TEST(ServerItemRecord, ShortStreamRaisesReadError)
{
    QBuffer buffer;
    // One byte short of a record, the closest a stream can come to being long enough.
    buffer.setData(QByteArray(63, '\0'));
    buffer.open(QIODevice::ReadOnly);
    TServerItem item;
    try {
        ReadServerItem(&item, buffer);
        FAIL() << "no error";
    } catch (const EReadError &e) {
        EXPECT_EQ(e.message(), "Stream read error");
    }
}

TEST(ServerItemRecord, TagsAreWindows1252CutToTenCharacters)
{
    struct Case
    {
        QString tag;
        const char *bytes; // the stored tag bytes
        QString readBack;
    };
    const Case cases[] = {
        {"Temperature1", "54 65 6D 70 65 72 61 74 75 72", "Temperatur"},
        {QString::fromUtf8("Größe"), "47 72 F6 DF 65", QString::fromUtf8("Größe")},
        {QString::fromUtf8("€–Ž"), "80 96 8E", QString::fromUtf8("€–Ž")},
        // Characters the code page cannot hold become '?'; one outside the
        // basic plane counts as one character.
        {QString::fromUtf8("Ω😀x"), "3F 3F 78", "??x"},
    };
    for (const auto &c : cases) {
        PServerItem item = NewServerItem(c.tag, 0, ikCoil, {}, {}, {}, false, false);
        const QByteArray bytes = EncodeServerItem(*item);
        const QByteArray tag = Hex(c.bytes);
        EXPECT_EQ(quint8(bytes[0]), tag.size()) << c.tag.toStdString();
        EXPECT_EQ(bytes.mid(1, tag.size()).toHex(' '), tag.toHex(' ')) << c.tag.toStdString();
        // The item in memory already holds the cut and replaced text, so a tag reads the same
        // before saving and after loading.
        EXPECT_EQ(item->TagName, c.readBack);
        EXPECT_EQ(DecodeServerItem(bytes).TagName, c.readBack);
        DisposeServerItem(item);
    }
    // Every byte, the five the code page leaves unassigned included, reads
    // back as the byte it was.
    QByteArray all;
    // Goes through the two tag functions directly because a record has room for ten tag bytes and
    // this test needs 255.
    for (int b = 1; b < 256; ++b)
        all.append(char(b));
    EXPECT_EQ(TagToWindows1252(TagFromWindows1252(all)), all);
}

TEST(ServerItemRecord, RecordsNotUnderstoodAreKeptByteForByte)
{
    const QByteArray base = Hex(kRtImage);
    struct Case
    {
        const char *what;
        int offset;
        char byte;
    };
    // Offset 47 is the high byte of the MaxValue code: 0x40 there turns 0x0012 into 0x4012, which
    // shows that both code bytes count. A tag length of 11 is one more than the tag field holds.
    const Case cases[] = {
        {"kind 4", 13, 4},          {"kind 255", 13, char(0xFF)},       {"Value code 8", 14, 8},
        {"MinValue code 0", 30, 0}, {"MaxValue code 0x4012", 47, 0x40}, {"tag length 11", 0, 11},
    };
    for (const auto &c : cases) {
        QByteArray image = base;
        image[c.offset] = c.byte;
        image[5] = 'x'; // a meaningless byte, kept as well
        const TServerItem item = DecodeServerItem(image);
        EXPECT_TRUE(item.Unknown) << c.what;
        EXPECT_EQ(EncodeServerItem(item), image) << c.what;
    }
}

TEST(ServerItemValue, ConvertsAsNumbers)
{
    // Halves go to the even neighbour, so 40.5 gives 40 but 41.5 gives 42. A number too large for
    // an integer gives no value instead of a wrapped one.
    EXPECT_EQ(TVariant::Double(40.5).RoundToInteger(), 40);
    EXPECT_EQ(TVariant::Double(41.5).RoundToInteger(), 42);
    EXPECT_EQ(TVariant::Double(-0.5).RoundToInteger(), 0);
    EXPECT_EQ(TVariant::Double(1e300).RoundToInteger(), std::nullopt);
    EXPECT_EQ(TVariant::ShortInt(-5).RoundToInteger(), -5);
    EXPECT_EQ(TVariant::Word(65535).AsDouble(), 65535.0);
    EXPECT_TRUE(TVariant::Double(0.25).AsBoolean());
    EXPECT_FALSE(TVariant::Byte(0).AsBoolean());
    // Equality takes in the type code: the same number as Byte and as Word is not equal, which
    // lets the other tests check codes with a plain comparison.
    EXPECT_NE(TVariant::Byte(1), TVariant::Word(1));
}

} // namespace
