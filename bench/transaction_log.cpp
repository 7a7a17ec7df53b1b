// Benchmark: the transaction log's cost per line and its memory once the
// screen holds its limit of 100,000 lines, beside a reference measured in the
// same run: a plain-text memo without a line limit, as an unbounded log
// would grow.
//
// Each variant runs in a child process of its own (this program started
// again with --ours or --unbounded), so the resident memory of one does not
// hide in the other's freed heap. Both log the same serial-frame lines; ours
// with file logging on (TransactionLog.txt in a temporary folder), so every
// line also opens, appends to and closes the file, as in the program.
//
// Figures: microseconds per line, wall clock and processor time (the
// latter steadier on a busy machine), while the screen fills (lines 1 to
// 100,000) and once it is full (the lines after that), and the resident memory at the
// end, less that before the first line.
//
// Usage: transaction_log [total lines, default 200000]
#include "calc/GlobalUnit.h"
#include "plc/TransactionLog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

QString frameLine(int i)
{
    return QStringLiteral("RX: 01 03 00 %1 00 02 C4 0B ").arg(i % 256, 2, 16, QLatin1Char('0')).toUpper();
}

int run(bool ours, int total)
{
    QTemporaryDir dir;
    SetProgramFolder(dir.path());
    QPlainTextEdit memo;
    memo.resize(600, 400);
    memo.show();
    std::unique_ptr<TTransactionLog> log;
    if (ours) {
        log = std::make_unique<TTransactionLog>(&memo);
        log->SetLogTransactionsToFile(true);
    } else {
        memo.setReadOnly(true);
        memo.setLineWrapMode(QPlainTextEdit::NoWrap);
    }
    const long before = residentKiB();
    const int fill = std::min(total, TTransactionLog::kMaxScreenLines);
    QElapsedTimer t;
    t.start();
    std::clock_t cpu = std::clock();
    auto report = [&](const char *what, int lines) {
        const double wall = static_cast<double>(t.nsecsElapsed()) / 1000.0 / lines;
        const double proc = static_cast<double>(std::clock() - cpu) * 1e6 / CLOCKS_PER_SEC / lines;
        std::printf("  %-9s %8.1f us/line wall, %8.1f us/line processor\n", what, wall, proc);
        t.restart();
        cpu = std::clock();
    };
    // Lines still waiting for our memo go in before each figure is taken.
    auto flush = [&] {
        if (ours)
            log->FlushMemo();
    };
    for (int i = 0; i < total; ++i) {
        if (i == fill) {
            flush();
            report("filling", fill);
        }
        if (ours)
            log->LogString(frameLine(i));
        else
            memo.appendPlainText(QStringLiteral("[12:00:00.000] ") + frameLine(i));
        if (i % 1000 == 0)
            QCoreApplication::processEvents();
    }
    flush();
    if (total > fill)
        report("full", total - fill);
    std::printf("  on screen %8d lines\n", memo.blockCount());
    std::printf("  memory    %8ld KiB more than before the first line\n", residentKiB() - before);
    if (ours)
        std::printf("  file      %8lld bytes\n",
                    static_cast<long long>(QFile(TransactionLogFileName()).size()));
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    int total = 200000;
    for (const QString &a : args.mid(1))
        if (!a.startsWith(QLatin1String("--")) && a.toInt() > 0)
            total = a.toInt();
    if (args.contains(QStringLiteral("--ours")))
        return run(true, total);
    if (args.contains(QStringLiteral("--unbounded")))
        return run(false, total);

    std::printf("Transaction log, %d lines of a serial frame dump\n", total);
    for (const auto &[flag, title] :
         {std::pair{"--ours", "ours: TTransactionLog, 100,000 lines kept, file logging on"},
          std::pair{"--unbounded", "reference: plain-text memo without a line limit"}}) {
        std::printf("%s\n", title);
        std::fflush(stdout);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(flag), QString::number(total)});
        if (!child.waitForFinished(-1) || child.exitCode() != 0)
            std::printf("  (failed)\n");
    }
    return 0;
}
