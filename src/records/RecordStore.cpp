/*
 * Takes records from the program and writes them on a separate thread, so that adding one does not
 * wait for the disk. TRecordStore wraps each record in a job for TRecordWorker, whose thread takes
 * the whole queue at each turn, writes it in one transaction, and then removes a batch of expired
 * rows if a retention run is in progress. Both sides share the queue, the counters and the flags
 * under one mutex. While the database cannot be opened, the worker drops and counts the jobs and
 * keeps trying. Records added before Open are discarded.
 */
#include "RecordStore.h"

#include "RecordSchema.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QSqlDatabase>
#include <QSqlError>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <variant>

namespace {

// The jobs hold their own copies of the data, since they are written after the caller has moved
// on.
struct TEventJob
{
    qint64 timeMs;
    TRecordKind kind;
    QString text;
};
struct TApplyJob
{
    qint64 timeMs;
    TRecordApply apply;
};
struct TAlarmJob
{
    qint64 timeMs;
    TRecordAlarm alarm;
};
struct TReadingJob
{
    TTrendRow row;
    bool stable;
};
using TJob = std::variant<TEventJob, TApplyJob, TAlarmJob, TRecordStretch, TReadingJob>;

// Time between the retention runs the worker starts by itself; RunRetention can start one sooner.
constexpr qint64 kRetentionEveryMs = 3600 * 1000;
constexpr qint64 kDayMs = 24 * 3600 * 1000;

} // namespace

// Owns the writing connection and the thread it lives on. Jobs come in
// under the mutex; the thread takes them all at once and writes them in one
// transaction.
class TRecordWorker
{
  public:
    TRecordWorker(std::function<void(const QString &)> problem) : m_problem(std::move(problem)) {}
    ~TRecordWorker() { Stop(); }

    // Opens on the worker's thread and waits for the outcome. A database
    // that does not open is tried again every kReopenMs by the worker, which
    // drops (and counts) what it is given meanwhile.
    QString Open(const QString &path, int retentionDays)
    {
        m_retentionDays = retentionDays;
        std::promise<QString> opened;
        std::future<QString> result = opened.get_future();
        // path is copied because the thread outlives this call. The promise can be taken by
        // reference, as Open waits for its value and Run lets go of the pointer when it sets it.
        m_thread = std::thread([this, path, &opened] { Run(path, opened); });
        return result.get();
    }

    bool IsOpen() const { return m_open.load(); }

    // Jobs already queued are not lost by stopping an open worker: Loop reads the stop flag and
    // takes the queue under the same lock, writes, and then ends. A second call does nothing more,
    // so the destructor may repeat it.
    void Stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    void Add(TJob job)
    {
        {
            std::lock_guard lock(m_mutex);
            // After the stop no further turn is certain, so a late job would stay in the queue
            // unwritten.
            if (m_stop)
                return;
            m_jobs.push_back(std::move(job));
            ++m_added;
        }
        // The thread takes the jobs at its next turn (kCommitMs at most).
    }

    // Waits until everything added before the call has been dealt with. If 7 jobs were added and
    // the turn under way took 5, that turn ends with m_written at 5; the wait goes on, and the
    // flag still set starts the next turn at once. The result is that of the latest turn, and
    // false while the database is not open.
    bool Flush()
    {
        std::unique_lock lock(m_mutex);
        const quint64 wanted = m_added;
        m_flushWanted = true;
        m_wake.notify_all();
        m_done.wait(lock, [&] { return m_written >= wanted || m_stop; });
        return m_written >= wanted && m_lastOk;
    }

    // Leaves the request for the thread and returns without waiting; a later request replaces one
    // not yet picked up.
    void Retention(qint64 nowMs)
    {
        {
            std::lock_guard lock(m_mutex);
            m_retentionAt = nowMs;
            m_flushWanted = true;
        }
        m_wake.notify_all();
    }

    void SetRetentionDays(int days)
    {
        std::lock_guard lock(m_mutex);
        m_retentionDays = days;
    }

    void SetEventRetentionDays(int days)
    {
        std::lock_guard lock(m_mutex);
        m_eventRetentionDays = days;
    }

    TRecordStore::TStats Stats() const
    {
        std::lock_guard lock(m_mutex);
        return m_stats;
    }

