#include "device/ReadingFreshness.h"

#include <utility>

bool TReadingFreshness::AnyValue() const
{
    for (const TDeviceReading &r : m_readings)
        if (r.value)
            return true;
    return false;
}

void TReadingFreshness::Good(TTrendChannel channel, double value, const QDateTime &at, qint64 nowMs)
{
    m_readings[channel] = {value, at, false};
    m_refreshedAt[channel] = nowMs;
    m_refreshedThisCycle[channel] = true;
    m_cyclesMissed[channel] = 0;
}

void TReadingFreshness::Clear(TTrendChannel channel)
{
    m_readings[channel].value.reset();
    m_readings[channel].stale = false;
}

bool TReadingFreshness::MarkStale(TTrendChannel channel)
{
    TDeviceReading &r = m_readings[channel];
    if (!r.value)
        return false;
    r.value.reset();
    r.stale = true;
    return true;
}

std::vector<TTrendChannel> TReadingFreshness::CycleEnded()
{
    std::vector<TTrendChannel> missed;
    for (int c = 0; c < tcChannelCount; ++c) {
        if (std::exchange(m_refreshedThisCycle[c], false))
            continue;
        if (m_readings[c].value && ++m_cyclesMissed[c] >= kStaleAfterCycles)
            missed.push_back(static_cast<TTrendChannel>(c));
    }
    return missed;
}

std::vector<TTrendChannel> TReadingFreshness::Expired(qint64 nowMs, qint64 staleAfterMs) const
{
    std::vector<TTrendChannel> expired;
    for (int c = 0; c < tcChannelCount; ++c)
        if (m_readings[c].value && nowMs - m_refreshedAt[c] >= staleAfterMs)
            expired.push_back(static_cast<TTrendChannel>(c));
    return expired;
}
