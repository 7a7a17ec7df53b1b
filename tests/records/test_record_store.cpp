// The records database: what is written reads back, a kill loses no
// committed row, the retention removes only old readings, and a database
// that cannot be opened or written is told once while the caller goes on.
#include "records/RecordReader.h"
#include "records/RecordStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

constexpr qint64 kT0 = 1'765'000'000'000; // 2025-12-06, ms since 1970

// The fourth measured value is a gap, so the tests can check that a missing value is still missing
// after reading back.
TTrendRow Row(qint64 timeMs, float temp)
{
    TTrendRow row;
    row.timeMs = timeMs;
    row.value = {temp, 5.0f, 2000.0f, TTrendRow::kGap};
    row.setPoint = {40.0f, 5.0f, 2000.0f};
    row.delivered = 12.5f;
    row.deliveredU = 0.8f;
    return row;
}

// Returns the same content at each call, so a test can write one and compare what it reads with a
// new call. The fourth channel has no statistics set, and the budget contains a degree sign, so
// empty entries and text beyond ASCII go through the database too.
TRecordStretch Stretch()
{
    TRecordStretch s;
    s.startMs = kT0;
    s.endMs = kT0 + 1800 * 1000;
    s.stat[tcTemperature] = {1800, 40.01, 0.02, 39.97, 40.05};
    s.stat[tcReservoirFlow] = {1800, 5.0, 0.01, 4.98, 5.02};
    s.stat[tcDilutionFlow] = {1800, 2000, 1.5, 1996, 2004};
    s.delivered = 12.345;
    s.deliveredU = 0.81;
    s.unit = QStringLiteral("ug/m3");
    s.basis = QStringLiteral("NIST2006");
    s.model = QStringLiteral("T400");
    s.budget = {
        {QStringLiteral("Saturation basis"), 1, QStringLiteral("%"), 0.5, QStringLiteral("%"), 0.12, 0.06},
        {QStringLiteral("Reservoir temperature"), 40.01, QStringLiteral("°C"), 0.1, QStringLiteral("K"), 0.4,
         0.04}};
    return s;
}

class RecordStoreTest : public ::testing::Test
{
  protected:
    QString Path() const { return m_dir.filePath(RecordsFileName()); }
    QTemporaryDir m_dir;
    QStringList m_problems;
    // The function refers to the fixture's list, so a store that was given it must not outlive the
    // test.
    std::function<void(const QString &)> Problems()
    {
        return [this](const QString &text) { m_problems << text; };
    }
};

