/*
 * Reads the calibration records back from an SQLite file through a read-only connection that each
 * reader opens in its constructor and drops in its destructor. Events yields the ids that Apply,
 * Alarm and Stretch take to fetch the details of one event; Applies and Stretches chain these two
 * steps over a time range. Readings, ReadingSpan and ReadingStats work on the sampled readings
 * instead. A query that fails leaves its text in m_error and gives back an empty or partial
 * result, so an empty result alone does not tell failure from no data. RecordEventsCsv turns
 * events already read into CSV bytes.
 */
#include "RecordReader.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

#include <cmath>

namespace {

// The readings' columns of a channel, in TTrendChannel order.
constexpr const char *kChannelColumns[tcChannelCount] = {"t", "rf", "df", "p"};

// SQL NULL becomes the gap marker, so a missing reading is not taken for a measured 0; other
// values are narrowed to float.
float Value(const QVariant &v)
{
    return v.isNull() ? TTrendRow::kGap : float(v.toDouble());
}

std::optional<double> Optional(const QVariant &v)
{
    return v.isNull() ? std::nullopt : std::optional<double>(v.toDouble());
}

// Quotes a field only when it holds a comma, a quote or a line break. Inner quotes are doubled
// before the outer pair is added; the other way round, the outer pair would be doubled too.
// Example: a,"b" becomes "a,""b""".
QByteArray CsvField(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    if (bytes.contains(',') || bytes.contains('"') || bytes.contains('\n') || bytes.contains('\r')) {
        bytes.replace("\"", "\"\"");
        bytes = '"' + bytes + '"';
    }
    return bytes;
}

} // namespace

// The random suffix gives each reader its own connection name. Qt keeps connections in a registry
// by name, and adding a name again would replace the connection of another live reader.
TRecordReader::TRecordReader(const QString &path)
    : m_connection(QStringLiteral("records-reader-") + QUuid::createUuid().toString(QUuid::Id128))
{
    // Returns before a connection is registered, which is why the destructor asks whether there is
    // one.
    if (!QFileInfo::exists(path)) {
        m_error = QStringLiteral("No calibration records yet: \"%1\" does not exist.").arg(path);
        return;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(path);
    // Read-only mode neither creates nor changes the file; a locked database is retried for up to
    // 5000 ms before a statement fails.
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open()) {
        m_error = QStringLiteral("The calibration records \"%1\" cannot be read: %2")
                      .arg(path, db.lastError().text());
        return;
    }
    // A file that is not a database fails at its first statement.
    QSqlQuery q(db);
    // The count itself is not used. The statement also fails when there is no events table, so a
    // database of another kind is reported here as well.
    if (!q.exec(QStringLiteral("SELECT count(*) FROM events")))
        m_error = QStringLiteral("The calibration records \"%1\" cannot be read: %2")
                      .arg(path, q.lastError().text());
}

TRecordReader::~TRecordReader()
{
    if (QSqlDatabase::contains(m_connection)) {
        // The handle is a temporary that is gone by the end of this statement. removeDatabase
        // needs that: a QSqlDatabase or query still alive on the connection would be left
        // unusable. The false keeps Qt from opening the connection just to close it.
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
    }
}

namespace {

// Runs a prepared query with its values; on failure the error text is kept.
bool Run(QSqlQuery &q, const QVariantList &values, QString &error)
{
    // Binding is by position, so the values must be in the order of the question marks in the
    // prepared text.
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values[i]);
    if (q.exec())
        return true;
    error = QStringLiteral("The calibration records cannot be read: %1").arg(q.lastError().text());
    return false;
}

// An end of 0 means no upper limit: it becomes the largest qint64, so the condition time_ms <= ?
// holds for every stored time.
qint64 EndOf(qint64 toMs)
{
    return toMs ? toMs : std::numeric_limits<qint64>::max();
}

} // namespace

