// The transaction log: line shapes and fixed texts, TransactionLog.txt byte
// for byte, clearing and switching file logging, lines from other threads,
// the on-screen line limit and a log file that cannot be written.
#include "plc/TransactionLog.h"
#include "ui/LogView.h"

#include "common/QtPrinters.h"
#include "common/RecordingMessageBoxes.h"
#include "settings/FilesFolder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Shows the log in the view as the link window does: the log's line limit,
// both scroll bars always shown.
void Attach(TTransactionLog &log, TLogView &view)
{
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view.SetMaximumLineCount(TTransactionLog::kMaxScreenLines);
    log.SetMemo(&view);
}

} // namespace

namespace {

// Waits for a state another thread sets, without running this thread's event
// loop (which would run the hand-overs under test).
template <typename Pred> bool waitWithoutEvents(Pred pred, int limitMs = 60000)
{
    for (int waited = 0; waited < limitMs; waited += 2) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

const QRegularExpression kStamped(QStringLiteral(R"(^\[(\d\d):(\d\d):(\d\d)\.(\d\d\d)\] (.*)$)"));

class TransactionLogTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        SetProgramFolder(m_dir.path());
        Attach(log, memo);
        // As the window program shows the log's one message.
        log.SetErrorHandler([](const QString &text) { MessageBoxes().Error(nullptr, text); });
    }
    void TearDown() override { SetProgramFolder(QString()); }

    // The memo's text once the lines waiting for it are in.
    QString memoText()
    {
        log.FlushMemo();
        return log.ScreenText();
    }
    QStringList memoLines() { return memoText().split(QLatin1Char('\n')); }

    // The text after the time stamp of a memo line; fails when the line has none.
    static QString textOf(const QString &line)
    {
        const auto m = kStamped.match(line);
        EXPECT_TRUE(m.hasMatch()) << line.toStdString();
        if (!m.hasMatch())
            return QString();
        EXPECT_LE(m.captured(1).toInt(), 23);
        EXPECT_LE(m.captured(2).toInt(), 59);
        EXPECT_LE(m.captured(3).toInt(), 59);
        return m.captured(5);
    }

    QString logPath() const { return m_dir.filePath(QStringLiteral("TransactionLog.txt")); }
    QByteArray fileBytes() const
    {
        QFile f(logPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The file read back as UTF-16LE, split at CR LF (the last, empty piece dropped).
    QStringList fileLines() const
    {
        const QByteArray b = fileBytes();
        QString text(reinterpret_cast<const QChar *>(b.constData()), b.size() / 2);
        QStringList lines = text.split(QStringLiteral("\r\n"));
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }

    QTemporaryDir m_dir;
    RecordingMessageBoxes boxes;
    TLogView memo;
    TTransactionLog log;
};

TEST_F(TransactionLogTest, LogStringStampsATextAndLeavesAnEmptyLineBare)
{
    log.LogString(QStringLiteral("Modbus server started"));
    log.LogString(QString());
    log.LogString(QStringLiteral("50% done, %1 left")); // format characters are text
    const QStringList lines = memoLines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(textOf(lines[0]), QStringLiteral("Modbus server started"));
    EXPECT_EQ(lines[1], QString());
    EXPECT_EQ(textOf(lines[2]), QStringLiteral("50% done, %1 left"));
}

TEST_F(TransactionLogTest, AnEmptyFirstLineIsKept)
{
    log.LogString(QString());
    log.LogString(QString());
    log.LogString(QStringLiteral("after two empty lines"));
    const QStringList lines = memoLines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], QString());
    EXPECT_EQ(lines[1], QString());
    EXPECT_EQ(textOf(lines[2]), QStringLiteral("after two empty lines"));
}

TEST_F(TransactionLogTest, ATextEndingInALineBreakLeavesAnEmptyLine)
{
    log.LogString(QStringLiteral("Serial link opened\r\n"));
    log.LogString(QStringLiteral("next"));
    const QStringList lines = memoLines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(textOf(lines[0]), QStringLiteral("Serial link opened"));
    EXPECT_EQ(lines[1], QString());
    EXPECT_EQ(textOf(lines[2]), QStringLiteral("next"));
}

