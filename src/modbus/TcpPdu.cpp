/*
 * Cuts requests out of the byte stream of a Modbus TCP connection, has them checked, and frames
 * the replies, keeping no state between calls. A request passes through scanAdu, then readMbap and
 * checkRequest; the reply builders make a PDU and frameReply gives it the header. The protocol
 * rules for PDUs stay in the codec of ModbusPdu.h.
 */
#include "TcpPdu.h"

#include <algorithm>

namespace modbus::tcp {

AduScan scanAdu(QByteArrayView received)
{
    const qsizetype n = received.size();
    if (n >= 4 && readBE16(received, 2) != 0)
        return {AduStatus::BadHeader, 0};
    if (n < 6)
        return {AduStatus::NeedMore, 0};
    const int length = readBE16(received, 4);
    if (length < kMinMbapLength || length > kMaxMbapLength)
        return {AduStatus::BadHeader, 0};
    // The length field does not count itself or the four bytes before it: a read request with a
    // five-byte PDU has length 6 and size 12.
    const int size = 6 + length;
    if (n < size)
        return {AduStatus::NeedMore, 0};
    // Bytes beyond size may already belong to the next request.
    return {AduStatus::Complete, size};
}

MbapHeader readMbap(QByteArrayView adu)
{
    MbapHeader h;
    h.transactionId = readBE16(adu, 0);
    h.protocolId = readBE16(adu, 2);
    h.length = readBE16(adu, 4);
    h.unitId = static_cast<std::uint8_t>(adu[6]);
    return h;
}

RequestCheck checkRequest(QByteArrayView pdu)
{
    const DecodedRequest decoded = decodeRequest(pdu, kLastDataAddress);
    RequestCheck check;
    RegisterRequest &r = check.request;
    r.function = decoded.request.function;
    if (decoded.exception != exNone) {
        check.exception = decoded.exception;
        return check;
    }
    r.address = decoded.request.address;
    r.count = decoded.request.quantity;
    // The copy fits the block because the codec has already refused larger quantities.
    if (r.function == fcWriteSingleRegister || r.function == fcWriteMultipleRegisters)
        std::copy_n(decoded.request.registers.begin(), r.count, r.values.begin());
    if (r.function == fcWriteSingleCoil || r.function == fcWriteMultipleCoils)
        for (int i = 0; i < r.count; ++i)
            r.bits[size_t(i)] = decoded.request.coils[size_t(i)];
    return check;
}

QByteArray readRegistersReply(const RegisterRequest &request, const RegisterBlock &data)
{
    return modbus::readRegistersReply(request.function, std::span(data).first(request.count));
}

QByteArray readBitsReply(const RegisterRequest &request, const BitBlock &data)
{
    return modbus::readBitsReply(request.function, std::span(data).first(request.count));
}

QByteArray writeRegistersReply(const RegisterRequest &request)
{
    PduRequest echo;
    echo.function = request.function;
    echo.address = request.address;
    echo.quantity = request.count;
    // Both first values are filled in; the function code decides whether the codec echoes one of
    // them or the quantity.
    echo.registers[0] = request.values[0];
    echo.coils[0] = request.bits[0];
    return writeReply(echo);
}

QByteArray frameReply(const MbapHeader &request, const QByteArray &pdu)
{
    QByteArray adu;
    adu.reserve(kMbapHeaderSize + pdu.size());
    appendBE16(adu, request.transactionId);
    appendBE16(adu, 0);
    // The unit id counts too, hence the 1.
    appendBE16(adu, static_cast<std::uint16_t>(pdu.size() + 1));
    adu.append(static_cast<char>(request.unitId));
    adu.append(pdu);
    return adu;
}

} // namespace modbus::tcp