// Builds the statement and its value list side by side: each added question mark needs its value
// appended at the same point. With two kinds and a search text the values are from, to, kind,
// kind, text, limit. No kinds or an empty text means no filtering on that column.
std::vector<TRecordEvent> TRecordReader::Events(const TRecordFilter &filter)
{
    std::vector<TRecordEvent> out;
    if (!IsOpen())
        return out;
    QString sql =
        QStringLiteral("SELECT id, time_ms, kind, text FROM events WHERE time_ms >= ? AND time_ms <= ?");
    QVariantList values{filter.fromMs, EndOf(filter.toMs)};
    if (!filter.kinds.empty()) {
        QStringList marks;
        for (TRecordKind kind : filter.kinds) {
            marks << QStringLiteral("?");
            values << RecordKindKey(kind);
        }
        sql += QStringLiteral(" AND kind IN (%1)").arg(marks.join(QLatin1Char(',')));
    }
    if (!filter.text.isEmpty()) {
        // instr() matches the text as it is, whatever wildcards it holds;
        // lower() folds the letter case (ASCII, as SQLite does).
        sql += QStringLiteral(" AND instr(lower(text), lower(?)) > 0");
        values << filter.text;
    }
    // The newest rows within the limit, then oldest first.
    sql = QStringLiteral("SELECT * FROM (%1 ORDER BY time_ms DESC, id DESC LIMIT ?) ORDER BY time_ms, id")
              .arg(sql);
    values << filter.limit;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    q.prepare(sql);
    if (!Run(q, values, m_error))
        return out;
    while (q.next()) {
        const std::optional<TRecordKind> kind = RecordKindFromKey(q.value(2).toString());
        // Skipped rows have already counted against the limit, so fewer events than the limit may
        // come back even when more match.
        if (!kind)
            continue; // a kind of a newer program
        out.push_back(
            TRecordEvent{q.value(0).toLongLong(), q.value(1).toLongLong(), *kind, q.value(3).toString()});
    }
    return out;
}

// Gives nullopt both for an event without an applies row and for a failed query; an apply without
// set points is still returned, with an empty list.
std::optional<TRecordApply> TRecordReader::Apply(qint64 eventId)
{
    if (!IsOpen())
        return std::nullopt;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("SELECT origin, not_written FROM applies WHERE event_id = ?"));
    if (!Run(q, {eventId}, m_error) || !q.next())
        return std::nullopt;
    TRecordApply apply;
    apply.origin = q.value(0).toString();
    apply.notWritten = q.value(1).toString();
    // Preparing again discards the current row, so origin and notWritten have to be copied out
    // first.
    q.prepare(QStringLiteral(
        "SELECT name, before, after, outcome, reason FROM set_points WHERE event_id = ? ORDER BY seq"));
    if (!Run(q, {eventId}, m_error))
        return std::nullopt;
    while (q.next())
        apply.setPoints.push_back(TRecordSetPoint{q.value(0).toString(), q.value(1).toString(),
                                                  q.value(2).toString(), q.value(3).toString(),
                                                  q.value(4).toString()});
    return apply;
}

std::optional<TRecordAlarm> TRecordReader::Alarm(qint64 eventId)
{
    if (!IsOpen())
        return std::nullopt;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("SELECT before, after FROM alarms WHERE event_id = ?"));
    if (!Run(q, {eventId}, m_error) || !q.next())
        return std::nullopt;
    return TRecordAlarm{quint16(q.value(0).toUInt()), quint16(q.value(1).toUInt())};
}

