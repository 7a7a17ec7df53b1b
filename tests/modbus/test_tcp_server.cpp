// The TCP slave over real sockets on loopback: normal requests and their
// events, exception replies, hostile input (bad headers, half requests,
// abrupt closes) with the other clients still served, 32 clients at once,
// one request at a time even when a handler spins a nested event loop, the
// pause flag, deactivation and destruction inside a handler, bind failure.
#include "modbus/IdModBusServer.h"
#include "test_tcp_support.h"

#include <QEventLoop>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <vector>

using namespace modbus;
using namespace tcptest;

namespace {

struct Call
{
    int function = 0;
    int regNr = 0;
    int count = 0;
    TModBusRequestBuffer raw;
    TModRegisterData data{};
};

// A slave on a free port backed by 65536 registers; every handler call is
// recorded. `onRead` and `onWrite` let a test add behaviour to the handlers.
class TcpSlaveTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        registers.assign(65536, 0);
        server = std::make_unique<TIdModBusServer>();
        server->setDefaultPort(0);
        server->OnReadHoldingRegisters = [this](const TIdContext &, int regNr, int count,
                                                TModRegisterData &data, const TModBusRequestBuffer &raw,
                                                std::uint8_t &errorCode) {
            for (int i = 0; i < count; ++i)
                data[i] = registers[regNr - 1 + i];
            calls.push_back({raw.FunctionCode, regNr, count, raw, data});
            if (onRead)
                onRead(regNr, count, errorCode);
        };
        server->OnWriteRegisters = [this](const TIdContext &, int regNr, int count,
                                          const TModRegisterData &data, const TModBusRequestBuffer &raw,
                                          std::uint8_t &errorCode) {
            calls.push_back({raw.FunctionCode, regNr, count, raw, data});
            for (int i = 0; i < count; ++i)
                registers[regNr - 1 + i] = data[i];
            if (onWrite)
                onWrite(regNr, count, errorCode);
        };
        server->setActive(true);
        ASSERT_TRUE(server->Active());
        port = server->BoundPort();
        ASSERT_NE(port, 0);
    }

    // A read of one register served normally proves the slave still answers.
    void expectServed(RawClient &client, int transaction = 0x7777)
    {
        registers[41] = 4242;
        const Reply r = client.request(adu(transaction, 1, readPdu(41, 1)));
        ASSERT_TRUE(r.received);
        EXPECT_EQ(r.transaction, transaction);
        EXPECT_EQ(r.pdu, bytes({0x03, 2}) + be16(4242));
    }

    std::vector<std::uint16_t> registers;
    std::unique_ptr<TIdModBusServer> server;
    quint16 port = 0;
    std::vector<Call> calls;
    std::function<void(int, int, std::uint8_t &)> onRead;
    std::function<void(int, int, std::uint8_t &)> onWrite;
};

