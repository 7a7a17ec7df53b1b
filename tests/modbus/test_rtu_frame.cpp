// RTU framing without I/O: check codes, frame lengths from function codes,
// the incremental framer fed whole, split and byte by byte, the reply kinds.
#include "modbus/RtuFrame.h"

#include <QList>
#include <gtest/gtest.h>

using namespace modbus;

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Frames from the Modbus standard's examples and from traffic checked against pymodbus.
struct KnownFrame
{
    const char *name;
    const char *bytes;
    FrameDirection direction;
};

const KnownFrame kKnownFrames[] = {
    {"read holding request", "01 03 00 00 00 02 C4 0B", FrameDirection::Request},
    {"read holding request 2", "11 03 00 6B 00 03 76 87", FrameDirection::Request},
    {"write single register request", "11 06 00 01 00 03 9A 9B", FrameDirection::Request},
    {"write single coil request", "11 05 00 AC FF 00 4E 8B", FrameDirection::Request},
    {"write multiple registers request", "11 10 00 01 00 02 04 00 0A 01 02 C6 F0", FrameDirection::Request},
    {"write multiple coils request", "11 0F 00 13 00 0A 02 CD 01 BF 0B", FrameDirection::Request},
    {"read holding reply", "11 03 06 AE 41 56 52 43 40 49 AD", FrameDirection::Reply},
    {"read coils reply", "11 01 05 CD 6B B2 0E 1B 45 E6", FrameDirection::Reply},
    {"write multiple registers reply", "11 10 00 01 00 02 12 98", FrameDirection::Reply},
    {"write single register reply", "11 06 00 01 00 03 9A 9B", FrameDirection::Reply},
    {"exception reply", "01 83 02 C0 F1", FrameDirection::Reply},
};

// Feeds the frame in the given pieces; the framer must say NeedMore until
// the last piece and Complete after it, and hand back the frame unchanged.
void feedInPieces(const QByteArray &frame, FrameDirection direction, const QList<QByteArray> &pieces)
{
    RtuFramer framer(direction);
    for (int i = 0; i < pieces.size(); ++i) {
        framer.append(pieces[i]);
        if (i + 1 < pieces.size()) {
            ASSERT_EQ(framer.status(), RtuFramer::Status::NeedMore) << "after piece " << i;
        }
    }
    ASSERT_EQ(framer.status(), RtuFramer::Status::Complete);
    EXPECT_EQ(framer.takeFrame(), frame);
    EXPECT_EQ(framer.status(), RtuFramer::Status::Empty);
}

} // namespace

TEST(RtuCheckCode, KnownFramesCarryTheirCheckCode)
{
    for (const KnownFrame &f : kKnownFrames) {
        const QByteArray frame = hex(f.bytes);
        EXPECT_TRUE(checkCodeValid(frame)) << f.name;
        EXPECT_EQ(makeAdu(static_cast<std::uint8_t>(frame.at(0)), frame.mid(1, frame.size() - 3)), frame)
            << f.name;
    }
    // The standard's check value of "123456789".
    EXPECT_EQ(crc16(QByteArray("123456789")), 0x4B37);
    EXPECT_FALSE(checkCodeValid(hex("01 03 00 00 00 02 C4 0C")));
    EXPECT_FALSE(checkCodeValid(hex("01 C4 0B")));
}

TEST(RtuFramer, KnownFramesWholeSplitAndByteByByte)
{
    for (const KnownFrame &f : kKnownFrames) {
        SCOPED_TRACE(f.name);
        const QByteArray frame = hex(f.bytes);
        ASSERT_EQ(expectedAduLength(frame, f.direction), frame.size());
        feedInPieces(frame, f.direction, QList<QByteArray>{frame});
        for (int cut = 1; cut < frame.size(); ++cut)
            feedInPieces(frame, f.direction, QList<QByteArray>{frame.first(cut), frame.mid(cut)});
        QList<QByteArray> bytes;
        for (char c : frame)
            bytes << QByteArray(1, c);
        feedInPieces(frame, f.direction, bytes);
    }
}