std::optional<TRecordStretch> TRecordReader::Stretch(qint64 eventId)
{
    if (!IsOpen())
        return std::nullopt;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("SELECT * FROM stretches WHERE event_id = ?"));
    if (!Run(q, {eventId}, m_error) || !q.next())
        return std::nullopt;
    TRecordStretch s;
    // SELECT * is read by position, so this order must match the column order of the table. Column
    // 0 is passed over, the times are 1 and 2, the first statistic takes 3 to 7, the second 8 to
    // 12, and so on.
    int i = 1;
    s.startMs = q.value(i++).toLongLong();
    s.endMs = q.value(i++).toLongLong();
    for (TRecordStat &st : s.stat) {
        st.n = q.value(i++).toInt();
        st.mean = q.value(i++).toDouble();
        st.sd = q.value(i++).toDouble();
        st.min = q.value(i++).toDouble();
        st.max = q.value(i++).toDouble();
    }
    s.delivered = Optional(q.value(i++));
    s.deliveredU = Optional(q.value(i++));
    s.unit = q.value(i++).toString();
    s.basis = q.value(i++).toString();
    s.model = q.value(i++).toString();
    q.prepare(QStringLiteral("SELECT name, value, value_unit, u, u_unit, sensitivity, contribution "
                             "FROM budget_lines WHERE event_id = ? ORDER BY seq"));
    if (!Run(q, {eventId}, m_error))
        return std::nullopt;
    while (q.next())
        s.budget.push_back(TRecordBudgetLine{
            q.value(0).toString(), q.value(1).toDouble(), q.value(2).toString(), q.value(3).toDouble(),
            q.value(4).toString(), q.value(5).toDouble(), q.value(6).toDouble()});
    return s;
}

// Each pair starts with the event's time, whereas Stretches pairs with the event's id. The
// filter's limit is left at its default and still caps the result; events whose details cannot be
// read are left out.
std::vector<std::pair<qint64, TRecordApply>> TRecordReader::Applies(qint64 fromMs, qint64 toMs)
{
    std::vector<std::pair<qint64, TRecordApply>> out;
    TRecordFilter filter;
    filter.fromMs = fromMs;
    filter.toMs = toMs;
    filter.kinds = {TRecordKind::Apply};
    for (const TRecordEvent &e : Events(filter))
        if (std::optional<TRecordApply> apply = Apply(e.id))
            out.emplace_back(e.timeMs, std::move(*apply));
    return out;
}

std::vector<std::pair<qint64, TRecordStretch>> TRecordReader::Stretches(qint64 fromMs, qint64 toMs)
{
    std::vector<std::pair<qint64, TRecordStretch>> out;
    TRecordFilter filter;
    filter.fromMs = fromMs;
    filter.toMs = toMs;
    filter.kinds = {TRecordKind::Stable};
    for (const TRecordEvent &e : Events(filter))
        if (std::optional<TRecordStretch> s = Stretch(e.id))
            out.emplace_back(e.id, std::move(*s));
    return out;
}

TTrendBuffer TRecordReader::Readings(qint64 fromMs, qint64 toMs, std::size_t maxRows)
{
    // The buffer gets room for at least one row, but the query keeps the real maxRows, so 0 yields
    // an empty buffer.
    TTrendBuffer buffer(std::max<std::size_t>(maxRows, 1));
    if (!IsOpen())
        return buffer;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    // The newest maxRows of the range, appended oldest first.
    q.prepare(
        QStringLiteral("SELECT * FROM (SELECT time_ms, t, rf, df, p, sp_t, sp_rf, sp_df, band_t, band_rf, "
                       "band_df, delivered, delivered_u, stable, id FROM readings "
                       "WHERE time_ms >= ? AND time_ms <= ? ORDER BY time_ms DESC, id DESC LIMIT ?) "
                       "ORDER BY time_ms, id"));
    if (!Run(q, {fromMs, EndOf(toMs), qint64(maxRows)}, m_error))
        return buffer;
    while (q.next()) {
        TTrendRow row;
        // Columns are taken in SELECT order, each array using as many as it has elements; a change
        // to the column list or to an array size must be made in both places. The id comes last
        // and serves only to order rows of equal time.
        int i = 0;
        row.timeMs = q.value(i++).toLongLong();
        for (float &v : row.value)
            v = Value(q.value(i++));
        for (float &v : row.setPoint)
            v = Value(q.value(i++));
        for (float &v : row.band)
            v = Value(q.value(i++));
        row.delivered = Value(q.value(i++));
        row.deliveredU = Value(q.value(i++));
        buffer.Append(row, q.value(i++).toInt() != 0);
    }
    return buffer;
}

