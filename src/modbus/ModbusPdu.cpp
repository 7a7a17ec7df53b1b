/*
 * Turns request bytes into a PduRequest or an exception code, and builds the bytes of the replies.
 * decodeRequest takes the function code, lets decodeFields check length, quantity and values while
 * it fills the request, and judges the address range last, when the quantity is known to be within
 * its limits. The reply builders report no errors and rely on their callers to keep to the limits.
 * No state is kept between calls.
 */
#include "ModbusPdu.h"

#include <QtGlobal>

namespace modbus {

namespace {

// The coil values of a single write: on is FF00, off 0000.
constexpr std::uint16_t kCoilOn = 0xFF00;
constexpr std::uint16_t kCoilOff = 0x0000;

// Starts from a fresh request, so nothing that decodeFields filled in before it failed reaches the
// caller; the function code alone is kept, for the exception reply.
DecodedRequest refused(std::uint8_t function, ExceptionCode code)
{
    DecodedRequest decoded;
    decoded.exception = code;
    decoded.request.function = function;
    return decoded;
}

int maxQuantity(std::uint8_t function)
{
    switch (function) {
    case fcReadCoils:
    case fcReadDiscreteInputs:
        return kMaxReadBits;
    case fcReadHoldingRegisters:
    case fcReadInputRegisters:
        return kMaxReadRegisters;
    case fcWriteMultipleCoils:
        return kMaxWriteBits;
    case fcWriteMultipleRegisters:
        return kMaxWriteRegisters;
    default:
        // The single writes address one item; decodeFields sets their quantity itself and does not
        // ask here.
        return 1;
    }
}

// The form and quantity checks (exception 03) of each function; fills the
// request as it goes.
ExceptionCode decodeFields(QByteArrayView pdu, PduRequest &r)
{
    const qsizetype size = pdu.size();
    switch (r.function) {
    case fcReadCoils:
    case fcReadDiscreteInputs:
    case fcReadHoldingRegisters:
    case fcReadInputRegisters:
        if (size != 5)
            return exIllegalDataValue;
        r.address = readBE16(pdu, 1);
        r.quantity = readBE16(pdu, 3);
        if (r.quantity < 1 || r.quantity > maxQuantity(r.function))
            return exIllegalDataValue;
        return exNone;
    case fcWriteSingleCoil: {
        if (size != 5)
            return exIllegalDataValue;
        r.address = readBE16(pdu, 1);
        r.quantity = 1;
        const std::uint16_t value = readBE16(pdu, 3);
        if (value != kCoilOn && value != kCoilOff)
            return exIllegalDataValue;
        r.coils[0] = value == kCoilOn;
        return exNone;
    }
    case fcWriteSingleRegister:
        if (size != 5)
            return exIllegalDataValue;
        r.address = readBE16(pdu, 1);
        r.quantity = 1;
        r.registers[0] = readBE16(pdu, 3);
        return exNone;
    case fcWriteMultipleCoils:
    case fcWriteMultipleRegisters: {
        if (size < 6)
            return exIllegalDataValue;
        r.address = readBE16(pdu, 1);
        r.quantity = readBE16(pdu, 3);
        // Read as an unsigned byte because char may be signed: a count of 246 could otherwise
        // become -10 and never match.
        const int byteCount = static_cast<std::uint8_t>(pdu[5]);
        const bool coils = r.function == fcWriteMultipleCoils;
        // Coils are rounded up to whole bytes: 10 coils need (10 + 7) / 8 = 2 bytes, while 10
        // registers need 20.
        const int expectedBytes = coils ? (r.quantity + 7) / 8 : 2 * r.quantity;
        // These checks must pass before the loop: the quantity limits keep i inside the coils and
        // registers arrays, and the size check keeps the reads inside the PDU.
        if (r.quantity < 1 || r.quantity > maxQuantity(r.function) || byteCount != expectedBytes ||
            size != 6 + byteCount)
            return exIllegalDataValue;
        for (int i = 0; i < r.quantity; ++i) {
            // The lowest bit comes first: coil 9 is bit 1 of the second data byte, pdu[7].
            if (coils)
                r.coils[i] = (static_cast<std::uint8_t>(pdu[6 + i / 8]) >> (i % 8)) & 1;
            else
                r.registers[i] = readBE16(pdu, 6 + 2 * i);
        }
        return exNone;
    }
    default:
        return exIllegalFunction;
    }
}

} // namespace

DecodedRequest decodeRequest(QByteArrayView pdu, int lastAddress)
{
    if (pdu.isEmpty())
        return refused(0, exIllegalFunction);
    DecodedRequest decoded;
    PduRequest &r = decoded.request;
    r.function = static_cast<std::uint8_t>(pdu[0]);
    // Form is judged before range, so a request wrong in both gets 03. It also means the quantity
    // is at least 1 in the sum below: with the default limit, address 65535 and quantity 1 end at
    // 65535 and pass, while quantity 2 ends at 65536 and gets 02.
    const ExceptionCode form = decodeFields(pdu, r);
    if (form != exNone)
        return refused(r.function, form);
    // In int: a 16-bit sum would wrap round to a small, valid-looking address.
    if (int(r.address) + int(r.quantity) - 1 > lastAddress)
        return refused(r.function, exIllegalDataAddress);
    return decoded;
}

QByteArray exceptionReply(std::uint8_t function, std::uint8_t code)
{
    QByteArray pdu;
    pdu.reserve(2);
    pdu.append(static_cast<char>(function | kExceptionFlag));
    pdu.append(static_cast<char>(code));
    return pdu;
}

QByteArray readRegistersReply(std::uint8_t function, std::span<const std::uint16_t> values)
{
    // The limit also keeps the byte count within its single byte: 125 registers make 250.
    Q_ASSERT(values.size() <= std::size_t(kMaxReadRegisters));
    QByteArray pdu;
    pdu.reserve(2 + 2 * qsizetype(values.size()));
    pdu.append(static_cast<char>(function));
    pdu.append(static_cast<char>(2 * values.size()));
    for (std::uint16_t value : values)
        appendBE16(pdu, value);
    return pdu;
}

QByteArray readBitsReply(std::uint8_t function, std::span<const bool> bits)
{
    Q_ASSERT(bits.size() <= std::size_t(kMaxReadBits));
    const qsizetype byteCount = (qsizetype(bits.size()) + 7) / 8;
    // Filled with zeros first, because the loop only sets bits; the unused high bits of the last
    // byte stay 0. Ten bits give a byte count of 2 and a PDU of 4 bytes, with bit 9 in pdu[3].
    QByteArray pdu(2 + byteCount, '\0');
    pdu[0] = static_cast<char>(function);
    pdu[1] = static_cast<char>(byteCount);
    for (std::size_t i = 0; i < bits.size(); ++i) {
        if (bits[i])
            pdu[2 + i / 8] = static_cast<char>(pdu[2 + i / 8] | (1 << (i % 8)));
    }
    return pdu;
}

QByteArray writeReply(const PduRequest &request)
{
    QByteArray pdu;
    pdu.reserve(5);
    pdu.append(static_cast<char>(request.function));
    appendBE16(pdu, request.address);
    switch (request.function) {
    case fcWriteSingleCoil:
        appendBE16(pdu, request.coils[0] ? kCoilOn : kCoilOff);
        break;
    case fcWriteSingleRegister:
        appendBE16(pdu, request.registers[0]);
        break;
    default:
        // The multiple writes confirm how many items were written, not their values, so this reply
        // is 5 bytes long like the others.
        appendBE16(pdu, request.quantity);
        break;
    }
    return pdu;
}

} // namespace modbus