TEST(RtuFramer, BackToBackFramesComeApart)
{
    const QByteArray first = hex("01 03 00 00 00 02 C4 0B");
    const QByteArray second = hex("11 10 00 01 00 02 04 00 0A 01 02 C6 F0");
    RtuFramer framer(FrameDirection::Request);
    framer.append(first + second.first(3));
    ASSERT_EQ(framer.status(), RtuFramer::Status::Complete);
    EXPECT_EQ(framer.takeFrame(), first);
    EXPECT_EQ(framer.status(), RtuFramer::Status::NeedMore);
    framer.append(second.mid(3));
    ASSERT_EQ(framer.status(), RtuFramer::Status::Complete);
    EXPECT_EQ(framer.takeFrame(), second);
}

TEST(RtuFramer, BadCheckCodeUnknownFunctionAndSilence)
{
    RtuFramer bad(FrameDirection::Request);
    bad.append(hex("01 03 00 00 00 02 C4 0C"));
    EXPECT_EQ(bad.status(), RtuFramer::Status::BadCheckCode);
    EXPECT_EQ(bad.takeFrame(), hex("01 03 00 00 00 02 C4 0C"));

    // Function 0x2B has no length we know: only the silence ends it.
    RtuFramer unknown(FrameDirection::Request);
    unknown.append(hex("01 2B 0E 01 00"));
    EXPECT_EQ(unknown.status(), RtuFramer::Status::LengthUnknown);
    EXPECT_EQ(unknown.takeAll(), hex("01 2B 0E 01 00"));
    EXPECT_EQ(unknown.status(), RtuFramer::Status::Empty);

    // An exception flag is a reply, never a request.
    EXPECT_EQ(expectedAduLength(hex("01 83"), FrameDirection::Request), -1);
    EXPECT_EQ(expectedAduLength(hex("01 83"), FrameDirection::Reply), 5);
    // A byte count not yet here: length unknown for now, not unknowable.
    EXPECT_EQ(expectedAduLength(hex("01 03"), FrameDirection::Reply), 0);
    EXPECT_EQ(expectedAduLength(hex("01 10 00 00 00 01"), FrameDirection::Request), 0);
    EXPECT_EQ(expectedAduLength(hex("01 10 00 00 00 01 02"), FrameDirection::Request), 11);
}

