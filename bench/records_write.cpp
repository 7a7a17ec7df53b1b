// The calibration records' cost. First the store alone: what an Add costs
// the caller (the user-interface thread in the program), and what the
// store's own thread spends per commit and per row, for the rows of a
// measurement cycle (one reading, now and then an event). Then the
// retention: a database holding expired readings is emptied of them in
// batches while rows keep coming, with the time each batch holds the
// writer. Last, the whole program's measurement cycle against torvan-sim,
// with an empty database and with one whose expired readings the retention
// removes meanwhile, so the poll cycle stands beside the records' cost.
#include "SimProcess.h"
#include "app/TorvanProgram.h"
#include "records/RecordStore.h"
#include "settings/FilesFolder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <vector>

namespace {

constexpr qint64 kDayMs = 24 * 3600 * 1000;

TTrendRow Row(qint64 timeMs)
{
    TTrendRow row;
    row.timeMs = timeMs;
    row.value = {40.0f, 6.0f, 10.0f, TTrendRow::kGap};
    row.setPoint = {40.0f, 6.0f, 10.0f};
    row.band = {0.5f, 0.1f, 0.1f};
    row.delivered = 30.0f;
    row.deliveredU = 2.0f;
    return row;
}

void PrintWorker(const char *what, const TRecordStore::TStats &before, const TRecordStore::TStats &after)
{
    const qint64 commits = after.commits - before.commits, rows = after.rows - before.rows;
    const double ns = double(after.commitNs - before.commitNs);
    std::printf(
        "%-28s %6lld commits %7lld rows: %.3f ms per commit, %.1f us per row, longest commit %.2f ms\n", what,
        static_cast<long long>(commits), static_cast<long long>(rows), commits ? ns / commits / 1e6 : 0.0,
        rows ? ns / rows / 1e3 : 0.0, after.maxCommitNs / 1e6);
}

// The store alone: a cycle's rows every 20 ms (fifty times the program's
// fastest cycle), so the figures come in seconds.
void MeasureStore()
{
    QTemporaryDir dir;
    TRecordStore store;
    if (!store.Open(dir.filePath(RecordsFileName()))) {
        std::printf("store: did not open\n");
        return;
    }
    const qint64 t0 = QDateTime::currentMSecsSinceEpoch();
    std::vector<qint64> addNs;
    QElapsedTimer clock;
    const TRecordStore::TStats start = store.Stats();
    for (int i = 0; i < 500; ++i) {
        clock.start();
        store.AddReading(Row(t0 + i), false);
        if (i % 50 == 0)
            store.AddEvent(t0 + i, TRecordKind::Link, QStringLiteral("Device link: opened [/dev/ttyUSB0]"));
        addNs.push_back(clock.nsecsElapsed());
        QTest::qWait(20);
    }
    store.Flush();
    std::sort(addNs.begin(), addNs.end());
    std::printf("Add on the caller's thread     median %.2f us, 99th percentile %.2f us, longest %.2f us\n",
                addNs[addNs.size() / 2] / 1e3, addNs[addNs.size() * 99 / 100] / 1e3, addNs.back() / 1e3);
    PrintWorker("store's thread, cycle rows", start, store.Stats());

    // The retention: 200,000 expired readings (about 2.5 days of cycles),
    // removed in batches while a cycle's rows come every 20 ms.
    const qint64 old = t0 - 500 * kDayMs;
    for (int i = 0; i < 200000; ++i)
        store.AddReading(Row(old + i * 1000), false);
    store.Flush();
    const TRecordStore::TStats filled = store.Stats();
    QElapsedTimer retention;
    retention.start();
    store.RunRetention(t0);
    std::vector<qint64> addDuring;
    int i = 0;
    while (store.Stats().retentionRows - filled.retentionRows < 200000 && retention.elapsed() < 600000) {
        clock.start();
        store.AddReading(Row(t0 + 1000 + i++), false);
        addDuring.push_back(clock.nsecsElapsed());
        QTest::qWait(20);
    }
    store.Flush();
    const TRecordStore::TStats after = store.Stats();
    std::sort(addDuring.begin(), addDuring.end());
    std::printf("retention                      %lld readings in %.1f s, %d per batch; %d cycle rows written "
                "meanwhile\n",
                static_cast<long long>(after.retentionRows - filled.retentionRows), retention.elapsed() / 1e3,
                TRecordStore::kRetentionBatch, i);
    if (!addDuring.empty())
        std::printf("Add during the retention       median %.2f us, longest %.2f us\n",
                    addDuring[addDuring.size() / 2] / 1e3, addDuring.back() / 1e3);
    PrintWorker("store's thread, retention", filled, after);
}

// The program's measurement cycle, from one temperature read to the next.
void MeasureCycle(bool expired)
{
    bench::SimProcess sim;
    if (!sim.start({QStringLiteral("--no-noise")})) {
        std::printf("torvan-sim did not start\n");
        return;
    }
    QTemporaryDir dir;
    SetProgramFolder(dir.path());
    {
        QFile config(dir.filePath(QStringLiteral("config.ini")));
        config.open(QIODevice::WriteOnly);
        config.write(QStringLiteral("[Torvan]\nPort=%1\nModel=tvm_T400\n").arg(sim.path).toUtf8());
    }
    if (expired) {
        // 300,000 readings over 400 days old: the program's retention starts
        // removing them as it opens the database.
        TRecordStore store;
        store.Open(dir.filePath(RecordsFileName()));
        store.SetRetentionDays(100000); // nothing goes while filling
        const qint64 old = QDateTime::currentMSecsSinceEpoch() - 500 * kDayMs;
        for (int i = 0; i < 300000; ++i)
            store.AddReading(Row(old + i * 1000), false);
        store.Flush();
    }
    TTorvanProgram program;
    std::vector<qint64> stamps;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&program.device().mcTorvanTC, &modbus::TModbusClient::OnHoldingRegistersRead,
                     [&](modbus::TModbusClient *, const modbus::TTransactionInfo &, quint16 first, quint16,
                         const QList<quint16> &) {
                         if (first == 28)
                             stamps.push_back(clock.nsecsElapsed());
                     });
    const TRecordStore::TStats start = program.records().Stats();
    program.window().show();
    const double cpu0 = bench::CpuSeconds(RUSAGE_SELF);
    (void)QTest::qWaitFor([&] { return stamps.size() >= 16; }, 120000);
    const double cpu = bench::CpuSeconds(RUSAGE_SELF) - cpu0;
    if (stamps.size() < 6) {
        std::printf("the device cycles did not come\n");
        return;
    }
    // From the fifth cycle on: the read-back is over.
    const double cycleMs = (stamps.back() - stamps[4]) / 1e6 / double(stamps.size() - 5);
    const TRecordStore::TStats after = program.records().Stats();
    std::printf(
        "program cycle, %-15s %.1f ms per cycle (%zu cycles); process CPU %.2f s; retention removed %lld\n",
        expired ? "retention busy" : "empty database", cycleMs, stamps.size() - 5, cpu,
        static_cast<long long>(after.retentionRows - start.retentionRows));
    PrintWorker("  store's thread", start, after);
    SetProgramFolder(QString());
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    MeasureStore();
    MeasureCycle(false);
    MeasureCycle(true);
    return 0;
}
