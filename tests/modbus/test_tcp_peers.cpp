// The TCP slave against independent Modbus TCP masters from Debian: mbpoll
// (libmodbus) and pymodbus 3.0. Both read and write holding registers and get
// exception 01 for the functions this slave does not serve; a master that
// connects while every connection is taken still gets its answer.
#include "common/PeerProcess.h"
#include "modbus/IdModBusServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <vector>

using namespace modbus;
using testsupport::PeerProcess;

namespace {

constexpr int kPeerTimeoutMs = 60000;

struct Call
{
    int function;
    int regNr;
    int count;
    int unit;
};

class TcpSlavePeerTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        registers.assign(65536, 0);
        server.setDefaultPort(0);
        server.OnReadHoldingRegisters = [this](const TIdContext &, int regNr, int count,
                                               TModRegisterData &data, const TModBusRequestBuffer &raw,
                                               std::uint8_t &) {
            calls.push_back({raw.FunctionCode, regNr, count, raw.Header.UnitID});
            for (int i = 0; i < count; ++i)
                data[i] = registers[regNr - 1 + i];
        };
        server.OnWriteRegisters = [this](const TIdContext &, int regNr, int count,
                                         const TModRegisterData &data, const TModBusRequestBuffer &raw,
                                         std::uint8_t &) {
            calls.push_back({raw.FunctionCode, regNr, count, raw.Header.UnitID});
            for (int i = 0; i < count; ++i)
                registers[regNr - 1 + i] = data[i];
        };
        server.setActive(true);
        port = QString::number(server.BoundPort());
    }

    // mbpoll prints one "[reference]: value" line per register read.
    static std::map<int, int> mbpollValues(const QString &out)
    {
        std::map<int, int> values;
        static const QRegularExpression line(QStringLiteral(R"(\[(\d+)\]:\s+(-?\d+))"));
        for (auto it = line.globalMatch(out); it.hasNext();) {
            const auto m = it.next();
            values[m.captured(1).toInt()] = m.captured(2).toInt();
        }
        return values;
    }

    QStringList mbpollArgs(const QString &host, QStringList extra) const
    {
        // TCP mode, our port, data addresses as sent (-0), one poll, 5 s time-out.
        QStringList args{"-m", "tcp", "-p", port, "-0", "-1", "-o", "5"};
        return args + extra + QStringList{host};
    }

    std::vector<std::uint16_t> registers;
    TIdModBusServer server;
    QString port;
    std::vector<Call> calls;
};

TEST_F(TcpSlavePeerTest, MbpollReadsAndWrites)
{
    if (!PeerProcess::haveMbpoll())
        GTEST_SKIP() << "mbpoll not installed";
    for (int i = 0; i < 5; ++i)
        registers[100 + i] = 1000 * i + 7;

    PeerProcess read;
    read.startMbpoll(mbpollArgs("127.0.0.1", {"-a", "17", "-r", "100", "-c", "5"}));
    ASSERT_EQ(read.waitForExit(kPeerTimeoutMs), 0) << read.transcript().toStdString();
    const auto values = mbpollValues(read.stdOut());
    ASSERT_EQ(values.size(), 5u) << read.transcript().toStdString();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(values.at(100 + i), 1000 * i + 7);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].regNr, 101);
    EXPECT_EQ(calls[0].unit, 17);

    // Several values: write multiple registers; mbpoll passes values after the host.
    PeerProcess writeMany;
    writeMany.startMbpoll(mbpollArgs("127.0.0.1", {"-r", "300"}) + QStringList{"11", "22", "33"});
    ASSERT_EQ(writeMany.waitForExit(kPeerTimeoutMs), 0) << writeMany.transcript().toStdString();
    EXPECT_EQ(registers[300], 11);
    EXPECT_EQ(registers[301], 22);
    EXPECT_EQ(registers[302], 33);

    PeerProcess writeOne;
    writeOne.startMbpoll(mbpollArgs("127.0.0.1", {"-r", "200"}) + QStringList{"4321"});
    ASSERT_EQ(writeOne.waitForExit(kPeerTimeoutMs), 0) << writeOne.transcript().toStdString();
    EXPECT_EQ(registers[200], 4321);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].function, 0x10);
    EXPECT_EQ(calls[1].regNr, 301);
    EXPECT_EQ(calls[1].count, 3);
    EXPECT_EQ(calls[2].function, 0x06);
    EXPECT_EQ(calls[2].regNr, 201);
    EXPECT_EQ(calls[2].count, 1);
}

