#pragma once
// Modbus TCP framing and the request rules of the TCP slave, free of I/O:
// bytes in, a verdict or a reply out. TIdModBusServer feeds these with what
// its sockets received and writes what they return, so every protocol rule
// here can be tested with plain byte arrays.
#include "ModbusPdu.h"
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
// Register values one request can carry: 125 for a read, 123 for a write.
// The handlers' data block has one entry more (126), so a handler that fills
// a float item (two registers) starting on the last register of a full read
// still writes inside the block; only the registers requested are sent.
constexpr int kRegisterBlockSize = 126;
// Register numbers handed to the handlers are the data address plus 1 and
// stay within 1..65535, so a request may reach data address 65534 at most.
constexpr int kLastDataAddress = 0xFFFE;
using RegisterBlock = std::array<std::uint16_t, kRegisterBlockSize>;
// Coils or discrete inputs of one request: at most 2000 read, 1968 written.
using BitBlock = std::array<bool, kMaxReadBits>;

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

// A request of one of the eight standard data-access functions: read coils
// (1), discrete inputs (2), holding registers (3), input registers (4), write
// single coil (5) or register (6), write multiple coils (15) or registers
// (16).
struct RegisterRequest
{
    std::uint8_t function = 0;
    std::uint16_t address = 0; // data address of the first bit or register (zero-based)
    std::uint16_t count = 0;   // bits or registers read or written (1 for functions 5 and 6)
    RegisterBlock values{};    // for register writes: the values, zeros beyond `count`
    BitBlock bits{};           // for coil writes: the values, false beyond `count`
};

struct RequestCheck
{
    ExceptionCode exception = exNone; // exNone: `request` is valid and goes to a handler
    RegisterRequest request;
};

// Checks a request PDU (function code and data) with the Modbus codec
// (decodeRequest, up to kLastDataAddress) in the order of the standard:
// function (01: none of the eight), quantity, byte count and coil value (03),
// address range (02). A refused request carries only its function code.
// Which of the eight functions a slave serves is the slave's business.
RequestCheck checkRequest(QByteArrayView pdu);

// Reply PDUs, built by the codec.
using modbus::exceptionReply;
// Functions 3 and 4: the first `count` registers of data.
QByteArray readRegistersReply(const RegisterRequest &request, const RegisterBlock &data);
// Functions 1 and 2: the first `count` bits of data.
QByteArray readBitsReply(const RegisterRequest &request, const BitBlock &data);
// Functions 5, 6, 15 and 16: the echo of address and value or quantity.
QByteArray writeRegistersReply(const RegisterRequest &request);

// Wraps a reply PDU in an MBAP header that echoes the request's transaction
// and unit identifiers.
QByteArray frameReply(const MbapHeader &request, const QByteArray &pdu);

} // namespace modbus::tcp
