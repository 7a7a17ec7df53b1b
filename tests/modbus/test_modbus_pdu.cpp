// The request codec every slave shares: the verdict and the decoded fields for
// each kind of request PDU, the highest address a slave accepts, and the
// reply PDUs. Expected replies are the examples that the Modbus application
// protocol document gives, where it gives one.
#include "modbus/ModbusPdu.h"

#include <gtest/gtest.h>

#include <vector>

using namespace modbus;

namespace {

// Lets the tables group a PDU by field: "03 1234 0003" becomes the five bytes 03 12 34 00 03.
// QByteArray::fromHex skips characters that are not hex digits instead of failing, so a mistyped
// digit here silently changes the PDU under test.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Both sides of a reply comparison go through this, so a mismatch prints as spaced upper-case hex
// and the grouping used in the expected text does not matter.
std::string shown(const QByteArray &bytes)
{
    return bytes.toHex(' ').toUpper().toStdString();
}

// A request PDU with `dataBytes` bytes of data after its header, all 0xA5.
QByteArray withData(const char *header, int dataBytes)
{
    // The header must already hold the byte count; it is not derived from dataBytes. A row that
    // passes a matching pair, such as F6 with 246, leaves the quantity as the only thing that can
    // be refused.
    return hex(header) + QByteArray(dataBytes, char(0xA5));
}

// One row of the verdict table. Rows that expect a refusal carry 0 for address and quantity as
// fillers, which are not compared.
struct DecodeCase
{
    const char *name;
    QByteArray pdu;
    ExceptionCode exception;
    int address; // checked when accepted
    int quantity;
};

// Runs each row through decodeRequest with its default address limit, which accepts every address,
// so the verdicts here come from the function code, the quantity, the lengths and the coil value.
// Limits are probed from both sides: 1968 coils need 1968 / 8 = 246 bytes and pass, while 1969
// coils with a correct count of 247 are refused.
TEST(ModbusPdu, DecodeVerdictsAndFields)
{
    const DecodeCase cases[] = {
        // Function codes: only the eight data-access functions are decoded.
        {"empty PDU", {}, exIllegalFunction, 0, 0},
        {"function 0", hex("00"), exIllegalFunction, 0, 0},
        {"function 7", hex("07"), exIllegalFunction, 0, 0},
        {"function 8 (diagnostics)", hex("08 0000 1234"), exIllegalFunction, 0, 0},
        {"read/write multiple (23)", hex("17 0000 0001 0000 0001 02 0000"), exIllegalFunction, 0, 0},
        {"encapsulated interface (43)", hex("2B 0E 01 00"), exIllegalFunction, 0, 0},
        {"a function with the exception bit", hex("83 02"), exIllegalFunction, 0, 0},

        // Reads: 1-2000 bits, 1-125 registers, exactly four data bytes.
        {"read 1 coil", hex("01 0000 0001"), exNone, 0, 1},
        {"read 2000 coils", hex("01 0013 07D0"), exNone, 19, 2000},
        {"read 0 coils", hex("01 0000 0000"), exIllegalDataValue, 0, 0},
        {"read 2001 coils", hex("01 0000 07D1"), exIllegalDataValue, 0, 0},
        {"read coils with a trailing byte", hex("01 0000 0001 00"), exIllegalDataValue, 0, 0},
        {"read 2000 discrete inputs", hex("02 00C4 07D0"), exNone, 196, 2000},
        {"read 2001 discrete inputs", hex("02 0000 07D1"), exIllegalDataValue, 0, 0},
        {"read 1 register", hex("03 0000 0001"), exNone, 0, 1},
        {"read 3 registers", hex("03 1234 0003"), exNone, 0x1234, 3},
        {"read 125 registers", hex("03 0000 007D"), exNone, 0, 125},
        {"read 0 registers", hex("03 0021 0000"), exIllegalDataValue, 0, 0},
        {"read 126 registers", hex("03 0000 007E"), exIllegalDataValue, 0, 0},
        {"read without data", hex("03"), exIllegalDataValue, 0, 0},
        {"read with only an address", hex("03 0021"), exIllegalDataValue, 0, 0},
        {"read one byte short", hex("03 000A 00"), exIllegalDataValue, 0, 0},
        {"read with a trailing byte", hex("03 000A 0001 00"), exIllegalDataValue, 0, 0},
        // 43821 + 61951 would wrap to 40236 in 16 bits; the quantity alone is
        // already beyond the limit, which the standard checks first.
        {"43821 + 61951", hex("03 AB2D F1FF"), exIllegalDataValue, 0, 0},
        {"read 125 input registers", hex("04 0008 007D"), exNone, 8, 125},
        {"read 126 input registers", hex("04 0008 007E"), exIllegalDataValue, 0, 0},

        // Single writes: four data bytes; a coil is FF00 or 0000.
        {"write coil on", hex("05 00AC FF00"), exNone, 172, 1},
        {"write coil off", hex("05 00AC 0000"), exNone, 172, 1},
        {"write coil 1234", hex("05 0001 1234"), exIllegalDataValue, 0, 0},
        {"write coil 00FF", hex("05 0001 00FF"), exIllegalDataValue, 0, 0},
        {"write coil one byte short", hex("05 0001 FF"), exIllegalDataValue, 0, 0},
        {"write register", hex("06 000A FFFF"), exNone, 10, 1},
        {"write register one byte short", hex("06 0000 00"), exIllegalDataValue, 0, 0},
        {"write register with a trailing byte", hex("06 007F 0190 00"), exIllegalDataValue, 0, 0},

        // Multiple writes: 1-1968 coils or 1-123 registers; the byte count
        // fits the quantity and the data fits the byte count.
        {"write 10 coils", hex("0F 0013 000A 02 CD01"), exNone, 19, 10},
        {"write 1968 coils", withData("0F 0000 07B0 F6", 246), exNone, 0, 1968},
        {"write 1969 coils", withData("0F 0000 07B1 F7", 247), exIllegalDataValue, 0, 0},
        {"write 0 coils", hex("0F 0000 0000 00"), exIllegalDataValue, 0, 0},
        {"9 coils in 1 byte", hex("0F 0000 0009 01 FF"), exIllegalDataValue, 0, 0},
        {"8 coils in 2 bytes", hex("0F 0000 0008 02 FF00"), exIllegalDataValue, 0, 0},
        {"coil data missing", hex("0F 0000 0003 01"), exIllegalDataValue, 0, 0},
        {"coil data too long", hex("0F 0000 0003 01 06 00"), exIllegalDataValue, 0, 0},
        {"write coils without byte count", hex("0F 0000 0003"), exIllegalDataValue, 0, 0},
        {"write 2 registers", hex("10 0001 0002 04 000A 0102"), exNone, 1, 2},
        {"write 123 registers", withData("10 0000 007B F6", 246), exNone, 0, 123},
        {"write 124 registers", withData("10 0000 007C F8", 248), exIllegalDataValue, 0, 0},
        {"write 124 registers, data missing", hex("10 0000 007C F8"), exIllegalDataValue, 0, 0},
        {"write 0 registers", hex("10 0000 0000 00"), exIllegalDataValue, 0, 0},
        {"byte count not twice the quantity", hex("10 0014 0002 03 0001 00"), exIllegalDataValue, 0, 0},
        {"register data shorter than the byte count", hex("10 0014 0002 04 0001 00"), exIllegalDataValue, 0,
         0},
        {"register data longer than the byte count", hex("10 0014 0002 04 0001 0002 00"), exIllegalDataValue,
         0, 0},
        {"write registers without byte count", hex("10 0000 0001"), exIllegalDataValue, 0, 0},
    };
    for (const DecodeCase &c : cases) {
        // Adds the row's name to a failure in this iteration; without it a failed check would not
        // tell which row it belongs to.
        SCOPED_TRACE(c.name);
        const DecodedRequest decoded = decodeRequest(c.pdu);
        EXPECT_EQ(decoded.exception, c.exception);
        // The function code has to be filled in even when the request is refused. An empty PDU has
        // no first byte, so 0 is expected and at(0) is not reached. The cast matters for a code
        // such as 83, which would compare as a negative number where char is signed.
        EXPECT_EQ(decoded.request.function, c.pdu.isEmpty() ? 0 : static_cast<std::uint8_t>(c.pdu.at(0)));
        if (c.exception == exNone) {
            EXPECT_EQ(decoded.request.address, c.address);
            EXPECT_EQ(decoded.request.quantity, c.quantity);
        }
    }
}

// One request with its verdict under two address limits. The PDU stays as text and is converted
// anew for each decodeRequest call.
struct RangeCase
{
    const char *name;
    const char *pdu;
    ExceptionCode upTo65535; // a serial slave: every data address
    ExceptionCode upTo65534; // the TCP slave: register numbers 1..65535
};

// What counts is the last address touched, address + quantity - 1. A read of 125 from FF82 (65410)
// ends on 65534 and passes both limits; from FF83 it ends on 65535 and passes only the higher one.
// A read of 100 from 65500 would end on 65599, which wraps to 63 in 16 bits, so the sum must be
// formed in a wider type. The rows with a bad value or byte count fix the order of checks: the
// data value is judged before the address.
TEST(ModbusPdu, HighestAddressAccepted)
{
    const RangeCase cases[] = {
        {"read at 65534", "03 FFFE 0001", exNone, exNone},
        {"read at 65535", "03 FFFF 0001", exNone, exIllegalDataAddress},
        {"read 2 from 65534", "03 FFFE 0002", exNone, exIllegalDataAddress},
        {"read 2 from 65535", "03 FFFF 0002", exIllegalDataAddress, exIllegalDataAddress},
        {"read 125 ending on 65534", "03 FF82 007D", exNone, exNone},
        {"read 125 ending on 65535", "03 FF83 007D", exNone, exIllegalDataAddress},
        {"read 100 from 65500", "03 FFDC 0064", exIllegalDataAddress, exIllegalDataAddress},
        {"read input registers past the top", "04 FFFF 0002", exIllegalDataAddress, exIllegalDataAddress},
        {"read 2000 coils ending on 65535", "01 F830 07D0", exNone, exIllegalDataAddress},
        {"read 2000 coils past the top", "01 F831 07D0", exIllegalDataAddress, exIllegalDataAddress},
        {"read discrete inputs past the top", "02 FFFF 0002", exIllegalDataAddress, exIllegalDataAddress},
        {"write coil at 65535", "05 FFFF FF00", exNone, exIllegalDataAddress},
        {"bad coil value at 65535: the value first", "05 FFFF 1234", exIllegalDataValue, exIllegalDataValue},
        {"write register at 65534", "06 FFFE 0001", exNone, exNone},
        {"write register at 65535", "06 FFFF 0001", exNone, exIllegalDataAddress},
        {"write 2 coils from 65535", "0F FFFF 0002 01 03", exIllegalDataAddress, exIllegalDataAddress},
        {"write 1 register at 65535", "10 FFFF 0001 02 0001", exNone, exIllegalDataAddress},
        {"write 3 registers from 65533", "10 FFFD 0003 06 0001 0002 0003", exNone, exIllegalDataAddress},
        {"write 3 registers from 65532", "10 FFFC 0003 06 0001 0002 0003", exNone, exNone},
        {"write 2 registers from 65535", "10 FFFF 0002 04 0001 0002", exIllegalDataAddress,
         exIllegalDataAddress},
        {"bad byte count past the top: the count first", "10 FFFF 0002 03 0001 00", exIllegalDataValue,
         exIllegalDataValue},
    };
    for (const RangeCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeRequest(hex(c.pdu), 65535).exception, c.upTo65535);
        // Leaving out the limit must give the same verdict as passing 65535, so a caller that
        // needs the lower limit has to pass it.
        EXPECT_EQ(decodeRequest(hex(c.pdu)).exception, c.upTo65535) << "the default is every address";
        EXPECT_EQ(decodeRequest(hex(c.pdu), 65534).exception, c.upTo65534);
    }
}

