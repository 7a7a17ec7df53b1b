#include "LinePacer.h"

#include <thread>

namespace torvansim {

LinePacer::LinePacer(modbus::ISlaveResponder &inner, Now now, SleepUntil sleepUntil)
    : m_inner(inner), m_now(std::move(now)), m_sleepUntil(std::move(sleepUntil))
{
    if (!m_now)
        m_now = [] { return Clock::now(); };
    if (!m_sleepUntil)
        m_sleepUntil = [](Clock::time_point t) { std::this_thread::sleep_until(t); };
}

std::chrono::nanoseconds LinePacer::lineTime(int characters)
{
    const std::int64_t bits = std::int64_t(characters) * kBitsPerCharacter;
    return std::chrono::nanoseconds(bits * 1'000'000'000 / kBaudRate);
}

modbus::SlaveReply LinePacer::respond(std::uint8_t address, const QByteArray &pdu)
{
    const Clock::time_point arrived = m_now();
    modbus::SlaveReply reply = m_inner.respond(address, pdu);
    // Silence and broadcasts (never answered) send nothing to pace.
    if (!m_enabled || reply.kind == modbus::SlaveReply::NoReply || address == 0)
        return reply;
    const int characters = frameCharacters(int(pdu.size())) + frameCharacters(int(reply.pdu.size()));
    m_sleepUntil(arrived + lineTime(characters));
    return reply;
}

} // namespace torvansim