  private:
    // Body of the thread. The connection is created, used and removed here because a Qt SQL
    // connection may be used only on the thread that made it. Each pass is one try to open; a
    // schema that is refused is tried again like a file that does not open.
    void Run(const QString &path, std::promise<QString> &opened)
    {
        // The worker's address keeps connection names apart when several stores exist in one
        // process.
        const QString name = QStringLiteral("records-writer-%1").arg(quintptr(this));
        std::promise<QString> *first = &opened;
        for (;;) {
            QString error;
            {
                // This block ends the life of db before removeDatabase, which needs every handle
                // and query on the connection gone; Loop's writer is gone by then as well.
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
                db.setDatabaseName(path);
                // Waits for a reader that holds the file a moment rather than failing.
                db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
                if (!db.open())
                    error = db.lastError().text();
                else
                    error = records::CreateSchema(db);
                if (error.isEmpty()) {
                    m_open = true;
                    if (first)
                        std::exchange(first, nullptr)->set_value(QString());
                    else
                        Report(true, QString()); // opened at last: told with what was lost
                    Loop(db);
                    m_open = false;
                }
                db.close();
            }
            QSqlDatabase::removeDatabase(name);
            // Loop returns only on a stop, so an empty error here means the work is done.
            if (error.isEmpty())
                return; // stopped
            if (first) {
                // Told by Open; the recovery is told when a try succeeds.
                m_failing = true;
                std::exchange(first, nullptr)->set_value(error);
            }
            if (!DropUntilNextTry())
                return;
        }
    }

    // While the database is not open: what comes in is dropped and counted
    // (a Flush is answered at once), until the next try or the stop.
    bool DropUntilNextTry()
    {
        // A fixed end time, so that Flush calls waking the thread early do not postpone the next
        // try.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReopenMs);
        for (;;) {
            std::unique_lock lock(m_mutex);
            m_wake.wait_until(lock, until, [&] { return m_stop || m_flushWanted; });
            m_flushWanted = false;
            m_dropped += m_jobs.size();
            m_jobs.clear();
            // Counts dropped jobs as dealt with so that a waiting Flush returns, and m_lastOk
            // makes it return false.
            m_written = m_added;
            m_lastOk = false;
            m_done.notify_all();
            if (m_stop)
                return false;
            if (std::chrono::steady_clock::now() >= until)
                return true;
        }
    }

