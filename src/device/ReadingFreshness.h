#pragma once
// The readings of the measurement cycle and how fresh each is.
//
// A reading goes stale when kStaleAfterCycles measurement cycles have ended
// without refreshing it, or when it has had no good reply for as long as
// those cycles can take (the caller says how long that is and what the time
// is now). This is bookkeeping on the times it is given; the device link
// decides what follows (its signals, the stability monitor, the stale check's
// timer).
#include "device/TrendBuffer.h"

#include <QDateTime>

#include <array>
#include <optional>
#include <vector>

// A reading of the measurement cycle: the current value and the time of its
// last good reply. The value is none before the first reply, once the
// instrument stayed silent long enough (its readout is emptied), and while
// the reading is stale: not refreshed within two measurement cycles (its
// readout keeps the old number, shown as stale). Whoever asks whether there
// is a reading (the alarm check) so treats a stale one as a lost one.
struct TDeviceReading
{
    std::optional<double> value;
    QDateTime lastGoodReply;
    bool stale = false;
};

class TReadingFreshness
{
  public:
    static constexpr int kStaleAfterCycles = 2;

    const TDeviceReading &Reading(TTrendChannel channel) const { return m_readings.at(channel); }
    // Whether any reading holds a value (one that can still go stale).
    bool AnyValue() const;

    // A good reply: the value, the reply's time and nowMs on the clock the
    // callers of Expired use.
    void Good(TTrendChannel channel, double value, const QDateTime &at, qint64 nowMs);
    // The instrument stayed silent: no value, and not stale either.
    void Clear(TTrendChannel channel);
    // Drops the value and marks the reading stale; false when it held none
    // (not yet read, lost, or stale already).
    bool MarkStale(TTrendChannel channel);

    // A measurement cycle ended: each reading it did not refresh counts a
    // cycle missed. Returns the readings that have now missed
    // kStaleAfterCycles and still hold a value, for the caller to mark stale.
    std::vector<TTrendChannel> CycleEnded();
    // The readings that hold a value and have had no good reply for
    // staleAfterMs by nowMs.
    std::vector<TTrendChannel> Expired(qint64 nowMs, qint64 staleAfterMs) const;

  private:
    std::array<TDeviceReading, tcChannelCount> m_readings;
    // Per reading: when its last good reply came (the callers' clock),
    // whether the running cycle refreshed it, and the cycles that ended without.
    std::array<qint64, tcChannelCount> m_refreshedAt{};
    std::array<bool, tcChannelCount> m_refreshedThisCycle{};
    std::array<int, tcChannelCount> m_cyclesMissed{};
};
