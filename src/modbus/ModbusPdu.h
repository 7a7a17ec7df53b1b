#pragma once
// The Modbus request codec shared by every slave: the serial slave
// (TModbusServer), the TCP slave (through TcpPdu) and the simulated Torvan.
// It decodes a request PDU (function code and data) against the limits of the
// Modbus application protocol and builds normal and exception reply PDUs. It
// does no I/O and asks no handler: which functions and addresses a slave
// serves is that slave's business. RTU puts address and check code around a
// PDU, TCP the MBAP header.
#include "ModbusTypes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <array>
#include <bitset>
#include <cstdint>
#include <span>

namespace modbus {

// The highest data address a request may reach. A serial slave serves data
// addresses 0 to 65535; the TCP slave passes a tighter limit
// (tcp::kLastDataAddress).
constexpr int kLastDataAddress = 0xFFFF;

// A decoded request of one of the eight standard data-access functions.
struct PduRequest
{
    std::uint8_t function = 0;
    std::uint16_t address = 0;  // first data address, as it stands in the frame
    std::uint16_t quantity = 0; // coils or registers addressed; 1 for functions 5 and 6
    // The values written: registers for functions 6 and 16, coils for 5 and
    // 15 (coil `address + i` in bit i). Entries beyond `quantity` are zero.
    std::array<std::uint16_t, kMaxWriteRegisters> registers{};
    std::bitset<kMaxWriteBits> coils;

    bool isRead() const
    {
        return function == fcReadCoils || function == fcReadDiscreteInputs ||
               function == fcReadHoldingRegisters || function == fcReadInputRegisters;
    }
};

struct DecodedRequest
{
    // exNone: the request is well formed and within the limits. Otherwise the
    // exception the standard gives it; `request.function` is still set.
    ExceptionCode exception = exNone;
    PduRequest request;
};

// Decodes a request PDU, checking in the order of the Modbus standard:
//  01 an empty PDU, or a function code other than 1-6, 15, 16;
//  03 a PDU whose length does not fit its function, a quantity outside the
//     function's limits (1-2000 coils or 1-125 registers read, 1-1968 coils
//     or 1-123 registers written), a byte count that disagrees with the
//     quantity or the data, a coil value other than 0000 or FF00;
//  02 a range whose last address lies beyond `lastAddress` (computed without
//     16-bit wrap-around: 43821 + 61951 does not become 40236).
DecodedRequest decodeRequest(QByteArrayView pdu, int lastAddress = kLastDataAddress);

// Reply PDUs.
// The function code with the exception flag, and the exception code.
QByteArray exceptionReply(std::uint8_t function, std::uint8_t code);
// Functions 3 and 4: byte count and values; at most kMaxReadRegisters values.
QByteArray readRegistersReply(std::uint8_t function, std::span<const std::uint16_t> values);
// Functions 1 and 2: byte count and the bits packed from the lowest bit of
// the first byte; at most kMaxReadBits bits.
QByteArray readBitsReply(std::uint8_t function, std::span<const bool> bits);
// Functions 5, 6, 15 and 16: the address and, for a single write, the value
// written (FF00 or 0000 for a coil), for a multiple write the quantity.
QByteArray writeReply(const PduRequest &request);

} // namespace modbus