TEST_F(TcpSlaveTest, ReadAndWriteCarryRegisterNumbersAndEchoIdentifiers)
{
    for (int i = 0; i < 10; ++i)
        registers[100 + i] = 1000 + i;
    RawClient client(port);
    ASSERT_TRUE(client.isConnected());

    // Read: RegNr is the data address plus 1; the reply echoes transaction and unit.
    Reply r = client.request(adu(0x1234, 0x11, readPdu(100, 10)));
    ASSERT_TRUE(r.received);
    EXPECT_EQ(r.transaction, 0x1234);
    EXPECT_EQ(r.protocol, 0);
    EXPECT_EQ(r.unit, 0x11);
    ASSERT_EQ(r.pdu.size(), 2 + 20);
    EXPECT_EQ(r.pdu.left(2), bytes({0x03, 20}));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(r.registerAt(i), 1000 + i);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].regNr, 101);
    EXPECT_EQ(calls[0].count, 10);
    // The raw request reaches the handler as received.
    const TModBusRequestBuffer &raw = calls[0].raw;
    EXPECT_EQ(raw.Header.TransactionID, 0x1234);
    EXPECT_EQ(raw.Header.ProtocolID, 0);
    EXPECT_EQ(raw.Header.RecLength, 6);
    EXPECT_EQ(raw.Header.UnitID, 0x11);
    EXPECT_EQ(raw.FunctionCode, 0x03);
    EXPECT_EQ(raw.MBPData[0], 0);
    EXPECT_EQ(raw.MBPData[1], 100);
    EXPECT_EQ(raw.MBPData[2], 0);
    EXPECT_EQ(raw.MBPData[3], 10);
    EXPECT_EQ(raw.MBPData[4], 0);

    // Write single: Count 1, the value in Data[0], zeros after; the reply echoes the request.
    r = client.request(adu(0xFFFF, 0, writeSinglePdu(200, 0xBEEF)));
    ASSERT_TRUE(r.received);
    EXPECT_EQ(r.transaction, 0xFFFF);
    EXPECT_EQ(r.unit, 0);
    EXPECT_EQ(r.pdu, writeSinglePdu(200, 0xBEEF));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].function, 0x06);
    EXPECT_EQ(calls[1].regNr, 201);
    EXPECT_EQ(calls[1].count, 1);
    EXPECT_EQ(calls[1].data[0], 0xBEEF);
    EXPECT_EQ(calls[1].data[1], 0);
    EXPECT_EQ(registers[200], 0xBEEF);

    // Write multiple: values in host order, zeros beyond; the reply gives address and quantity.
    r = client.request(adu(3, 0xFF, writeMultiplePdu(300, {1, 0x8000, 65535})));
    ASSERT_TRUE(r.received);
    EXPECT_EQ(r.unit, 0xFF);
    EXPECT_EQ(r.pdu, bytes({0x10}) + be16(300) + be16(3));
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].regNr, 301);
    EXPECT_EQ(calls[2].count, 3);
    EXPECT_EQ(calls[2].data[1], 0x8000);
    EXPECT_EQ(calls[2].data[2], 65535);
    EXPECT_EQ(calls[2].data[3], 0);
    EXPECT_EQ(calls[2].data[125], 0);

    // The largest read, and the last register there is.
    registers[65534] = 99;
    r = client.request(adu(4, 1, readPdu(65534, 1)));
    EXPECT_EQ(r.pdu, bytes({0x03, 2}) + be16(99));
    r = client.request(adu(5, 1, readPdu(0, 125)));
    EXPECT_EQ(r.pdu.size(), 2 + 250);
}

TEST_F(TcpSlaveTest, PipelinedRequestsAreAnsweredInOrder)
{
    registers[0] = 10;
    registers[1] = 11;
    RawClient client(port);
    client.send(adu(1, 1, readPdu(0, 1)) + adu(2, 1, writeSinglePdu(0, 55)) + adu(3, 1, readPdu(0, 2)));
    const Reply r1 = client.reply();
    const Reply r2 = client.reply();
    const Reply r3 = client.reply();
    EXPECT_EQ(r1.transaction, 1);
    EXPECT_EQ(r1.pdu, bytes({0x03, 2}) + be16(10));
    EXPECT_EQ(r2.transaction, 2);
    EXPECT_EQ(r3.transaction, 3);
    EXPECT_EQ(r3.pdu, bytes({0x03, 4}) + be16(55) + be16(11));
}

struct ExceptionCase
{
    const char *name;
    QByteArray pdu;
    int exception;
};

