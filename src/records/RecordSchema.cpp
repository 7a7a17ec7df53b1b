/*
 * Creates the tables of the records database, then writes and removes their rows over one
 * connection. CreateSchema has to succeed before a TWriter is built on that connection, since the
 * writer prepares its statements against the tables. Rows go in through Write, which runs a
 * callback inside a transaction; the callback calls the row methods, and the first failing
 * statement leaves its text in m_error, which turns later inserts into no-ops and the commit into
 * a rollback. An event's own row comes first, and its id ties the detail rows to it. The two
 * removals open transactions of their own.
 */
#include "RecordSchema.h"

#include <QSqlError>
#include <QVariant>

namespace records {

namespace {

// Run in this order at every open, so each has to be harmless on a file that already has its
// tables. IF NOT EXISTS leaves an existing table as it is: a column added here does not reach old
// files. The inserts into stretches and budget_lines name no columns and rely on the column order
// given here.
const char *const kTables[] = {
    "CREATE TABLE IF NOT EXISTS events(id INTEGER PRIMARY KEY, time_ms INTEGER NOT NULL,"
    " kind TEXT NOT NULL, text TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS events_time ON events(time_ms)",
    "CREATE TABLE IF NOT EXISTS applies(event_id INTEGER PRIMARY KEY REFERENCES events(id),"
    " origin TEXT NOT NULL, not_written TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS set_points(event_id INTEGER NOT NULL REFERENCES events(id),"
    " seq INTEGER NOT NULL, name TEXT NOT NULL, before TEXT NOT NULL, after TEXT NOT NULL,"
    " outcome TEXT NOT NULL, reason TEXT NOT NULL, PRIMARY KEY(event_id, seq))",
    "CREATE TABLE IF NOT EXISTS alarms(event_id INTEGER PRIMARY KEY REFERENCES events(id),"
    " before INTEGER NOT NULL, after INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS stretches(event_id INTEGER PRIMARY KEY REFERENCES events(id),"
    " start_ms INTEGER NOT NULL, end_ms INTEGER NOT NULL,"
    " n_t INTEGER, mean_t REAL, sd_t REAL, min_t REAL, max_t REAL,"
    " n_rf INTEGER, mean_rf REAL, sd_rf REAL, min_rf REAL, max_rf REAL,"
    " n_df INTEGER, mean_df REAL, sd_df REAL, min_df REAL, max_df REAL,"
    " n_p INTEGER, mean_p REAL, sd_p REAL, min_p REAL, max_p REAL,"
    " delivered REAL, delivered_u REAL, unit TEXT NOT NULL, basis TEXT NOT NULL, model TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS budget_lines(event_id INTEGER NOT NULL REFERENCES events(id),"
    " seq INTEGER NOT NULL, name TEXT NOT NULL, value REAL, value_unit TEXT NOT NULL, u REAL,"
    " u_unit TEXT NOT NULL, sensitivity REAL, contribution REAL, PRIMARY KEY(event_id, seq))",
    "CREATE TABLE IF NOT EXISTS readings(id INTEGER PRIMARY KEY, time_ms INTEGER NOT NULL,"
    " t REAL, rf REAL, df REAL, p REAL, sp_t REAL, sp_rf REAL, sp_df REAL,"
    " band_t REAL, band_rf REAL, band_df REAL, delivered REAL, delivered_u REAL,"
    " stable INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS readings_time ON readings(time_ms)",
};

// A gap is stored as NULL, which SQL's avg, min and max skip, so it cannot pass for a measured
// value.
QVariant Nullable(float v)
{
    return TTrendRow::IsGap(v) ? QVariant() : QVariant(double(v));
}

// An absent value becomes NULL, while a present 0.0 stays 0.0.
QVariant Nullable(const std::optional<double> &v)
{
    return v ? QVariant(*v) : QVariant();
}

// Text columns are NOT NULL: an empty text is stored as "", which a null
// QString would bind as NULL.
QVariant Text(const QString &text)
{
    return text.isNull() ? QVariant(QStringLiteral("")) : QVariant(text);
}

QString Failed(const QSqlQuery &q)
{
    return q.lastError().text();
}

// Commits a removal's transaction. When the commit fails it is rolled back:
// nothing was removed, and the error is given.
QString CommitRemoval(QSqlDatabase &db, int *removed)
{
    if (db.commit())
        return {};
    // Read before the rollback, which may set an error of its own on the connection.
    const QString error = db.lastError().text();
    db.rollback();
    *removed = 0;
    return error;
}

} // namespace

QString CreateSchema(QSqlDatabase &db)
{
    QSqlQuery q(db);
    // Reading the version first refuses a file that is not a database.
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
        return Failed(q);
    // A new file answers 0 and passes; with kSchemaVersion at 1, a file at 2 is refused before
    // anything in it is changed.
    const int version = q.value(0).toInt();
    if (version > kSchemaVersion)
        return QStringLiteral("it was written by a newer version of the program (schema %1)").arg(version);
    // WAL: readers (the Records window, the report) never block the writer,
    // and a killed process leaves every committed transaction in the file.
    // FULL: a commit is on the disk before the next one starts, so a power
    // loss loses no committed row either.
    if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !q.next())
        return Failed(q);
    // SQLite reports a refused mode not as an error but by answering with the mode still in force;
    // an in-memory database, for example, answers "memory".
    if (q.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
        return QStringLiteral("the database cannot use a write-ahead log here (journal mode %1)")
            .arg(q.value(0).toString());
    if (!q.exec(QStringLiteral("PRAGMA synchronous=FULL")))
        return Failed(q);
    if (!db.transaction())
        return db.lastError().text();
    for (const char *sql : kTables)
        if (!q.exec(QString::fromLatin1(sql))) {
            const QString error = Failed(q);
            db.rollback();
            return error;
        }
    // user_version is written in the same transaction as the tables, so the version and the tables
    // it stands for appear together or not at all.
    if (!q.exec(QStringLiteral("PRAGMA user_version=%1").arg(kSchemaVersion)) || !db.commit()) {
        const QString error = q.lastError().isValid() ? Failed(q) : db.lastError().text();
        db.rollback();
        return error;
    }
    return {};
}

// The queries are prepared once and rebound for each row. They hold on to the connection, so the
// writer has to be destroyed before the connection is closed and removed.
TWriter::TWriter(QSqlDatabase &db)
    : m_db(db), m_event(db), m_apply(db), m_setPoint(db), m_alarm(db), m_stretch(db), m_budget(db),
      m_reading(db)
{
    m_event.prepare(QStringLiteral("INSERT INTO events(time_ms, kind, text) VALUES(?, ?, ?)"));
    m_apply.prepare(QStringLiteral("INSERT INTO applies(event_id, origin, not_written) VALUES(?, ?, ?)"));
    m_setPoint.prepare(QStringLiteral("INSERT INTO set_points(event_id, seq, name, before, after, outcome, "
                                      "reason) VALUES(?, ?, ?, ?, ?, ?, ?)"));
    m_alarm.prepare(QStringLiteral("INSERT INTO alarms(event_id, before, after) VALUES(?, ?, ?)"));
    // 28 values in table order: the id and two times, 4 channels of 5 statistics, then delivered,
    // its u and three texts (3 + 20 + 5).
    m_stretch.prepare(QStringLiteral(
        "INSERT INTO stretches VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
        "?, ?, ?, ?, ?)"));
    m_budget.prepare(QStringLiteral("INSERT INTO budget_lines VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    m_reading.prepare(
        QStringLiteral("INSERT INTO readings(time_ms, t, rf, df, p, sp_t, sp_rf, sp_df, band_t, "
                       "band_rf, band_df, delivered, delivered_u, stable) "
                       "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
}

// After the first error nothing more is executed, so m_error keeps the cause and not a later
// consequence. The row methods can therefore go on calling this without checking each result.
bool TWriter::Exec(QSqlQuery &query)
{
    if (!m_error.isEmpty())
        return false;
    if (!query.exec()) {
        m_error = Failed(query);
        return false;
    }
    return true;
}

// Failures inside fill come back through m_error alone, so the row methods belong inside a Write
// call. One failed row undoes the whole batch.
QString TWriter::Write(std::size_t, const std::function<void(TWriter &)> &fill)
{
    m_error.clear();
    if (!m_db.transaction())
        return m_db.lastError().text();
    fill(*this);
    if (m_error.isEmpty() && !m_db.commit())
        m_error = m_db.lastError().text();
    // Also reached when the commit itself failed, which can leave the transaction open and would
    // make the next one fail to start.
    if (!m_error.isEmpty())
        m_db.rollback();
    return m_error;
}

// Returns the new row's id, or 0 on failure; SQLite numbers the rows of an empty table from 1, so
// the two do not clash.
qint64 TWriter::InsertEvent(qint64 timeMs, TRecordKind kind, const QString &text)
{
    m_event.bindValue(0, timeMs);
    m_event.bindValue(1, RecordKindKey(kind));
    m_event.bindValue(2, Text(text));
    if (!Exec(m_event))
        return 0;
    return m_event.lastInsertId().toLongLong();
}

void TWriter::Event(qint64 timeMs, TRecordKind kind, const QString &text)
{
    InsertEvent(timeMs, kind, text);
}

// The set points are numbered from 0 in their given order: three of them get seq 0, 1 and 2. The
// key (event_id, seq) keeps them apart even when two share a name.
void TWriter::Apply(qint64 timeMs, const TRecordApply &apply)
{
    const qint64 id = InsertEvent(timeMs, TRecordKind::Apply, RecordApplyText(apply));
    if (!id)
        return;
    m_apply.bindValue(0, id);
    m_apply.bindValue(1, Text(apply.origin));
    m_apply.bindValue(2, Text(apply.notWritten));
    Exec(m_apply);
    int seq = 0;
    for (const TRecordSetPoint &sp : apply.setPoints) {
        m_setPoint.bindValue(0, id);
        m_setPoint.bindValue(1, seq++);
        m_setPoint.bindValue(2, Text(sp.name));
        m_setPoint.bindValue(3, Text(sp.before));
        m_setPoint.bindValue(4, Text(sp.after));
        m_setPoint.bindValue(5, Text(sp.outcome));
        m_setPoint.bindValue(6, Text(sp.reason));
        Exec(m_setPoint);
    }
}

// The states are stored as bare integers, so the meaning of a number must not change once rows
// hold it.
void TWriter::Alarm(qint64 timeMs, const TRecordAlarm &alarm)
{
    const qint64 id = InsertEvent(timeMs, TRecordKind::Alarm, RecordAlarmText(alarm));
    if (!id)
        return;
    m_alarm.bindValue(0, id);
    m_alarm.bindValue(1, int(alarm.before));
    m_alarm.bindValue(2, int(alarm.after));
    Exec(m_alarm);
}

// The event carries the time the stretch ended, so time ranges and retention go by the end, not
// the start.
void TWriter::Stretch(const TRecordStretch &s)
{
    const qint64 id = InsertEvent(s.endMs, TRecordKind::Stable, RecordStretchText(s));
    if (!id)
        return;
    int i = 0;
    m_stretch.bindValue(i++, id);
    m_stretch.bindValue(i++, s.startMs);
    m_stretch.bindValue(i++, s.endMs);
    for (const TRecordStat &st : s.stat) {
        // Without samples, n is 0 and the four statistics are NULL. Each channel takes five
        // places: the first fills 3 to 7, the second 8 to 12, and delivered follows at 23.
        m_stretch.bindValue(i++, st.n);
        m_stretch.bindValue(i++, st.n ? QVariant(st.mean) : QVariant());
        m_stretch.bindValue(i++, st.n ? QVariant(st.sd) : QVariant());
        m_stretch.bindValue(i++, st.n ? QVariant(st.min) : QVariant());
        m_stretch.bindValue(i++, st.n ? QVariant(st.max) : QVariant());
    }
    m_stretch.bindValue(i++, Nullable(s.delivered));
    m_stretch.bindValue(i++, Nullable(s.deliveredU));
    m_stretch.bindValue(i++, Text(s.unit));
    m_stretch.bindValue(i++, Text(s.basis));
    m_stretch.bindValue(i++, Text(s.model));
    Exec(m_stretch);
    int seq = 0;
    for (const TRecordBudgetLine &b : s.budget) {
        int j = 0;
        m_budget.bindValue(j++, id);
        m_budget.bindValue(j++, seq++);
        m_budget.bindValue(j++, Text(b.name));
        m_budget.bindValue(j++, b.value);
        m_budget.bindValue(j++, Text(b.valueUnit));
        m_budget.bindValue(j++, b.u);
        m_budget.bindValue(j++, Text(b.uUnit));
        m_budget.bindValue(j++, b.sensitivity);
        m_budget.bindValue(j++, b.contribution);
        Exec(m_budget);
    }
}

// The bind order has to match the column list in the constructor: time at 0, four values at 1 to
// 4, set points at 5 to 7, bands at 8 to 10, the delivered pair at 11 and 12, stable at 13.
void TWriter::Reading(const TTrendRow &row, bool stable)
{
    int i = 0;
    m_reading.bindValue(i++, row.timeMs);
    for (float v : row.value)
        m_reading.bindValue(i++, Nullable(v));
    for (float v : row.setPoint)
        m_reading.bindValue(i++, Nullable(v));
    for (float v : row.band)
        m_reading.bindValue(i++, Nullable(v));
    m_reading.bindValue(i++, Nullable(row.delivered));
    m_reading.bindValue(i++, Nullable(row.deliveredU));
    m_reading.bindValue(i++, stable ? 1 : 0);
    Exec(m_reading);
}

// Must not be called from a Write callback, as SQLite does not nest transactions. A reading at
// exactly beforeMs stays. The limit sits in a subquery because a plain DELETE takes LIMIT only in
// specially built SQLite libraries.
QString TWriter::RemoveReadingsBefore(qint64 beforeMs, int limit, int *removed)
{
    *removed = 0;
    QSqlQuery q(m_db);
    // The oldest rows first, by the time index, a bounded number at a time.
    q.prepare(QStringLiteral("DELETE FROM readings WHERE id IN "
                             "(SELECT id FROM readings WHERE time_ms < ? ORDER BY time_ms LIMIT ?)"));
    q.bindValue(0, beforeMs);
    q.bindValue(1, limit);
    if (!m_db.transaction())
        return m_db.lastError().text();
    if (!q.exec()) {
        const QString error = Failed(q);
        m_db.rollback();
        return error;
    }
    *removed = q.numRowsAffected();
    return CommitRemoval(m_db, removed);
}

QString TWriter::RemoveEventsBefore(qint64 beforeMs, int limit, int *removed)
{
    *removed = 0;
    if (!m_db.transaction())
        return m_db.lastError().text();
    // The same oldest events for every table, inside one transaction.
    const QString oldest =
        QStringLiteral("(SELECT id FROM events WHERE time_ms < %1 ORDER BY time_ms LIMIT %2)")
            .arg(beforeMs)
            .arg(limit);
    // Detail rows go before the events: each statement evaluates the subquery again, and it finds
    // the same ids only while those events are still there. The count given back is of events, not
    // of detail rows.
    for (const char *table : {"set_points", "applies", "alarms", "budget_lines", "stretches"}) {
        QSqlQuery q(m_db);
        if (!q.exec(
                QStringLiteral("DELETE FROM %1 WHERE event_id IN %2").arg(QLatin1String(table), oldest))) {
            const QString error = Failed(q);
            m_db.rollback();
            return error;
        }
    }
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("DELETE FROM events WHERE id IN %1").arg(oldest))) {
        const QString error = Failed(q);
        m_db.rollback();
        return error;
    }
    *removed = q.numRowsAffected();
    return CommitRemoval(m_db, removed);
}

} // namespace records