TEST_F(TransactionLogTest, FramesAreDumpedAsUppercaseHexPairs)
{
    struct Case
    {
        QByteArray data;
        bool sent;
        const char *text;
    };
    const Case cases[] = {
        {QByteArray::fromHex("01030000 0002C40B"), false, "RX: 01 03 00 00 00 02 C4 0B "},
        {QByteArray::fromHex("0103040000FFFFFA33"), true, "TX: 01 03 04 00 00 FF FF FA 33 "},
        {QByteArray::fromHex("ab"), false, "RX: AB "},
        {QByteArray(), false, "RX: <empty>"},
        {QByteArray(), true, "TX: <empty>"},
    };
    for (const Case &c : cases)
        log.LogFrame(c.data, c.sent);
    const QStringList lines = memoLines();
    ASSERT_EQ(lines.size(), static_cast<qsizetype>(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(textOf(lines[i]), QString::fromLatin1(cases[i].text)) << i;
}

TEST_F(TransactionLogTest, RequestErrorsNameTheKindAndAddress)
{
    log.LogServerReadError(0, 0);
    log.LogServerReadError(1, 7);
    log.LogServerReadError(2, 65535);
    log.LogServerReadError(3, 31);
    log.LogServerWriteError(2, 5, 70, modbus::iwsIllegalValue);
    log.LogServerWriteError(0, 12, 1, modbus::iwsIllegalAddress);
    log.LogServerWriteError(2, 40, 65535, modbus::iwsIllegalValue);
    // Not logged: kinds that cannot be written, and an allowed write.
    log.LogServerWriteError(1, 3, 1, modbus::iwsIllegalAddress);
    log.LogServerWriteError(3, 3, 9, modbus::iwsIllegalValue);
    log.LogServerWriteError(2, 3, 9, modbus::iwsAllowWrite);
    log.LogServerWriteError(0, 3, 1, modbus::iwsAllowWrite);

    const QStringList lines = memoLines();
    const QStringList expected = {
        QStringLiteral("[Read Request Error] No coil found at local server address 0."),
        QStringLiteral("[Read Request Error] No discrete input found at local server address 7."),
        QStringLiteral("[Read Request Error] No holding register found at local server address 65535."),
        QStringLiteral("[Read Request Error] No input register found at local server address 31."),
        QStringLiteral(
            "[Write Request Error] Illegal value (70) for holding register at local server address 5."),
        QStringLiteral("[Write Request Error] No writeable coil found at local server address 12."),
        QStringLiteral(
            "[Write Request Error] Illegal value (65535) for holding register at local server address 40."),
    };
    ASSERT_EQ(lines.size(), expected.size()) << lines.join(QLatin1Char('\n')).toStdString();
    for (qsizetype i = 0; i < expected.size(); ++i)
        EXPECT_EQ(textOf(lines[i]), expected[i]);
}

TEST_F(TransactionLogTest, TheFileIsUtf16LittleEndianWithCrLfAndNoByteOrderMark)
{
    log.SetLogTransactionsToFile(true);
    log.LogString(QStringLiteral("A\u20AC"));
    log.LogString(QString());
    log.LogString(QStringLiteral("two\nlines"));

    const QByteArray b = fileBytes();
    // "[" first: no byte-order mark.
    ASSERT_GE(b.size(), 2);
    EXPECT_EQ(b.left(2), QByteArray::fromHex("5b00"));
    // Line 1 ends in 'A' (41 00), the euro sign (AC 20), CR LF (0D 00 0A 00);
    // line 2 is empty: only CR LF follows.
    const QByteArray line1End = QByteArray::fromHex("4100ac200d000a000d000a00");
    EXPECT_TRUE(b.contains(line1End)) << b.toHex().toStdString();
    // The line break inside a text is CR LF too ("o" CR LF "l"), and the file ends in "s" CR LF.
    EXPECT_TRUE(b.contains(QByteArray::fromHex("6f000d000a006c00"))) << b.toHex().toStdString();
    EXPECT_TRUE(b.endsWith(QByteArray::fromHex("73000d000a00")));
    // Every LF has its CR: 3 lines of text plus the empty one.
    EXPECT_EQ(b.count(QByteArray::fromHex("0a00")), 4);
    EXPECT_EQ(b.count(QByteArray::fromHex("0d000a00")), 4);

    // The file holds exactly the memo's lines.
    EXPECT_EQ(fileLines(), memoLines());
}

TEST_F(TransactionLogTest, LinesAreAppendedToAnExistingFile)
{
    {
        QFile f(logPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromHex("4f004c0044000d000a00")); // "OLD" CR LF
    }
    log.LogString(QStringLiteral("not in the file"));
    log.SetLogTransactionsToFile(true);
    log.LogString(QStringLiteral("new"));
    const QStringList lines = fileLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("OLD"));
    EXPECT_EQ(textOf(lines[1]), QStringLiteral("new"));
}

TEST_F(TransactionLogTest, SwitchingFileLoggingLeavesItsNoticesInTheFile)
{
    int saves = 0;
    auto save = [&saves] { ++saves; };
    log.LogString(QStringLiteral("before"));
    log.ToggleFileLogging(save);
    EXPECT_TRUE(log.LogTransactionsToFile());
    log.LogString(QStringLiteral("during"));
    log.ToggleFileLogging(save);
    EXPECT_FALSE(log.LogTransactionsToFile());
    log.LogString(QStringLiteral("after"));
    EXPECT_EQ(saves, 2);

    const QStringList lines = fileLines();
    ASSERT_EQ(lines.size(), 7) << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(lines[0], QString());
    EXPECT_EQ(textOf(lines[1]),
              QStringLiteral("*** Transactions are now being logged to both screen and file."));
    EXPECT_EQ(lines[2], QString());
    EXPECT_EQ(textOf(lines[3]), QStringLiteral("during"));
    EXPECT_EQ(lines[4], QString());
    EXPECT_EQ(textOf(lines[5]), QStringLiteral("*** Transactions are now being logged to screen only."));
    EXPECT_EQ(lines[6], QString());
    // The memo has everything.
    EXPECT_EQ(memoLines().size(), 9);
}

TEST_F(TransactionLogTest, ClearingEmptiesTheFileOnlyWhileFileLoggingIsOn)
{
    log.SetLogTransactionsToFile(true);
    log.LogString(QStringLiteral("kept"));
    log.SetLogTransactionsToFile(false);
    log.ClearLog();
    EXPECT_EQ(memoText(), QString());
    EXPECT_EQ(fileLines().size(), 1);

    log.LogString(QStringLiteral("screen"));
    log.SetLogTransactionsToFile(true);
    log.ClearLog();
    EXPECT_EQ(memoText(), QString());
    EXPECT_TRUE(QFile::exists(logPath()));
    EXPECT_EQ(fileBytes().size(), 0);

    log.LogString(QStringLiteral("fresh"));
    ASSERT_EQ(fileLines().size(), 1);
    EXPECT_EQ(textOf(fileLines()[0]), QStringLiteral("fresh"));
    EXPECT_EQ(memoLines().size(), 1);
}

// With file logging on the file holds every line, the TCP slave's RX, TX and
// ER lines too, with a memo attached or without one (the service).
TEST_F(TransactionLogTest, MemoSyncLinesReachTheScreenAndTheFileWhileFileLoggingIsOn)
{
    const auto logSome = [](TTransactionLog &to) {
        MemoSync::Add(ltRecv, &to, QStringLiteral("03 00 00 00 02 "));
        MemoSync::Add(ltSent, &to, QStringLiteral("03 04 00 01 00 02 "));
        MemoSync::Add(ltExcp, &to, QStringLiteral("Not valid register: 7"));
        MemoSync::Add(ltExcp, &to, QString()); // adds nothing
        to.LogString(QStringLiteral("serial"));
    };
    const QStringList expected = {QStringLiteral("RX: 03 00 00 00 02 "),
                                  QStringLiteral("TX: 03 04 00 01 00 02 "),
                                  QStringLiteral("ER: Not valid register: 7"), QStringLiteral("serial")};
    const auto texts = [](const QStringList &lines) {
        QStringList out;
        for (const QString &line : lines)
            out << textOf(line);
        return out;
    };

    log.SetLogTransactionsToFile(true);
    logSome(log);
    EXPECT_EQ(texts(memoLines()), expected);
    EXPECT_EQ(texts(fileLines()), expected);

    // No memo: the file alone.
    QFile::remove(logPath());
    TTransactionLog headless;
    headless.SetLogTransactionsToFile(true);
    logSome(headless);
    EXPECT_EQ(texts(fileLines()), expected);

    // File logging off: the memo alone.
    QFile::remove(logPath());
    log.SetLogTransactionsToFile(false);
    logSome(log);
    EXPECT_EQ(memoLines().size(), 8);
    EXPECT_TRUE(fileLines().isEmpty());
}

TEST_F(TransactionLogTest, MemoSyncFromAWorkerBlocksUntilTheLineIsOnScreen)
{
    std::atomic<int> returned{0};
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) {
            MemoSync::Add(ltRecv, &log, QStringLiteral("line %1").arg(i));
            returned = i + 1;
        }
    });
    // The worker's first hand-over waits for this thread, which has not run
    // its event loop yet: the worker cannot have returned.
    ASSERT_TRUE(waitWithoutEvents([&] { return log.PendingSyncs() == 1; }));
    EXPECT_EQ(returned.load(), 0);
    EXPECT_EQ(log.ScreenText(), QString());

    ASSERT_TRUE(QTest::qWaitFor([&] { return returned.load() == 3; }, 60000));
    worker.join();
    // Read without a flush: the worker returned only once its line was in.
    const QStringList lines = log.ScreenText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(textOf(lines[i]), QStringLiteral("RX: line %1").arg(i));
}

