// Benchmark: PLCs that write the way plants write. The program without a
// window (TServiceProgram, as `TorvanCalcMB --service` runs it) polls
// torvan-sim (a separate process, with --line-timing when it has it, so the
// replies come at a real 9600 8E1 line's pace) and serves Modbus TCP, while
// one PLC writes the same CONC every 100 ms and another a new RT every
// second, each on its own connection and thread, one request at a time.
//
// Figures, beside the same program measured in the same run with no PLC
// writing (the reference):
//  - write sequences reaching the device per new value (the reservoir-flow
//    set-point is written once per sequence) and temperature set-points
//    written per new temperature;
//  - the time from a new temperature leaving the PLC to its set-point on the
//    line (torvan-sim's own log of each write it carries out), p50/p99/max,
//    and how many new temperatures never reached the line (a later one took
//    their place: the latest value wins);
//  - the readings' staleness: the age of the newest reading of each
//    instrument, sampled every 100 ms (p50/p99/max), and the readings that
//    went stale;
//  - the measurement cycle's length (from one cycle's end to the next), p50/p99/max.
// No figure is judged: the benchmark only prints them.
//
// Usage: plc_cyclic_writes [seconds, default 30] [--long]   (--long: the 5 minutes of a plant's test)
#include "SimProcess.h"
#include "TcpLoad.h"
#include "device/DeviceLink.h"
#include "plc/ServerItem.h"
#include "service/ServiceProgram.h"
#include "settings/FilesFolder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

TServerItem FloatItem(const char *tag, std::uint16_t addr)
{
    TServerItem item;
    item.TagName = QString::fromLatin1(tag);
    item.Addr = addr;
    item.Kind = ikHoldingRegister;
    item.Value = TVariant::Double(0);
    item.MinValue = TVariant::Double(0);
    item.MaxValue = TVariant::Double(10000);
    item.Writeable = true;
    item.FloatFormat = true;
    return item;
}

quint16 FreeTcpPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// One PLC on one connection: every periodMs it writes valueAt(k) (the k-th
// write) as a float at data address `address` with function 16, each request
// after the reply to the one before, until `stop`. Each new value is noted
// with the time it left (ms of `clock`).
struct CyclicPlc
{
    quint16 port;
    int address;
    int periodMs;
    std::function<float(int)> valueAt;
    std::atomic<bool> *stop;
    const QElapsedTimer *clock;
    std::vector<std::pair<qint64, float>> sent; // new values
    long writes = 0, failures = 0;

    void run()
    {
        const int fd = bench::connectLoopback(port, 30);
        if (fd < 0) {
            failures = 1;
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        float previous = -1;
        for (int k = 0; !stop->load(); ++k) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(std::int64_t(k) * periodMs));
            if (stop->load())
                break;
            const float value = valueAt(k);
            if (value != previous) {
                sent.emplace_back(clock->elapsed(), value);
                previous = value;
            }
            std::uint32_t bits;
            std::memcpy(&bits, &value, 4);
            const std::uint16_t transaction = std::uint16_t(k + 1);
            const std::uint8_t request[17] = {std::uint8_t(transaction >> 8),
                                              std::uint8_t(transaction),
                                              0,
                                              0,
                                              0,
                                              11,
                                              1,
                                              0x10,
                                              0,
                                              std::uint8_t(address),
                                              0,
                                              2,
                                              4,
                                              std::uint8_t(bits >> 24),
                                              std::uint8_t(bits >> 16),
                                              std::uint8_t(bits >> 8),
                                              std::uint8_t(bits)};
            std::uint8_t reply[12] = {};
            ++writes;
            if (!bench::sendAll(fd, request, sizeof request) || !bench::recvAll(fd, reply, 9)) {
                ++failures;
                break;
            }
            if (reply[7] != 0x10 || !bench::recvAll(fd, reply + 9, 3))
                ++failures;
        }
        ::close(fd);
    }
};

struct Spread
{
    double p50 = 0, p99 = 0, max = 0;
    std::size_t n = 0;
};

Spread SpreadOf(std::vector<double> v)
{
    Spread s;
    s.n = v.size();
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    const auto at = [&](double q) {
        return v[std::min(v.size() - 1, std::size_t(q * double(v.size() - 1) + 0.5))];
    };
    s.p50 = at(0.5);
    s.p99 = at(0.99);
    s.max = v.back();
    return s;
}

void PrintSpread(const char *what, const Spread &s, const char *unit)
{
    if (s.n == 0) {
        std::printf("  %-44s       none\n", what);
        return;
    }
    std::printf("  %-44s p50 %7.0f  p99 %7.0f  max %7.0f %s  (n = %zu)\n", what, s.p50, s.p99, s.max, unit,
                s.n);
}