TEST_F(RecordStoreTest, EveryKindReadsBackAsWritten)
{
    TRecordApply apply;
    apply.origin = QStringLiteral("PLC 192.168.0.7:50123");
    apply.setPoints = {
        {QStringLiteral("Reservoir flow"), "6", "5", "taken", ""},
        {QStringLiteral("Temperature"), "40", "41", "refused", "exception 04 (server device failure)"}};
    const TRecordAlarm alarm{0x0000, 0x0011};
    {
        TRecordStore store(Problems());
        ASSERT_TRUE(store.Open(Path()));
        store.AddEvent(kT0, TRecordKind::Program, QStringLiteral("started"));
        store.AddApply(kT0 + 1000, apply);
        store.AddAlarm(kT0 + 2000, alarm);
        store.AddStretch(Stretch());
        // Temperatures run from 40.00 to 40.09 in steps of one second, and the last five readings
        // are marked stable. The checks of the statistics and of Stable() below count on both.
        for (int i = 0; i < 10; ++i)
            store.AddReading(Row(kT0 + i * 1000, 40.0f + float(i) / 100), i >= 5);
        // The result is kept and checked after the wait, so that the text of a problem has arrived
        // by the time a failure prints it.
        const bool flushed = store.Flush();
        QTest::qWait(20); // a problem is told on the store's thread
        ASSERT_TRUE(flushed) << m_problems.join('\n').toStdString();
    } // closed: the reader below reads the file as a later session does

    TRecordReader reader(Path());
    ASSERT_TRUE(reader.IsOpen()) << reader.Error().toStdString();
    const std::vector<TRecordEvent> events = reader.Events({});
    // The event, the Apply, the alarm and the stretch make four; readings are kept apart and do
    // not appear as events.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].text, QStringLiteral("started"));
    EXPECT_EQ(events[1].kind, TRecordKind::Apply);
    EXPECT_EQ(events[1].text, RecordApplyText(apply));
    // The id of an event leads to the full record behind it; the event itself carries a one-line
    // text.
    EXPECT_EQ(reader.Apply(events[1].id), apply);
    EXPECT_EQ(reader.Alarm(events[2].id), alarm);
    EXPECT_EQ(events[3].timeMs, Stretch().endMs); // a stretch is recorded at its end
    EXPECT_EQ(reader.Stretch(events[3].id), Stretch());
    EXPECT_EQ(reader.Stretches(kT0, kT0 + 3600 * 1000).size(), 1u);

    // Both ends of the range belong to it: the tenth reading lies exactly at kT0 + 9000.
    const TTrendBuffer rows = reader.Readings(kT0, kT0 + 9000);
    ASSERT_EQ(rows.Size(), 10u);
    EXPECT_FLOAT_EQ(rows.At(3).value[tcTemperature], 40.03f);
    EXPECT_TRUE(TTrendRow::IsGap(rows.At(3).value[tcPressure])); // a gap stays a gap, not 0
    EXPECT_FALSE(rows.Stable(4));
    EXPECT_TRUE(rows.Stable(5));
    EXPECT_EQ(reader.ReadingSpan(), std::make_pair(kT0, kT0 + 9000));
    // The squared deviations from the mean of 40.045 add up to 0.00825; divided by n - 1 = 9 the
    // root is 0.0302765, while dividing by 10 would give 0.0287. The tolerances leave room for the
    // readings being floats.
    const auto stats = reader.ReadingStats(kT0, kT0 + 9000);
    EXPECT_EQ(stats[tcTemperature].n, 10);
    EXPECT_NEAR(stats[tcTemperature].mean, 40.045, 1e-5);
    EXPECT_NEAR(stats[tcTemperature].sd, 0.0302765, 1e-5); // sample sd of 40.00 ... 40.09
    EXPECT_NEAR(stats[tcTemperature].max, 40.09, 1e-5);
    // Gaps are not counted as values, so a channel of nothing but gaps has n = 0.
    EXPECT_EQ(stats[tcPressure].n, 0);
    EXPECT_TRUE(m_problems.isEmpty()) << m_problems.join('\n').toStdString();
}

TEST_F(RecordStoreTest, FilterByKindTextAndRange)
{
    {
        TRecordStore store;
        ASSERT_TRUE(store.Open(Path()));
        store.AddEvent(kT0, TRecordKind::Program, QStringLiteral("started"));
        store.AddEvent(kT0 + 1000, TRecordKind::Link, QStringLiteral("Device link: opened [/dev/ttyUSB0]"));
        store.AddEvent(kT0 + 2000, TRecordKind::Link, QStringLiteral("PLC link: TCP port 502 open"));
        store.AddEvent(kT0 + 3000, TRecordKind::Setup, QStringLiteral("100% done_ (LIKE wildcards)"));
        ASSERT_TRUE(store.Flush());
    }
    TRecordReader reader(Path());
    // Gives the texts in the order the reader returns them, so the checks cover order as well as
    // selection.
    const auto texts = [&](const TRecordFilter &f) {
        QStringList out;
        for (const TRecordEvent &e : reader.Events(f))
            out << e.text;
        return out;
    };
    TRecordFilter f;
    f.kinds = {TRecordKind::Link};
    EXPECT_EQ(texts(f).size(), 2);
    // The kind set above still applies, so both conditions have to hold. Upper and lower case do
    // not matter: "plc LINK" finds "PLC link".
    f.text = QStringLiteral("plc LINK");
    EXPECT_EQ(texts(f), QStringList{"PLC link: TCP port 502 open"});
    f = {};
    f.text = QStringLiteral("0% d"); // taken as it is, not as a pattern
    EXPECT_EQ(texts(f).size(), 1);
    // As a LIKE pattern this would match every text that is not empty. Taken literally it is in
    // none, since the underscore in "done_ (" is followed by a space.
    f.text = QStringLiteral("_%");
    EXPECT_TRUE(texts(f).isEmpty());
    f = {};
    // The two events lie exactly on the ends of the range and both are found, so the ends are
    // included.
    f.fromMs = kT0 + 1000;
    f.toMs = kT0 + 2000;
    EXPECT_EQ(texts(f).size(), 2);
    f = {};
    f.limit = 2; // the newest two, oldest first
    EXPECT_EQ(texts(f), (QStringList{"PLC link: TCP port 502 open", "100% done_ (LIKE wildcards)"}));
    // An empty list can also come from a query that failed; this shows that none did.
    EXPECT_EQ(reader.Error(), QString());
}