TEST_F(TcpSlaveTest, RefusedRequestsGetExceptionsBeforeAnyHandler)
{
    const ExceptionCase cases[] = {
        {"read coils", bytes({0x01}) + be16(0) + be16(8), 0x01},
        {"read discrete inputs", bytes({0x02}) + be16(0) + be16(8), 0x01},
        {"read input registers", bytes({0x04}) + be16(0) + be16(1), 0x01},
        {"write single coil", bytes({0x05}) + be16(0) + be16(0xFF00), 0x01},
        {"write multiple coils", bytes({0x0F}) + be16(0) + be16(1) + bytes({1, 1}), 0x01},
        {"unknown function 0x41", bytes({0x41, 0, 0}), 0x01},
        {"read at data address 65535", readPdu(65535, 1), 0x02},
        {"read 100 from 65500", readPdu(65500, 100), 0x02},
        {"write multiple across the top", writeMultiplePdu(65534, {1, 2}), 0x02},
        {"write single at 65535", writeSinglePdu(65535, 7), 0x02},
        {"43821 + 61951 is refused, not wrapped", readPdu(43821, 61951), 0x03},
        {"read 0 registers", readPdu(0, 0), 0x03},
        {"read 126 registers", readPdu(0, 126), 0x03},
        {"write multiple with a wrong byte count", bytes({0x10}) + be16(0) + be16(2) + bytes({3, 0, 1, 0}),
         0x03},
    };
    RawClient client(port);
    int transaction = 100;
    for (const ExceptionCase &c : cases) {
        const Reply r = client.request(adu(++transaction, 9, c.pdu));
        ASSERT_TRUE(r.received) << c.name;
        EXPECT_EQ(r.transaction, transaction) << c.name;
        EXPECT_EQ(r.unit, 9) << c.name;
        EXPECT_EQ(r.function(), static_cast<std::uint8_t>(c.pdu.at(0)) | 0x80) << c.name;
        EXPECT_EQ(r.exception(), c.exception) << c.name;
    }
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(registers[40236], 0);
    // The connection stays usable after exception replies.
    expectServed(client);
}

TEST_F(TcpSlaveTest, HandlerErrorCodeOrFailureGivesExceptionReply)
{
    RawClient client(port);
    onRead = [](int regNr, int, std::uint8_t &errorCode) {
        if (regNr == 11)
            errorCode = 0x02;
        if (regNr == 12)
            throw std::runtime_error("item map broken");
    };
    onWrite = [](int, int, std::uint8_t &errorCode) { errorCode = 0x04; };

    Reply r = client.request(adu(1, 1, readPdu(10, 1)));
    EXPECT_EQ(r.pdu, bytes({0x83, 0x02}));
    r = client.request(adu(2, 1, readPdu(11, 1)));
    EXPECT_EQ(r.pdu, bytes({0x83, 0x04}));
    r = client.request(adu(3, 1, writeMultiplePdu(5, {1})));
    EXPECT_EQ(r.pdu, bytes({0x90, 0x04}));
    expectServed(client);
}

struct HostileCase
{
    const char *name;
    QByteArray data;
};

TEST_F(TcpSlaveTest, BadHeaderClosesOnlyThatConnection)
{
    const HostileCase cases[] = {
        {"protocol id 1", be16(1) + be16(1) + be16(6) + bytes({1}) + readPdu(0, 1)},
        {"protocol id 0xFFFF, header only", be16(1) + be16(0xFFFF)},
        {"length 0", be16(1) + be16(0) + be16(0) + bytes({1})},
        {"length 1", be16(1) + be16(0) + be16(1) + bytes({1, 3})},
        {"length 255", be16(1) + be16(0) + be16(255) + bytes({1}) + QByteArray(254, '\x03')},
        {"length 65535, header only", be16(1) + be16(0) + be16(0xFFFF)},
        {"valid request, then garbage", adu(1, 1, readPdu(0, 1)) + QByteArray(64, '\xAA')},
    };
    RawClient bystander(port);
    ASSERT_TRUE(bystander.isConnected());
    for (const HostileCase &c : cases) {
        RawClient hostile(port);
        ASSERT_TRUE(hostile.isConnected()) << c.name;
        hostile.send(c.data);
        EXPECT_TRUE(hostile.waitClosed()) << c.name;
        expectServed(bystander);
        RawClient newcomer(port);
        expectServed(newcomer);
    }
    // A valid request ahead of the garbage was still answered before the close.
    RawClient pipelined(port);
    pipelined.send(adu(0x55, 1, readPdu(41, 1)) + be16(1) + be16(7));
    const Reply r = pipelined.reply();
    EXPECT_EQ(r.transaction, 0x55);
    EXPECT_TRUE(pipelined.waitClosed());
}