    // Works in turns until the stop: wait, take the queue, write it, remove one retention batch,
    // tell the outcome. The mutex is not held during database work, so callers can go on adding
    // meanwhile.
    void Loop(QSqlDatabase &db)
    {
        records::TWriter writer(db);
        // The first retention turn comes at once: a program started after a
        // long pause removes what expired meanwhile.
        qint64 nextRetention = 0;
        // -1 means that no run is in progress. The time stays fixed over all batches of a run, so
        // the cutoff does not creep forward.
        qint64 retentionNow = -1; // a retention run in progress counts back from it
        for (;;) {
            std::vector<TJob> jobs;
            quint64 taken = 0;
            bool stop = false;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait_for(lock, std::chrono::milliseconds(TRecordStore::kCommitMs),
                                [&] { return m_stop || m_flushWanted; });
                m_flushWanted = false;
                // Swapping keeps the lock short. m_added is read under the same lock, so taken
                // covers exactly the jobs up to this batch.
                jobs.swap(m_jobs);
                taken = m_added;
                stop = m_stop;
                if (m_retentionAt) {
                    // A requested time takes the place of a run in progress, whose remaining rows
                    // are then judged by the new cutoff.
                    retentionNow = *m_retentionAt;
                    m_retentionAt.reset();
                }
            }
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            if (retentionNow < 0 && now >= nextRetention) {
                retentionNow = now;
                nextRetention = now + kRetentionEveryMs;
            }
            bool ok = true;
            QString error;
            if (!jobs.empty()) {
                QElapsedTimer timer;
                timer.start();
                error = writer.Write(jobs.size(), [&](records::TWriter &w) {
                    for (const TJob &job : jobs)
                        std::visit([&](const auto &j) { Write(w, j); }, job);
                });
                ok = error.isEmpty();
                const qint64 ns = timer.nsecsElapsed();
                std::lock_guard lock(m_mutex);
                if (ok) {
                    m_stats.rows += qint64(jobs.size());
                    ++m_stats.commits;
                    m_stats.commitNs += ns;
                    m_stats.maxCommitNs = std::max(m_stats.maxCommitNs, ns);
                } else
                    m_dropped += jobs.size();
            }
            // One batch of the retention per turn, so it never holds a commit long.
            if (ok && retentionNow >= 0) {
                int days, eventDays;
                {
                    std::lock_guard lock(m_mutex);
                    days = m_retentionDays;
                    eventDays = m_eventRetentionDays;
                }
                int removed = 0;
                QElapsedTimer timer;
                timer.start();
                // With 2 days the cutoff lies 172,800,000 ms before retentionNow. Unlike for
                // events, 0 days does not mean keeping readings: the cutoff is then retentionNow
                // itself.
                error = writer.RemoveReadingsBefore(retentionNow - qint64(days) * kDayMs,
                                                    TRecordStore::kRetentionBatch, &removed);
                ok = error.isEmpty();
                // Events only when a retention is set for them (none: kept for ever).
                int events = 0;
                if (ok && eventDays > 0) {
                    error = writer.RemoveEventsBefore(retentionNow - qint64(eventDays) * kDayMs,
                                                      TRecordStore::kRetentionBatch, &events);
                    ok = error.isEmpty();
                }
                {
                    const qint64 ns = timer.nsecsElapsed();
                    std::lock_guard lock(m_mutex);
                    m_stats.retentionRows += removed;
                    m_stats.retentionEvents += events;
                    ++m_stats.retentionBatches;
                    m_stats.retentionNs += ns;
                    m_stats.maxRetentionNs = std::max(m_stats.maxRetentionNs, ns);
                }
                // A full batch of either kind may have left more behind. If the batch size were
                // 500, removing 500 readings and 3 events would go on, 499 and 3 would end the
                // run. A failure ends it too, until the next hourly or requested one.
                if (!ok ||
                    (removed < TRecordStore::kRetentionBatch && events < TRecordStore::kRetentionBatch))
                    retentionNow = -1;
                else {
                    std::lock_guard lock(m_mutex);
                    m_flushWanted = true; // the next batch at the next turn, without waiting
                }
            }
            Report(ok, error);
            {
                std::lock_guard lock(m_mutex);
                // Moves on even after a failure, or Flush would wait for jobs that are already
                // gone; m_lastOk carries the outcome.
                m_written = taken;
                m_lastOk = ok;
            }
            m_done.notify_all();
            if (stop)
                return;
        }
    }

    // Tells the first failure, and that records are written again after it.
    void Report(bool ok, const QString &error)
    {
        if (!ok && !m_failing) {
            m_failing = true;
            if (m_problem)
                m_problem(QStringLiteral("The calibration records cannot be written: %1. "
                                         "The program goes on without them until they can.")
                              .arg(error));
        } else if (ok && m_failing) {
            m_failing = false;
            quint64 dropped;
            {
                std::lock_guard lock(m_mutex);
                dropped = std::exchange(m_dropped, 0);
            }
            if (m_problem)
                m_problem(QStringLiteral("The calibration records are written again; %1 records "
                                         "could not be written meanwhile.")
                              .arg(dropped));
        }
    }

    // std::visit picks the overload by job type, so a new type in TJob does not compile until it
    // has one here.
    static void Write(records::TWriter &w, const TEventJob &j) { w.Event(j.timeMs, j.kind, j.text); }
    static void Write(records::TWriter &w, const TApplyJob &j) { w.Apply(j.timeMs, j.apply); }
    static void Write(records::TWriter &w, const TAlarmJob &j) { w.Alarm(j.timeMs, j.alarm); }
    static void Write(records::TWriter &w, const TRecordStretch &j) { w.Stretch(j); }
    static void Write(records::TWriter &w, const TReadingJob &j) { w.Reading(j.row, j.stable); }

    static constexpr int kReopenMs = 5000;

    std::function<void(const QString &)> m_problem;
    // Started in Open rather than in the constructor, so every member exists before Run uses it.
    std::thread m_thread;
    // Atomic because IsOpen reads it without the mutex.
    std::atomic<bool> m_open{false};
    mutable std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    std::vector<TJob> m_jobs;
    // Running totals, not queue lengths: m_written follows m_added and equals it when nothing is
    // pending. m_dropped goes back to 0 when the recovery is told.
    quint64 m_added = 0, m_written = 0, m_dropped = 0;
    bool m_stop = false, m_flushWanted = false, m_lastOk = true;
    bool m_failing = false; // worker thread only
    std::optional<qint64> m_retentionAt;
    int m_retentionDays = TRecordStore::kDefaultRetentionDays;
    // 0 keeps events for ever.
    int m_eventRetentionDays = 0;
    TRecordStore::TStats m_stats;
};

