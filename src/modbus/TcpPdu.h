#pragma once
// Modbus TCP framing and the request rules of the TCP slave, free of I/O:
// bytes in, a verdict or a reply out. TIdModBusServer feeds these with what
// its sockets received and writes what they return, so every protocol rule
// here can be tested with plain byte arrays.
#include "ModbusTypes.h"
#include <QByteArray>
#include <QByteArrayView>
#include <array>
#include <cstdint>

namespace modbus::tcp {

// MBAP header: transaction id, protocol id, length (2 bytes each), unit id.
constexpr int kMbapHeaderSize = 7;
// The length field counts the unit id and the PDU: at least a function code,
// at most the largest PDU of the protocol (253 bytes).
constexpr int kMinMbapLength = 2;
constexpr int kMaxMbapLength = 254;
constexpr int kMaxAduSize = 6 + kMaxMbapLength; // 260 bytes
// Register values one request can carry: 125 for a read, 123 for a write;
// the handlers' data block has one spare entry (126), as the slave's event
// arguments have always had.
constexpr int kRegisterBlockSize = 126;
using RegisterBlock = std::array<std::uint16_t, kRegisterBlockSize>;

struct MbapHeader
{
    std::uint16_t transactionId = 0;
    std::uint16_t protocolId = 0;
    std::uint16_t length = 0;
    std::uint8_t unitId = 0;
};

// What the start of a connection's received bytes holds.
enum class AduStatus {
    NeedMore,  // not yet a whole request; wait for more bytes
    Complete,  // a whole request of `size` bytes is there
    BadHeader, // protocol id not 0 or length outside 2..254: the stream cannot be trusted
};

struct AduScan
{
    AduStatus status = AduStatus::NeedMore;
    int size = 0; // bytes of the complete request (header included)
};

// Judges the bytes received so far. A bad protocol id or length is reported
// as soon as its field has arrived, without waiting for the rest.
AduScan scanAdu(QByteArrayView received);

// The header fields of a request; `adu` holds at least kMbapHeaderSize bytes.
MbapHeader readMbap(QByteArrayView adu);

// A request this slave serves: read holding registers (3), write single
// register (6) or write multiple registers (16).
struct RegisterRequest
{
    std::uint8_t function = 0;
    std::uint16_t address = 0; // data address of the first register (zero-based)
    std::uint16_t count = 0;   // registers read or written (1 for function 6)
    RegisterBlock values{};    // for writes: the values, zeros beyond `count`
};

struct RequestCheck
{
    ExceptionCode exception = exNone; // exNone: `request` is valid and goes to a handler
    RegisterRequest request;
};

// Checks a request PDU (function code and data) in the order of the Modbus
// standard: function (01), quantity and byte count (03), address range (02).
// Only holding registers are served; every other function gets 01.
RequestCheck checkRequest(QByteArrayView pdu);

// Reply PDUs.
QByteArray exceptionReply(std::uint8_t function, std::uint8_t code);
QByteArray readRegistersReply(const RegisterRequest &request, const RegisterBlock &data);
QByteArray writeRegistersReply(const RegisterRequest &request);

// Wraps a reply PDU in an MBAP header that echoes the request's transaction
// and unit identifiers.
QByteArray frameReply(const MbapHeader &request, const QByteArray &pdu);

} // namespace modbus::tcp
