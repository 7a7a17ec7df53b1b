#pragma once
// The benchmarks' Modbus TCP load: clients on threads of their own, each
// reading the same holding registers (function 3 from data address 0)
// without pause (or with a fixed pause after each reply, as a PLC polls),
// with every round trip timed over a window after a warm-up.
#include "LibmodbusReference.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace bench {

struct LoadResult
{
    double requestsPerSecond = 0;
    double p50Us = 0;
    double p99Us = 0;
    double meanUs = 0;
    double serverCpuUsPerRequest = 0;
    long requests = 0;
    long errors = 0;
};

struct LoadOptions
{
    quint16 port = 0;
    int connections = 1;
    int registers = 10;
    double seconds = 5;
    int warmupMs = 200;
    int connectTimeoutSeconds = 5;
    size_t latencyReserve = 1 << 20;
    // Pause of each client after a reply before its next request; 0: none.
    double pauseMs = 0;
    // Set while the window runs, for a caller that measures beside the load.
    std::atomic<bool> *measuring = nullptr;
    // CPU seconds of the thread that serves the port; unset: not measured.
    std::function<double()> serverCpuSeconds;
};

// Runs the load and returns its figures; `done` is called on the
// controlling thread at the end.
inline LoadResult runLoad(const LoadOptions &o, const std::function<void()> &done)
{
    using Clock = std::chrono::steady_clock;
    std::atomic<bool> ownMeasuring{false};
    std::atomic<bool> &measuring = o.measuring ? *o.measuring : ownMeasuring;
    std::atomic<bool> stop{false};
    std::vector<std::vector<std::int64_t>> latencies(o.connections);
    std::vector<long> errors(o.connections, 0);
    std::vector<std::thread> clients;
    const size_t replySize = 9 + 2 * size_t(o.registers);

    for (int c = 0; c < o.connections; ++c) {
        clients.emplace_back([&, c] {
            const int fd = connectLoopback(o.port, o.connectTimeoutSeconds);
            if (fd < 0) {
                ++errors[c];
                return;
            }
            std::vector<std::int64_t> &mine = latencies[c];
            mine.reserve(o.latencyReserve);
            std::uint16_t transaction = 0;
            std::uint8_t request[12] = {0, 0, 0, 0, 0, 6, 1, 0x03, 0, 0, 0, std::uint8_t(o.registers)};
            std::vector<std::uint8_t> reply(replySize);
            while (!stop.load(std::memory_order_relaxed)) {
                ++transaction;
                request[0] = std::uint8_t(transaction >> 8);
                request[1] = std::uint8_t(transaction);
                const bool counted = measuring.load(std::memory_order_relaxed);
                const auto start = Clock::now();
                if (!sendAll(fd, request, sizeof request) || !recvAll(fd, reply.data(), 9)) {
                    ++errors[c];
                    break;
                }
                // An exception reply is 9 bytes; a normal one carries the registers.
                if (reply[7] != 0x03 || reply[8] != 2 * o.registers ||
                    !recvAll(fd, reply.data() + 9, replySize - 9)) {
                    ++errors[c];
                    break;
                }
                const auto end = Clock::now();
                if (reply[0] != request[0] || reply[1] != request[1])
                    ++errors[c];
                else if (counted && measuring.load(std::memory_order_relaxed))
                    mine.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
                if (o.pauseMs > 0)
                    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(o.pauseMs));
            }
            ::close(fd);
        });
    }

    std::this_thread::sleep_for(std::chrono::milliseconds(o.warmupMs));
    const auto windowStart = Clock::now();
    const double cpuStart = o.serverCpuSeconds ? o.serverCpuSeconds() : 0;
    measuring = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
    measuring = false;
    const double cpu = o.serverCpuSeconds ? o.serverCpuSeconds() - cpuStart : 0;
    const double window = std::chrono::duration<double>(Clock::now() - windowStart).count();
    stop = true;
    for (auto &t : clients)
        t.join();

    LoadResult result;
    std::vector<std::int64_t> all;
    for (int c = 0; c < o.connections; ++c) {
        all.insert(all.end(), latencies[c].begin(), latencies[c].end());
        result.errors += errors[c];
    }
    std::sort(all.begin(), all.end());
    result.requests = long(all.size());
    result.requestsPerSecond = double(all.size()) / window;
    if (!all.empty()) {
        const auto at = [&](double q) { return double(all[size_t(q * double(all.size() - 1))]) / 1000.0; };
        result.p50Us = at(0.50);
        result.p99Us = at(0.99);
        double sum = 0;
        for (std::int64_t ns : all)
            sum += double(ns);
        result.meanUs = sum / double(all.size()) / 1000.0;
        result.serverCpuUsPerRequest = cpu * 1e6 / double(all.size());
    }
    done();
    return result;
}

// Runs the load from a controlling thread while this thread's event loop
// runs, so a server or a program on this thread goes on serving.
inline LoadResult runLoadBesideEventLoop(const LoadOptions &o)
{
    QEventLoop loop;
    LoadResult result;
    std::thread controller([&] {
        result =
            runLoad(o, [&] { QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection); });
    });
    loop.exec();
    controller.join();
    return result;
}

} // namespace bench
