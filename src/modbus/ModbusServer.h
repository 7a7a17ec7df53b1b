#pragma once
// TModbusServer: a Modbus slave with one address on a server-mode
// TModbusConnection. It answers functions 1, 2, 3, 4, 5, 6, 15 and 16 by
// asking its owner through handlers, all called synchronously on the
// user-interface thread while the serial worker waits:
//
//  1. OnAcceptCommand(Command, Accept): a refused function gets exception 01.
//     Other function codes get 01 without asking.
//  2. The request codec (ModbusPdu) checks it as the standard says: a
//     quantity of 0 or beyond the limits, a byte count that does not match, a
//     coil value other than 0000/FF00 or a frame of the wrong length gets
//     exception 03; a range reaching beyond address 65535 gets exception 02.
//  3. Read (1-4): the can-read handler for every address in ascending order;
//     the first refusal ends the request with exception 02. Then the get
//     handler for each address, and the reply.
//  4. Write (5, 6, 15, 16): the can-write handler for every address in
//     ascending order; the first iwsIllegalAddress ends it with 02, the first
//     iwsIllegalValue with 03. Then the set handler for each address in
//     ascending order, and the normal reply: a refused write changes nothing.
//     OnRegistersWritten follows the set handlers of functions 6 and 16 (an
//     owner that carries out a request's writes together does so there).
//  5. A handler that throws ends the request with exception 04 (server device failure).
//  6. OnRequestDone, once the request has been processed, whatever the reply,
//     before the reply goes: an owner that gathers a request's changes
//     completes them here. It must not raise (what it raises is dropped).
//
// A broadcast (address 0) is carried out the same way, but never answered.
// Out arguments start refused (Accept false for functions outside the eight,
// Allow false, Status iwsIllegalAddress, values 0); a missing handler leaves
// them so, except OnAcceptCommand, whose absence accepts the eight functions.
#include "ModbusConnection.h"
#include "ModbusTypes.h"
#include "SlaveResponder.h"

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>

namespace modbus {

struct PduRequest;

class TModbusServer : public QObject, public ISlaveResponder
{
    Q_OBJECT
  public:
    explicit TModbusServer(QObject *parent = nullptr);
    ~TModbusServer() override; // detaches from its connection

    TModbusConnection *Connection() const { return m_connection; }
    void setConnection(TModbusConnection *connection);

    // 1..247; other values raise "Value must be between 1 and 247" and change nothing.
    // Takes effect at once, open or not.
    std::uint8_t Address() const { return m_address; }
    void setAddress(int address);

    std::function<void(TModbusServer *Sender, std::uint8_t Command, bool &Accept)> OnAcceptCommand;
    std::function<void(TModbusServer *Sender, std::uint16_t BitAddr, bool &Allow)> OnCanReadCoil;
    std::function<void(TModbusServer *Sender, std::uint16_t BitAddr, bool &Allow)> OnCanReadDiscreteInput;
    std::function<void(TModbusServer *Sender, std::uint16_t RegAddr, bool &Allow)> OnCanReadHoldingRegister;
    std::function<void(TModbusServer *Sender, std::uint16_t RegAddr, bool &Allow)> OnCanReadInputRegister;
    std::function<void(TModbusServer *Sender, std::uint16_t BitAddr, bool BitValue, TItemWriteStatus &Status)>
        OnCanWriteCoil;
    std::function<void(TModbusServer *Sender, std::uint16_t RegAddr, std::uint16_t RegValue,
                       TItemWriteStatus &Status)>
        OnCanWriteHoldingRegister;
    std::function<void(TModbusServer *Sender, std::uint16_t BitAddr, bool &BitValue)> OnGetCoilValue;
    std::function<void(TModbusServer *Sender, std::uint16_t BitAddr, bool &BitValue)> OnGetDiscreteInputValue;
    std::function<void(TModbusServer *Sender, std::uint16_t RegAddr, std::uint16_t &RegValue)>
        OnGetHoldingRegisterValue;
    std::function<void(TModbusServer *Sender, std::uint16_t RegAddr, std::uint16_t &RegValue)>
        OnGetInputRegisterValue;
    std::function<void(TModbusServer *Sender, std::uint16_t BitAddr, bool BitValue)> OnSetCoilValue;
    std::function<void(TModbusServer *Sender, std::uint16_t RegAddr, std::uint16_t RegValue)>
        OnSetHoldingRegisterValue;
    std::function<void(TModbusServer *Sender)> OnRegistersWritten;
    std::function<void(TModbusServer *Sender)> OnRequestDone;

    // The whole request → reply logic, free of I/O: the reply PDU (normal or
    // exception) for a request PDU (function code and data).
    QByteArray processRequest(const QByteArray &pdu);

    // ISlaveResponder
    bool answersAddress(std::uint8_t address) const override { return address == m_address; }
    SlaveReply respond(std::uint8_t address, const QByteArray &pdu) override;

  private:
    QByteArray process(const QByteArray &pdu);
    QByteArray readBits(const PduRequest &request);
    QByteArray readRegisters(const PduRequest &request);
    QByteArray writeCoils(const PduRequest &request);
    QByteArray writeRegisters(const PduRequest &request);

    QPointer<TModbusConnection> m_connection;
    std::uint8_t m_address = 1;
};

} // namespace modbus