TEST_F(RecordStoreTest, ReaderSeesCommittedRowsWhileTheStoreWrites)
{
    TRecordStore store;
    ASSERT_TRUE(store.Open(Path()));
    store.AddReading(Row(kT0, 40), false);
    ASSERT_TRUE(store.Flush());
    TRecordReader reader(Path());
    // With 0 for both ends the range is open and all readings come back. The same reader is asked
    // again below and has to see the new row without being opened anew.
    EXPECT_EQ(reader.Readings(0, 0).Size(), 1u);
    store.AddReading(Row(kT0 + 1000, 40), false);
    ASSERT_TRUE(store.Flush());
    EXPECT_EQ(reader.Readings(0, 0).Size(), 2u);
    // Read-only: the file is in WAL mode and the reader wrote nothing.
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "wal-check");
    db.setDatabaseName(Path());
    ASSERT_TRUE(db.open());
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec("PRAGMA journal_mode") && q.next());
    EXPECT_EQ(q.value(0).toString(), "wal");
    // The query and then the handle have to be given up before removeDatabase(); Qt warns that the
    // connection is still in use if one of them is left.
    q = QSqlQuery();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("wal-check");
}

TEST_F(RecordStoreTest, RetentionRemovesOnlyExpiredReadingsInBatches)
{
    constexpr qint64 kDay = 24 * 3600 * 1000;
    // Puts the limit of 400 days exactly at kT0, so the reading at that time tests the edge and
    // those a day earlier are past it.
    const qint64 now = kT0 + 400 * kDay;
    TRecordStore store;
    ASSERT_TRUE(store.Open(Path()));
    store.SetRetentionDays(400);
    // 1,200 expired readings (more than two batches) and 3 kept, with an event as old.
    for (int i = 0; i < 1200; ++i)
        store.AddReading(Row(kT0 - kDay + i, 40), false);
    store.AddReading(Row(kT0, 40), false);
    store.AddReading(Row(kT0 + kDay, 40), false);
    store.AddReading(Row(now, 40), false);
    store.AddEvent(kT0 - kDay, TRecordKind::Program, QStringLiteral("started"));
    ASSERT_TRUE(store.Flush());
    // The count runs from the opening of the store, so the test goes by the difference.
    const qint64 before = store.Stats().retentionRows;
    store.RunRetention(now);
    // The rows go in batches after the call has returned, so the test waits for the count to reach
    // 1,200 and checks afterwards that it did not go beyond.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.Stats().retentionRows - before >= 1200; }, 10000));
    ASSERT_TRUE(store.Flush());
    EXPECT_EQ(store.Stats().retentionRows - before, 1200);
    TRecordReader reader(Path());
    const TTrendBuffer rows = reader.Readings(0, 0);
    ASSERT_EQ(rows.Size(), 3u);
    EXPECT_EQ(rows.At(0).timeMs, kT0);       // exactly 400 days old: kept
    EXPECT_EQ(reader.Events({}).size(), 1u); // events are never expired
}

// Events are kept for ever unless an event retention is set; then the
// expired ones go with their Apply and set-point rows, and the rest stay.
TEST_F(RecordStoreTest, EventRetentionRemovesExpiredEventsWithTheirRows)
{
    constexpr qint64 kDay = 24 * 3600 * 1000;
    // With 30 days the limit lies at kT0: the 600 Applies are a day older, while the event from
    // the day before now is well inside.
    const qint64 now = kT0 + 30 * kDay;
    TRecordApply apply;
    apply.origin = QStringLiteral("operator");
    apply.setPoints = {TRecordSetPoint{"Temperature", "40", "35", "taken", ""}};
    TRecordStore store;
    ASSERT_TRUE(store.Open(Path()));
    for (int i = 0; i < 600; ++i) // more than one batch
        store.AddApply(kT0 - kDay + i, apply);
    store.AddEvent(now - kDay, TRecordKind::Program, QStringLiteral("kept"));
    ASSERT_TRUE(store.Flush());

    store.RunRetention(now); // no event retention: nothing goes
    ASSERT_TRUE(store.Flush());
    ASSERT_TRUE(store.Flush());
    EXPECT_EQ(TRecordReader(Path()).Events({}).size(), 601u);

    // The same call that removed nothing before now has a limit to go by; nothing else has
    // changed.
    store.SetEventRetentionDays(30);
    store.RunRetention(now);
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.Stats().retentionEvents >= 600; }, 10000));
    ASSERT_TRUE(store.Flush());
    EXPECT_EQ(store.Stats().retentionEvents, 600);
    TRecordReader reader(Path());
    const std::vector<TRecordEvent> events = reader.Events({});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, QStringLiteral("kept"));
    EXPECT_TRUE(reader.Applies(0, 0).empty());
    // Counts the two tables directly through a connection of its own, where rows would still show
    // after their event is gone.
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "orphans");
    db.setDatabaseName(Path());
    ASSERT_TRUE(db.open());
    {
        // The query lives in a block of its own so that it is gone before the connection is closed
        // and removed.
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec("SELECT (SELECT count(*) FROM applies) + (SELECT count(*) FROM set_points)") &&
                    q.next());
        EXPECT_EQ(q.value(0).toInt(), 0) << "rows of removed events remain";
    }
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("orphans");
}