TEST_F(TcpSlaveTest, HalfRequestDelaysNobodyAndIsAnsweredWhenComplete)
{
    const QByteArray request = adu(0x99, 1, readPdu(41, 1));
    RawClient slow(port);
    slow.send(request.left(5)); // stops inside the header
    RawClient slower(port);
    slower.send(request.left(9)); // stops inside the PDU
    QTest::qWait(50);

    for (int i = 0; i < 3; ++i) {
        RawClient other(port);
        expectServed(other, i);
    }
    // Only the two half-sent clients are left, both still waiting for their bytes.
    EXPECT_TRUE(QTest::qWaitFor([this] { return server->ConnectionCount() == 2; }, kWaitMs));

    registers[41] = 4242;
    slow.send(request.mid(5));
    const Reply r = slow.reply();
    EXPECT_EQ(r.transaction, 0x99);
    EXPECT_EQ(r.pdu, bytes({0x03, 2}) + be16(4242));

    // A client that closes with half a request buffered does no harm.
    slower.socket().abort();
    EXPECT_TRUE(QTest::qWaitFor([this] { return server->ConnectionCount() == 1; }, kWaitMs));
    expectServed(slow);
}

TEST_F(TcpSlaveTest, ClientThatClosesWhileItsRequestIsProcessedDoesNoHarm)
{
    auto leaving = std::make_unique<RawClient>(port);
    RawClient stays(port);
    ASSERT_TRUE(QTest::qWaitFor([this] { return server->ConnectionCount() == 2; }, kWaitMs));
    // The handler runs a nested event loop (as Delay does) during which the
    // client vanishes; the server must notice and send nothing to the dead socket.
    bool closedDuringHandler = false;
    onWrite = [&](int, int, std::uint8_t &) {
        if (!leaving)
            return;
        leaving.reset();
        closedDuringHandler = QTest::qWaitFor([this] { return server->ConnectionCount() == 1; }, kWaitMs);
        QTest::qWait(20); // let deferred deletes run inside the nested loop
    };
    leaving->send(adu(1, 1, writeSinglePdu(5, 5)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !leaving; }, kWaitMs));
    EXPECT_TRUE(closedDuringHandler);
    expectServed(stays);

    // The client resets the connection while the handler runs, and the
    // server has not read the reset yet (the handler runs no event loop this
    // time): writing the reply is what fails.
    auto resetting = std::make_unique<RawClient>(port);
    ASSERT_TRUE(QTest::qWaitFor([this] { return server->ConnectionCount() == 2; }, kWaitMs));
    onWrite = [&](int, int, std::uint8_t &) {
        if (!resetting)
            return;
        const linger hard{1, 0}; // close with RST rather than FIN
        ::setsockopt(int(resetting->socket().socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        resetting.reset();
        QThread::msleep(50); // the reset reaches the server's socket meanwhile
    };
    resetting->send(adu(1, 1, writeSinglePdu(5, 6)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !resetting; }, kWaitMs));
    expectServed(stays);
    EXPECT_TRUE(QTest::qWaitFor([this] { return server->ConnectionCount() == 1; }, kWaitMs));

    // A full request followed at once by a close: dropped or answered into
    // the void, never a crash; the others are still served.
    for (int i = 0; i < 5; ++i) {
        RawClient abrupt(port);
        abrupt.send(adu(i, 1, writeSinglePdu(6, i)));
        abrupt.socket().abort();
    }
    expectServed(stays);
}

TEST_F(TcpSlaveTest, ThirtyTwoClientsAtOnce)
{
    RawClient stalled(port);
    stalled.send(adu(1, 1, readPdu(0, 1)).left(8)); // sits there half sent all along
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 32; ++i) {
        registers[1000 + i] = 5000 + i;
        clients.push_back(std::make_unique<RawClient>(port));
    }
    for (auto &c : clients)
        ASSERT_TRUE(c->isConnected());
    ASSERT_TRUE(QTest::qWaitFor([this] { return server->ConnectionCount() == 33; }, kWaitMs));
    // All requests go out before any reply is read, so they are in flight together.
    for (int i = 0; i < 32; ++i)
        clients[i]->send(adu(0x100 + i, i + 1, readPdu(1000 + i, 1)));
    for (int i = 0; i < 32; ++i) {
        const Reply r = clients[i]->reply();
        ASSERT_TRUE(r.received) << i;
        EXPECT_EQ(r.transaction, 0x100 + i);
        EXPECT_EQ(r.unit, i + 1);
        EXPECT_EQ(r.pdu, bytes({0x03, 2}) + be16(5000 + i));
    }
    // And a second round of writes, one per client.
    for (int i = 0; i < 32; ++i)
        clients[i]->send(adu(i, 1, writeSinglePdu(2000 + i, i * 3)));
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(clients[i]->reply().transaction, i);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(registers[2000 + i], i * 3);
}

