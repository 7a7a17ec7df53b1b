#include "RtuFrame.h"

#include <algorithm>

namespace modbus {

std::uint16_t crc16(const char *data, qsizetype size)
{
    std::uint16_t crc = 0xFFFF;
    for (qsizetype i = 0; i < size; ++i) {
        crc ^= static_cast<std::uint8_t>(data[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

QByteArray makeAdu(std::uint8_t address, const QByteArray &pdu)
{
    QByteArray adu;
    adu.reserve(pdu.size() + 3);
    adu.append(static_cast<char>(address));
    adu.append(pdu);
    const std::uint16_t crc = crc16(adu);
    adu.append(static_cast<char>(crc & 0xFF));
    adu.append(static_cast<char>(crc >> 8));
    return adu;
}

bool checkCodeValid(const QByteArray &adu)
{
    if (adu.size() < 4)
        return false;
    const std::uint16_t crc = crc16(adu.constData(), adu.size() - 2);
    return static_cast<std::uint8_t>(adu.at(adu.size() - 2)) == (crc & 0xFF) &&
           static_cast<std::uint8_t>(adu.at(adu.size() - 1)) == (crc >> 8);
}

namespace {

std::uint8_t byteAt(const QByteArray &b, int i)
{
    return static_cast<std::uint8_t>(b.at(i));
}

// ADU = address (1) + PDU + check code (2). For frames that carry a byte
// count, the byte count sits at a fixed place and the length follows from it.
int requestLength(const QByteArray &b)
{
    switch (byteAt(b, 1)) {
    case fcReadCoils:
    case fcReadDiscreteInputs:
    case fcReadHoldingRegisters:
    case fcReadInputRegisters:
    case fcWriteSingleCoil:
    case fcWriteSingleRegister:
    case 0x08: // diagnostics: sub-function and one data word
        return 8;
    case 0x07: // read exception status
    case 0x0B: // get comm event counter
    case 0x0C: // get comm event log
    case 0x11: // report server id
        return 4;
    case fcWriteMultipleCoils:
    case fcWriteMultipleRegisters: // address, quantity, byte count, data
        return b.size() < 7 ? 0 : 9 + byteAt(b, 6);
    case 0x14: // read file record
    case 0x15: // write file record
        return b.size() < 3 ? 0 : 5 + byteAt(b, 2);
    case 0x16: // mask write register
        return 10;
    case 0x17: // read/write multiple registers: 4 words, then byte count and data
        return b.size() < 11 ? 0 : 13 + byteAt(b, 10);
    case 0x18: // read FIFO queue
        return 6;
    default:
        return -1;
    }
}

int replyLength(const QByteArray &b)
{
    const std::uint8_t fc = byteAt(b, 1);
    if (fc & kExceptionFlag)
        return 5;
    switch (fc) {
    case fcReadCoils:
    case fcReadDiscreteInputs:
    case fcReadHoldingRegisters:
    case fcReadInputRegisters:
    case 0x0C:
    case 0x11:
    case 0x14:
    case 0x15:
    case 0x17: // byte count, then data
        return b.size() < 3 ? 0 : 5 + byteAt(b, 2);
    case fcWriteSingleCoil:
    case fcWriteSingleRegister:
    case fcWriteMultipleCoils:
    case fcWriteMultipleRegisters:
    case 0x08:
    case 0x0B:
        return 8;
    case 0x07:
        return 5;
    case 0x16:
        return 10;
    case 0x18: // two-byte byte count
        return b.size() < 4 ? 0 : 6 + readBE16(b, 2);
    default:
        return -1;
    }
}

} // namespace

int expectedAduLength(const QByteArray &bytes, FrameDirection direction)
{
    if (bytes.size() < 2)
        return 0;
    if (direction == FrameDirection::Request)
        return (byteAt(bytes, 1) & kExceptionFlag) ? -1 : requestLength(bytes);
    return replyLength(bytes);
}

namespace {

FrameDirection opposite(FrameDirection d)
{
    return d == FrameDirection::Request ? FrameDirection::Reply : FrameDirection::Request;
}

} // namespace

// A length beyond the largest frame the standard allows is no length.
int RtuFramer::lengthAs(FrameDirection direction) const
{
    const int length = expectedAduLength(m_buffer, direction);
    return length > kMaxAduSize ? -1 : length;
}

int RtuFramer::completeLength() const
{
    for (FrameDirection d : {m_direction, opposite(m_direction)}) {
        const int length = lengthAs(d);
        if (length > 0 && m_buffer.size() >= length && checkCodeValid(m_buffer.first(length)))
            return length;
    }
    return 0;
}

// Only this end's own direction holds a frame open for more bytes (and so
// for an adapter's pause): what is read the other way only ends early when
// it is complete. Lengths the other way count only where our own reading
// knows none (an exception reply, seen by a slave).
RtuFramer::Status RtuFramer::status() const
{
    if (m_buffer.isEmpty())
        return Status::Empty;
    if (completeLength() > 0)
        return Status::Complete;
    int length = lengthAs(m_direction);
    if (length < 0)
        length = lengthAs(opposite(m_direction));
    if (length == 0 || m_buffer.size() < length)
        return Status::NeedMore;
    return length > 0 ? Status::BadCheckCode : Status::LengthUnknown;
}

QByteArray RtuFramer::takeFrame()
{
    int length = completeLength();
    if (length == 0)
        length = expectedAduLength(m_buffer, m_direction);
    if (length <= 0 || m_buffer.size() < length)
        return takeAll();
    QByteArray frame = m_buffer.first(length);
    m_buffer.remove(0, length);
    return frame;
}

QByteArray RtuFramer::takeAll()
{
    QByteArray all;
    all.swap(m_buffer);
    return all;
}

double characterTimeMs(int baud, int dataBits, bool parity, int stopBits)
{
    if (baud <= 0)
        return 0.0;
    const int bits = 1 + dataBits + (parity ? 1 : 0) + stopBits;
    return bits * 1000.0 / baud;
}

double interCharacterMs(int baud, int dataBits, bool parity, int stopBits)
{
    return baud > 19200 ? 0.75 : 1.5 * characterTimeMs(baud, dataBits, parity, stopBits);
}

double interFrameMs(int baud, int dataBits, bool parity, int stopBits)
{
    return baud > 19200 ? 1.75 : 3.5 * characterTimeMs(baud, dataBits, parity, stopBits);
}

double silenceMs(int baud, int dataBits, bool parity, int stopBits, int silentIntervalChars)
{
    if (baud > 19200 || silentIntervalChars <= 0)
        return interFrameMs(baud, dataBits, parity, stopBits);
    return silentIntervalChars * characterTimeMs(baud, dataBits, parity, stopBits);
}

ReplyCheck classifyReply(std::uint8_t address, const QByteArray &requestPdu, const QByteArray &replyAdu)
{
    if (replyAdu.isEmpty())
        return {srNone, 0};
    if (!checkCodeValid(replyAdu))
        return {srInvalidFrame, 0};
    const std::uint8_t replyAddress = byteAt(replyAdu, 0);
    const std::uint8_t replyFunction = byteAt(replyAdu, 1);
    const std::uint8_t function = requestPdu.isEmpty() ? 0 : byteAt(requestPdu, 0);
    if (replyAddress != address)
        return {srUnexpectedReply, 0};
    if (replyFunction == (function | kExceptionFlag)) {
        if (replyAdu.size() != 5)
            return {srUnmatchedReply, 0};
        return {srExceptionReply, byteAt(replyAdu, 2)};
    }
    if (replyFunction != function)
        return {srUnexpectedReply, 0};

    const QByteArray pdu = replyAdu.mid(1, replyAdu.size() - 3);
    const auto quantity = [&] { return requestPdu.size() >= 5 ? readBE16(requestPdu, 3) : 0; };
    switch (function) {
    case fcReadCoils:
    case fcReadDiscreteInputs:
    case fcReadHoldingRegisters:
    case fcReadInputRegisters: {
        const bool bits = function == fcReadCoils || function == fcReadDiscreteInputs;
        const int byteCount = bits ? (quantity() + 7) / 8 : 2 * quantity();
        const bool fits = pdu.size() == 2 + byteCount && byteAt(pdu, 1) == byteCount;
        return {fits ? srNormalReply : srUnmatchedReply, 0};
    }
    case fcWriteSingleCoil:
    case fcWriteSingleRegister: // the reply echoes the request
        return {pdu == requestPdu ? srNormalReply : srUnmatchedReply, 0};
    case fcWriteMultipleCoils:
    case fcWriteMultipleRegisters: // the reply echoes address and quantity
        return {pdu.size() == 5 && pdu.first(5) == requestPdu.first(std::min<qsizetype>(5, requestPdu.size()))
                    ? srNormalReply
                    : srUnmatchedReply,
                0};
    default:
        return {srNormalReply, 0};
    }
}

} // namespace modbus