// What one measured stretch saw of the program and the line.
struct Stretch
{
    std::vector<double> cycleMs;
    std::vector<double> readingAgeMs;
    int staleReadings = 0;
    int rfSetPoints = 0; // write sequences
    int tcSetPoints = 0;
    std::vector<std::pair<qint64, int>> tcWrites; // when, the register value
};

} // namespace

int main(int argc, char **argv)
{
    double seconds = 30;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--long")
            seconds = 300;
        else
            seconds = std::max(5.0, std::atof(argv[i]));
    }
    QCoreApplication app(argc, argv);

    const bool lineTiming = bench::SimHasLineTiming();
    QProcess sim;
    sim.setProcessChannelMode(QProcess::SeparateChannels);
    QStringList simOptions{QStringLiteral("--pty"), QStringLiteral("--no-noise")};
    if (lineTiming)
        simOptions << QStringLiteral("--line-timing");
    sim.start(bench::SimProgram(), simOptions);
    if (!sim.waitForStarted(10000) || !sim.waitForReadyRead(10000)) {
        std::printf("torvan-sim did not start\n");
        return 1;
    }
    const QString simPath = QString::fromLocal8Bit(sim.readLine()).trimmed();

    QElapsedTimer clock;
    clock.start();
    Stretch *measuring = nullptr;
    // torvan-sim logs each write it carries out: "torvan-sim: TC register 127 := 350".
    const QRegularExpression written(QStringLiteral("torvan-sim: (\\w+) register (\\d+) := (\\d+)"));
    QObject::connect(&sim, &QProcess::readyReadStandardError, [&] {
        sim.setReadChannel(QProcess::StandardError);
        while (sim.canReadLine()) {
            const QRegularExpressionMatch m = written.match(QString::fromLocal8Bit(sim.readLine()));
            if (!m.hasMatch() || !measuring)
                continue;
            const QString who = m.captured(1);
            const int reg = m.captured(2).toInt();
            if (who == QLatin1String("RF") && reg == 33)
                ++measuring->rfSetPoints;
            if (who == QLatin1String("TC") && reg == 127) {
                ++measuring->tcSetPoints;
                measuring->tcWrites.emplace_back(clock.elapsed(), m.captured(3).toInt());
            }
        }
        sim.setReadChannel(QProcess::StandardOutput);
    });

    QTemporaryDir dir;
    SetProgramFolder(dir.path());
    const quint16 port = FreeTcpPort();
    {
        QFile config(dir.filePath(QStringLiteral("config.ini")));
        config.open(QIODevice::WriteOnly);
        config.write(QStringLiteral("[Torvan]\nPort=%1\nModel=tvm_T400\n[Modbus]\nUsePlcLink=1\n"
                                    "[General]\nModbusType=1\nTcpPort=%2\nBindAddress=127.0.0.1\n")
                         .arg(simPath)
                         .arg(port)
                         .toUtf8());
        QFile items(dir.filePath(QStringLiteral("ServerItems.dat")));
        items.open(QIODevice::WriteOnly);
        items.write(EncodeServerItem(FloatItem("CONC", 1)));
        items.write(EncodeServerItem(FloatItem("RT", 3)));
        items.write(EncodeServerItem(FloatItem("RF", 5)));
        items.write(EncodeServerItem(FloatItem("DF", 7)));
    }

    int status = 0;
    {
        TServiceProgram service([](const QString &) {});
        service.Start();
        TDeviceLink &device = service.Device();
        std::array<qint64, 4> lastReading{};
        qint64 lastCycleEnd = -1;
        QObject::connect(&device, &TDeviceLink::ReadingChanged, [&](TTrendChannel channel, double) {
            if (channel < 4)
                lastReading[std::size_t(channel)] = clock.elapsed();
        });
        QObject::connect(&device, &TDeviceLink::ReadingStale, [&] {
            if (measuring)
                ++measuring->staleReadings;
        });
        QObject::connect(&device, &TDeviceLink::MeasurementCycleEnded, [&] {
            const qint64 now = clock.elapsed();
            if (measuring && lastCycleEnd >= 0)
                measuring->cycleMs.push_back(double(now - lastCycleEnd));
            lastCycleEnd = now;
        });
        QTimer sampler;
        sampler.setInterval(100);
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            if (!measuring)
                return;
            const qint64 now = clock.elapsed();
            // The T400 has no pressure transducer: temperature and the two flows.
            for (std::size_t c = 0; c < 3; ++c)
                if (lastReading[c] > 0)
                    measuring->readingAgeMs.push_back(double(now - lastReading[c]));
        });
        sampler.start();
        if (!QTest::qWaitFor([&] { return service.TcpSlave().Active() && lastCycleEnd >= 0; }, 60000)) {
            std::printf("the service did not start its links\n");
            return 1;
        }
        const int ms = int(seconds * 1000);

        Stretch reference;
        measuring = &reference;
        QTest::qWait(std::min(ms, 30000));
        measuring = nullptr;

        Stretch loaded;
        std::atomic<bool> stop{false};
        CyclicPlc concPlc{port, 0, 100, [](int) { return 30.0f; }, &stop, &clock, {}, 0, 0};
        // 41, 42, ... 49 and round again: a new temperature every second.
        CyclicPlc rtPlc{port, 2, 1000, [](int k) { return 41.0f + float(k % 9); }, &stop, &clock, {}, 0, 0};
        measuring = &loaded;
        std::atomic<int> running{2};
        std::thread concThread([&] {
            concPlc.run();
            --running;
        });
        std::thread rtThread([&] {
            rtPlc.run();
            --running;
        });
        QTest::qWait(ms);
        stop = true;
        // The PLCs' last replies come from this thread's event loop.
        while (running.load() > 0)
            QTest::qWait(50);
        concThread.join();
        rtThread.join();
        QTest::qWait(5000); // the last sequence reaches the line
        measuring = nullptr;

        // Each new temperature: the first write of it on the line after it left the PLC.
        std::vector<double> toLine;
        int neverOnLine = 0;
        for (std::size_t i = 0; i < rtPlc.sent.size(); ++i) {
            const auto [at, value] = rtPlc.sent[i];
            const qint64 next = i + 1 < rtPlc.sent.size() ? rtPlc.sent[i + 1].first : -1;
            bool found = false;
            for (const auto &[when, reg] : loaded.tcWrites)
                // Its own write comes before the next new value has had
                // time to reach the line (the same value comes round again
                // 9 s later and must not count).
                if (when >= at && reg == int(value * 10 + 0.5f) && (next < 0 || when < next + 4000)) {
                    toLine.push_back(double(when - at));
                    found = true;
                    break;
                }
            if (!found)
                ++neverOnLine;
        }
        // Each new temperature: the first write on the line of it or of a
        // later one (how long the device's set-point lags the PLC's).
        std::vector<double> toLineOrLater;
        for (std::size_t i = 0; i < rtPlc.sent.size(); ++i) {
            const qint64 at = rtPlc.sent[i].first;
            for (const auto &[when, reg] : loaded.tcWrites) {
                if (when < at)
                    continue;
                bool sentSince = false;
                for (std::size_t j = i; j < rtPlc.sent.size() && rtPlc.sent[j].first <= when; ++j)
                    sentSince = sentSince || reg == int(rtPlc.sent[j].second * 10 + 0.5f);
                if (sentSince) {
                    toLineOrLater.push_back(double(when - at));
                    break;
                }
            }
        }
        const int newValues = int(rtPlc.sent.size() + concPlc.sent.size());

        std::printf("PLC writes the way plants write, %.0f s, torvan-sim %s\n", seconds,
                    lineTiming ? "at the 9600 8E1 line's pace" : "answering at once (no --line-timing)");
        std::printf(
            "  PLCs: CONC = 30 every 100 ms (%ld writes, %ld failed), a new RT every 1 s (%ld writes, "
            "%ld failed)\n",
            concPlc.writes, concPlc.failures, rtPlc.writes, rtPlc.failures);
        std::printf(
            "  write sequences on the line                  %d for %d new values (%.2f per new value)\n",
            loaded.rfSetPoints, newValues, newValues ? double(loaded.rfSetPoints) / newValues : 0.0);
        std::printf("  temperature set-points on the line           %d for %zu new temperatures; %d never "
                    "reached it (a later one took their place)\n",
                    loaded.tcSetPoints, rtPlc.sent.size(), neverOnLine);
        PrintSpread("new temperature to its set-point on the line", SpreadOf(toLine), "ms");
        PrintSpread("new temperature to it or a later one on line", SpreadOf(toLineOrLater), "ms");
        std::printf("  readings' age (newest reading of each instrument, sampled every 100 ms)\n");
        PrintSpread("  no PLC writing (reference)", SpreadOf(reference.readingAgeMs), "ms");
        PrintSpread("  PLCs writing", SpreadOf(loaded.readingAgeMs), "ms");
        std::printf("  readings gone stale: %d with no PLC writing, %d with the PLCs writing\n",
                    reference.staleReadings, loaded.staleReadings);
        std::printf("  measurement cycle (end to end)\n");
        PrintSpread("  no PLC writing (reference)", SpreadOf(reference.cycleMs), "ms");
        PrintSpread("  PLCs writing", SpreadOf(loaded.cycleMs), "ms");
        if (concPlc.failures || rtPlc.failures)
            status = 1;
        service.Stop();
    }
    sim.terminate();
    sim.waitForFinished(5000);
    SetProgramFolder(QString());
    return status;
}
