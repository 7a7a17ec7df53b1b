// Serial round trip: our RTU client reading 10 holding registers from our RTU
// slave over a pair of pseudo-terminals, one request at a time, with the line
// settings of 9600 and 115200 baud (a pseudo-terminal ignores the baud rate,
// but our framing times its silences from it). Prints requests per second and
// the median and 99th-percentile latency, and the same for a pymodbus client
// against our slave when Debian's pymodbus is there.
#include "modbus/ModbusClient.h"
#include "modbus/ModbusConnection.h"
#include "modbus/ModbusServer.h"
#include "ptyline/PtyLine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

using namespace modbus;

namespace {

// The line between the two ends: serverPath() for the slave, clientPath() for the master.
class PtyCable : public ptyline::PtyLine
{
  public:
    PtyCable()
    {
        QString error;
        if (!open(&error))
            throw std::runtime_error(error.toStdString());
    }
    QString a() const { return clientPath(); }
    QString b() const { return serverPath(); }
};

struct Figures
{
    double perSecond = 0, p50 = 0, p99 = 0;
    int count = 0;
};

Figures figures(std::vector<double> latenciesMs, double totalMs)
{
    Figures f;
    if (latenciesMs.empty())
        return f;
    std::sort(latenciesMs.begin(), latenciesMs.end());
    f.count = int(latenciesMs.size());
    f.p50 = latenciesMs[latenciesMs.size() / 2];
    f.p99 = latenciesMs[std::min(latenciesMs.size() - 1, size_t(latenciesMs.size() * 0.99))];
    f.perSecond = totalMs > 0 ? 1000.0 * f.count / totalMs : 0;
    return f;
}

void print(const char *who, const char *setting, const Figures &f)
{
    std::printf("%-34s %-10s %6d req  %8.1f req/s  p50 %7.3f ms  p99 %7.3f ms\n", who, setting, f.count,
                f.perSecond, f.p50, f.p99);
    std::fflush(stdout);
}

void setLine(TModbusConnection &c, const QString &port, int baudIndex)
{
    c.setPort(port);
    c.setBaudRate(baudIndex);
    c.setDataBits(db8);
    c.setParity(psEven); // refused by the pseudo-terminal, kept for the timing
    c.setStopBits(sb1);
    c.setReplyTimeout(1000);
}

// Our slave at address 1 with 10 holding registers.
void serve(TModbusServer &server, TModbusConnection &line)
{
    server.setAddress(1);
    server.setConnection(&line);
    server.OnCanReadHoldingRegister = [](TModbusServer *, std::uint16_t a, bool &allow) { allow = a < 10; };
    server.OnGetHoldingRegisterValue = [](TModbusServer *, std::uint16_t a, std::uint16_t &v) {
        v = 100 + a;
    };
}

Figures ourClient(int baudIndex, int requests)
{
    PtyCable cable;
    TModbusConnection line;
    setLine(line, cable.b(), baudIndex);
    line.setConnectionMode(cmServer);
    TModbusServer server;
    serve(server, line);
    line.Open();

    TModbusConnection c;
    setLine(c, cable.a(), baudIndex);
    c.Open();
    TModbusClient client;
    client.setConnection(&c);
    client.setServerAddress(1);

    std::vector<double> latencies;
    QElapsedTimer total, one;
    QEventLoop loop;
    int failures = 0;
    QObject::connect(&client, &TModbusClient::OnTransactionProcessed, &loop,
                     [&](TModbusClient *, const TTransactionInfo &info, quint8, bool) {
                         latencies.push_back(double(one.nsecsElapsed()) / 1e6);
                         failures += info.Reply != srNormalReply;
                         if (int(latencies.size()) >= requests) {
                             loop.quit();
                             return;
                         }
                         one.restart();
                         client.ReadHoldingRegisters(0, 10);
                     });
    total.start();
    one.start();
    client.ReadHoldingRegisters(0, 10);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    const double totalMs = double(total.nsecsElapsed()) / 1e6;
    if (failures)
        std::printf("  (%d requests without a normal reply)\n", failures);
    return figures(latencies, totalMs);
}

bool havePymodbus()
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import pymodbus")});
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

Figures pymodbusClient(int requests)
{
    PtyCable cable;
    TModbusConnection line;
    setLine(line, cable.b(), br115200);
    line.setConnectionMode(cmServer);
    TModbusServer server;
    serve(server, line);
    line.Open();

    // Beside this source file; a compiler cache may have made __FILE__
    // relative to the build folder, so try the folder above this program too.
    QString script;
    for (const QString &folder : {QFileInfo(QStringLiteral(__FILE__)).absolutePath() + QStringLiteral("/.."),
                                  QCoreApplication::applicationDirPath() + QStringLiteral("/..")}) {
        script = folder + QStringLiteral("/tests/peers/pymodbus_rtu_master.py");
        if (QFileInfo::exists(script))
            break;
    }
    QProcess python;
    QEventLoop loop;
    QObject::connect(&python, &QProcess::finished, &loop, &QEventLoop::quit);
    python.start(QStringLiteral("/usr/bin/python3"),
                 {script, cable.a(), QStringLiteral("1"), QString::number(requests)});
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec(); // our slave answers on this thread meanwhile
    const QJsonArray list = QJsonDocument::fromJson(python.readAllStandardOutput())
                                .object()
                                .value(QStringLiteral("latencies"))
                                .toArray();
    std::vector<double> latencies;
    double totalMs = 0;
    for (const QJsonValue &v : list) {
        latencies.push_back(v.toDouble());
        totalMs += v.toDouble();
    }
    if (latencies.empty())
        std::printf("  pymodbus client failed: %s\n", python.readAllStandardError().constData());
    return figures(latencies, totalMs);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::printf(
        "Serial round trip on a pseudo-terminal pair: read 10 holding registers, one request at a time\n");
    print("our client -> our slave", "9600 8E1", ourClient(br9600, 300));
    print("our client -> our slave", "115200 8E1", ourClient(br115200, 1000));
    if (havePymodbus())
        print("pymodbus 3.0 client -> our slave", "115200", pymodbusClient(300));
    else
        std::printf("pymodbus not available: no comparison\n");
    return 0;
}