TEST_F(TcpSlavePeerTest, MbpollOverIPv6AndRefusedFunctions)
{
    if (!PeerProcess::haveMbpoll())
        GTEST_SKIP() << "mbpoll not installed";
    registers[7] = 777;

    QTcpServer probe;
    if (probe.listen(QHostAddress::LocalHostIPv6, 0)) {
        probe.close();
        PeerProcess v6;
        v6.startMbpoll(mbpollArgs("::1", {"-r", "7"}));
        ASSERT_EQ(v6.waitForExit(kPeerTimeoutMs), 0) << v6.transcript().toStdString();
        EXPECT_EQ(mbpollValues(v6.stdOut())[7], 777) << v6.transcript().toStdString();
    }

    // Coils, discrete inputs, input registers: illegal function, no handler runs.
    calls.clear();
    for (const char *type : {"0", "1", "3"}) {
        PeerProcess refused;
        refused.startMbpoll(mbpollArgs("127.0.0.1", {"-t", type, "-r", "0", "-c", "2"}));
        refused.waitForExit(kPeerTimeoutMs);
        EXPECT_TRUE(refused.transcript().contains("Illegal function", Qt::CaseInsensitive))
            << "-t " << type << "\n"
            << refused.transcript().toStdString();
    }
    EXPECT_TRUE(calls.empty());
}

TEST_F(TcpSlavePeerTest, PymodbusMasterReadsWritesAndGetsExceptions)
{
    if (!PeerProcess::havePymodbus())
        GTEST_SKIP() << "pymodbus not installed";
    for (int i = 0; i < 125; ++i)
        registers[i] = i * 2;
    for (int i = 0; i < 10; ++i)
        registers[100 + i] = 100 + i;

    PeerProcess master;
    master.startPython(QStringLiteral("pymodbus_tcp_master.py"), {"127.0.0.1", port, "42"});
    ASSERT_EQ(master.waitForExit(kPeerTimeoutMs), 0) << master.transcript().toStdString();
    const QJsonObject out = QJsonDocument::fromJson(master.stdOut().toUtf8()).object();
    ASSERT_TRUE(out.value("connect").toBool()) << master.transcript().toStdString();

    const QJsonArray read = out.value("read").toArray();
    ASSERT_EQ(read.size(), 10) << master.transcript().toStdString();
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(read.at(i).toInt(), 100 + i);
    EXPECT_EQ(out.value("write_single").toString(), "ok");
    EXPECT_EQ(out.value("write_multiple").toString(), "ok");
    EXPECT_EQ(registers[200], 4321);
    EXPECT_EQ(out.value("read_back").toArray(), (QJsonArray{1, 2, 3, 65535}));
    const QJsonArray readMax = out.value("read_max").toArray();
    ASSERT_EQ(readMax.size(), 125);
    EXPECT_EQ(readMax.at(124).toInt(), 248);

    for (const char *refused :
         {"read_coils", "read_discrete_inputs", "read_input_registers", "write_coil", "write_coils"}) {
        EXPECT_EQ(out.value(refused).toObject().value("exception").toInt(), 1)
            << refused << "\n"
            << master.transcript().toStdString();
    }
    EXPECT_EQ(out.value("read_last_address").toObject().value("exception").toInt(), 2);

    // Only function 3, 6 and 16 reached the handlers, with the unit id as sent.
    ASSERT_EQ(calls.size(), 5u);
    for (const Call &c : calls) {
        EXPECT_TRUE(c.function == 3 || c.function == 6 || c.function == 16) << c.function;
        EXPECT_EQ(c.unit, 42);
    }
}

TEST_F(TcpSlavePeerTest, MbpollGetsInWhileEveryConnectionIsTaken)
{
    if (!PeerProcess::haveMbpoll())
        GTEST_SKIP() << "mbpoll not installed";
    // As after a power cut: the PLC's old connections still hold every place.
    server.setMaxConnections(2);
    std::vector<std::unique_ptr<QTcpSocket>> stale;
    for (int i = 0; i < 2; ++i) {
        stale.push_back(std::make_unique<QTcpSocket>());
        stale.back()->connectToHost(QHostAddress::LocalHost, server.BoundPort());
    }
    ASSERT_TRUE(QTest::qWaitFor([this] { return server.ConnectionCount() == 2; }, kPeerTimeoutMs));
    registers[9] = 909;

    PeerProcess poll;
    poll.startMbpoll(mbpollArgs("127.0.0.1", {"-r", "9"}));
    ASSERT_EQ(poll.waitForExit(kPeerTimeoutMs), 0) << poll.transcript().toStdString();
    EXPECT_EQ(mbpollValues(poll.stdOut())[9], 909) << poll.transcript().toStdString();
    // The stale connection idle the longest made room for it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return stale[0]->state() == QAbstractSocket::UnconnectedState; },
                                kPeerTimeoutMs));
    EXPECT_EQ(stale[1]->state(), QAbstractSocket::ConnectedState);
}

} // namespace
