// The device link's measurement cycle against torvan-sim (a separate
// process, with --line-timing when the simulator has it, so replies come at a
// real 9600 8E1 line's pace). Prints the cycle time beside the design floor
// (the cycle's ticks of 250 ms plus each transaction's characters and silent
// intervals on the wire) and the CPU the program spends per poll, for the
// T400 and the T400X cycle; then the same for mbpoll polling one register
// every 250 ms on the same simulator, as a reference.
#include "SimProcess.h"
#include "app/TorvanProgram.h"
#include "settings/FilesFolder.h"
#include "widgets/MessageBoxes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kCycles = 20;
constexpr double kTickMs = 250;
// 9600 baud, 8 data bits, even parity, 1 stop bit: 11 bits a character.
constexpr double kCharMs = 11.0 * 1000.0 / 9600.0;
constexpr double kSilenceChars = 3.5;

// One transaction: the request, the slave's silent interval before it
// replies, the reply. The master's own silence before the request has long
// passed during the 250 ms tick. Without line timing the characters take no
// time on a pseudo-terminal, but the slave still keeps its silence.
// torvan-sim without noise, so every cycle asks the same of the program.
QStringList SimOptions(bool lineTiming)
{
    QStringList options{QStringLiteral("--no-noise")};
    if (lineTiming)
        options << QStringLiteral("--line-timing");
    return options;
}

double TransactionMs(int requestBytes, int replyBytes, bool lineTiming)
{
    return (kSilenceChars + (lineTiming ? requestBytes + replyBytes : 0)) * kCharMs;
}

void MeasureProgram(const QString &model, bool lineTiming)
{
    bench::SimProcess sim;
    if (!sim.start(SimOptions(lineTiming))) {
        std::printf("%s: torvan-sim did not start\n", qPrintable(model));
        return;
    }
    QTemporaryDir dir;
    SetProgramFolder(dir.path());
    {
        QFile config(dir.filePath(QStringLiteral("config.ini")));
        config.open(QIODevice::WriteOnly);
        config.write(QStringLiteral("[Torvan]\nPort=%1\nModel=%2\n").arg(sim.path, model).toUtf8());
    }
    TTorvanProgram program;
    std::vector<qint64> stamps; // each temperature read, the last step of a cycle
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&program.device().mcTorvanTC, &modbus::TModbusClient::OnHoldingRegistersRead,
                     [&](modbus::TModbusClient *, const modbus::TTransactionInfo &, quint16 first, quint16,
                         const QList<quint16> &) {
                         if (first == 28)
                             stamps.push_back(clock.nsecsElapsed());
                     });
    // Each tick and each completion, to split the cycle into the ticks'
    // waits and the requests' reply times.
    std::vector<qint64> tickTimes, completions;
    QObject::connect(&program.device(), &TDeviceLink::PollTicked,
                     [&] { tickTimes.push_back(clock.nsecsElapsed()); });
    for (modbus::TModbusClient *client : {&program.device().mcTorvanRF, &program.device().mcTorvanDF,
                                          &program.device().mcTorvanTC, &program.device().mcTorvan1PT})
        QObject::connect(client, &modbus::TModbusClient::OnTransactionProcessed,
                         [&] { completions.push_back(clock.nsecsElapsed()); });
    program.window().show();
    if (!QTest::qWaitFor([&] { return !stamps.empty(); }, 60000)) {
        std::printf("%s: the read-back did not finish\n", qPrintable(model));
        return;
    }
    // Waits in an event loop that the cycles end, not in a polling wait, so
    // only the program's own work is on the CPU.
    const double cpu0 = bench::CpuSeconds(RUSAGE_SELF);
    const std::size_t first = stamps.size();
    {
        QEventLoop loop;
        QTimer::singleShot(kCycles * 5000, &loop, &QEventLoop::quit);
        QObject::connect(&program.device().mcTorvanTC, &modbus::TModbusClient::OnHoldingRegistersRead, &loop,
                         [&] {
                             if (stamps.size() >= first + kCycles)
                                 loop.quit();
                         });
        loop.exec();
    }
    const double cpu = bench::CpuSeconds(RUSAGE_SELF) - cpu0;
    // Within the measured cycles: each tick after a completion waited from
    // it; each completion after a tick took its reply time from it.
    double waitSum = 0, replySum = 0;
    int waits = 0, replies = 0;
    {
        const qint64 from = stamps[first - 1];
        std::size_t ci = 0;
        for (std::size_t ti = 0; ti < tickTimes.size(); ++ti) {
            if (tickTimes[ti] < from || tickTimes[ti] > stamps.back())
                continue;
            const qint64 prevTick = ti > 0 ? tickTimes[ti - 1] : 0;
            while (ci < completions.size() && completions[ci] < tickTimes[ti])
                ++ci;
            if (ci > 0 && completions[ci - 1] > prevTick) {
                waitSum += (tickTimes[ti] - completions[ci - 1]) / 1e6;
                ++waits;
                replySum += (completions[ci - 1] - prevTick) / 1e6;
                ++replies;
            }
        }
    }
    const std::size_t cycles = stamps.size() - first;
    if (cycles == 0) {
        std::printf("%s: no cycle completed\n", qPrintable(model));
        return;
    }
    const double wallMs = (stamps.back() - stamps[first - 1]) / 1e6;
    const double cycleMs = wallMs / cycles;

    const bool x = model == QLatin1String("tvm_T400X");
    // Flow and temperature reads: 8-byte requests, 7-byte replies; the
    // pressure read: 8 bytes, 9 back.
    const int ticks = x ? 5 : 4;
    const double wire = 3 * TransactionMs(8, 7, lineTiming) + (x ? TransactionMs(8, 9, lineTiming) : 0);
    const double floorMs = ticks * kTickMs + wire;
    const int polls = x ? 4 : 3;
    std::printf(
        "%-10s cycle %8.1f ms  floor %8.1f ms (%d ticks + %.1f ms of replies on the line)  %+5.2f %%\n",
        qPrintable(model), cycleMs, floorMs, ticks, wire, 100.0 * (cycleMs - floorMs) / floorMs);
    std::printf("%-10s tick after a completion %.2f ms, completion after its tick %.2f ms (means)\n", "",
                waits ? waitSum / waits : 0.0, replies ? replySum / replies : 0.0);
    std::printf("%-10s CPU %.3f ms per poll, %.3f %% of a core while polling (%zu cycles)\n", "",
                1000.0 * cpu / (cycles * polls), 100.0 * cpu / (wallMs / 1000.0), cycles);
    SetProgramFolder(QString());
}