// Checks where the decoded write data ends up. Single and multiple writes fill the same arrays
// from index 0, and the entries tested past the quantity are expected to be zero.
TEST(ModbusPdu, DecodedValues)
{
    const DecodedRequest registers = decodeRequest(hex("10 012C 0003 06 0001 8000 FFFF"));
    // The fields are examined only after an accepted request; ASSERT leaves the test here
    // otherwise.
    ASSERT_EQ(registers.exception, exNone);
    EXPECT_EQ(registers.request.registers[0], 1);
    // 8000 and FFFF have the top bit set, so a value that was sign-extended on the way would not
    // match.
    EXPECT_EQ(registers.request.registers[1], 0x8000);
    EXPECT_EQ(registers.request.registers[2], 0xFFFF);
    EXPECT_EQ(registers.request.registers[3], 0);

    const DecodedRequest single = decodeRequest(hex("06 0007 CAFE"));
    ASSERT_EQ(single.exception, exNone);
    EXPECT_EQ(single.request.registers[0], 0xCAFE);
    EXPECT_EQ(single.request.registers[1], 0);

    // The standard's example: coils 20..29 set to 1011 0011 10 (bytes CD 01,
    // lowest coil in the lowest bit).
    const DecodedRequest coils = decodeRequest(hex("0F 0013 000A 02 CD01"));
    ASSERT_EQ(coils.exception, exNone);
    std::vector<int> bits;
    // Runs to 11 although the quantity is 10, to include the first coil that was not written.
    for (int i = 0; i < 11; ++i)
        bits.push_back(coils.request.coils[i]);
    // CD is 1100 1101, which read from the lowest bit gives 1 0 1 1 0 0 1 1; the lowest two bits
    // of 01 then give 1 0. The standard's coil 20 is address 0013 (19) in the PDU, because its
    // coil numbers start at 1.
    EXPECT_EQ(bits, (std::vector<int>{1, 0, 1, 1, 0, 0, 1, 1, 1, 0, /* beyond the quantity */ 0}));

    EXPECT_TRUE(decodeRequest(hex("05 00AC FF00")).request.coils[0]);
    EXPECT_FALSE(decodeRequest(hex("05 00AC 0000")).request.coils[0]);

    // The last of 1968 coils sits in the top bit of the 246th byte.
    QByteArray most = hex("0F 0000 07B0 F6") + QByteArray(246, '\0');
    // Six bytes come before the data: function, two of address, two of quantity and the byte
    // count. Index 6 + 245 is therefore the last data byte, and its bit 7 is coil 245 * 8 + 7 =
    // 1967.
    most[6 + 245] = char(0x80);
    const DecodedRequest manyCoils = decodeRequest(most);
    ASSERT_EQ(manyCoils.exception, exNone);
    EXPECT_TRUE(manyCoils.request.coils[1967]);
    // A count of one shows that the bit was not also stored at some other position.
    EXPECT_EQ(manyCoils.request.coils.count(), 1u);

    EXPECT_TRUE(decodeRequest(hex("04 0000 0001")).request.isRead());
    EXPECT_FALSE(decodeRequest(hex("06 0000 0001")).request.isRead());
}

