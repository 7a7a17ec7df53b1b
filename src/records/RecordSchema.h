#pragma once
// The tables of TorvanRecords.db and the statements that write them; used by
// the store's worker thread only (a connection belongs to one thread).
#include "RecordTypes.h"
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <functional>

namespace records {

// The schema's version, in PRAGMA user_version.
constexpr int kSchemaVersion = 1;

// Sets WAL and FULL synchronous writes and creates the tables that are not
// there. Returns the error text, empty on success. A file that is not a
// database, or of a newer schema, is refused.
QString CreateSchema(QSqlDatabase &db);

class TWriter
{
  public:
    explicit TWriter(QSqlDatabase &db);
    // Runs fill in one transaction; returns the error text (the transaction
    // rolled back), empty when committed.
    QString Write(std::size_t rows, const std::function<void(TWriter &)> &fill);

    void Event(qint64 timeMs, TRecordKind kind, const QString &text);
    void Apply(qint64 timeMs, const TRecordApply &apply);
    void Alarm(qint64 timeMs, const TRecordAlarm &alarm);
    void Stretch(const TRecordStretch &stretch);
    void Reading(const TTrendRow &row, bool stable);

    // Removes at most limit readings older than beforeMs in its own
    // transaction; removed tells how many.
    QString RemoveReadingsBefore(qint64 beforeMs, int limit, int *removed);
    // The same for events (with their Apply, set-point, alarm, stretch and
    // budget rows), the oldest first, at most limit events in one transaction.
    QString RemoveEventsBefore(qint64 beforeMs, int limit, int *removed);

  private:
    bool Exec(QSqlQuery &query);
    qint64 InsertEvent(qint64 timeMs, TRecordKind kind, const QString &text);

    QSqlDatabase &m_db;
    QSqlQuery m_event, m_apply, m_setPoint, m_alarm, m_stretch, m_budget, m_reading;
    QString m_error; // the first error of the transaction
};

} // namespace records