// On a shared line a slave hears other slaves' replies and a master may hear
// requests: a frame read the other way ends as soon as it is whole, so the
// frame behind it is not glued to it.
TEST(RtuFramer, FramesOfTheOtherDirectionEndWhenWhole)
{
    const struct
    {
        const char *name;
        FrameDirection direction;
        const char *first;  // as the other direction reads it
        const char *second; // as this end's own direction reads it
    } cases[] = {
        {"slave: another slave's read reply, then a request", FrameDirection::Request,
         "11 03 06 AE 41 56 52 43 40 49 AD", "01 03 00 00 00 02 C4 0B"},
        {"slave: another slave's exception reply, then a request", FrameDirection::Request, "01 83 02 C0 F1",
         "11 03 00 6B 00 03 76 87"},
        {"slave: a multiple write echo, then a request", FrameDirection::Request, "11 10 00 01 00 02 12 98",
         "11 06 00 01 00 03 9A 9B"},
        {"master: a request heard, then the reply", FrameDirection::Reply, "01 03 00 00 00 02 C4 0B",
         "11 03 06 AE 41 56 52 43 40 49 AD"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RtuFramer framer(c.direction);
        framer.append(hex(c.first) + hex(c.second));
        ASSERT_EQ(framer.status(), RtuFramer::Status::Complete);
        EXPECT_EQ(framer.takeFrame(), hex(c.first));
        ASSERT_EQ(framer.status(), RtuFramer::Status::Complete);
        EXPECT_EQ(framer.takeFrame(), hex(c.second));
        EXPECT_EQ(framer.status(), RtuFramer::Status::Empty);
    }
    // Part of another slave's reply only waits as long as our own reading
    // does: "11 03 06" read as a request needs 8 bytes, not the reply's 11.
    RtuFramer framer(FrameDirection::Request);
    framer.append(hex("11 03 06 AE 41 56 52 43"));
    EXPECT_EQ(framer.status(), RtuFramer::Status::BadCheckCode);
}

TEST(RtuTiming, CharacterTimeAndSilences)
{
    // 9600 baud 8E1: 11 bits a character, 1.1458 ms; t1.5 1.7188 ms,
    // t3.5 4.0104 ms, 4 characters 4.5833 ms: fractions, not whole milliseconds.
    EXPECT_NEAR(characterTimeMs(9600, 8, true, 1), 1.14583, 1e-5);
    EXPECT_NEAR(interCharacterMs(9600, 8, true, 1), 1.71875, 1e-5);
    EXPECT_NEAR(interFrameMs(9600, 8, true, 1), 4.01042, 1e-5);
    EXPECT_NEAR(silenceMs(9600, 8, true, 1, 4), 4.58333, 1e-5);
    // A silent interval of 0 takes the standard's 3.5 characters.
    EXPECT_NEAR(silenceMs(9600, 8, true, 1, 0), 4.01042, 1e-5);
    // 1200 baud, 7 data bits, no parity, 2 stop bits: 10 bits, 8.3333 ms.
    EXPECT_NEAR(characterTimeMs(1200, 7, false, 2), 8.33333, 1e-5);
    // 19200 8N1: 10 bits, 0.5208 ms; 4 characters 2.0833 ms.
    EXPECT_NEAR(silenceMs(19200, 8, false, 1, 4), 2.08333, 1e-5);
    EXPECT_NEAR(interFrameMs(19200, 8, false, 1), 1.82292, 1e-5);
    // Above 19200 baud the standard fixes t1.5 and t3.5.
    EXPECT_DOUBLE_EQ(interCharacterMs(38400, 8, true, 1), 0.75);
    EXPECT_DOUBLE_EQ(interFrameMs(115200, 8, true, 1), 1.75);
    EXPECT_DOUBLE_EQ(silenceMs(38400, 8, true, 1, 4), 1.75);
    EXPECT_DOUBLE_EQ(silenceMs(115200, 8, true, 1, 10), 1.75);
}

TEST(RtuReplyKinds, ClassifiedAgainstTheRequest)
{
    const QByteArray readTwo = hex("03 00 00 00 02");  // read 2 holding registers at 0
    const QByteArray writeReg = hex("06 00 21 25 80"); // write 9600 to register 33
    const QByteArray writeMany = hex("10 00 01 00 02 04 00 0A 01 02");
    struct Case
    {
        const char *name;
        std::uint8_t address;
        QByteArray request;
        QByteArray reply;
        TServerReply kind;
        int exception;
    };
    const Case cases[] = {
        {"nothing", 1, readTwo, {}, srNone, 0},
        {"normal read", 1, readTwo, makeAdu(1, hex("03 04 00 0A 00 0B")), srNormalReply, 0},
        {"bad check code", 1, readTwo, hex("01 03 04 00 0A 00 0B 00 00"), srInvalidFrame, 0},
        {"too short", 1, readTwo, hex("01 03 04"), srInvalidFrame, 0},
        {"other address", 1, readTwo, makeAdu(2, hex("03 04 00 0A 00 0B")), srUnexpectedReply, 0},
        {"other function", 1, readTwo, makeAdu(1, hex("04 04 00 0A 00 0B")), srUnexpectedReply, 0},
        {"exception", 1, readTwo, hex("01 83 02 C0 F1"), srExceptionReply, 2},
        {"exception of another function", 1, readTwo, makeAdu(1, hex("84 02")), srUnexpectedReply, 0},
        {"exception of wrong length", 1, readTwo, makeAdu(1, hex("83 02 00")), srUnmatchedReply, 0},
        {"byte count for one register", 1, readTwo, makeAdu(1, hex("03 02 00 0A")), srUnmatchedReply, 0},
        {"byte count disagrees with data", 1, readTwo, makeAdu(1, hex("03 04 00 0A")), srUnmatchedReply, 0},
        {"write echo", 10, writeReg, makeAdu(10, writeReg), srNormalReply, 0},
        {"write echo with other value", 10, writeReg, makeAdu(10, hex("06 00 21 25 81")), srUnmatchedReply,
         0},
        {"write echo with other register", 10, writeReg, makeAdu(10, hex("06 00 22 25 80")), srUnmatchedReply,
         0},
        {"multiple write echo", 17, writeMany, hex("11 10 00 01 00 02 12 98"), srNormalReply, 0},
        {"multiple write echo, other quantity", 17, writeMany, makeAdu(17, hex("10 00 01 00 03")),
         srUnmatchedReply, 0},
    };
    for (const Case &c : cases) {
        const ReplyCheck check = classifyReply(c.address, c.request, c.reply);
        EXPECT_EQ(check.kind, c.kind) << c.name;
        EXPECT_EQ(check.exceptionCode, c.exception) << c.name;
    }
}