// The memo takes lines in batches; what it shows must not depend on where a
// batch begins or ends. Each script runs once with every line going in on
// its own and once in the batches the script marks, against the lines it
// should leave (time stamps taken off).
TEST_F(TransactionLogTest, BatchesLeaveTheSameLinesAsSingleLines)
{
    struct Script
    {
        const char *name;
        QStringList steps; // "|" puts the waiting lines in, "#" clears, "~x" adds x through MemoSync
        QStringList expected;
    };
    const Script scripts[] = {
        {"empty lines first", {"", "", "a", "", "|", "b"}, {"", "", "a", "", "b"}},
        {"one empty line, then a batch", {"", "|", "", "c", "|"}, {"", "", "c"}},
        {"line breaks inside texts", {"opened\r\n", "x\ry", "|", "z\n"}, {"opened", "", "x", "y", "z", ""}},
        {"sync lines, empty ones add nothing", {"~RX1", "~", "s", "|", "~TX1"}, {"RX: RX1", "s", "TX: TX1"}},
        {"clear between batches", {"old", "|", "older", "#", "", "new"}, {"", "new"}},
        {"clear with lines waiting", {"gone", "#", "|", "fresh"}, {"fresh"}},
    };
    const QRegularExpression stamp(QStringLiteral(R"(^\[\d\d:\d\d:\d\d\.\d\d\d\] )"),
                                   QRegularExpression::MultilineOption);
    for (const Script &script : scripts) {
        for (const bool batched : {false, true}) {
            SCOPED_TRACE(std::string(script.name) + (batched ? ", batched" : ", line by line"));
            TLogView screen;
            TTransactionLog t;
            Attach(t, screen);
            for (const QString &step : script.steps) {
                if (step == QStringLiteral("|"))
                    t.FlushMemo();
                else if (step == QStringLiteral("#"))
                    t.ClearLog();
                else if (step.startsWith(QLatin1Char('~')))
                    MemoSync::Add(step.size() > 1 && step[1] == QLatin1Char('T') ? ltSent : ltRecv, &t,
                                  step.mid(1));
                else
                    t.LogString(step);
                if (!batched)
                    t.FlushMemo();
            }
            t.FlushMemo();
            QString text = t.ScreenText();
            text.remove(stamp);
            EXPECT_EQ(text.split(QLatin1Char('\n')), script.expected);
        }
    }
}

