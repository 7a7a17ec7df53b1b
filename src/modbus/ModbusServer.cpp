/*
 * Carries out one request at a time by turning it into calls to the owner's handlers and their
 * answers into a reply PDU. respond hands the PDU to processRequest, which runs process and then
 * OnRequestDone; process decodes it, asks for acceptance and passes it to one of the four read or
 * write methods. Those methods put the permission questions for the whole range before the first
 * get or set call. A refusal travels as a thrown Refusal, which process turns into an exception
 * reply, so the methods themselves return only normal replies.
 */
#include "ModbusServer.h"

#include "ModbusPdu.h"

#include <array>

namespace modbus {

namespace {

// Thrown inside the request processing to end it with an exception reply.
struct Refusal
{
    ExceptionCode code;
};

// Asks the can-read handler for every address of a read in ascending order,
// before any value is fetched; the first refusal ends the request with 02.
void checkCanRead(const PduRequest &request,
                  const std::function<void(TModbusServer *, std::uint16_t, bool &)> &canRead,
                  TModbusServer *server)
{
    for (int i = 0; i < request.quantity; ++i) {
        // Reset for each address, so a handler that leaves it alone refuses, whatever it allowed
        // before. With no handler the first address already ends the request.
        bool allow = false;
        if (canRead)
            canRead(server, static_cast<std::uint16_t>(request.address + i), allow);
        if (!allow)
            throw Refusal{exIllegalDataAddress};
    }
}

void checkWriteStatus(TItemWriteStatus status)
{
    if (status == iwsIllegalAddress)
        throw Refusal{exIllegalDataAddress};
    if (status == iwsIllegalValue)
        throw Refusal{exIllegalDataValue};
    // Catches a status outside the three enumerators, which a handler could produce by a cast; it
    // counts as a failure of the device and not as permission.
    if (status != iwsAllowWrite)
        throw Refusal{exServerDeviceFailure};
}

} // namespace

TModbusServer::TModbusServer(QObject *parent) : QObject(parent) {}

TModbusServer::~TModbusServer()
{
    // The QPointer turns null when the connection is destroyed first, so deregistering is
    // attempted only on a connection that still exists.
    if (m_connection)
        m_connection->removeResponder(this);
}

void TModbusServer::setConnection(TModbusConnection *connection)
{
    // Setting the same connection again must not remove and re-add this responder. A null
    // connection passes through and only detaches.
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
    // Checked while still an int: after the narrowing below, 257 would pass as address 1. Throwing
    // here leaves the old address in place.
    if (address < 1 || address > 247)
        throw EModbusError(QStringLiteral("Value must be between %1 and %2").arg(1).arg(247));
    m_address = static_cast<std::uint8_t>(address);
}

// Relies on the caller to have matched the address; here it only decides whether the reply goes
// out. An empty PDU yields an empty reply, which also counts as no answer.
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
    // process turns handler exceptions into replies, so OnRequestDone is still reached after a
    // refused or failed request, and also after an empty PDU.
    QByteArray reply = process(pdu);
    // A copy: the handler may replace itself.
    if (const auto done = OnRequestDone) {
        try {
            done(this);
        } catch (...) {
            // The request has been answered already as far as the reply goes.
        }
    }
    return reply;
}

// Decoding comes first, but a form or range error is held back until the owner has accepted the
// function. A read of holding registers with quantity 0 therefore gets 01 if the owner refuses
// function 3, and 03 only if it accepts.
QByteArray TModbusServer::process(const QByteArray &pdu)
{
    // There is no function code to put into an exception reply, so the result stays empty instead
    // of the 01 that decodeRequest would give.
    if (pdu.isEmpty())
        return {};
    const DecodedRequest decoded = decodeRequest(pdu);
    const PduRequest &request = decoded.request;
    try {
        // A function outside the eight gets 01 without asking the owner; the
        // owner is asked before the request's form and range are judged.
        if (decoded.exception == exIllegalFunction)
            return exceptionReply(request.function, exIllegalFunction);
        bool accept = true;
        if (OnAcceptCommand)
            OnAcceptCommand(this, request.function, accept);
        if (!accept)
            return exceptionReply(request.function, exIllegalFunction);
        if (decoded.exception != exNone)
            return exceptionReply(request.function, decoded.exception);

        switch (request.function) {
        case fcReadCoils:
        case fcReadDiscreteInputs:
            return readBits(request);
        case fcReadHoldingRegisters:
        case fcReadInputRegisters:
            return readRegisters(request);
        case fcWriteSingleCoil:
        case fcWriteMultipleCoils:
            return writeCoils(request);
        // Only functions 6 and 16 are left: decodeRequest has refused codes outside the eight, and
        // the other six have their cases above.
        default:
            return writeRegisters(request);
        }
    } catch (const Refusal &refusal) {
        // Keeps the code chosen at the point of refusal; the catch-all below would turn it into
        // 04.
        return exceptionReply(request.function, refusal.code);
    } catch (...) {
        // A handler failed: the server device failed.
        return exceptionReply(request.function, exServerDeviceFailure);
    }
}