TEST_F(TcpSlaveTest, RequestArrivingDuringNestedEventLoopWaitsItsTurn)
{
    RawClient first(port);
    RawClient second(port);
    ASSERT_TRUE(QTest::qWaitFor([this] { return server->ConnectionCount() == 2; }, kWaitMs));

    int depth = 0;
    int maxDepth = 0;
    bool secondQueuedDuringFirst = false;
    std::vector<std::string> trace;
    const auto handler = [&](int regNr, int, std::uint8_t &) {
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        trace.push_back("enter " + std::to_string(regNr));
        if (regNr == 1) {
            // While the first request is being processed, the second client's
            // request arrives; a nested event loop (like Delay) then runs for a while.
            second.send(adu(2, 1, writeSinglePdu(1, 77)));
            secondQueuedDuringFirst =
                QTest::qWaitFor([this] { return server->PendingRequestCount() == 1; }, kWaitMs);
            QEventLoop nested;
            QTimer::singleShot(100, &nested, &QEventLoop::quit);
            nested.exec();
        }
        trace.push_back("leave " + std::to_string(regNr));
        --depth;
    };
    onRead = handler;
    onWrite = handler;

    first.send(adu(1, 1, readPdu(0, 1)));
    const Reply r1 = first.reply();
    const Reply r2 = second.reply();
    EXPECT_TRUE(secondQueuedDuringFirst);
    EXPECT_EQ(maxDepth, 1);
    EXPECT_EQ(trace, (std::vector<std::string>{"enter 1", "leave 1", "enter 2", "leave 2"}));
    EXPECT_EQ(r1.transaction, 1);
    EXPECT_EQ(r2.transaction, 2);
    EXPECT_EQ(r2.pdu, writeSinglePdu(1, 77));
}

TEST_F(TcpSlaveTest, PausedServerHoldsRequestsUntilResumed)
{
    RawClient a(port);
    RawClient b(port);
    server->setPause(true);
    registers[41] = 4242;
    a.send(adu(1, 1, readPdu(41, 1)));
    ASSERT_TRUE(QTest::qWaitFor([this] { return server->PendingRequestCount() == 1; }, kWaitMs));
    b.send(adu(2, 1, writeSinglePdu(41, 5)));
    ASSERT_TRUE(QTest::qWaitFor([this] { return server->PendingRequestCount() == 2; }, kWaitMs));
    QTest::qWait(50);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(a.socket().bytesAvailable(), 0);

    server->setPause(false);
    // Processed in arrival order: the read sees the value from before the write.
    const Reply ra = a.reply();
    const Reply rb = b.reply();
    EXPECT_EQ(ra.pdu, bytes({0x03, 2}) + be16(4242));
    EXPECT_EQ(rb.pdu, writeSinglePdu(41, 5));
    EXPECT_EQ(registers[41], 5);
}