// Lines that waited for the memo when it was cleared never come back, the
// file gets every line at once, and waiting lines reach the memo by
// themselves once the event loop runs.
TEST_F(TransactionLogTest, WaitingLinesGoWithAClearAndNeverHoldUpTheFile)
{
    log.SetLogTransactionsToFile(true);
    log.LogString(QStringLiteral("cleared before it was shown"));
    EXPECT_EQ(log.PendingLines(), 1);
    EXPECT_EQ(fileLines().size(), 1);
    log.ClearLog();
    EXPECT_EQ(fileBytes().size(), 0);
    log.LogString(QStringLiteral("after the clear"));
    ASSERT_EQ(fileLines().size(), 1);
    EXPECT_EQ(textOf(fileLines()[0]), QStringLiteral("after the clear"));

    ASSERT_TRUE(QTest::qWaitFor([&] { return log.PendingLines() == 0; }, 60000));
    const QStringList lines = log.ScreenText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(textOf(lines[0]), QStringLiteral("after the clear"));
    EXPECT_EQ(fileLines(), lines);
}

// The view follows new lines when it showed the last one and stays on its
// lines when scrolled up; lines added while it was hidden (whether they went
// in then or waited) make it show the end when shown again.
TEST_F(TransactionLogTest, TheViewFollowsTheEndOrStaysOnItsLines)
{
    memo.resize(300, 120);
    int next = 0;
    const auto add = [&](int count, bool flush) {
        for (int i = 0; i < count; ++i)
            log.LogString(QStringLiteral("line %1").arg(next++));
        if (flush)
            log.FlushMemo();
    };
    const auto show = [&](bool on) {
        memo.setVisible(on);
        QCoreApplication::processEvents();
    };
    const auto topText = [&] { return textOf(memo.Line(memo.FirstVisibleRow())); };
    const auto expectEnd = [&](const char *step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(log.PendingLines(), 0);
        EXPECT_EQ(memo.LineCount(), next);
        // The last line is the last row shown, with no room left below it.
        EXPECT_EQ(memo.FirstVisibleRow() + memo.RowsPerPage(), memo.LineCount());
        EXPECT_EQ(memo.verticalScrollBar()->value(), memo.verticalScrollBar()->maximum());
    };

    add(200, false); // still waiting when the memo is shown
    show(true);
    expectEnd("shown with waiting lines");
    ASSERT_GT(memo.RowsPerPage(), 2);
    ASSERT_LT(memo.RowsPerPage(), 150);

    memo.verticalScrollBar()->setValue(5);
    add(50, true);
    EXPECT_EQ(memo.FirstVisibleRow(), 5);
    EXPECT_EQ(topText(), QStringLiteral("line 5"));

    memo.verticalScrollBar()->setValue(memo.verticalScrollBar()->maximum());
    add(50, true);
    expectEnd("at the bottom");
    add(1, true);
    expectEnd("one line more");

    for (const bool flushedWhileHidden : {true, false}) {
        memo.verticalScrollBar()->setValue(3);
        show(false);
        add(30, flushedWhileHidden);
        show(true);
        expectEnd(flushedWhileHidden ? "lines in while hidden" : "lines waiting while hidden");
    }
}

