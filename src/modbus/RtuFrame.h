#pragma once
// Modbus RTU framing without I/O: the check code, the length of a frame as
// its function code implies it, an incremental framer (bytes in; complete,
// need more, bad check code or unknown length out), the line timing, and the
// classification of a reply against its request. The serial worker feeds the
// framer with what the port hands over and owns every timer; everything here
// is pure and tested with known frames.
#include "ModbusTypes.h"

#include <QByteArray>
#include <cstdint>

namespace modbus {

// How a client judged the answer to one request. The names are the ones the
// device link binds to; classifyReply() below defines each kind.
enum TServerReply {
    srNone,            // nothing came back within the reply time-out
    srInvalidFrame,    // something came back, but not a frame: too short, or a wrong check code
                       // (so too what silence cut before the length its function code implies)
    srUnexpectedReply, // a good frame, but not an answer to this request: another server
                       // address, or another function code (exception flag aside)
    srUnmatchedReply,  // from the right server with the right function, but its contents do
                       // not fit the request: byte count or length wrong for the quantity asked,
                       // a good frame of another length than its function code implies,
                       // or a write echo naming another register or value
    srExceptionReply,  // the server answered with a Modbus exception (function code | 0x80)
    srNormalReply,     // the answer the request asked for
};

// CRC-16/MODBUS (polynomial 0xA001 reflected, initial value 0xFFFF). On the
// line the low byte goes first.
std::uint16_t crc16(const char *data, qsizetype size);
inline std::uint16_t crc16(const QByteArray &bytes)
{
    return crc16(bytes.constData(), bytes.size());
}

// Address byte + PDU + check code (low byte first).
QByteArray makeAdu(std::uint8_t address, const QByteArray &pdu);
// Whether the ADU is at least 4 bytes long and its last two bytes are the check code of the rest.
bool checkCodeValid(const QByteArray &adu);

// Which way the frames on a line go, seen from our end: a server reads
// requests, a client reads replies. The same function code implies another
// length in each direction.
enum class FrameDirection { Request, Reply };

// Length of the whole ADU (address and check code included) that starts the
// given bytes, judged from its function code and, where the function carries
// one, its byte count:
//   > 0  the length;
//   0    not enough bytes yet to tell;
//   -1   the function code implies no length we know: only silence can end it.
int expectedAduLength(const QByteArray &bytes, FrameDirection direction);

// The largest RTU frame the standard allows.
constexpr int kMaxAduSize = 256;

// Cuts the byte stream of a line into frames. A shared RS-485 line carries
// requests and replies alike (a slave hears the master's requests to other
// slaves and their replies; a master may hear its own request echoed), so
// the bytes are read both ways, this end's own direction first: a frame ends
// as soon as the bytes so far form a whole frame with a correct check code,
// read either way. Only what cannot be parsed is left to the silence.
class RtuFramer
{
  public:
    enum class Status {
        Empty,         // nothing buffered
        NeedMore,      // a frame has begun whose length is known (or will be with the next bytes)
                       // and not all of it is here: do not cut it at a short gap
        Complete,      // a whole frame with a correct check code starts the buffer: takeFrame()
        BadCheckCode,  // every length the bytes imply is here, and none ends in a correct check
                       // code: garbage, or a frame of a length we could not tell
        LengthUnknown, // the function code implies no length either way: wait for silence, then takeAll()
    };

    explicit RtuFramer(FrameDirection direction) : m_direction(direction) {}

    void append(const QByteArray &bytes) { m_buffer.append(bytes); }
    Status status() const;
    // Removes and returns the frame that starts the buffer: the complete one,
    // or with a bad check code the bytes of the length this end's direction implies.
    QByteArray takeFrame();
    // Removes and returns everything buffered: what silence delimits.
    QByteArray takeAll();
    void clear() { m_buffer.clear(); }
    const QByteArray &buffer() const { return m_buffer; }
    FrameDirection direction() const { return m_direction; }

  private:
    int lengthAs(FrameDirection direction) const;
    // Length of the complete frame that starts the buffer, 0 if none.
    int completeLength() const;

    FrameDirection m_direction;
    QByteArray m_buffer;
};

// Line timing, in milliseconds with their fractions (a timer rounded up to
// whole milliseconds would make the silences late by up to 1 ms, a quarter
// of t3.5 at 9600 baud). One character is a start bit, the data bits, the
// parity bit if any and the stop bits. Above 19200 baud the standard fixes
// t1.5 at 0.75 ms and t3.5 at 1.75 ms, since the character time gets too
// short for timers and UARTs to honour.
double characterTimeMs(int baud, int dataBits, bool parity, int stopBits);
// t1.5: a gap this long inside a frame breaks it off.
double interCharacterMs(int baud, int dataBits, bool parity, int stopBits);
// t3.5: the least silence between two frames.
double interFrameMs(int baud, int dataBits, bool parity, int stopBits);
// The configured silence between frames: silentIntervalChars character times
// (0 takes the standard's 3.5), and above 19200 baud the fixed 1.75 ms.
double silenceMs(int baud, int dataBits, bool parity, int stopBits, int silentIntervalChars);

// USB-serial adapters hand bytes over in bursts up to about 16 ms apart. A
// frame whose length is known but not complete waits at least this long for
// its next byte before the silence cuts it (with room for a loaded machine).
constexpr int kIncompleteFrameGapMs = 100;

// The outcome of a client's request, judged from the bytes that came back.
// replyAdu is the whole frame as received; an empty one means none arrived.
struct ReplyCheck
{
    TServerReply kind = srNone;
    std::uint8_t exceptionCode = 0; // for srExceptionReply
};
ReplyCheck classifyReply(std::uint8_t address, const QByteArray &requestPdu, const QByteArray &replyAdu);

} // namespace modbus