QByteArray TModbusServer::readBits(const PduRequest &request)
{
    const bool coils = request.function == fcReadCoils;
    checkCanRead(request, coils ? OnCanReadCoil : OnCanReadDiscreteInput, this);
    const auto &get = coils ? OnGetCoilValue : OnGetDiscreteInputValue;
    // Sized for the largest read the decoder lets through, so the index stays in bounds without a
    // check here. Entries start false, which is what a missing get handler reports.
    std::array<bool, kMaxReadBits> bits{};
    for (int i = 0; i < request.quantity; ++i) {
        if (get)
            get(this, static_cast<std::uint16_t>(request.address + i), bits[i]);
    }
    // Trims the array to the quantity asked for, since the byte count of the reply is derived from
    // the length of the span.
    return readBitsReply(request.function, std::span(bits).first(request.quantity));
}

QByteArray TModbusServer::readRegisters(const PduRequest &request)
{
    const bool holding = request.function == fcReadHoldingRegisters;
    checkCanRead(request, holding ? OnCanReadHoldingRegister : OnCanReadInputRegister, this);
    const auto &get = holding ? OnGetHoldingRegisterValue : OnGetInputRegisterValue;
    // Zero is the value reported for an address when no get handler is set or the handler leaves
    // its argument alone.
    std::array<std::uint16_t, kMaxReadRegisters> values{};
    for (int i = 0; i < request.quantity; ++i) {
        if (get)
            get(this, static_cast<std::uint16_t>(request.address + i), values[i]);
    }
    return readRegistersReply(request.function, std::span(values).first(request.quantity));
}

// Functions 5 and 15. Every address is checked before anything is written:
// all or nothing.
QByteArray TModbusServer::writeCoils(const PduRequest &request)
{
    // A single write arrives with quantity 1 and takes the same path. If coils 10 to 12 are
    // written and 12 is refused, checkWriteStatus throws before the second loop starts, so 10 and
    // 11 stay as they were.
    for (int i = 0; i < request.quantity; ++i) {
        TItemWriteStatus status = iwsIllegalAddress;
        if (OnCanWriteCoil)
            OnCanWriteCoil(this, static_cast<std::uint16_t>(request.address + i), request.coils[i], status);
        checkWriteStatus(status);
    }
    for (int i = 0; i < request.quantity; ++i) {
        if (OnSetCoilValue)
            OnSetCoilValue(this, static_cast<std::uint16_t>(request.address + i), request.coils[i]);
    }
    return writeReply(request);
}

// Functions 6 and 16, all or nothing like the coils.
QByteArray TModbusServer::writeRegisters(const PduRequest &request)
{
    for (int i = 0; i < request.quantity; ++i) {
        TItemWriteStatus status = iwsIllegalAddress;
        if (OnCanWriteHoldingRegister)
            OnCanWriteHoldingRegister(this, static_cast<std::uint16_t>(request.address + i),
                                      request.registers[i], status);
        checkWriteStatus(status);
    }
    // Must stay a separate loop: merged with the one above, a refusal at a later address would
    // come after earlier registers had been set.
    for (int i = 0; i < request.quantity; ++i) {
        if (OnSetHoldingRegisterValue)
            OnSetHoldingRegisterValue(this, static_cast<std::uint16_t>(request.address + i),
                                      request.registers[i]);
    }
    // Called once per request, after the last register is set. It runs before the reply is built,
    // so an exception from it makes the answer 04.
    if (OnRegistersWritten)
        OnRegistersWritten(this);
    return writeReply(request);
}

} // namespace modbus
