#pragma once
// Reads TorvanRecords.db back: for the Records window, the report and the
// trend view's past ranges. It opens its own read-only connection, on the
// thread that creates it (WAL lets it read while the store writes), and
// reads what was committed when the query ran.
#include "records/RecordTypes.h"
#include <QString>
#include <optional>
#include <vector>

struct TRecordFilter
{
    qint64 fromMs = 0, toMs = 0; // both included; toMs 0: no end
    // The kinds shown; all when empty.
    std::vector<TRecordKind> kinds;
    // Rows whose text holds it (any letter case); all when empty.
    QString text;
    int limit = 100000; // rows at most, the newest ones
};

class TRecordReader
{
  public:
    // Opens the database read-only; Error() tells why when it could not.
    explicit TRecordReader(const QString &path);
    ~TRecordReader();
    TRecordReader(const TRecordReader &) = delete;
    TRecordReader &operator=(const TRecordReader &) = delete;

    bool IsOpen() const { return m_error.isEmpty(); }
    // Empty when open and the last query succeeded; else the text for the operator.
    const QString &Error() const { return m_error; }

    // Events in the range, oldest first.
    std::vector<TRecordEvent> Events(const TRecordFilter &filter);
    // The details of an event of kind Apply, Alarm or Stable.
    std::optional<TRecordApply> Apply(qint64 eventId);
    std::optional<TRecordAlarm> Alarm(qint64 eventId);
    std::optional<TRecordStretch> Stretch(qint64 eventId);
    // The Applies in the range with their times, oldest first.
    std::vector<std::pair<qint64, TRecordApply>> Applies(qint64 fromMs, qint64 toMs);
    // The stable stretches that ended in the range, oldest first, with their event ids.
    std::vector<std::pair<qint64, TRecordStretch>> Stretches(qint64 fromMs, qint64 toMs);
    // The readings in the range, oldest first, into a buffer of that many rows
    // (the trend view's past range); at most maxRows, the newest.
    TTrendBuffer Readings(qint64 fromMs, qint64 toMs, std::size_t maxRows = TTrendBuffer::kDefaultCapacity);
    // The time of the first and the last reading; nullopt when there is none.
    std::optional<std::pair<qint64, qint64>> ReadingSpan();
    // Mean, sd, min and max of each channel over the readings in the range.
    std::array<TRecordStat, tcChannelCount> ReadingStats(qint64 fromMs, qint64 toMs);

  private:
    QString m_connection;
    QString m_error;
};

// The events as CSV: header "Time (UTC),Kind,Text", then one row per event;
// times ISO 8601 UTC with milliseconds and "Z", kinds as their captions,
// texts quoted where needed; lines end in CR LF.
QByteArray RecordEventsCsv(const std::vector<TRecordEvent> &events);
