/*
 * Turns register reads and single writes into Modbus transactions, and their results into signals.
 * The public request methods all go through one checked path that builds the PDU and hands it to
 * the connection, which owns the queue. When the request has ended on the line, the connection
 * calls back and the signals are raised from the transaction's own copy of the request. A
 * connection must be assigned, open and in client mode before anything is requested.
 */
#include "ModbusClient.h"

namespace modbus {

TModbusClient::TModbusClient(QObject *parent) : QObject(parent) {}

TModbusClient::~TModbusClient()
{
    // Null if the connection was destroyed first. Otherwise this drops the queued requests and the
    // callback of the one on the line, which hold a raw pointer to this client.
    if (m_connection)
        m_connection->forgetClient(this);
}

void TModbusClient::setConnection(TModbusConnection *connection)
{
    if (connection == m_connection)
        return;
    if (m_connection)
        m_connection->forgetClient(this);
    m_connection = connection;
}

void TModbusClient::setServerAddress(int address)
{
    // Checked as an int, before narrowing: 256 would otherwise become 0, the broadcast address.
    if (address < 0 || address > 247)
        throw EModbusError(QStringLiteral("Value must be between %1 and %2").arg(0).arg(247));
    if (address == m_serverAddress)
        return;
    m_serverAddress = static_cast<std::uint8_t>(address);
    // What was queued for the old address must not go to the new one.
    if (m_connection)
        m_connection->DiscardPendingTransactions(this);
}

void TModbusClient::ReadHoldingRegisters(std::uint16_t FirstReg, std::uint16_t RegCount)
{
    queue(fcReadHoldingRegisters, FirstReg, RegCount);
}

void TModbusClient::ReadInputRegisters(std::uint16_t FirstReg, std::uint16_t RegCount)
{
    queue(fcReadInputRegisters, FirstReg, RegCount);
}

void TModbusClient::WriteSingleRegister(std::uint16_t RegAddr, std::uint16_t RegValue)
{
    queue(fcWriteSingleRegister, RegAddr, RegValue);
}

void TModbusClient::queue(std::uint8_t function, std::uint16_t first, std::uint16_t countOrValue)
{
    if (!m_connection)
        throw EModbusError(QStringLiteral("No connection is assigned to the Modbus client"));
    if (!m_connection->Active())
        throw EModbusError(
            QStringLiteral("Connection must be active for the requested action to be performed"));
    if (m_connection->ConnectionMode() != cmClient)
        throw EModbusError(
            QStringLiteral("Connection must be in client mode for the requested action to be performed"));
    const bool read = function == fcReadHoldingRegisters || function == fcReadInputRegisters;
    // Only reads have a count to check; a written value may be anything from 0 to 65535.
    if (read && (countOrValue < 1 || countOrValue > kMaxReadRegisters))
        throw EModbusError(QStringLiteral("Value must be between %1 and %2").arg(1).arg(kMaxReadRegisters));

    ClientTransaction t;
    t.client = this;
    t.address = m_serverAddress;
    t.function = function;
    t.first = first;
    t.countOrValue = countOrValue;
    // Reading 2 registers from 16 with function 3 gives 03 00 10 00 02.
    t.pdu.append(static_cast<char>(function));
    appendBE16(t.pdu, first);
    appendBE16(t.pdu, countOrValue);
    t.done = [self = QPointer<TModbusClient>(this)](const ClientTransaction &done,
                                                    const TTransactionInfo &info) {
        if (self)
            self->finish(done, info);
    };
    m_connection->enqueue(std::move(t));
}

void TModbusClient::finish(const ClientTransaction &transaction, const TTransactionInfo &info)
{
    switch (transaction.function) {
    case fcReadHoldingRegisters:
    case fcReadInputRegisters: {
        // As many values as requested, whatever came back.
        QList<quint16> values(transaction.countOrValue, 0);
        // Data starts after address, function and byte count, so the third register is at offset 3
        // + 2 * 2 = 7.
        if (info.Reply == srNormalReply) {
            for (int i = 0; i < transaction.countOrValue; ++i)
                values[i] = readBE16(info.ReplyFrame, 3 + 2 * i);
        }
        if (transaction.function == fcReadHoldingRegisters)
            emit OnHoldingRegistersRead(this, info, transaction.first, transaction.countOrValue, values);
        else
            emit OnInputRegistersRead(this, info, transaction.first, transaction.countOrValue, values);
        break;
    }
    case fcWriteSingleRegister:
        // The value is the one requested, even after a failure; only info.Reply tells whether it
        // was accepted.
        emit OnSingleRegisterWrite(this, info, transaction.first, transaction.countOrValue);
        break;
    default:
        break;
    }
    emit OnTransactionProcessed(this, info, transaction.function, false);
}

} // namespace modbus
