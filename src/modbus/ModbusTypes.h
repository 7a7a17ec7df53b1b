#pragma once
// Protocol constants and byte helpers shared by the serial (RTU) and TCP
// Modbus components. Nothing here does I/O.
#include <QByteArray>
#include <cstdint>

namespace modbus {

enum FunctionCode : std::uint8_t {
    fcReadCoils = 0x01,
    fcReadDiscreteInputs = 0x02,
    fcReadHoldingRegisters = 0x03,
    fcReadInputRegisters = 0x04,
    fcWriteSingleCoil = 0x05,
    fcWriteSingleRegister = 0x06,
    fcWriteMultipleCoils = 0x0F,
    fcWriteMultipleRegisters = 0x10,
};

// Exception codes of the Modbus application protocol.
enum ExceptionCode : std::uint8_t {
    exNone = 0x00,
    exIllegalFunction = 0x01,
    exIllegalDataAddress = 0x02,
    exIllegalDataValue = 0x03,
    exServerDeviceFailure = 0x04,
};

// A slave handler's answer to whether one address may be written: refused
// addresses give exception 02, refused values exception 03.
enum TItemWriteStatus { iwsIllegalAddress, iwsIllegalValue, iwsAllowWrite };

// Largest quantities one request may carry (Modbus application protocol 1.1b3).
constexpr int kMaxReadBits = 2000;
constexpr int kMaxReadRegisters = 125;
constexpr int kMaxWriteBits = 1968;
constexpr int kMaxWriteRegisters = 123;

// An exception reply sets the high bit of the function code.
constexpr std::uint8_t kExceptionFlag = 0x80;

inline std::uint16_t readBE16(const QByteArray &b, int at)
{
    return static_cast<std::uint16_t>((static_cast<std::uint8_t>(b.at(at)) << 8) |
                                      static_cast<std::uint8_t>(b.at(at + 1)));
}

inline void appendBE16(QByteArray &b, std::uint16_t v)
{
    b.append(static_cast<char>(v >> 8));
    b.append(static_cast<char>(v & 0xFF));
}

} // namespace modbus
