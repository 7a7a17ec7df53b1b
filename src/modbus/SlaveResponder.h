#pragma once
// The low-level seam of a serial connection in server mode: every valid
// request frame (check code correct) is offered to the responders attached to
// the connection. TModbusServer is one responder (one Modbus address, the
// event protocol of the slave component); the simulated Torvan attaches its
// own responder for its four instruments and can inject line faults.
#include <QByteArray>
#include <cstdint>

namespace modbus {

struct SlaveReply
{
    enum Kind {
        NoReply,          // stay silent (also what a broadcast always gets)
        Reply,            // send pdu with a correct check code
        CorruptCheckCode, // send pdu with a deliberately wrong check code (fault injection)
    };
    Kind kind = NoReply;
    QByteArray pdu; // function code followed by data, without address or check code
};

class ISlaveResponder
{
  public:
    virtual ~ISlaveResponder() = default;
    // Whether this responder answers requests to the given address (1..247).
    // A broadcast (address 0) is offered to every responder; its reply is never sent.
    virtual bool answersAddress(std::uint8_t address) const = 0;
    // Called on the user-interface thread with the request's PDU; the serial
    // worker waits for the answer and then sends it.
    virtual SlaveReply respond(std::uint8_t address, const QByteArray &pdu) = 0;
};

} // namespace modbus