TRecordStore::TRecordStore(std::function<void(const QString &)> problem, QObject *parent)
    : QObject(parent), m_problem(std::move(problem))
{
}

// Flush gives the queued records their turn, or returns false at once when the database is not
// open; then the thread is joined.
TRecordStore::~TRecordStore()
{
    if (m_worker) {
        m_worker->Flush();
        m_worker->Stop();
    }
}

// Blocks until the first try to open has ended. After a failure the worker stays, so a false
// result does not call for another Open.
bool TRecordStore::Open(const QString &path)
{
    m_path = path;
    // Problems found on the worker's thread are told on this object's thread.
    QPointer<TRecordStore> self(this);
    auto tell = [self](const QString &text) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, text] {
                if (self && self->m_problem)
                    self->m_problem(text);
            },
            Qt::QueuedConnection);
    };
    // Destroying the former worker joins its thread, so its last records are written and its
    // connection closed before a new one opens.
    m_worker.reset();
    m_worker = std::make_unique<TRecordWorker>(tell);
    // Set before the thread starts, because the first retention run comes at its first turn.
    m_worker->SetEventRetentionDays(m_eventRetentionDays);
    const QString error = m_worker->Open(path, m_retentionDays);
    if (!error.isEmpty()) {
        // The worker tries again every few seconds; the first try that
        // succeeds is told with the count of what was dropped meanwhile.
        if (m_problem)
            m_problem(QStringLiteral("The calibration records \"%1\" cannot be opened: %2. "
                                     "The program goes on without them until they can be written.")
                          .arg(QFileInfo(path).absoluteFilePath(), error));
        return false;
    }
    return true;
}

bool TRecordStore::IsOpen() const
{
    return m_worker && m_worker->IsOpen();
}

// The queued messages look the handler up when they are delivered, so a new one also gets those
// already on their way.
void TRecordStore::SetProblemHandler(std::function<void(const QString &text)> problem)
{
    m_problem = std::move(problem);
}

// Remembered here for the next Open as well; a running worker uses it from its next retention
// batch, even in the middle of a run.
void TRecordStore::SetRetentionDays(int days)
{
    m_retentionDays = days;
    if (m_worker)
        m_worker->SetRetentionDays(days);
}

// Without a worker the event is discarded and not counted as dropped; the other Add methods do the
// same.
void TRecordStore::AddEvent(qint64 timeMs, TRecordKind kind, const QString &text)
{
    if (m_worker)
        m_worker->Add(TEventJob{timeMs, kind, text});
}

void TRecordStore::AddApply(qint64 timeMs, const TRecordApply &apply)
{
    if (m_worker)
        m_worker->Add(TApplyJob{timeMs, apply});
}

void TRecordStore::AddAlarm(qint64 timeMs, const TRecordAlarm &alarm)
{
    if (m_worker)
        m_worker->Add(TAlarmJob{timeMs, alarm});
}

void TRecordStore::AddStretch(const TRecordStretch &stretch)
{
    if (m_worker)
        m_worker->Add(stretch);
}

void TRecordStore::AddReading(const TTrendRow &row, bool stable)
{
    if (m_worker)
        m_worker->Add(TReadingJob{row, stable});
}

// False also when there is no worker, that is, before Open.
bool TRecordStore::Flush()
{
    return m_worker && m_worker->Flush();
}

void TRecordStore::SetEventRetentionDays(int days)
{
    m_eventRetentionDays = days;
    if (m_worker)
        m_worker->SetEventRetentionDays(days);
}

void TRecordStore::RunRetention(qint64 nowMs)
{
    if (m_worker)
        m_worker->Retention(nowMs);
}

// The figures belong to the current worker, so they start again with each Open.
TRecordStore::TStats TRecordStore::Stats() const
{
    return m_worker ? m_worker->Stats() : TStats{};
}

QString RecordsFileName()
{
    return QStringLiteral("TorvanRecords.db");
}