// Checks the reply builders against literal bytes. The read builders work out the byte count from
// the number of values given, and the write replies are built from a decoded request, so those
// checks also depend on decodeRequest.
TEST(ModbusPdu, Replies)
{
    // Read coils 20..38: the standard's example reply CD 6B 05.
    const std::vector<int> coilValues = {1, 0, 1, 1, 0, 0, 1, 1, 1, 1, 0, 1, 0, 1, 1, 0, 1, 0, 1};
    // A plain array, because std::vector<bool> packs its elements and cannot be viewed as a span
    // of bool.
    bool bits[19];
    for (int i = 0; i < 19; ++i)
        bits[i] = coilValues[i] != 0;
    // 19 coils need three bytes. The last one holds only the three values 1 0 1, giving 05 with
    // its upper five bits zero.
    EXPECT_EQ(shown(readBitsReply(fcReadCoils, bits)), shown(hex("01 03 CD 6B 05")));
    // Eight bits fill exactly one byte and must not add an empty second one; the ninth bit in the
    // next check starts a new byte.
    EXPECT_EQ(shown(readBitsReply(fcReadDiscreteInputs, std::span(bits).first(8))), shown(hex("02 01 CD")));
    EXPECT_EQ(shown(readBitsReply(fcReadDiscreteInputs, std::span(bits).first(9))),
              shown(hex("02 02 CD 01")));

    // Read registers 108..110: the standard's example 022B 0000 0064.
    const std::uint16_t registers[] = {0x022B, 0x0000, 0x0064};
    EXPECT_EQ(shown(readRegistersReply(fcReadHoldingRegisters, registers)),
              shown(hex("03 06 022B 0000 0064")));
    EXPECT_EQ(shown(readRegistersReply(fcReadInputRegisters, std::span(registers).first(1))),
              shown(hex("04 02 022B")));
    // 125 registers is the most one read may ask for: 250 data bytes after the function code and
    // byte count make 252.
    std::vector<std::uint16_t> full(125, 0x0102);
    const QByteArray fullReply = readRegistersReply(fcReadHoldingRegisters, full);
    EXPECT_EQ(fullReply.size(), 252);
    // 250 does not fit a signed char, so the byte is converted to unsigned before it is compared.
    EXPECT_EQ(static_cast<std::uint8_t>(fullReply.at(1)), 250);

    // Writes are answered by echoing address and value or quantity.
    for (const char *request : {"05 00AC FF00", "05 00AC 0000", "06 0001 0003", "06 FFFF FFFF"}) {
        SCOPED_TRACE(request);
        // A single write's reply is identical to its request, so the request text serves as the
        // expected value too.
        EXPECT_EQ(shown(writeReply(decodeRequest(hex(request)).request)), shown(hex(request)));
    }
    // For a multiple write only the function, address and quantity come back; the byte count and
    // data are left out.
    EXPECT_EQ(shown(writeReply(decodeRequest(hex("0F 0013 000A 02 CD01")).request)),
              shown(hex("0F 0013 000A")));
    EXPECT_EQ(shown(writeReply(decodeRequest(hex("10 0001 0002 04 000A 0102")).request)),
              shown(hex("10 0001 0002")));

    // The reply's function code is the request's with the top bit set: 01 becomes 81 and 10
    // becomes 90.
    EXPECT_EQ(shown(exceptionReply(0x01, exIllegalFunction)), shown(hex("81 01")));
    EXPECT_EQ(shown(exceptionReply(0x10, exIllegalDataAddress)), shown(hex("90 02")));
    // The exception code can also be given as a plain number, and it appears unchanged in the
    // second byte.
    EXPECT_EQ(shown(exceptionReply(0x03, 0x0B)), shown(hex("83 0B")));
    // A code that already carries the flag keeps it.
    EXPECT_EQ(shown(exceptionReply(0x83, exIllegalFunction)), shown(hex("83 01")));
}

TEST(ModbusPdu, BigEndianWords)
{
    const QByteArray bytes = hex("12 AB CD FF");
    EXPECT_EQ(readBE16(bytes, 0), 0x12AB);
    // The offset counts bytes, not words, so offset 1 reads AB CD across the two pairs.
    EXPECT_EQ(readBE16(bytes, 1), 0xABCD);
    // In a sliced view the offset counts from the start of the slice, so 0 means the third byte of
    // the whole array.
    EXPECT_EQ(readBE16(QByteArrayView(bytes).sliced(2), 0), 0xCDFF);
    QByteArray written;
    appendBE16(written, 0x0102);
    // The second word goes after the first, leaving the earlier bytes in place, with its high byte
    // FF written first.
    appendBE16(written, 0xFFFE);
    EXPECT_EQ(shown(written), shown(hex("01 02 FF FE")));
}

} // namespace