// At the screen limit the oldest lines go: a view scrolled up stays on the
// line it shows at the top while that line is held, and one at the end
// stays at the end.
TEST_F(TransactionLogTest, AtTheLimitTheViewStaysOnItsLinesAsTheOldestGo)
{
    constexpr int kMax = TTransactionLog::kMaxScreenLines;
    memo.resize(300, 120);
    memo.show();
    int next = 1;
    const auto add = [&](int count) {
        for (int i = 0; i < count; ++i)
            log.LogString(QString::number(next++));
        log.FlushMemo();
    };
    const auto topText = [&] { return textOf(memo.Line(memo.FirstVisibleRow())); };
    add(kMax);
    ASSERT_EQ(memo.LineCount(), kMax);

    memo.verticalScrollBar()->setValue(1000);
    ASSERT_EQ(topText(), QStringLiteral("1001"));
    add(300);
    EXPECT_EQ(memo.LineCount(), kMax);
    EXPECT_EQ(topText(), QStringLiteral("1001"));
    EXPECT_EQ(memo.FirstVisibleRow(), 700);

    // The line at the top goes: the view shows the oldest line held.
    memo.verticalScrollBar()->setValue(100);
    add(300);
    EXPECT_EQ(memo.FirstVisibleRow(), 0);
    EXPECT_EQ(topText(), QString::number(next - kMax));

    memo.verticalScrollBar()->setValue(memo.verticalScrollBar()->maximum());
    add(300);
    EXPECT_TRUE(memo.ShowsLastLine());
    EXPECT_EQ(textOf(memo.Line(memo.LineCount() - 1)), QString::number(next - 1));
    EXPECT_EQ(memo.FirstVisibleRow() + memo.RowsPerPage(), kMax);
}

