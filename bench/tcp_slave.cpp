// Benchmark: the Modbus TCP slave TIdModBusServer answering function 3 for 10
// registers over loopback, with 1 and with 8 client connections, printed
// beside a reference server built on libmodbus measured in the same run with
// the same load generator.
//
// Load generator: one thread per connection, a blocking socket with no-delay,
// one request at a time (send, wait for the whole reply, send the next), as a
// PLC polls. Only requests completed inside the measuring window count; the
// latency of each is the time from the send to the last byte of its reply.
//
// Our server runs on this program's main thread event loop, as it runs on the
// user-interface thread in the program. The reference runs the usual
// single-threaded libmodbus server loop (select over the listening socket and
// the clients, modbus_receive / modbus_reply) on a thread of its own. Beside
// throughput and latency, the CPU time of the serving thread per request is
// printed.
//
// On a shared, loaded machine single runs vary a lot, so the two servers run
// in alternating short rounds (which one goes first alternates too) and the
// medians over the rounds are printed, with our figures as ratios of the
// reference's.
//
// Usage: tcp_slave [rounds, default 7] [seconds per run, default 1]
#include "LibmodbusReference.h"
#include "TcpLoad.h"
#include "modbus/IdModBusServer.h"

#include <QCoreApplication>
#include <QEventLoop>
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
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::LibmodbusServer;
using bench::LoadResult;
using bench::median;

constexpr int kRegisters = 10;

// CPU time consumed so far by one thread, in seconds.
double threadCpuSeconds(pthread_t thread)
{
    clockid_t clock;
    timespec ts{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &ts) != 0)
        return 0;
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

bench::LoadOptions loadOptions(quint16 port, int connections, double seconds, pthread_t server)
{
    bench::LoadOptions options;
    options.port = port;
    options.connections = connections;
    options.registers = kRegisters;
    options.seconds = seconds;
    options.serverCpuSeconds = [server] { return threadCpuSeconds(server); };
    return options;
}

// Our slave on this thread's event loop: the load runs on a controlling
// thread while the loop serves.
LoadResult measureOurs(modbus::TIdModBusServer &server, int connections, double seconds)
{
    return bench::runLoadBesideEventLoop(
        loadOptions(server.BoundPort(), connections, seconds, pthread_self()));
}

// The reference: libmodbus's own multi-client server loop on a thread.
struct Summary
{
    double requestsPerSecond, p50Us, p99Us, cpuUs;
    long errors;
};

Summary summarise(const std::vector<LoadResult> &runs)
{
    std::vector<double> rps, p50, p99, cpu;
    long errors = 0;
    for (const LoadResult &r : runs) {
        rps.push_back(r.requestsPerSecond);
        p50.push_back(r.p50Us);
        p99.push_back(r.p99Us);
        cpu.push_back(r.serverCpuUsPerRequest);
        errors += r.errors;
    }
    return {median(rps), median(p50), median(p99), median(cpu), errors};
}

void printRow(const char *server, int connections, const Summary &s)
{
    std::printf("%-28s %7d %12.0f %9.1f %9.1f %12.1f %7ld\n", server, connections, s.requestsPerSecond,
                s.p50Us, s.p99Us, s.cpuUs, s.errors);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const double seconds = argc > 2 ? std::max(0.2, std::atof(argv[2])) : 1.0;

    modbus::TIdModBusServer ours;
    ours.setDefaultPort(0);
    ours.OnReadHoldingRegisters = [](const modbus::TIdContext &, int regNr, int count,
                                     modbus::TModRegisterData &data, const modbus::TModBusRequestBuffer &,
                                     std::uint8_t &) {
        for (int i = 0; i < count; ++i)
            data[i] = std::uint16_t(regNr + i);
    };
    ours.setActive(true);
    LibmodbusServer reference;

    std::printf(
        "Modbus TCP slave: function 3 for %d registers over loopback; medians of %d alternating rounds "
        "of %.1f s per server\n",
        kRegisters, rounds, seconds);
    std::printf("%-28s %7s %12s %9s %9s %12s %7s\n", "server", "clients", "requests/s", "p50 (us)",
                "p99 (us)", "CPU/req (us)", "errors");
    const std::string referenceName = std::string("libmodbus ") + LIBMODBUS_VERSION_STRING + " (reference)";
    std::vector<std::pair<int, std::pair<Summary, Summary>>> table;
    for (int connections : {1, 8}) {
        std::vector<LoadResult> oursRuns, referenceRuns;
        for (int round = 0; round < rounds; ++round) {
            const auto runOurs = [&] { oursRuns.push_back(measureOurs(ours, connections, seconds)); };
            const auto runReference = [&] {
                referenceRuns.push_back(bench::runLoad(
                    loadOptions(reference.port(), connections, seconds, reference.thread()), [] {}));
            };
            if (round % 2 == 0) {
                runOurs();
                runReference();
            } else {
                runReference();
                runOurs();
            }
        }
        const Summary o = summarise(oursRuns);
        const Summary r = summarise(referenceRuns);
        printRow("TIdModBusServer (ours)", connections, o);
        printRow(referenceName.c_str(), connections, r);
        table.push_back({connections, {o, r}});
    }
    std::printf("\nours / libmodbus (medians)\n%7s %12s %9s %9s %12s\n", "clients", "requests/s", "p50",
                "p99", "CPU/req");
    for (const auto &[connections, pair] : table) {
        const Summary &o = pair.first;
        const Summary &r = pair.second;
        const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
        std::printf("%7d %11.2fx %8.2fx %8.2fx %11.2fx\n", connections,
                    ratio(o.requestsPerSecond, r.requestsPerSecond), ratio(o.p50Us, r.p50Us),
                    ratio(o.p99Us, r.p99Us), ratio(o.cpuUs, r.cpuUs));
    }
    return 0;
}
