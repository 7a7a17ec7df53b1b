// Benchmark: the whole program's Modbus TCP slave serving the real item map
// (CONC, RF, RT and DF as floats, the alarm word) while the device link polls
// torvan-sim (a separate process, with --line-timing when it has it, so the
// replies come at a real 9600 8E1 line's pace). Printed beside a reference
// server built on libmodbus, measured in the same run with the same load:
// requests per second and p50/p99 latency of function 3 for the eight
// registers of the four floats, and the device poll cycle unloaded, while
// our slave is under load and, for comparison, while the reference is: the
// reference serves on a thread of its own, so what the cycle loses then is
// what the machine's processors (load generator, kernel, torvan-sim) cost it,
// not the user-interface thread.
//
// Load generator: one thread per connection, a blocking socket with no-delay,
// one request at a time (send, wait for the whole reply, send the next), as a
// PLC polls. Only requests completed inside the measuring window count. Every
// request is logged by the program (RX and TX lines in the link window's log),
// as it is in use; file logging is off.
//
// --service runs the program without a window (TServiceProgram, as
// `TorvanCalcMB --service` does, on a QCoreApplication) instead of the window
// program, on the same files and load; its transaction log has no memo, so
// the RX and TX lines reach nobody unless file logging is on.
//
// --file-log turns the transaction log file on (LogTransactionsToFile=1):
// every request and reply line then goes to TransactionLog.txt, in the
// service as in the window program; the file's growth per request served is
// printed at the end. Run with and without it to see what the file costs.
//
// --clients N measures only that many clients (else 1, 8 and 32); --pause MS
// makes each client wait that long after a reply before its next request, as
// a PLC polls (else none); --full-log fills the link window's log to its
// screen limit (100,000 lines) before the load, as after a long run (the
// window program only: the service has no screen lines). The
// user-interface thread's processor time is printed as a share of one core
// while our slave is under load.
//
// The saves of ServerItems.dat are counted from outside (inotify) while the
// clients only read, and then while one PLC writes CONC --writes times (else
// 10; 0 skips it), alternating between the value in force and 95 % of it:
// each write runs Apply, which saves config.ini, starts the device's write
// sequence and publishes five values into the item map. The writes' latency
// is printed with the saves per write.
//
// Usage: plc_load [rounds, default 3] [seconds per run, default 5] [--clients N] [--pause MS]
//        [--full-log] [--writes N] [--service] [--file-log]
#include "../tests/common/SaveCounter.h"
#include "LibmodbusReference.h"
#include "SimProcess.h"
#include "TcpLoad.h"
#include "app/TorvanProgram.h"
#include "modbus/IdModBusServer.h"
#include "plc/ServerItem.h"
#include "plc/TransactionLog.h"
#include "service/ServiceProgram.h"
#include "settings/FilesFolder.h"
#include "ui/ModbusConnectionEditor.h"
#include "widgets/MessageBoxes.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::LibmodbusServer;
using bench::LoadResult;
using bench::median;

// CONC, RF, RT and DF: four floats at registers 1 to 8 (data addresses 0 to 7).
constexpr int kRegisters = 8;
constexpr int kUnloadedCycles = 10;

struct Summary
{
    double requestsPerSecond, p50Us, p99Us;
    long errors;
    // Processor time of the serving thread as a share of one core; negative: not measured.
    double cpuPercent;
};

Summary summarise(const std::vector<LoadResult> &runs, bool cpuMeasured)
{
    std::vector<double> rps, p50, p99, cpu;
    long errors = 0;
    for (const LoadResult &r : runs) {
        rps.push_back(r.requestsPerSecond);
        p50.push_back(r.p50Us);
        p99.push_back(r.p99Us);
        cpu.push_back(r.serverCpuUsPerRequest * r.requestsPerSecond / 1e4);
        errors += r.errors;
    }
    return {median(rps), median(p50), median(p99), errors, cpuMeasured ? median(cpu) : -1.0};
}