// UI-thread lines and another thread's lines keep the order in which they
// were logged, though both wait for the memo.
TEST_F(TransactionLogTest, LinesFromAnotherThreadKeepTheirPlaceAmongTheOthers)
{
    log.LogString(QStringLiteral("u0"));
    std::atomic<bool> done{false};
    std::thread worker([&] {
        MemoSync::Add(ltRecv, &log, QStringLiteral("w0"));
        MemoSync::Add(ltSent, &log, QStringLiteral("w1"));
        done = true;
    });
    // The worker's first line is handed over, not yet taken: the next line of
    // this thread comes before it, though u0 and u1 still wait for the memo.
    ASSERT_TRUE(waitWithoutEvents([&] { return log.PendingSyncs() == 1; }));
    log.LogString(QStringLiteral("u1"));
    EXPECT_EQ(log.PendingLines(), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 60000));
    worker.join();
    log.LogString(QStringLiteral("u2"));

    const QStringList lines = memoLines();
    QStringList texts;
    for (const QString &l : lines)
        texts << textOf(l);
    EXPECT_EQ(texts, (QStringList{"u0", "u1", "RX: w0", "TX: w1", "u2"}));
}

// The stamp's text of a whole second is worked out once and reused: stamps
// taken one after the other across two changes of the second must each read
// back as the local time between the clock readings around them.
TEST(TransactionLogTimeStamp, IsTheLocalTimeWithMillisecondsAcrossSecondChanges)
{
    int secondChanges = 0;
    int previousSecond = -1;
    QElapsedTimer spent;
    spent.start();
    while (secondChanges < 2 && spent.elapsed() < 5000) {
        const QTime before = QTime::currentTime();
        const QString stamp = LogTimeStamp();
        const QTime after = QTime::currentTime();
        ASSERT_EQ(stamp.size(), 12);
        const QTime read = QTime::fromString(stamp, QStringLiteral("hh:mm:ss.zzz"));
        ASSERT_TRUE(read.isValid()) << stamp.toStdString();
        if (before <= after) { // not across midnight
            ASSERT_TRUE(before <= read && read <= after)
                << before.toString("hh:mm:ss.zzz").toStdString() << " " << stamp.toStdString() << " "
                << after.toString("hh:mm:ss.zzz").toStdString();
        }
        if (previousSecond >= 0 && read.second() != previousSecond)
            ++secondChanges;
        previousSecond = read.second();
    }
    EXPECT_EQ(secondChanges, 2);
}

TEST(TransactionLogShutdown, AWaitingWorkerIsReleasedWhenTheLogGoes)
{
    TLogView memo;
    auto log = std::make_unique<TTransactionLog>();
    Attach(*log, memo);
    std::atomic<bool> returned{false};
    std::thread worker([&, raw = log.get()] {
        MemoSync::Add(ltSent, raw, QStringLiteral("never shown"));
        returned = true;
    });
    ASSERT_TRUE(waitWithoutEvents([&] { return log->PendingSyncs() == 1; }));
    // The user-interface thread goes away without running its event loop
    // again; the worker must not stay blocked.
    log.reset();
    worker.join();
    EXPECT_TRUE(returned.load());
    QCoreApplication::processEvents(); // the dropped hand-over runs nothing
    EXPECT_EQ(memo.Text(), QString());
}

TEST(TransactionLogShutdown, AfterStopSyncOtherThreadsDoNotWait)
{
    TLogView memo;
    TTransactionLog log;
    Attach(log, memo);
    log.StopSync();
    std::thread worker([&] { MemoSync::Add(ltRecv, &log, QStringLiteral("dropped")); });
    worker.join();
    EXPECT_EQ(log.PendingSyncs(), 0);
    // The user-interface thread itself still adds its lines.
    MemoSync::Add(ltRecv, &log, QStringLiteral("shown"));
    log.FlushMemo();
    EXPECT_EQ(log.ScreenText().count(QStringLiteral("shown")), 1);
}