// Reads /proc/<pid>/stat: user and system time in seconds.
double ProcessCpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // After the command: state is field 3, utime field 14, stime field 15.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / ::sysconf(_SC_CLK_TCK);
}

void MeasureMbpoll(bool lineTiming)
{
    bench::SimProcess sim;
    if (!sim.start(SimOptions(lineTiming)) || !QFile::exists(QStringLiteral("/usr/bin/mbpoll"))) {
        std::printf("mbpoll: not measured\n");
        return;
    }
    QProcess mbpoll;
    QElapsedTimer clock;
    // stdbuf: mbpoll's output line by line, so each poll is seen when it happens.
    mbpoll.start(QStringLiteral("/usr/bin/stdbuf"),
                 {QStringLiteral("-oL"), QStringLiteral("/usr/bin/mbpoll"), QStringLiteral("-m"),
                  QStringLiteral("rtu"), QStringLiteral("-b"), QStringLiteral("9600"), QStringLiteral("-P"),
                  QStringLiteral("none"), QStringLiteral("-a"), QStringLiteral("10"), QStringLiteral("-0"),
                  QStringLiteral("-r"), QStringLiteral("32"), QStringLiteral("-l"), QStringLiteral("250"),
                  sim.path});
    if (!mbpoll.waitForStarted(10000)) {
        std::printf("mbpoll: did not start\n");
        return;
    }
    int polls = 0;
    QByteArray out;
    auto countPolls = [&] {
        out += mbpoll.readAllStandardOutput();
        polls = out.count("[32]:");
    };
    (void)QTest::qWaitFor(
        [&] {
            countPolls();
            return polls >= 1;
        },
        20000);
    const int first = polls;
    clock.start();
    const double cpu0 = ProcessCpuSeconds(mbpoll.processId());
    (void)QTest::qWaitFor(
        [&] {
            countPolls();
            return polls >= first + 40;
        },
        60000);
    const double cpu = ProcessCpuSeconds(mbpoll.processId()) - cpu0;
    const double wallMs = clock.nsecsElapsed() / 1e6;
    mbpoll.kill();
    mbpoll.waitForFinished(5000);
    const int n = polls - first;
    if (n <= 0) {
        std::printf("mbpoll: no polls\n");
        return;
    }
    std::printf("mbpoll     one read every %.1f ms (asked: 250 ms), CPU %.3f ms per poll, %.3f %% of a core "
                "(%d polls; /proc clock ticks of %ld ms)\n",
                wallMs / n, 1000.0 * cpu / n, 100.0 * cpu / (wallMs / 1000.0), n,
                1000 / ::sysconf(_SC_CLK_TCK));
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TStderrMessageBoxes boxes;
    SetMessageBoxes(&boxes);
    const bool lineTiming = bench::SimHasLineTiming();
    std::printf("Device poll cycle against torvan-sim %s\n",
                lineTiming ? "with --line-timing (9600 8E1)"
                           : "without line timing (this torvan-sim has no --line-timing: characters take no "
                             "time on the pseudo-terminal; the floor keeps the slave's silent intervals)");
    MeasureProgram(QStringLiteral("tvm_T400"), lineTiming);
    MeasureProgram(QStringLiteral("tvm_T400X"), lineTiming);
    MeasureMbpoll(lineTiming);
    SetMessageBoxes(nullptr);
    return 0;
}