std::optional<std::pair<qint64, qint64>> TRecordReader::ReadingSpan()
{
    if (!IsOpen())
        return std::nullopt;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("SELECT min(time_ms), max(time_ms) FROM readings"));
    // min and max over an empty table still return one row, holding NULLs, so the null test is
    // what detects that there are no readings.
    if (!Run(q, {}, m_error) || !q.next() || q.value(0).isNull())
        return std::nullopt;
    return std::make_pair(q.value(0).toLongLong(), q.value(1).toLongLong());
}

// Each channel is computed on its own, leaving out its NULLs, so n can differ between channels. A
// failed query ends the loop: channels already done keep their figures, the rest their initial
// values.
std::array<TRecordStat, tcChannelCount> TRecordReader::ReadingStats(qint64 fromMs, qint64 toMs)
{
    std::array<TRecordStat, tcChannelCount> out{};
    if (!IsOpen())
        return out;
    for (int c = 0; c < tcChannelCount; ++c) {
        // A column name cannot be bound as a value, so it is put into the text; it comes only from
        // the fixed table above.
        const QString col = QLatin1String(kChannelColumns[c]);
        QSqlQuery q(QSqlDatabase::database(m_connection, false));
        // Count, extremes and mean in SQL; the spread about that mean in a
        // second pass, so a large offset does not cancel the digits.
        q.prepare(QStringLiteral("SELECT count(%1), min(%1), max(%1), avg(%1) FROM readings "
                                 "WHERE time_ms >= ? AND time_ms <= ? AND %1 IS NOT NULL")
                      .arg(col));
        if (!Run(q, {fromMs, EndOf(toMs)}, m_error) || !q.next())
            return out;
        TRecordStat &st = out[c];
        st.n = q.value(0).toInt();
        if (!st.n)
            continue;
        st.min = q.value(1).toDouble();
        st.max = q.value(2).toDouble();
        st.mean = q.value(3).toDouble();
        QSqlQuery v(QSqlDatabase::database(m_connection, false));
        v.prepare(QStringLiteral("SELECT sum((%1 - ?) * (%1 - ?)) FROM readings "
                                 "WHERE time_ms >= ? AND time_ms <= ? AND %1 IS NOT NULL")
                      .arg(col));
        // The mean is given twice because the squared difference is written as a product with two
        // question marks.
        if (!Run(v, {st.mean, st.mean, fromMs, EndOf(toMs)}, m_error) || !v.next())
            return out;
        // Sample deviation, dividing by n - 1: readings 1, 2, 3 have mean 2 and squared sum 2,
        // giving sqrt(2 / 2) = 1. A single reading gets 0, avoiding a division by zero.
        st.sd = st.n > 1 ? std::sqrt(v.value(0).toDouble() / (st.n - 1)) : 0.0;
    }
    return out;
}

QByteArray RecordEventsCsv(const std::vector<TRecordEvent> &events)
{
    QByteArray out("Time (UTC),Kind,Text\r\n");
    for (const TRecordEvent &e : events) {
        // The time is plain ASCII without commas or quotes, so it skips CsvField; a timeMs of 0
        // gives 1970-01-01T00:00:00.000Z.
        out.append(QDateTime::fromMSecsSinceEpoch(e.timeMs, Qt::UTC).toString(Qt::ISODateWithMs).toLatin1());
        out.append(',');
        out.append(CsvField(RecordKindCaption(e.kind)));
        out.append(',');
        out.append(CsvField(e.text));
        out.append("\r\n");
    }
    return out;
}