TEST_F(RecordStoreTest, DatabaseThatCannotBeOpenedIsToldOnceAndEverythingIsDropped)
{
    struct Case
    {
        const char *name;
        std::function<QString(const QTemporaryDir &)> path;
    };
    // The two ways to fail are different: in the first SQLite cannot create the file, in the
    // second the file is there but its content is not a database.
    const Case cases[] = {
        {"folder missing", [](const QTemporaryDir &d) { return d.filePath("gone/TorvanRecords.db"); }},
        {"not a database",
         [](const QTemporaryDir &d) {
             // The file object closes as the function returns, so the bytes are on disk before the
             // store opens the path.
             QFile f(d.filePath("TorvanRecords.db"));
             f.open(QIODevice::WriteOnly);
             f.write(QByteArray(4096, 'x'));
             return f.fileName();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        QStringList problems;
        TRecordStore store([&](const QString &t) { problems << t; });
        EXPECT_FALSE(store.Open(c.path(dir)));
        EXPECT_FALSE(store.IsOpen());
        store.AddEvent(kT0, TRecordKind::Program, "started"); // dropped, no crash
        EXPECT_FALSE(store.Flush());
        // Exactly one: neither the dropped event nor the failed flush reports the same trouble a
        // second time.
        ASSERT_EQ(problems.size(), 1);
        EXPECT_TRUE(problems[0].contains("cannot be opened")) << problems[0].toStdString();
        EXPECT_TRUE(problems[0].contains("goes on without them"));
    }
    // A reader for a file that does not exist has to answer with empty results, so its callers
    // need no special case.
    TRecordReader reader(m_dir.filePath("none.db"));
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_TRUE(reader.Events({}).empty());
}

TEST_F(RecordStoreTest, WriteFailureIsToldOnceAndRecoveryIsTold)
{
    TRecordStore store(Problems());
    ASSERT_TRUE(store.Open(Path()));
    // Another connection holds the write lock past the store's busy wait.
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "locker");
    db.setDatabaseName(Path());
    ASSERT_TRUE(db.open());
    {
        QSqlQuery q(db);
        // Takes the write lock at once. A plain BEGIN would wait for the first write and leave the
        // store free to go on.
        ASSERT_TRUE(q.exec("BEGIN IMMEDIATE"));
    }
    store.AddEvent(kT0, TRecordKind::Program, "lost 1");
    EXPECT_FALSE(store.Flush());
    // A second failure in the same spell: it adds to the number of lost records but gives no new
    // message.
    store.AddEvent(kT0, TRecordKind::Program, "lost 2");
    EXPECT_FALSE(store.Flush());
    QTest::qWait(50); // the problem is told on the store's thread
    ASSERT_EQ(m_problems.size(), 1) << m_problems.join('\n').toStdString();
    EXPECT_TRUE(m_problems[0].contains("cannot be written"));
    {
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec("ROLLBACK"));
    }
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("locker");
    store.AddEvent(kT0, TRecordKind::Program, "kept");
    EXPECT_TRUE(store.Flush());
    QTest::qWait(50);
    ASSERT_EQ(m_problems.size(), 2);
    // The two are "lost 1" and "lost 2".
    EXPECT_TRUE(m_problems[1].contains("written again; 2 records")) << m_problems[1].toStdString();
    TRecordReader reader(Path());
    // The lost events are not written later: after the recovery the file holds the one event that
    // came after it.
    ASSERT_EQ(reader.Events({}).size(), 1u);
}

