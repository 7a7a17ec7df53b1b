#pragma once
// The calibration records database, TorvanRecords.db in the files folder:
// an audit trail of what the program did and what the Torvan delivered.
//
// Tables (SQLite, WAL journal, synchronous FULL):
//   events(id, time_ms, kind, text)      one row per event of any kind
//   applies(event_id, origin, not_written)
//   set_points(event_id, seq, name, before, after, outcome, reason)
//   alarms(event_id, before, after)
//   stretches(event_id, start_ms, end_ms, n_*, mean_*, sd_*, min_*, max_*
//             for t, rf, df, p; delivered, delivered_u, unit, basis, model)
//   budget_lines(event_id, seq, name, value, value_unit, u, u_unit,
//                sensitivity, contribution)
//   readings(id, time_ms, t, rf, df, p, sp_t, sp_rf, sp_df, band_t, band_rf,
//            band_df, delivered, delivered_u, stable)   one per measurement cycle
// A gap in a reading is NULL. Readings older than the retention time are
// removed in small batches (see SetRetentionDays); events are kept for ever
// unless a retention is set for them too (SetEventRetentionDays).
//
// Writes never wait on the disk in the caller's thread: each Add* copies its
// values into a queue and returns; a worker thread of the store's own writes
// the queue in one transaction at a time, at most every kCommitMs. A row is
// committed (and survives a kill of the process) once Flush() returned after
// it, or once the next commit ran.
//
// A database that cannot be opened or written is reported once through the
// problem callback (the window shows a box, the service an error line); from
// then on the store drops what it is given and the program goes on without
// records. A database that did not open is tried again every few seconds; the
// first commit after a failure is reported too, with the count of records
// dropped meanwhile. Nothing here ever stops the links.
#include "records/RecordTypes.h"
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class TRecordWorker;

class TRecordStore : public QObject
{
    Q_OBJECT
  public:
    static constexpr int kCommitMs = 250;
    static constexpr int kDefaultRetentionDays = 400;
    // Readings removed by one statement of the retention.
    static constexpr int kRetentionBatch = 500;

    // problem: told once, with the text for the operator, when the database
    // cannot be opened or written. May be empty.
    explicit TRecordStore(std::function<void(const QString &text)> problem = {}, QObject *parent = nullptr);
    // Flushes what is queued and closes the database.
    ~TRecordStore() override;

    // The callback of the constructor, set later (before Open).
    void SetProblemHandler(std::function<void(const QString &text)> problem);

    // Opens (creating when absent) the database at path and starts the
    // worker. False, with the problem told, when it cannot be opened; the
    // store then drops what it is given until a later try opens it.
    bool Open(const QString &path);
    // Whether the database is open now.
    bool IsOpen() const;
    QString Path() const { return m_path; }

    // Readings older than this many days are removed (checked at open and
    // then once an hour, in batches that never hold a commit long).
    void SetRetentionDays(int days);
    int RetentionDays() const { return m_retentionDays; }
    // Events (with their Apply, alarm and stretch rows) older than this many
    // days are removed the same way; 0, the default, keeps them for ever.
    void SetEventRetentionDays(int days);
    int EventRetentionDays() const { return m_eventRetentionDays; }

    void AddEvent(qint64 timeMs, TRecordKind kind, const QString &text);
    void AddApply(qint64 timeMs, const TRecordApply &apply);
    void AddAlarm(qint64 timeMs, const TRecordAlarm &alarm);
    void AddStretch(const TRecordStretch &stretch); // its time is its end
    void AddReading(const TTrendRow &row, bool stable);

    // Waits until everything added before is committed (the stop, tests).
    // True when it was; false when the store is not open or a write failed.
    bool Flush();
    // Runs the retention now, as its hourly turn would (tests, benchmark);
    // nowMs is the time it counts back from.
    void RunRetention(qint64 nowMs);

    // Rows written and the time the worker spent writing them (benchmark).
    struct TStats
    {
        qint64 rows = 0, commits = 0, commitNs = 0, maxCommitNs = 0;
        // The retention's batches: readings removed, batches, their time.
        qint64 retentionRows = 0, retentionBatches = 0, retentionNs = 0, maxRetentionNs = 0;
        qint64 retentionEvents = 0; // events removed (only with an event retention set)
    };
    TStats Stats() const;

  private:
    std::function<void(const QString &)> m_problem;
    QString m_path;
    int m_retentionDays = kDefaultRetentionDays;
    int m_eventRetentionDays = 0;
    std::unique_ptr<TRecordWorker> m_worker;
};

// The file name in the files folder.
QString RecordsFileName(); // "TorvanRecords.db"
