#include "TcpPdu.h"

namespace modbus::tcp {

namespace {

std::uint16_t be16(QByteArrayView b, qsizetype at)
{
    return static_cast<std::uint16_t>((static_cast<std::uint8_t>(b[at]) << 8) |
                                      static_cast<std::uint8_t>(b[at + 1]));
}

RequestCheck refused(ExceptionCode code, std::uint8_t function)
{
    RequestCheck check;
    check.exception = code;
    check.request.function = function;
    return check;
}

// Register numbers handed to the handlers are the data address plus 1 and
// must stay within 1..65535, so the last register of a request may not pass
// data address 65534. Computed in int: a 16-bit sum would wrap
// (43821 + 61951 must be refused, not read as 40236).
bool reachesBeyondLastRegister(int address, int count)
{
    return address + count > 0xFFFF;
}

} // namespace

AduScan scanAdu(QByteArrayView received)
{
    const qsizetype n = received.size();
    if (n >= 4 && be16(received, 2) != 0)
        return {AduStatus::BadHeader, 0};
    if (n < 6)
        return {AduStatus::NeedMore, 0};
    const int length = be16(received, 4);
    if (length < kMinMbapLength || length > kMaxMbapLength)
        return {AduStatus::BadHeader, 0};
    const int size = 6 + length;
    if (n < size)
        return {AduStatus::NeedMore, 0};
    return {AduStatus::Complete, size};
}

MbapHeader readMbap(QByteArrayView adu)
{
    MbapHeader h;
    h.transactionId = be16(adu, 0);
    h.protocolId = be16(adu, 2);
    h.length = be16(adu, 4);
    h.unitId = static_cast<std::uint8_t>(adu[6]);
    return h;
}

RequestCheck checkRequest(QByteArrayView pdu)
{
    if (pdu.isEmpty())
        return refused(exIllegalFunction, 0);
    const auto function = static_cast<std::uint8_t>(pdu[0]);
    const qsizetype size = pdu.size();

    RequestCheck check;
    RegisterRequest &r = check.request;
    r.function = function;

    switch (function) {
    case fcReadHoldingRegisters:
        if (size != 5)
            return refused(exIllegalDataValue, function);
        r.address = be16(pdu, 1);
        r.count = be16(pdu, 3);
        if (r.count < 1 || r.count > kMaxReadRegisters)
            return refused(exIllegalDataValue, function);
        break;
    case fcWriteSingleRegister:
        if (size != 5)
            return refused(exIllegalDataValue, function);
        r.address = be16(pdu, 1);
        r.count = 1;
        r.values[0] = be16(pdu, 3);
        break;
    case fcWriteMultipleRegisters: {
        if (size < 6)
            return refused(exIllegalDataValue, function);
        r.address = be16(pdu, 1);
        r.count = be16(pdu, 3);
        const int byteCount = static_cast<std::uint8_t>(pdu[5]);
        if (r.count < 1 || r.count > kMaxWriteRegisters || byteCount != 2 * r.count || size != 6 + byteCount)
            return refused(exIllegalDataValue, function);
        for (int i = 0; i < r.count; ++i)
            r.values[i] = be16(pdu, 6 + 2 * i);
        break;
    }
    default:
        // Coils, discrete inputs, input registers and everything else: this
        // slave serves holding registers only and says so.
        return refused(exIllegalFunction, function);
    }

    if (reachesBeyondLastRegister(r.address, r.count))
        return refused(exIllegalDataAddress, function);
    return check;
}

QByteArray exceptionReply(std::uint8_t function, std::uint8_t code)
{
    QByteArray pdu;
    pdu.append(static_cast<char>(function | kExceptionFlag));
    pdu.append(static_cast<char>(code));
    return pdu;
}

QByteArray readRegistersReply(const RegisterRequest &request, const RegisterBlock &data)
{
    QByteArray pdu;
    pdu.reserve(2 + 2 * request.count);
    pdu.append(static_cast<char>(request.function));
    pdu.append(static_cast<char>(2 * request.count));
    for (int i = 0; i < request.count; ++i)
        appendBE16(pdu, data[i]);
    return pdu;
}

QByteArray writeRegistersReply(const RegisterRequest &request)
{
    QByteArray pdu;
    pdu.append(static_cast<char>(request.function));
    appendBE16(pdu, request.address);
    // Function 6 echoes the value written, function 16 the quantity.
    appendBE16(pdu, request.function == fcWriteSingleRegister ? request.values[0] : request.count);
    return pdu;
}

QByteArray frameReply(const MbapHeader &request, const QByteArray &pdu)
{
    QByteArray adu;
    adu.reserve(kMbapHeaderSize + pdu.size());
    appendBE16(adu, request.transactionId);
    appendBE16(adu, 0);
    appendBE16(adu, static_cast<std::uint16_t>(pdu.size() + 1));
    adu.append(static_cast<char>(request.unitId));
    adu.append(pdu);
    return adu;
}

} // namespace modbus::tcp