// Run only as a child of the test below: writes bursts of readings and
// events, and after each committed burst prints how many rows are in.
TEST(RecordStoreChild, DISABLED_WriteForever)
{
    const QString path = qEnvironmentVariable("TORVAN_RECORDS_LOOP_FILE");
    if (path.isEmpty())
        GTEST_SKIP();
    const int round = qEnvironmentVariableIntValue("TORVAN_RECORDS_LOOP_ROUND");
    TRecordStore store;
    if (!store.Open(path))
        return;
    for (qint64 n = 0;;) {
        // The numbers go on from burst to burst, and the 20 readings at the end of the loop use
        // some up as well: the first burst has 0 to 49, the second starts at 70.
        for (int i = 0; i < 50; ++i, ++n) {
            store.AddReading(Row(kT0 + n, 40), false);
            store.AddEvent(kT0 + n, TRecordKind::Link, QStringLiteral("%1 burst %2").arg(round).arg(n));
        }
        // Reports a burst after its commit and not before, since the parent takes each line as a
        // promise that the rows are in the file. The number is one past the last event: 50 after
        // the first burst, whose last text ends in "burst 49".
        if (store.Flush())
            std::printf("committed %lld\n", static_cast<long long>(n));
        std::fflush(stdout);
        // Rows keep coming while the kill lands.
        for (int i = 0; i < 20; ++i, ++n)
            store.AddReading(Row(kT0 + n, 40), false);
    }
}

TEST_F(RecordStoreTest, KillDuringWritesLosesNoCommittedRowAndLeavesTheFileSound)
{
    // The rounds share one file, so the later ones also test that a database left by a kill can be
    // opened and written again.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TORVAN_RECORDS_LOOP_FILE", Path());
        // Each round writes on into the file the kills before it left.
        env.insert("TORVAN_RECORDS_LOOP_ROUND", QString::number(round));
        child.setProcessEnvironment(env);
        child.start(
            QCoreApplication::applicationFilePath(),
            {"--gtest_also_run_disabled_tests", "--gtest_filter=RecordStoreChild.DISABLED_WriteForever"});
        ASSERT_TRUE(child.waitForStarted(60000));
        QByteArray out;
        // 3, 7, 11 and 15 bursts, so the kill meets the database at different sizes.
        const int bursts = 3 + round * 4;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                out += child.readAllStandardOutput();
                return out.count("committed ") >= bursts || child.state() == QProcess::NotRunning;
            },
            120000));
        ASSERT_EQ(child.state(), QProcess::Running) << out.constData();
        child.kill(); // SIGKILL, with rows on their way
        ASSERT_TRUE(child.waitForFinished(60000));
        // Picks up lines the child printed between the last poll and its end. They are promises
        // too, and the last one is the strictest to check.
        out += child.readAllStandardOutput();
        const QList<QByteArray> lines = out.trimmed().split('\n');
        const qint64 committed = lines.last().mid(int(strlen("committed "))).toLongLong();

        // The file opens and checks sound, and every row reported
        // committed is there.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "check");
        db.setDatabaseName(Path());
        ASSERT_TRUE(db.open());
        {
            QSqlQuery q(db);
            ASSERT_TRUE(q.exec("PRAGMA integrity_check") && q.next());
            EXPECT_EQ(q.value(0).toString(), "ok");
            // Looks for the last event of the last reported burst. The numbers start at 0 again in
            // each round, so the round in the text keeps an event of an earlier round from being
            // taken for this one.
            ASSERT_TRUE(q.exec(QStringLiteral("SELECT count(*) FROM events WHERE text = '%1 burst %2'")
                                   .arg(round)
                                   .arg(committed - 1)) &&
                        q.next());
            EXPECT_EQ(q.value(0).toInt(), 1);
            // Row ids are given out as 1, 2, 3 and so on, so the highest equals the count as long
            // as there is no hole. This covers the earlier rounds too, whose rows are not looked
            // up one by one.
            ASSERT_TRUE(q.exec("SELECT count(*), max(rowid) FROM events") && q.next());
            EXPECT_EQ(q.value(0).toLongLong(), q.value(1).toLongLong()) << "no event row is missing";
        }
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase("check");
    }
    TRecordReader reader(Path());
    // After the four kills the program's own reader has to open the file as well, not just a plain
    // SQLite connection.
    EXPECT_TRUE(reader.IsOpen());
}

} // namespace