void printRow(const char *server, int connections, const Summary &s)
{
    std::printf("%-30s %7d %12.0f %9.1f %9.1f %7ld", server, connections, s.requestsPerSecond, s.p50Us,
                s.p99Us, s.errors);
    if (s.cpuPercent >= 0)
        std::printf(" %9.1f", s.cpuPercent);
    std::printf("\n");
    std::fflush(stdout);
}

// Processor seconds of one thread, read from any thread.
double ThreadCpuSeconds(clockid_t clock)
{
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

TServerItem FloatItem(const char *tag, std::uint16_t addr, bool writeable)
{
    TServerItem item;
    item.TagName = QString::fromLatin1(tag);
    item.Addr = addr;
    item.Kind = ikHoldingRegister;
    item.Value = TVariant::Double(0);
    item.MinValue = TVariant::Double(0);
    item.MaxValue = TVariant::Double(10000);
    item.Writeable = writeable;
    item.FloatFormat = true;
    return item;
}

// One PLC on one connection: reads CONC (registers 1-2), then writes it
// `writes` times, alternating between that value and 95 % of it, each
// request after the reply to the one before. Gives each write's latency in
// microseconds; a failed or refused write counts in `failures`.
std::vector<double> WriteConc(quint16 port, int writes, long &failures)
{
    std::vector<double> latencies;
    const int fd = bench::connectLoopback(port, 30);
    if (fd < 0) {
        failures = writes;
        return latencies;
    }
    std::uint8_t read[12] = {0, 1, 0, 0, 0, 6, 1, 0x03, 0, 0, 0, 2};
    std::uint8_t reply[16] = {};
    float conc = 0;
    if (bench::sendAll(fd, read, sizeof read) && bench::recvAll(fd, reply, 9) && reply[7] == 0x03 &&
        bench::recvAll(fd, reply + 9, 4)) {
        const std::uint32_t bits = std::uint32_t(reply[9]) << 24 | std::uint32_t(reply[10]) << 16 |
                                   std::uint32_t(reply[11]) << 8 | reply[12];
        std::memcpy(&conc, &bits, 4);
    }
    for (int i = 0; i < writes; ++i) {
        const float value = i % 2 ? conc : conc * 0.95f;
        std::uint32_t bits;
        std::memcpy(&bits, &value, 4);
        const std::uint16_t transaction = std::uint16_t(2 + i);
        const std::uint8_t request[17] = {std::uint8_t(transaction >> 8),
                                          std::uint8_t(transaction),
                                          0,
                                          0,
                                          0,
                                          11,
                                          1,
                                          0x10,
                                          0,
                                          0,
                                          0,
                                          2,
                                          4,
                                          std::uint8_t(bits >> 24),
                                          std::uint8_t(bits >> 16),
                                          std::uint8_t(bits >> 8),
                                          std::uint8_t(bits)};
        const auto start = std::chrono::steady_clock::now();
        if (!bench::sendAll(fd, request, sizeof request) || !bench::recvAll(fd, reply, 9)) {
            failures += writes - i;
            break;
        }
        // A normal reply echoes address and quantity (12 bytes); an exception reply is 9.
        if (reply[7] != 0x10 || !bench::recvAll(fd, reply + 9, 3)) {
            ++failures;
            continue;
        }
        latencies.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    ::close(fd);
    return latencies;
}

// The program under test, the window program or the service, as far as the
// benchmark reaches into it.
class ProgramUnderTest
{
  public:
    explicit ProgramUnderTest(bool service)
    {
        if (service) {
            m_service = std::make_unique<TServiceProgram>();
            m_service->Start();
        } else {
            m_window = std::make_unique<TTorvanProgram>();
            m_window->window().show();
        }
    }
    // Stops the service before its parts go, as its program does on SIGTERM.
    ~ProgramUnderTest()
    {
        if (m_service)
            m_service->Stop();
    }
    const char *name() const
    {
        return m_service ? "TIdModBusServer in the service" : "TIdModBusServer in the program";
    }
    modbus::TModbusClient &temperatureClient()
    {
        return m_service ? m_service->Device().mcTorvanTC : m_window->device().mcTorvanTC;
    }
    bool slaveActive()
    {
        return m_service ? m_service->TcpSlave().Active() : m_window->plc().msrPLC().Active();
    }
    // The log whose memo the link window shows; null in the service.
    TTransactionLog *screenLog()
    {
        return m_window ? m_window->plc().frmModbusConnection()->TransactionLog() : nullptr;
    }

  private:
    std::unique_ptr<TServiceProgram> m_service;
    std::unique_ptr<TTorvanProgram> m_window;
};

quint16 FreeTcpPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int rounds = 3;
    double seconds = 5.0;
    std::vector<int> clientCounts{1, 8, 32};
    bool fullLog = false;
    double pauseMs = 0;
    int writes = 10;
    bool service = false;
    bool fileLog = false;
    {
        int positional = 0;
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            if (a == "--full-log")
                fullLog = true;
            else if (a == "--service")
                service = true;
            else if (a == "--file-log")
                fileLog = true;
            else if (a == "--clients" && i + 1 < argc)
                clientCounts = {std::max(1, std::atoi(argv[++i]))};
            else if (a == "--writes" && i + 1 < argc)
                writes = std::max(0, std::atoi(argv[++i]));
            else if (a == "--pause" && i + 1 < argc)
                pauseMs = std::max(0.0, std::atof(argv[++i]));
            else if (positional++ == 0)
                rounds = std::max(1, std::atoi(argv[i]));
            else
                seconds = std::max(1.0, std::atof(argv[i]));
        }
    }
    // The service runs without QtWidgets, as its program does.
    const std::unique_ptr<QCoreApplication> app =
        service ? std::make_unique<QCoreApplication>(argc, argv) : std::make_unique<QApplication>(argc, argv);
    if (service && fullLog) {
        std::printf("--full-log needs the window program: the service has no screen lines\n");
        return 2;
    }
    clockid_t uiClock{};
    const bool uiClockKnown = ::pthread_getcpuclockid(::pthread_self(), &uiClock) == 0;
    TStderrMessageBoxes boxes;
    SetMessageBoxes(&boxes);

    const bool lineTiming = bench::SimHasLineTiming();
    bench::SimProcess sim;
    QStringList simOptions{QStringLiteral("--no-noise")};
    if (lineTiming)
        simOptions << QStringLiteral("--line-timing");
    if (!sim.start(simOptions)) {
        std::printf("torvan-sim did not start\n");
        return 1;
    }
    QTemporaryDir dir;
    SetProgramFolder(dir.path());
    const quint16 port = FreeTcpPort();
    {
        QFile config(dir.filePath(QStringLiteral("config.ini")));
        config.open(QIODevice::WriteOnly);
        config.write(QStringLiteral("[Torvan]\nPort=%1\nModel=tvm_T400\n[Modbus]\nUsePlcLink=1\n"
                                    "[General]\nModbusType=1\nTcpPort=%2\nBindAddress=127.0.0.1\n"
                                    "LogTransactionsToFile=%3\n")
                         .arg(sim.path)
                         .arg(port)
                         .arg(fileLog ? 1 : 0)
                         .toUtf8());
        QFile items(dir.filePath(QStringLiteral("ServerItems.dat")));
        items.open(QIODevice::WriteOnly);
        items.write(EncodeServerItem(FloatItem("CONC", 1, true)));
        items.write(EncodeServerItem(FloatItem("RF", 3, false)));
        items.write(EncodeServerItem(FloatItem("RT", 5, false)));
        items.write(EncodeServerItem(FloatItem("DF", 7, false)));
        TServerItem alarms = FloatItem("Alarms", 31, false);
        alarms.Value = TVariant::Word(0);
        alarms.MinValue = TVariant::Word(0);
        alarms.MaxValue = TVariant::Word(65535);
        alarms.FloatFormat = false;
        items.write(EncodeServerItem(alarms));
    }

    int status = 0;
    {
        ProgramUnderTest program(service);
        QElapsedTimer clock;
        clock.start();
        std::atomic<bool> loaded{false};
        std::atomic<bool> referenceLoaded{false};
        // Each temperature read ends a measurement cycle; each is stamped with
        // whether our slave, or the reference, was under measured load then.
        struct Stamp
        {
            qint64 ns;
            bool ours, reference;
        };
        std::vector<Stamp> stamps;
        QObject::connect(
            &program.temperatureClient(), &modbus::TModbusClient::OnHoldingRegistersRead,
            [&](modbus::TModbusClient *, const modbus::TTransactionInfo &, quint16 first, quint16,
                const QList<quint16> &) {
                if (first == 28)
                    stamps.push_back({clock.nsecsElapsed(), loaded.load(), referenceLoaded.load()});
            });
        if (!QTest::qWaitFor([&] { return program.slaveActive() && stamps.size() >= 2; }, 60000)) {
            std::printf("the program did not start its links\n");
            return 1;
        }
        if (fullLog) {
            TTransactionLog *log = program.screenLog();
            for (int i = 0; i < TTransactionLog::kMaxScreenLines; ++i)
                log->LogString(QStringLiteral("filler line %1").arg(i));
            log->FlushMemo();
        }
        // Saves of the item map from here on while the PLCs only read.
        bench::SaveCounter readingSaves(dir.filePath(QStringLiteral("ServerItems.dat")));
        QElapsedTimer readingClock;
        readingClock.start();
        // Unloaded cycles, waited for in an event loop rather than a polling wait.
        const std::size_t first = stamps.size();
        {
            QEventLoop loop;
            QTimer::singleShot(kUnloadedCycles * 10000, &loop, &QEventLoop::quit);
            QObject::connect(&program.temperatureClient(), &modbus::TModbusClient::OnHoldingRegistersRead,
                             &loop, [&] {
                                 if (stamps.size() >= first + kUnloadedCycles)
                                     loop.quit();
                             });
            loop.exec();
        }
        const double unloadedMs = stamps.size() > first ? (stamps.back().ns - stamps[first - 1].ns) / 1e6 /
                                                              double(stamps.size() - first)
                                                        : 0.0;

        LibmodbusServer reference(64);
        std::printf(
            "Modbus TCP slave of the whole %s (item map CONC, RF, RT, DF as floats, Alarms; every "
            "request logged, %s, %s) while the device link polls torvan-sim %s;\n"
            "function 3 for registers 1-%d, %s; medians of %d alternating rounds of %.1f s per server\n",
            service ? "service (TorvanCalcMB --service)" : "window program",
            service   ? "no screen lines"
            : fullLog ? "the log full at 100,000 lines"
                      : "the log empty at the start",
            fileLog ? "file log on" : "file log off",
            lineTiming ? "with --line-timing (9600 8E1)" : "without line timing", kRegisters,
            pauseMs > 0 ? qPrintable(QStringLiteral("each client pausing %1 ms after a reply").arg(pauseMs))
                        : "each client without pause",
            rounds, seconds);
        std::printf("%-30s %7s %12s %9s %9s %7s %9s\n", "server", "clients", "requests/s", "p50 (us)",
                    "p99 (us)", "errors", service ? "main CPU %" : "UI CPU %");
        const std::string referenceName =
            std::string("libmodbus ") + LIBMODBUS_VERSION_STRING + " (reference)";
        struct LoadedCycle
        {
            int connections;
            double ours, reference;
        };
        std::vector<LoadedCycle> loadedCycles;
        long oursRequests = 0; // inside the measuring windows (the warm-ups' come on top)
        for (int connections : clientCounts) {
            std::vector<LoadResult> oursRuns, referenceRuns;
            const std::size_t from = stamps.size();
            for (int round = 0; round < rounds; ++round) {
                // The program keeps polling meanwhile; its event loop runs.
                const auto load = [&](quint16 target, std::atomic<bool> &measuring, bool ours) {
                    bench::LoadOptions options;
                    options.port = target;
                    options.connections = connections;
                    options.registers = kRegisters;
                    options.seconds = seconds;
                    options.warmupMs = 500;
                    options.connectTimeoutSeconds = 10;
                    options.latencyReserve = 1 << 18;
                    options.measuring = &measuring;
                    options.pauseMs = pauseMs;
                    if (ours && uiClockKnown)
                        options.serverCpuSeconds = [uiClock] { return ThreadCpuSeconds(uiClock); };
                    return bench::runLoadBesideEventLoop(options);
                };
                const auto runOurs = [&] { oursRuns.push_back(load(port, loaded, true)); };
                const auto runReference = [&] {
                    referenceRuns.push_back(load(reference.port(), referenceLoaded, false));
                };
                if (round % 2 == 0) {
                    runOurs();
                    runReference();
                } else {
                    runReference();
                    runOurs();
                }
            }
            for (const LoadResult &r : oursRuns)
                oursRequests += r.requests;
            printRow(program.name(), connections, summarise(oursRuns, uiClockKnown));
            printRow(referenceName.c_str(), connections, summarise(referenceRuns, false));
            // Cycles that began and ended while a server was under measured load.
            const auto meanCycle = [&](bool Stamp::*underLoad) {
                double sum = 0;
                int n = 0;
                for (std::size_t i = std::max<std::size_t>(from, 1); i < stamps.size(); ++i)
                    if (stamps[i].*underLoad && stamps[i - 1].*underLoad) {
                        sum += (stamps[i].ns - stamps[i - 1].ns) / 1e6;
                        ++n;
                    }
                return n ? sum / n : 0.0;
            };
            loadedCycles.push_back({connections, meanCycle(&Stamp::ours), meanCycle(&Stamp::reference)});
            if (summarise(oursRuns, false).errors > 0)
                status = 1;
        }
        std::printf("\nServerItems.dat saves while the PLCs only read: %ld in %.0f s\n", readingSaves.Saves(),
                    readingClock.elapsed() / 1000.0);
        const qint64 logBytes = QFileInfo(dir.filePath(QStringLiteral("TransactionLog.txt"))).size();
        std::printf("TransactionLog.txt: %lld bytes (file log %s), %.0f bytes per request measured (warm-ups "
                    "included)\n",
                    static_cast<long long>(logBytes), fileLog ? "on" : "off",
                    oursRequests > 0 ? double(logBytes) / double(oursRequests) : 0.0);
        if (writes > 0) {
            bench::SaveCounter writeSaves(dir.filePath(QStringLiteral("ServerItems.dat")));
            long failures = 0;
            std::vector<double> latencies;
            QEventLoop loop;
            std::thread plc([&] {
                latencies = WriteConc(port, writes, failures);
                QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
            });
            loop.exec();
            plc.join();
            const long saves = writeSaves.Saves();
            std::vector<double> sorted = latencies;
            std::sort(sorted.begin(), sorted.end());
            std::printf(
                "PLC writes of CONC (each runs Apply): %d, refused or failed %ld; latency p50 %.1f ms, "
                "max %.1f ms; ServerItems.dat saves %ld (%.2f per write)\n",
                writes, failures, sorted.empty() ? 0.0 : bench::median(sorted) / 1000,
                sorted.empty() ? 0.0 : sorted.back() / 1000, saves, double(saves) / writes);
        }
        std::printf("\nDevice poll cycle (T400): unloaded %.1f ms (%d cycles)\n", unloadedMs,
                    kUnloadedCycles);
        const auto percent = [&](double ms) {
            return unloadedMs > 0 && ms > 0 ? 100.0 * (ms - unloadedMs) / unloadedMs : 0.0;
        };
        for (const LoadedCycle &c : loadedCycles)
            std::printf(
                "  under load of %2d clients on our slave: %.1f ms (%+.1f %%); on the reference: %.1f ms "
                "(%+.1f %%)\n",
                c.connections, c.ours, percent(c.ours), c.reference, percent(c.reference));
    }
    SetProgramFolder(QString());
    SetMessageBoxes(nullptr);
    return status;
}
