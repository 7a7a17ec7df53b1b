// Cost of polling: one holding register every 250 ms from torvan-sim on a
// pseudo-terminal (the simulator runs as a process of its own, so only the
// master's cost is counted), by our RTU client and by libmodbus's RTU master
// in turn, in the same run against the same simulator. Prints the CPU time
// (user and system, all threads of this process) and the voluntary context
// switches per poll, and their ratio to libmodbus. Rounds alternate, so a
// change in the machine's load falls on both, and the medians are printed.
//
//   serial_poll_cpu [polls per round, default 30] [ours | libmodbus: only that one, for profiling]
#include "modbus/ModbusClient.h"
#include "modbus/ModbusConnection.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <vector>

#if __has_include(<modbus/modbus.h>)
#include <modbus/modbus.h>
#define HAVE_LIBMODBUS 1
#endif

using namespace modbus;

namespace {

constexpr int kPeriodMs = 250;
constexpr int kAddress = 10;  // the simulator's reservoir-flow controller
constexpr int kRegister = 32; // its measured flow

struct Usage
{
    double cpuUs = 0;
    long switches = 0; // voluntary: the waits; the involuntary ones depend on the machine's load
};

Usage usageNow()
{
    // The process's CPU clock is exact; getrusage's user and system times are
    // sampled at the scheduler's tick, too coarse for a fraction of a millisecond.
    timespec cpu{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    rusage r{};
    ::getrusage(RUSAGE_SELF, &r);
    Usage u;
    u.cpuUs = cpu.tv_sec * 1e6 + cpu.tv_nsec / 1e3;
    u.switches = r.ru_nvcsw;
    return u;
}

struct Round
{
    int polls = 0;
    int good = 0;
    double cpuUsPerPoll = 0;
    double switchesPerPoll = 0;
};

Round finish(const Usage &before, int polls, int good)
{
    const Usage after = usageNow();
    Round r;
    r.polls = polls;
    r.good = good;
    r.cpuUsPerPoll = (after.cpuUs - before.cpuUs) / polls;
    r.switchesPerPoll = double(after.switches - before.switches) / polls;
    return r;
}

Round ours(const QString &port, int polls)
{
    TModbusConnection line;
    line.setPort(port);
    line.setBaudRate(br9600);
    line.setParity(psEven); // refused by the pseudo-terminal, kept for the timing
    line.setReplyTimeout(1000);
    line.Open();
    TModbusClient client;
    client.setConnection(&line);
    client.setServerAddress(kAddress);

    int sent = 0, done = 0, good = 0;
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&client, &TModbusClient::OnTransactionProcessed, &loop,
                     [&](TModbusClient *, const TTransactionInfo &info, quint8, bool) {
                         good += info.Reply == srNormalReply;
                         if (++done == polls)
                             loop.quit();
                     });
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (sent < polls) {
            ++sent;
            client.ReadHoldingRegisters(kRegister, 1);
        }
    });
    const Usage before = usageNow();
    tick.start(kPeriodMs);
    loop.exec();
    tick.stop();
    const Round r = finish(before, polls, good);
    line.Close();
    return r;
}

#ifdef HAVE_LIBMODBUS
Round libmodbus(const QString &port, int polls)
{
    modbus_t *ctx = modbus_new_rtu(port.toLocal8Bit().constData(), 9600, 'N', 8, 1);
    if (!ctx || modbus_connect(ctx) != 0) {
        std::printf("  libmodbus could not open %s\n", qPrintable(port));
        if (ctx)
            modbus_free(ctx);
        return {};
    }
    modbus_set_slave(ctx, kAddress);
    modbus_set_response_timeout(ctx, 1, 0);
    int good = 0;
    timespec next{};
    ::clock_gettime(CLOCK_MONOTONIC, &next);
    const Usage before = usageNow();
    for (int i = 0; i < polls; ++i) {
        next.tv_nsec += kPeriodMs * 1000000L;
        if (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            ++next.tv_sec;
        }
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
        }
        uint16_t value = 0;
        good += modbus_read_registers(ctx, kRegister, 1, &value) == 1;
    }
    const Round r = finish(before, polls, good);
    modbus_close(ctx);
    modbus_free(ctx);
    return r;
}
#endif

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void print(const char *who, const Round &r)
{
    std::printf("%-12s %4d polls (%4d good)  CPU %7.1f us/poll  voluntary context switches %5.2f/poll\n", who,
                r.polls, r.good, r.cpuUsPerPoll, r.switchesPerPoll);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int polls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();

    QProcess sim;
    sim.setProcessChannelMode(QProcess::SeparateChannels);
    sim.start(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("torvan-sim")),
              {QStringLiteral("--pty"), QStringLiteral("--no-noise")});
    if (!sim.waitForStarted(10000) || !sim.waitForReadyRead(20000)) {
        std::printf("torvan-sim did not start beside this program: %s\n", qPrintable(sim.errorString()));
        return 1;
    }
    const QString port = QString::fromLocal8Bit(sim.readLine()).trimmed();
    std::printf("Polling register %d of address %d every %d ms from torvan-sim on %s, %d polls a round\n",
                kRegister, kAddress, kPeriodMs, qPrintable(port), polls);

    // The median over the rounds: a burst of load from elsewhere on the
    // machine spoils a round, not the figure.
    constexpr int kRounds = 5;
    std::vector<double> ourCpu, ourSwitches, theirCpu, theirSwitches, ratios;
    for (int round = 0; round < kRounds; ++round) {
        const Round a = only == QLatin1String("libmodbus") ? Round{} : ours(port, polls);
        print("our client", a);
        ourCpu.push_back(a.cpuUsPerPoll);
        ourSwitches.push_back(a.switchesPerPoll);
#ifdef HAVE_LIBMODBUS
        const Round b = only == QLatin1String("ours") ? Round{} : libmodbus(port, polls);
        print("libmodbus", b);
        theirCpu.push_back(b.cpuUsPerPoll);
        theirSwitches.push_back(b.switchesPerPoll);
        ratios.push_back(a.cpuUsPerPoll / std::max(1e-9, b.cpuUsPerPoll));
#endif
    }
    std::printf("median: ours %.1f us and %.2f switches a poll", median(ourCpu), median(ourSwitches));
#ifdef HAVE_LIBMODBUS
    std::printf(", libmodbus %.1f us and %.2f; CPU ratio of a round %.2fx (target <= 1.5x)\n",
                median(theirCpu), median(theirSwitches), median(ratios));
#else
    std::printf("; libmodbus not available: no comparison\n");
#endif
    sim.terminate();
    sim.waitForFinished(5000);
    return 0;
}