TEST_F(TcpSlaveTest, DeactivatedInsideHandlerClosesEverythingAndCanRestart)
{
    RawClient a(port);
    RawClient b(port);
    ASSERT_TRUE(QTest::qWaitFor([this] { return server->ConnectionCount() == 2; }, kWaitMs));
    onWrite = [&](int, int, std::uint8_t &) {
        // b's request arrives and waits while the server is switched off.
        b.send(adu(2, 1, readPdu(0, 1)));
        EXPECT_TRUE(QTest::qWaitFor([this] { return server->PendingRequestCount() == 1; }, kWaitMs));
        server->setPause(true);
        server->setActive(false);
        QTest::qWait(50);
    };
    a.send(adu(1, 1, writeSinglePdu(0, 1)));
    EXPECT_TRUE(a.waitClosed());
    EXPECT_TRUE(b.waitClosed());
    EXPECT_FALSE(server->Active());
    EXPECT_EQ(server->ConnectionCount(), 0);
    EXPECT_EQ(server->PendingRequestCount(), 0);
    EXPECT_EQ(calls.size(), 1u); // b's request was dropped, not processed

    onWrite = nullptr;
    server->setPause(false);
    server->setActive(true);
    port = server->BoundPort();
    RawClient c(port);
    expectServed(c);
}

TEST_F(TcpSlaveTest, DestroyedInsideHandler)
{
    RawClient a(port);
    RawClient b(port);
    onRead = [&](int, int, std::uint8_t &) {
        b.send(adu(2, 1, readPdu(0, 1)));
        EXPECT_TRUE(
            QTest::qWaitFor([this] { return server && server->PendingRequestCount() == 1; }, kWaitMs));
        server.reset();
        QTest::qWait(20);
    };
    a.send(adu(1, 1, readPdu(0, 1)));
    EXPECT_TRUE(a.waitClosed());
    EXPECT_TRUE(b.waitClosed());
    EXPECT_FALSE(server);
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(TcpSlaveTest, ListensOnIPv4AndIPv6)
{
    RawClient v4(port, QHostAddress(QHostAddress::LocalHost));
    ASSERT_TRUE(v4.isConnected());
    expectServed(v4);

    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHostIPv6, 0))
        GTEST_SKIP() << "no IPv6 loopback on this system";
    probe.close();
    RawClient v6(port, QHostAddress(QHostAddress::LocalHostIPv6));
    ASSERT_TRUE(v6.isConnected());
    expectServed(v6);
}

TEST_F(TcpSlaveTest, ConnectionsUseNoDelayAndKeepAlive)
{
    RawClient client(port);
    expectServed(client);
    // The server's own end of the connection, asked from the system.
    const QList<QTcpSocket *> accepted = server->findChildren<QTcpSocket *>();
    ASSERT_EQ(accepted.size(), 1);
    EXPECT_EQ(accepted[0]->socketOption(QAbstractSocket::LowDelayOption).toInt(), 1);
    EXPECT_EQ(accepted[0]->socketOption(QAbstractSocket::KeepAliveOption).toInt(), 1);
}

TEST(TcpSlave, FunctionWithoutHandlerIsIllegal)
{
    TIdModBusServer server;
    server.setDefaultPort(0);
    server.setActive(true);
    RawClient client(server.BoundPort());
    EXPECT_EQ(client.request(adu(1, 1, readPdu(0, 1))).pdu, bytes({0x83, 0x01}));
    EXPECT_EQ(client.request(adu(2, 1, writeSinglePdu(0, 1))).pdu, bytes({0x86, 0x01}));
    EXPECT_EQ(client.request(adu(3, 1, writeMultiplePdu(0, {1}))).pdu, bytes({0x90, 0x01}));
}

TEST(TcpSlave, PortInUseRaisesReadableError)
{
    QTcpServer blocker;
    ASSERT_TRUE(blocker.listen(QHostAddress::Any, 0));
    TIdModBusServer server;
    EXPECT_EQ(server.DefaultPort(), 502);
    server.setDefaultPort(blocker.serverPort());
    try {
        server.setActive(true);
        FAIL() << "activation on a port in use succeeded";
    } catch (const std::runtime_error &e) {
        const QString message = QString::fromStdString(e.what());
        EXPECT_TRUE(message.contains(QString::number(blocker.serverPort()))) << e.what();
        EXPECT_TRUE(message.contains(QStringLiteral("in use"), Qt::CaseInsensitive)) << e.what();
    }
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(server.BoundPort(), 0);

    blocker.close();
    server.setActive(true);
    EXPECT_TRUE(server.Active());
}

} // namespace