TEST_F(TransactionLogTest, TheScreenKeepsTheLatestLinesAndTheFileKeepsAll)
{
    constexpr int kExtra = 25;
    constexpr int kTotal = TTransactionLog::kMaxScreenLines + kExtra;
    ASSERT_EQ(TTransactionLog::kMaxScreenLines, 100000);
    log.SetLogTransactionsToFile(true);
    for (int i = 1; i <= kTotal; ++i)
        log.LogString(QString::number(i));

    log.FlushMemo();
    const QStringList lines = log.ScreenLines();
    ASSERT_EQ(lines.size(), 100000);
    EXPECT_EQ(textOf(lines.first()), QStringLiteral("26"));
    EXPECT_EQ(textOf(lines.last()), QStringLiteral("100025"));

    const QStringList inFile = fileLines();
    ASSERT_EQ(inFile.size(), kTotal);
    EXPECT_EQ(textOf(inFile.first()), QStringLiteral("1"));
    EXPECT_EQ(textOf(inFile.last()), QStringLiteral("100025"));
}

// A log file that cannot be written: one box, one log line, quiet retries,
// and a notice when the file takes lines again.
TEST_F(TransactionLogTest, AFileThatCannotBeOpenedIsReportedOnceAndRetried)
{
    // A folder where the file should be: opening it fails, for root too.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("TransactionLog.txt")));
    log.SetLogTransactionsToFile(true);
    log.LogString(QStringLiteral("one"));
    log.LogString(QStringLiteral("two"));
    log.LogString(QStringLiteral("three"));

    QStringList lines = memoLines();
    ASSERT_EQ(lines.size(), 4) << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(textOf(lines[0]), QStringLiteral("one"));
    EXPECT_TRUE(textOf(lines[1]).startsWith(QStringLiteral("*** Transactions cannot be logged to file: ")));
    EXPECT_EQ(textOf(lines[2]), QStringLiteral("two"));
    EXPECT_EQ(textOf(lines[3]), QStringLiteral("three"));
    EXPECT_TRUE(log.FileLoggingFailed());

    // The box comes once control is back in the event loop, and only once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.errors.isEmpty(); }, 60000));
    QCoreApplication::processEvents();
    ASSERT_EQ(boxes.errors.size(), 1);
    EXPECT_TRUE(boxes.errors[0].startsWith(
        QStringLiteral("Cannot write to the transaction log file \"%1\".").arg(logPath())))
        << boxes.errors[0].toStdString();

    ASSERT_TRUE(QDir(m_dir.path()).rmdir(QStringLiteral("TransactionLog.txt")));
    log.LogString(QStringLiteral("four"));
    EXPECT_FALSE(log.FileLoggingFailed());
    const QStringList inFile = fileLines();
    ASSERT_EQ(inFile.size(), 2);
    EXPECT_EQ(textOf(inFile[0]), QStringLiteral("four"));
    EXPECT_EQ(
        textOf(inFile[1]),
        QStringLiteral("*** Transactions are being logged to file again; 3 line(s) did not reach the file."));
    lines = memoLines();
    EXPECT_EQ(lines.mid(4), inFile);
    QCoreApplication::processEvents();
    EXPECT_EQ(boxes.errors.size(), 1);
}

TEST_F(TransactionLogTest, AFullDiskLeavesNoPartLineAndReportsOnce)
{
    if (!QFile::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full";
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), logPath()));
    log.SetLogTransactionsToFile(true);
    for (int i = 0; i < 5; ++i)
        log.LogString(QStringLiteral("line %1").arg(i));
    EXPECT_TRUE(log.FileLoggingFailed());
    EXPECT_EQ(memoLines().size(), 6);
    EXPECT_EQ(memoText().count(QStringLiteral("*** Transactions cannot be logged to file")), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.errors.isEmpty(); }, 60000));
    QCoreApplication::processEvents();
    EXPECT_EQ(boxes.errors.size(), 1);

    // Switching file logging off ends the spell; on again, a new failure is reported again.
    log.ToggleFileLogging({});
    EXPECT_FALSE(log.FileLoggingFailed());
    log.ToggleFileLogging({});
    EXPECT_TRUE(log.FileLoggingFailed());
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.errors.size() == 2; }, 60000));
}

} // namespace
