#include "ModbusServer.h"

namespace modbus {

namespace {

// Thrown inside the request processing to end it with an exception reply.
struct Refusal
{
    ExceptionCode code;
};

std::uint8_t byteAt(const QByteArray &b, int i)
{
    return static_cast<std::uint8_t>(b.at(i));
}

// Quantity and range checks in the standard's order: a quantity out of its
// limits is an illegal value (03); a range running past the last address an
// illegal address (02).
void checkRange(std::uint16_t start, std::uint16_t quantity, int maxQuantity)
{
    if (quantity < 1 || quantity > maxQuantity)
        throw Refusal{exIllegalDataValue};
    if (int(start) + int(quantity) > 0x10000)
        throw Refusal{exIllegalDataAddress};
}

using CanRead = std::function<void(TModbusServer *, std::uint16_t, bool &)>;

// The checks every read shares, in the standard's order: the request's form
// and quantity (03), its range (02), then the can-read event for every
// address in ascending order before any value is fetched (first refusal: 02).
std::pair<std::uint16_t, std::uint16_t> checkRead(const QByteArray &pdu, int maxQuantity,
                                                  const CanRead &canRead, TModbusServer *server)
{
    if (pdu.size() != 5)
        throw Refusal{exIllegalDataValue};
    const std::uint16_t start = readBE16(pdu, 1);
    const std::uint16_t quantity = readBE16(pdu, 3);
    checkRange(start, quantity, maxQuantity);
    for (int i = 0; i < quantity; ++i) {
        bool allow = false;
        if (canRead)
            canRead(server, static_cast<std::uint16_t>(start + i), allow);
        if (!allow)
            throw Refusal{exIllegalDataAddress};
    }
    return {start, quantity};
}

void checkWriteStatus(TItemWriteStatus status)
{
    if (status == iwsIllegalAddress)
        throw Refusal{exIllegalDataAddress};
    if (status == iwsIllegalValue)
        throw Refusal{exIllegalDataValue};
    if (status != iwsAllowWrite)
        throw Refusal{exServerDeviceFailure};
}

} // namespace

TModbusServer::TModbusServer(QObject *parent) : QObject(parent) {}

TModbusServer::~TModbusServer()
{
    if (m_connection)
        m_connection->removeResponder(this);
}

void TModbusServer::setConnection(TModbusConnection *connection)
{
    if (connection == m_connection)
        return;
    if (m_connection)
        m_connection->removeResponder(this);
    m_connection = connection;
    if (m_connection)
        m_connection->addResponder(this);
}

void TModbusServer::setAddress(int address)
{
    if (address < 1 || address > 247)
        throw EModbusError(QStringLiteral("Value must be between %1 and %2").arg(1).arg(247));
    m_address = static_cast<std::uint8_t>(address);
}

SlaveReply TModbusServer::respond(std::uint8_t address, const QByteArray &pdu)
{
    QByteArray reply = processRequest(pdu);
    // A broadcast is carried out but never answered.
    if (address == 0 || reply.isEmpty())
        return {SlaveReply::NoReply, {}};
    return {SlaveReply::Reply, reply};
}

QByteArray TModbusServer::processRequest(const QByteArray &pdu)
{
    if (pdu.isEmpty())
        return {};
    const std::uint8_t function = byteAt(pdu, 0);
    const auto exception = [function](ExceptionCode code) {
        QByteArray reply;
        reply.append(static_cast<char>(function | kExceptionFlag));
        reply.append(static_cast<char>(code));
        return reply;
    };
    try {
        bool supported = false;
        switch (function) {
        case fcReadCoils:
        case fcReadDiscreteInputs:
        case fcReadHoldingRegisters:
        case fcReadInputRegisters:
        case fcWriteSingleCoil:
        case fcWriteSingleRegister:
        case fcWriteMultipleCoils:
        case fcWriteMultipleRegisters:
            supported = true;
            break;
        default:
            break;
        }
        if (!supported)
            return exception(exIllegalFunction);
        bool accept = true;
        if (OnAcceptCommand)
            OnAcceptCommand(this, function, accept);
        if (!accept)
            return exception(exIllegalFunction);

        switch (function) {
        case fcReadCoils:
            return readBits(pdu, true);
        case fcReadDiscreteInputs:
            return readBits(pdu, false);
        case fcReadHoldingRegisters:
            return readRegisters(pdu, true);
        case fcReadInputRegisters:
            return readRegisters(pdu, false);
        case fcWriteSingleCoil:
            return writeSingleCoil(pdu);
        case fcWriteSingleRegister:
            return writeSingleRegister(pdu);
        case fcWriteMultipleCoils:
            return writeMultipleCoils(pdu);
        default:
            return writeMultipleRegisters(pdu);
        }
    } catch (const Refusal &refusal) {
        return exception(refusal.code);
    } catch (...) {
        // A handler failed: the server device failed.
        return exception(exServerDeviceFailure);
    }
}

QByteArray TModbusServer::readBits(const QByteArray &pdu, bool coils)
{
    const auto [start, quantity] =
        checkRead(pdu, kMaxReadBits, coils ? OnCanReadCoil : OnCanReadDiscreteInput, this);
    const auto &get = coils ? OnGetCoilValue : OnGetDiscreteInputValue;
    QByteArray reply;
    reply.append(static_cast<char>(byteAt(pdu, 0)));
    const int byteCount = (quantity + 7) / 8;
    reply.append(static_cast<char>(byteCount));
    QByteArray bits(byteCount, '\0');
    for (int i = 0; i < quantity; ++i) {
        bool value = false;
        if (get)
            get(this, static_cast<std::uint16_t>(start + i), value);
        if (value)
            bits[i / 8] = static_cast<char>(byteAt(bits, i / 8) | (1 << (i % 8)));
    }
    return reply + bits;
}

QByteArray TModbusServer::readRegisters(const QByteArray &pdu, bool holding)
{
    const auto [start, quantity] =
        checkRead(pdu, kMaxReadRegisters, holding ? OnCanReadHoldingRegister : OnCanReadInputRegister, this);
    const auto &get = holding ? OnGetHoldingRegisterValue : OnGetInputRegisterValue;
    QByteArray reply;
    reply.append(static_cast<char>(byteAt(pdu, 0)));
    reply.append(static_cast<char>(2 * quantity));
    for (int i = 0; i < quantity; ++i) {
        std::uint16_t value = 0;
        if (get)
            get(this, static_cast<std::uint16_t>(start + i), value);
        appendBE16(reply, value);
    }
    return reply;
}

QByteArray TModbusServer::writeSingleCoil(const QByteArray &pdu)
{
    if (pdu.size() != 5)
        throw Refusal{exIllegalDataValue};
    const std::uint16_t address = readBE16(pdu, 1);
    const std::uint16_t raw = readBE16(pdu, 3);
    if (raw != 0x0000 && raw != 0xFF00) // the only two values the standard allows
        throw Refusal{exIllegalDataValue};
    const bool on = raw == 0xFF00;
    TItemWriteStatus status = iwsIllegalAddress;
    if (OnCanWriteCoil)
        OnCanWriteCoil(this, address, on, status);
    checkWriteStatus(status);
    if (OnSetCoilValue)
        OnSetCoilValue(this, address, on);
    return pdu; // the reply echoes the request
}

QByteArray TModbusServer::writeSingleRegister(const QByteArray &pdu)
{
    if (pdu.size() != 5)
        throw Refusal{exIllegalDataValue};
    const std::uint16_t address = readBE16(pdu, 1);
    const std::uint16_t value = readBE16(pdu, 3);
    TItemWriteStatus status = iwsIllegalAddress;
    if (OnCanWriteHoldingRegister)
        OnCanWriteHoldingRegister(this, address, value, status);
    checkWriteStatus(status);
    if (OnSetHoldingRegisterValue)
        OnSetHoldingRegisterValue(this, address, value);
    return pdu;
}

QByteArray TModbusServer::writeMultipleCoils(const QByteArray &pdu)
{
    if (pdu.size() < 6)
        throw Refusal{exIllegalDataValue};
    const std::uint16_t start = readBE16(pdu, 1);
    const std::uint16_t quantity = readBE16(pdu, 3);
    const int byteCount = byteAt(pdu, 5);
    if (quantity < 1 || quantity > kMaxWriteBits || byteCount != (quantity + 7) / 8 ||
        pdu.size() != 6 + byteCount)
        throw Refusal{exIllegalDataValue};
    checkRange(start, quantity, kMaxWriteBits);
    const auto bit = [&](int i) { return (byteAt(pdu, 6 + i / 8) >> (i % 8)) & 1; };
    // Every address is checked before anything is written: all or nothing.
    for (int i = 0; i < quantity; ++i) {
        TItemWriteStatus status = iwsIllegalAddress;
        if (OnCanWriteCoil)
            OnCanWriteCoil(this, static_cast<std::uint16_t>(start + i), bit(i) != 0, status);
        checkWriteStatus(status);
    }
    for (int i = 0; i < quantity; ++i)
        if (OnSetCoilValue)
            OnSetCoilValue(this, static_cast<std::uint16_t>(start + i), bit(i) != 0);
    return pdu.first(5);
}

QByteArray TModbusServer::writeMultipleRegisters(const QByteArray &pdu)
{
    if (pdu.size() < 6)
        throw Refusal{exIllegalDataValue};
    const std::uint16_t start = readBE16(pdu, 1);
    const std::uint16_t quantity = readBE16(pdu, 3);
    const int byteCount = byteAt(pdu, 5);
    if (quantity < 1 || quantity > kMaxWriteRegisters || byteCount != 2 * quantity ||
        pdu.size() != 6 + byteCount)
        throw Refusal{exIllegalDataValue};
    checkRange(start, quantity, kMaxWriteRegisters);
    for (int i = 0; i < quantity; ++i) {
        TItemWriteStatus status = iwsIllegalAddress;
        if (OnCanWriteHoldingRegister)
            OnCanWriteHoldingRegister(this, static_cast<std::uint16_t>(start + i), readBE16(pdu, 6 + 2 * i),
                                      status);
        checkWriteStatus(status);
    }
    for (int i = 0; i < quantity; ++i)
        if (OnSetHoldingRegisterValue)
            OnSetHoldingRegisterValue(this, static_cast<std::uint16_t>(start + i), readBE16(pdu, 6 + 2 * i));
    return pdu.first(5);
}

} // namespace modbus
