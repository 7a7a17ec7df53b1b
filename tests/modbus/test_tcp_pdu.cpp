// The TCP slave's framing and request rules, without sockets: MBAP header
// scanning on whole, partial and bad headers, the functions and registers it
// serves, and how decoded requests and replies map to its handlers' data.
#include "modbus/TcpPdu.h"
#include "test_tcp_support.h"

#include <gtest/gtest.h>
#include <vector>

using namespace modbus;
using namespace modbus::tcp;
using tcptest::adu;
using tcptest::be16;
using tcptest::bytes;

namespace {

// One row of the scan table. The name is only printed when an expectation fails, so it should
// identify the row by itself.
struct ScanCase
{
    const char *name;
    QByteArray received;
    AduStatus status;
    // Bytes taken by the first whole ADU, header included; 0 for the rows that are not Complete.
    int size;
};

TEST(TcpPdu, ScanAduWholePartialAndBad)
{
    // Seven header bytes plus a five-byte PDU: function code, two bytes of address, two of
    // quantity. The cuts below depend on this size: left(7) ends just after the unit id and
    // left(11) lacks only the last byte.
    const QByteArray read = adu(7, 1, tcptest::readPdu(0, 10)); // 12 bytes
    // The length field counts the unit id and the PDU but not the six bytes up to its own end, so
    // a whole ADU is length + 6 bytes: 2 gives 8 and 254 gives 260. Lengths below 2 or above 254
    // are refused from the header alone, without waiting for the bytes they announce. A wrong
    // protocol id is refused as soon as its two bytes are in. Bytes after the first ADU do not
    // change its size, so size also marks where the next one begins.
    const ScanCase cases[] = {
        {"nothing yet", {}, AduStatus::NeedMore, 0},
        {"transaction id only", read.left(2), AduStatus::NeedMore, 0},
        {"up to the length field", read.left(5), AduStatus::NeedMore, 0},
        {"header without PDU", read.left(7), AduStatus::NeedMore, 0},
        {"one byte short", read.left(11), AduStatus::NeedMore, 0},
        {"whole request", read, AduStatus::Complete, 12},
        {"whole request and half the next", read + read.left(5), AduStatus::Complete, 12},
        {"protocol id 1", be16(7) + be16(1) + be16(6) + bytes({1}) + tcptest::readPdu(0, 1),
         AduStatus::BadHeader, 0},
        {"protocol id seen before the length arrives", be16(7) + be16(0x8000), AduStatus::BadHeader, 0},
        {"length 0", be16(7) + be16(0) + be16(0), AduStatus::BadHeader, 0},
        {"length 1 (unit id, no function)", be16(7) + be16(0) + be16(1) + bytes({1}), AduStatus::BadHeader,
         0},
        {"length 255", be16(7) + be16(0) + be16(255), AduStatus::BadHeader, 0},
        {"length 65535", be16(7) + be16(0) + be16(0xFFFF), AduStatus::BadHeader, 0},
        {"smallest: function code only", be16(7) + be16(0) + be16(2) + bytes({1, 0x03}), AduStatus::Complete,
         8},
        {"largest: length 254", be16(7) + be16(0) + be16(254) + QByteArray(254, '\0'), AduStatus::Complete,
         260},
    };
    for (const ScanCase &c : cases) {
        const AduScan scan = scanAdu(c.received);
        EXPECT_EQ(scan.status, c.status) << c.name;
        EXPECT_EQ(scan.size, c.size) << c.name;
    }
}

// Feeds each proper prefix of a valid request, as a stream may deliver it. None may be reported as
// bad or complete before the last byte is there.
TEST(TcpPdu, ScanAduByteByByte)
{
    const QByteArray request = adu(0xBEEF, 0xFF, tcptest::writeMultiplePdu(5, {1, 2, 3}));
    for (int n = 0; n < request.size(); ++n)
        EXPECT_EQ(scanAdu(request.left(n)).status, AduStatus::NeedMore) << n;
    const AduScan scan = scanAdu(request);
    EXPECT_EQ(scan.status, AduStatus::Complete);
    EXPECT_EQ(scan.size, request.size());

    // The header is read only once the scan has found a whole ADU.
    const MbapHeader h = readMbap(request);
    EXPECT_EQ(h.transactionId, 0xBEEF);
    EXPECT_EQ(h.protocolId, 0);
    // The request is 19 bytes, 7 of header and 12 of PDU, so the length field holds 13: the unit
    // id and the PDU.
    EXPECT_EQ(h.length, request.size() - 6);
    EXPECT_EQ(h.unitId, 0xFF);
}

// One row of the verdict table. The PDU must not be empty, because the loop reads its first byte
// as the expected function code.
struct CheckCase
{
    const char *name;
    QByteArray pdu;
    ExceptionCode exception;
};

// The decoding itself is the codec's (test_modbus_pdu.cpp); these are the
// TCP slave's own rule on top of it: numbers (data address + 1) up to 65535.
TEST(TcpPdu, CheckRequestVerdicts)
{
    using namespace tcptest;
    // With these rows a request passes the address rule when address + quantity is at most 65535:
    // 65534 + 1 passes, while 65533 + 3 and 65534 + 2 give 65536 and are refused. Quantity limits
    // are a separate verdict: 125 registers pass and 126 do not, 2000 bits pass and 2001 do not.
    const CheckCase cases[] = {
        {"read", readPdu(0, 125), exNone},
        {"write single", writeSinglePdu(10, 0xFFFF), exNone},
        {"write multiple", writeMultiplePdu(10, {1, 2}), exNone},

        // The eight data-access functions decode; which of them a slave
        // serves is the slave's business. Anything else is illegal, even
        // when its request is malformed.
        {"read coils", bytes({0x01}) + be16(0) + be16(8), exNone},
        {"read discrete inputs", bytes({0x02}) + be16(0) + be16(2000), exNone},
        {"read input registers", bytes({0x04}) + be16(0) + be16(2), exNone},
        {"write single coil", bytes({0x05}) + be16(0) + be16(0xFF00), exNone},
        {"write multiple coils", bytes({0x0F}) + be16(0) + be16(2) + bytes({1, 0x01}), exNone},
        {"write single coil, bad value", bytes({0x05}) + be16(0) + be16(0x1234), exIllegalDataValue},
        {"read coils, quantity 0", bytes({0x01}) + be16(0) + be16(0), exIllegalDataValue},
        {"read 2001 discrete inputs", bytes({0x02}) + be16(0) + be16(2001), exIllegalDataValue},
        {"read coils across register number 65535", bytes({0x01}) + be16(65534) + be16(2),
         exIllegalDataAddress},
        {"read/write multiple", bytes({0x17}) + be16(0) + be16(1) + be16(0) + be16(1) + bytes({2, 0, 0}),
         exIllegalFunction},

        // The codec's verdicts come through.
        {"read 126", readPdu(0, 126), exIllegalDataValue},
        {"byte count not twice the quantity", bytes({0x10}) + be16(0) + be16(2) + bytes({2}) + be16(1),
         exIllegalDataValue},

        // The last register number is 65535, that is data address 65534.
        {"read ending on register 65535", readPdu(65534, 1), exNone},
        {"read at data address 65535", readPdu(65535, 1), exIllegalDataAddress},
        {"write single at 65534", writeSinglePdu(65534, 1), exNone},
        {"write single at 65535", writeSinglePdu(65535, 1), exIllegalDataAddress},
        {"write multiple from 65535", writeMultiplePdu(65535, {1}), exIllegalDataAddress},
        {"write multiple 3 from 65533", writeMultiplePdu(65533, {1, 2, 3}), exIllegalDataAddress},
    };
    for (const CheckCase &c : cases) {
        const RequestCheck check = checkRequest(c.pdu);
        EXPECT_EQ(check.exception, c.exception) << c.name;
        // The function code is kept even on refusal, since an exception reply is built from it.
        // The cast turns QByteArray's char into the unsigned type of the field.
        EXPECT_EQ(check.request.function, static_cast<std::uint8_t>(c.pdu.at(0))) << c.name;
        if (c.exception != exNone) {
            // A refused request carries nothing but its function code.
            EXPECT_EQ(check.request.address, 0) << c.name;
            EXPECT_EQ(check.request.count, 0) << c.name;
        }
    }
    // An empty PDU has no function byte to compare with, so it is checked outside the table; it
    // counts as illegal function 0.
    const RequestCheck empty = checkRequest({});
    EXPECT_EQ(empty.exception, exIllegalFunction);
    EXPECT_EQ(empty.request.function, 0);
}

// Runs requests through checkRequest and hands the decoded result to the reply builders, so the
// two sides are tested against each other and against literal bytes.
TEST(TcpPdu, DecodedRequestsAndReplies)
{
    using namespace tcptest;
    const RequestCheck read = checkRequest(readPdu(0x1234, 3));
    // ASSERT ends the test here, because the lines below rely on the decoded fields.
    ASSERT_EQ(read.exception, exNone);
    EXPECT_EQ(read.request.address, 0x1234);
    EXPECT_EQ(read.request.count, 3);
    RegisterBlock data{};
    data[0] = 0x0102;
    data[1] = 0xA0B0;
    data[2] = 0xFFFF;
    data[3] = 0x5555; // beyond the count: not sent
    // The block has a fixed size, so the reply takes its length from the request's count: 3
    // registers make byte count 6, each sent high byte first.
    EXPECT_EQ(readRegistersReply(read.request, data), bytes({0x03, 6, 0x01, 0x02, 0xA0, 0xB0, 0xFF, 0xFF}));

    const RequestCheck single = checkRequest(writeSinglePdu(7, 0xCAFE));
    ASSERT_EQ(single.exception, exNone);
    // A single write carries no quantity; decoding sets the count to 1.
    EXPECT_EQ(single.request.count, 1);
    EXPECT_EQ(single.request.values[0], 0xCAFE);
    // Values past the count stay zero.
    EXPECT_EQ(single.request.values[1], 0);
    // A single write is answered with an echo of the request, a multiple write below with just its
    // address and quantity.
    EXPECT_EQ(writeRegistersReply(single.request), writeSinglePdu(7, 0xCAFE));

    const RequestCheck multiple = checkRequest(writeMultiplePdu(300, {1, 2, 65535}));
    ASSERT_EQ(multiple.exception, exNone);
    EXPECT_EQ(multiple.request.count, 3);
    EXPECT_EQ(multiple.request.values[2], 65535);
    EXPECT_EQ(multiple.request.values[3], 0);
    EXPECT_EQ(writeRegistersReply(multiple.request), bytes({0x10}) + be16(300) + be16(3));

    // Coils: the values written come out as bits, and go back packed from
    // the lowest bit of the first byte.
    const RequestCheck coil = checkRequest(bytes({0x05}) + be16(9) + be16(0xFF00));
    ASSERT_EQ(coil.exception, exNone);
    EXPECT_EQ(coil.request.count, 1);
    EXPECT_TRUE(coil.request.bits[0]);
    EXPECT_EQ(writeRegistersReply(coil.request), bytes({0x05}) + be16(9) + be16(0xFF00));
    const RequestCheck coils = checkRequest(bytes({0x0F}) + be16(20) + be16(10) + bytes({2, 0x05, 0x02}));
    ASSERT_EQ(coils.exception, exNone);
    // Copies one bit more than the 10 written to show that the next stays false. 0x05 sets coils 0
    // and 2, and 0x02 in the second byte sets coil 9.
    const std::vector<bool> written(coils.request.bits.begin(), coils.request.bits.begin() + 11);
    EXPECT_EQ(written, (std::vector<bool>{1, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0}));
    EXPECT_EQ(writeRegistersReply(coils.request), bytes({0x0F}) + be16(20) + be16(10));
    const RequestCheck readBits = checkRequest(bytes({0x02}) + be16(0) + be16(10));
    BitBlock bits{};
    bits[0] = bits[8] = bits[9] = true;
    bits[10] = true; // beyond the count: not sent
    // Ten bits need two bytes: bit 0 gives 0x01, bits 8 and 9 give 0x03. Were bit 10 sent too, the
    // second byte would be 0x07.
    EXPECT_EQ(readBitsReply(readBits.request, bits), bytes({0x02, 2, 0x01, 0x03}));

    // An exception reply is the function code with its top bit set, then the exception code: 0x10
    // becomes 0x90.
    EXPECT_EQ(exceptionReply(0x01, exIllegalFunction), bytes({0x81, 0x01}));
    EXPECT_EQ(exceptionReply(0x10, exIllegalDataAddress), bytes({0x90, 0x02}));

    MbapHeader h;
    h.transactionId = 0xABCD;
    h.protocolId = 0;
    // This is the request's length. The reply gets its own, 3 for the unit id and two PDU bytes,
    // while the transaction and unit ids are carried over.
    h.length = 6;
    h.unitId = 0x42;
    EXPECT_EQ(frameReply(h, bytes({0x83, 0x02})), bytes({0xAB, 0xCD, 0, 0, 0, 3, 0x42, 0x83, 0x02}));
}

} // namespace
