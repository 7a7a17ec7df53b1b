#pragma once
// TModbusClient: the master's view of one server on a client-mode
// TModbusConnection (TTransactionInfo is declared there). Requests queue on
// the connection and return at once;
// every request that goes on the line ends with exactly one specific event
// (holding read, input read or single write) followed by one
// OnTransactionProcessed, both on the user-interface thread, in request order.
// A request removed from the queue before it went on the line raises nothing.
#include "ModbusConnection.h"
#include "RtuFrame.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <cstdint>

namespace modbus {

class TModbusClient : public QObject
{
    Q_OBJECT
  public:
    explicit TModbusClient(QObject *parent = nullptr);
    ~TModbusClient() override; // its queued requests are discarded

    TModbusConnection *Connection() const { return m_connection; }
    // Detaching discards this client's queued requests on the old connection.
    void setConnection(TModbusConnection *connection);

    // 0 (broadcast: nothing answers, the request ends as srNone once sent) or 1..247;
    // other values raise "Value must be between 0 and 247". A different
    // address discards this client's queued requests.
    std::uint8_t ServerAddress() const { return m_serverAddress; }
    void setServerAddress(int address);

    // Free for the owner; the device link keeps the server address here.
    int Tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }

    // Queue a request and return at once. Raise EModbusError when there is no
    // connection, it is closed or in server mode, or the count is outside
    // 1..125 ("Value must be between 1 and 125").
    void ReadHoldingRegisters(std::uint16_t FirstReg, std::uint16_t RegCount);
    void ReadInputRegisters(std::uint16_t FirstReg, std::uint16_t RegCount);
    void WriteSingleRegister(std::uint16_t RegAddr, std::uint16_t RegValue);

  signals:
    // RegValues has RegCount entries: the values read with srNormalReply, zeros otherwise.
    void OnHoldingRegistersRead(modbus::TModbusClient *Sender, const modbus::TTransactionInfo &Info,
                                quint16 FirstReg, quint16 RegCount, const QList<quint16> &RegValues);
    void OnInputRegistersRead(modbus::TModbusClient *Sender, const modbus::TTransactionInfo &Info,
                              quint16 FirstReg, quint16 RegCount, const QList<quint16> &RegValues);
    void OnSingleRegisterWrite(modbus::TModbusClient *Sender, const modbus::TTransactionInfo &Info,
                               quint16 RegAddr, quint16 RegValue);
    // After the specific event, for every transaction. CustomFunction is always
    // false: this client sends only the standard functions above.
    void OnTransactionProcessed(modbus::TModbusClient *Sender, const modbus::TTransactionInfo &Info,
                                quint8 FunctionCode, bool CustomFunction);

  private:
    void queue(std::uint8_t function, std::uint16_t first, std::uint16_t countOrValue);
    // Raises the events of a finished transaction.
    void finish(const ClientTransaction &transaction, const TTransactionInfo &info);

    QPointer<TModbusConnection> m_connection;
    std::uint8_t m_serverAddress = 1;
    int m_tag = 0;
};

} // namespace modbus

Q_DECLARE_METATYPE(modbus::TTransactionInfo)
