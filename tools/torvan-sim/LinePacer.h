#pragma once
// Line timing for the simulator. On a pseudo-terminal bytes cross at once,
// whatever the baud rate; on the Torvan's real line (9600 baud, 8 data bits,
// even parity, 1 stop bit: 11 bits a character) the request takes its
// characters' time to arrive and the reply its own to come back. With pacing
// on, each reply is handed to the line only when a real line would have
// delivered its last character: the request's characters plus the reply's,
// counted from the moment the request came in. Pacing off, replies go at once.
#include "modbus/SlaveResponder.h"

#include <chrono>
#include <functional>

namespace torvansim {

class LinePacer : public modbus::ISlaveResponder
{
  public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    using SleepUntil = std::function<void(Clock::time_point)>;

    static constexpr int kBaudRate = 9600;
    static constexpr int kBitsPerCharacter = 11; // start, 8 data, parity, stop

    // inner answers the requests; now and sleepUntil default to the steady
    // clock and a plain sleep (the serial worker waits for the reply anyway).
    explicit LinePacer(modbus::ISlaveResponder &inner, Now now = {}, SleepUntil sleepUntil = {});

    void setEnabled(bool on) { m_enabled = on; }
    bool enabled() const { return m_enabled; }

    // The time the given number of characters takes on the line:
    // characters x 11 bits / 9600 baud (one character 1145.833 us).
    static std::chrono::nanoseconds lineTime(int characters);
    // Characters of an RTU frame around a PDU: address, PDU, two check-code bytes.
    static int frameCharacters(int pduSize) { return 1 + pduSize + 2; }

    bool answersAddress(std::uint8_t address) const override { return m_inner.answersAddress(address); }
    modbus::SlaveReply respond(std::uint8_t address, const QByteArray &pdu) override;

  private:
    modbus::ISlaveResponder &m_inner;
    Now m_now;
    SleepUntil m_sleepUntil;
    bool m_enabled = false;
};

} // namespace torvansim
