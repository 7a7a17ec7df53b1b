// The serial connection in client mode and its clients, on pseudo-terminals:
// against a scripted device on the raw master end (exact bytes, faults,
// silence), against a pymodbus RTU slave, and against our own serial slave.
#include "common/PeerProcess.h"
#include "common/PtyPair.h"
#include "modbus/ModbusClient.h"
#include "modbus/ModbusConnection.h"
#include "modbus/ModbusServer.h"
#include "ptyline/PtyLine.h"
#include "rtu_test_support.h"

#include <QThread>
#include <gtest/gtest.h>

#include <map>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

using namespace modbus;
using namespace rtutest;
using ptyline::PtyLine;
using testsupport::PeerProcess;
using testsupport::PtyPair;

namespace {

// The device link's line settings: 9600 8E1. The pseudo-terminal refuses the
// parity and ignores the baud rate, and must open all the same.
void deviceLineSettings(TModbusConnection &c, const QString &port)
{
    c.setPort(port);
    c.setBaudRate(br9600);
    c.setDataBits(db8);
    c.setParity(psEven);
    c.setStopBits(sb1);
    c.setReplyTimeout(400);
}

class RtuClientTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        deviceLineSettings(connection, pty.slavePath());
        for (auto [client, address] : {std::pair{&rf, 10}, std::pair{&df, 11}, std::pair{&tc, 20}}) {
            client->setConnection(&connection);
            client->setServerAddress(address);
            client->setTag(address);
            recorder.watch(*client);
        }
        frames.watch(connection);
        connection.Open();
    }

    // Reads one request frame of the given length from the device end.
    QByteArray request(int length = 8) { return pty.readExactly(length, 3000); }

    PtyPair pty;
    TModbusConnection connection;
    TModbusClient rf, df, tc;
    ClientRecorder recorder;
    FrameLog frames;
};

TEST_F(RtuClientTest, ReplyKindsFromTheLine)
{
    struct Case
    {
        const char *name;
        QByteArray reply; // empty: the device stays silent
        TServerReply kind;
        int exception;
        QList<quint16> values;
    };
    const Case cases[] = {
        {"normal", makeAdu(10, hex("03 04 41 A0 00 00")), srNormalReply, 0, {0x41A0, 0x0000}},
        {"silence", {}, srNone, 0, {0, 0}},
        {"bad check code", hex("0A 03 04 41 A0 00 00 00 00"), srInvalidFrame, 0, {0, 0}},
        {"exception", makeAdu(10, hex("83 02")), srExceptionReply, 2, {0, 0}},
        {"wrong address", makeAdu(11, hex("03 04 41 A0 00 00")), srUnexpectedReply, 0, {0, 0}},
        {"wrong function", makeAdu(10, hex("04 04 41 A0 00 00")), srUnexpectedReply, 0, {0, 0}},
        {"wrong length", makeAdu(10, hex("03 02 41 A0")), srUnmatchedReply, 0, {0, 0}},
        {"byte count beyond the frame", makeAdu(10, hex("03 04 41 A0")), srUnmatchedReply, 0, {0, 0}},
        {"truncated", hex("0A 03 04 41"), srInvalidFrame, 0, {0, 0}},
    };
    int done = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        recorder.events.clear();
        rf.ReadHoldingRegisters(33128, 2);
        // Full-scale read of the reservoir-flow controller: 0A 03 81 68 00 02 + check code.
        ASSERT_EQ(request(), makeAdu(10, hex("03 81 68 00 02")));
        if (!c.reply.isEmpty())
            pty.write(c.reply);
        ASSERT_TRUE(recorder.waitProcessed(1));
        ASSERT_EQ(recorder.events.size(), 2u);
        const ClientEvent &read = recorder.events[0];
        EXPECT_EQ(read.kind, ClientEvent::HoldingRead);
        EXPECT_EQ(read.client, &rf);
        EXPECT_EQ(read.reply, c.kind);
        EXPECT_EQ(read.exceptionCode, c.exception);
        EXPECT_EQ(read.first, 33128);
        EXPECT_EQ(read.countOrValue, 2);
        EXPECT_EQ(read.values, c.values);
        EXPECT_EQ(read.thread, QThread::currentThreadId());
        const ClientEvent &processed = recorder.events[1];
        EXPECT_EQ(processed.kind, ClientEvent::Processed);
        EXPECT_EQ(processed.reply, c.kind);
        EXPECT_EQ(processed.first, fcReadHoldingRegisters);
        ++done;
    }
    EXPECT_EQ(done, int(std::size(cases)));
}

TEST_F(RtuClientTest, WritesAndInputReadsEndWithTheirOwnEvents)
{
    tc.WriteSingleRegister(768, 5);
    const QByteArray write = request();
    EXPECT_EQ(write, makeAdu(20, hex("06 03 00 00 05")));
    pty.write(write); // the echo
    ASSERT_TRUE(recorder.waitProcessed(1));
    ASSERT_EQ(recorder.events[0].kind, ClientEvent::SingleWrite);
    EXPECT_EQ(recorder.events[0].reply, srNormalReply);
    EXPECT_EQ(recorder.events[0].first, 768);
    EXPECT_EQ(recorder.events[0].countOrValue, 5);
    EXPECT_EQ(recorder.events[1].first, fcWriteSingleRegister);

    TModbusClient pt;
    pt.setConnection(&connection);
    pt.setServerAddress(150);
    recorder.watch(pt);
    pt.ReadInputRegisters(8, 2);
    EXPECT_EQ(request(), makeAdu(150, hex("04 00 08 00 02")));
    pty.write(makeAdu(150, hex("04 04 3F 80 00 00")));
    ASSERT_TRUE(recorder.waitProcessed(2));
    ASSERT_EQ(recorder.events[2].kind, ClientEvent::InputRead);
    EXPECT_EQ(recorder.events[2].values, (QList<quint16>{0x3F80, 0}));
}

// USB-serial adapters deliver a reply in bursts up to ~16 ms apart, longer
// than the 3.5 character times of 9600 baud. A frame whose length is known
// must not be cut at such a gap.
TEST_F(RtuClientTest, ReplyInBurstsWithAdapterGapsStaysOneFrame)
{
    df.ReadHoldingRegisters(32, 3);
    ASSERT_EQ(request(), makeAdu(11, hex("03 00 20 00 03")));
    const QByteArray reply = makeAdu(11, hex("03 06 3E 80 00 01 7D 00"));
    // The gaps are the stimulus: 20 ms of silence inside the frame, as an
    // adapter leaves between bursts (at least 20 ms, more on a loaded machine).
    pty.write(reply.first(2));
    QThread::msleep(20);
    pty.write(reply.mid(2, 5));
    QThread::msleep(20);
    pty.write(reply.mid(7));
    ASSERT_TRUE(recorder.waitProcessed(1));
    EXPECT_EQ(recorder.events[0].reply, srNormalReply);
    EXPECT_EQ(recorder.events[0].values, (QList<quint16>{0x3E80, 1, 32000}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.frames.size() >= 2; }));
    EXPECT_EQ(frames.frames[1].second, reply);
}

TEST_F(RtuClientTest, FrameEventsCarryEveryFrameOnTheLineInOrder)
{
    // Noise on the line while idle: seen as a received frame, nothing else happens.
    pty.write(hex("FF 00 13"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.frames.size() >= 1; }));
    rf.ReadHoldingRegisters(47, 1);
    const QByteArray req = request();
    const QByteArray rep = makeAdu(10, hex("03 02 00 05"));
    pty.write(rep);
    ASSERT_TRUE(recorder.waitProcessed(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.frames.size() >= 3; }));
    ASSERT_EQ(frames.frames.size(), 3u);
    EXPECT_EQ(frames.frames[0], std::make_pair(false, hex("FF 00 13")));
    EXPECT_EQ(frames.frames[1], std::make_pair(true, req));
    EXPECT_EQ(frames.frames[2], std::make_pair(false, rep));
    EXPECT_EQ(recorder.events.size(), 2u);
}

TEST_F(RtuClientTest, PendingCountAndDiscardForOneClientOrAll)
{
    rf.ReadHoldingRegisters(32, 1); // goes on the line at once
    df.ReadHoldingRegisters(32, 1);
    rf.ReadHoldingRegisters(33, 1);
    df.ReadHoldingRegisters(33, 1);
    tc.ReadHoldingRegisters(28, 1);
    EXPECT_EQ(connection.CountPendingTransactions(), 4);
    EXPECT_EQ(connection.CountPendingTransactions(&rf), 1);
    EXPECT_EQ(connection.CountPendingTransactions(&df), 2);
    connection.DiscardPendingTransactions(&df);
    EXPECT_EQ(connection.CountPendingTransactions(), 2);
    EXPECT_EQ(connection.CountPendingTransactions(&df), 0);
    connection.DiscardPendingTransactions();
    EXPECT_EQ(connection.CountPendingTransactions(), 0);

    // Only the request on the line ends, without reply; the discarded ones
    // are never sent and raise nothing. A request queued after them goes on
    // the line next and its completion is the next event: a discarded one
    // sent or reported would have come before it.
    EXPECT_EQ(request(), makeAdu(10, hex("03 00 20 00 01")));
    ASSERT_TRUE(recorder.waitProcessed(1));
    tc.ReadHoldingRegisters(28, 1);
    EXPECT_EQ(request(), makeAdu(20, hex("03 00 1C 00 01")));
    pty.write(makeAdu(20, hex("03 02 01 90")));
    ASSERT_TRUE(recorder.waitProcessed(2));
    ASSERT_EQ(recorder.events.size(), 4u);
    EXPECT_EQ(recorder.events[0].client, &rf);
    EXPECT_EQ(recorder.events[0].reply, srNone);
    EXPECT_EQ(recorder.events[2].client, &tc);
    EXPECT_EQ(recorder.events[2].reply, srNormalReply);
    EXPECT_EQ(recorder.events[2].values, QList<quint16>{400});
}

TEST_F(RtuClientTest, NewServerAddressDiscardsThatClientsQueue)
{
    tc.ReadHoldingRegisters(28, 1); // on the line
    tc.ReadHoldingRegisters(127, 1);
    rf.ReadHoldingRegisters(32, 1);
    tc.setServerAddress(20); // same address: nothing discarded
    EXPECT_EQ(connection.CountPendingTransactions(&tc), 1);
    tc.setServerAddress(120);
    EXPECT_EQ(connection.CountPendingTransactions(&tc), 0);
    EXPECT_EQ(connection.CountPendingTransactions(&rf), 1);
    EXPECT_EQ(tc.ServerAddress(), 120);
    EXPECT_THROW(tc.setServerAddress(248), EModbusError);
}

TEST_F(RtuClientTest, RetriesSilenceWhenAttemptsAllow)
{
    connection.setAttempts(2);
    rf.ReadHoldingRegisters(33, 1);
    const QByteArray first = request();
    ASSERT_EQ(first, makeAdu(10, hex("03 00 21 00 01")));
    // Stay silent: the same request comes again after the reply time-out.
    EXPECT_EQ(request(), first);
    pty.write(makeAdu(10, hex("03 02 25 80")));
    ASSERT_TRUE(recorder.waitProcessed(1));
    EXPECT_EQ(recorder.events[0].reply, srNormalReply);
    EXPECT_EQ(recorder.events[0].values, QList<quint16>{9600});
    EXPECT_THROW(connection.setAttempts(0), EModbusError);
}

TEST_F(RtuClientTest, CloseEndsTheRequestOnTheLineAndDropsTheQueue)
{
    rf.ReadHoldingRegisters(32, 1);
    df.ReadHoldingRegisters(32, 1);
    ASSERT_EQ(request(), makeAdu(10, hex("03 00 20 00 01")));
    connection.Close();
    EXPECT_FALSE(connection.Active());
    EXPECT_EQ(connection.CountPendingTransactions(), 0);
    ASSERT_TRUE(recorder.waitProcessed(1));
    EXPECT_EQ(recorder.events[0].client, &rf);
    EXPECT_EQ(recorder.events[0].reply, srNone);
    EXPECT_THROW(rf.ReadHoldingRegisters(32, 1), EModbusError);
    connection.DiscardPendingTransactions(); // closed: does nothing, raises nothing

    // Opened again, the line carries only what is asked from now on: the
    // dropped request is neither sent nor reported before the next one ends.
    connection.Open();
    tc.ReadHoldingRegisters(28, 1);
    const QByteArray next = request();
    EXPECT_EQ(next, makeAdu(20, hex("03 00 1C 00 01")));
    const QByteArray reply = makeAdu(20, hex("03 02 01 90"));
    pty.write(reply);
    ASSERT_TRUE(recorder.waitProcessed(2));
    ASSERT_EQ(recorder.events.size(), 4u);
    EXPECT_EQ(recorder.events[2].client, &tc);
    EXPECT_EQ(recorder.events[2].reply, srNormalReply);
    // The request that went out before the close is still reported as sent.
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.frames.size() >= 3; }));
    const std::vector<std::pair<bool, QByteArray>> expected = {
        {true, makeAdu(10, hex("03 00 20 00 01"))}, {true, next}, {false, reply}};
    EXPECT_EQ(frames.frames, expected);
}

TEST_F(RtuClientTest, RequestCountOutsideTheLimitsIsRefused)
{
    EXPECT_THROW(rf.ReadHoldingRegisters(0, 0), EModbusError);
    EXPECT_THROW(rf.ReadInputRegisters(0, 126), EModbusError);
    EXPECT_EQ(connection.CountPendingTransactions(), 0);
}

// --- Opening, closing and settings ---------------------------------------------------

TEST(RtuConnection, OpenAndCloseEventsAroundTheChange)
{
    PtyPair pty;
    TModbusConnection c;
    deviceLineSettings(c, pty.slavePath());
    QStringList seen;
    QObject::connect(&c, &TModbusConnection::OnBeforeOpen, [&](TModbusConnection *s) {
        seen << QStringLiteral("before open %1").arg(s->Active());
    });
    QObject::connect(&c, &TModbusConnection::OnAfterOpen,
                     [&](TModbusConnection *s) { seen << QStringLiteral("after open %1").arg(s->Active()); });
    QObject::connect(&c, &TModbusConnection::OnBeforeClose, [&](TModbusConnection *s) {
        seen << QStringLiteral("before close %1").arg(s->Active());
    });
    QObject::connect(&c, &TModbusConnection::OnAfterClose, [&](TModbusConnection *s) {
        seen << QStringLiteral("after close %1").arg(s->Active());
    });
    c.Open();
    c.Open(); // already open: nothing
    c.Close();
    c.Close();
    c.setActive(true);
    EXPECT_TRUE(c.Active());
    EXPECT_EQ(seen, (QStringList{"before open 0", "after open 1", "before close 1", "after close 0",
                                 "before open 0", "after open 1"}));
}

TEST(RtuConnection, PortsThatCannotOpenRaiseReadableMessages)
{
    struct Case
    {
        QString port;
        QString message;
    };
    const Case cases[] = {
        {"/dev/no-such-serial-port", "Could not open serial port /dev/no-such-serial-port: "},
        {"ttyNoSuchPort7", "Could not open serial port ttyNoSuchPort7: "},
        {"COM0", "Could not open serial port COM0: no port configured"},
        {"", "Could not open serial port : no port configured"},
    };
    for (const Case &k : cases) {
        TModbusConnection c;
        c.setPort(k.port);
        try {
            c.Open();
            ADD_FAILURE() << "opened " << k.port.toStdString();
        } catch (const EModbusError &e) {
            EXPECT_TRUE(e.message().startsWith(k.message)) << e.message().toStdString();
            EXPECT_GT(e.message().size(), k.message.size() - 1);
        }
        EXPECT_FALSE(c.Active());
    }
    // A setting off its list stops the open with a clear message.
    PtyPair pty;
    TModbusConnection c;
    c.setPort(pty.slavePath());
    c.setBaudRate(20);
    EXPECT_THROW(c.Open(), EModbusError);
    c.setBaudRate(brCustom);
    c.setCustomBaudRate(0);
    EXPECT_THROW(c.Open(), EModbusError);
    c.setCustomBaudRate(250000);
    EXPECT_NO_THROW(c.Open());
}

TEST(RtuConnection, FourSettingsAreRefusedWhileOpenOthersApplyAtOnce)
{
    PtyPair pty, other;
    TModbusConnection c;
    deviceLineSettings(c, pty.slavePath());
    c.Open();
    const QString refusal =
        QStringLiteral("Connection must NOT be active for the requested action to be performed");
    const std::map<std::string, std::function<void()>> refused = {
        {"Port", [&] { c.setPort(other.slavePath()); }},
        {"FlowControl", [&] { c.setFlowControl(flRtsCts); }},
        {"DTREnabled", [&] { c.setDTREnabled(false); }},
        {"RTSEnabled", [&] { c.setRTSEnabled(false); }},
        {"ConnectionMode", [&] { c.setConnectionMode(cmServer); }},
    };
    for (const auto &[name, set] : refused) {
        try {
            set();
            ADD_FAILURE() << name << " accepted while open";
        } catch (const EModbusError &e) {
            EXPECT_EQ(e.message(), refusal) << name;
        }
    }
    EXPECT_EQ(c.Port(), pty.slavePath());
    EXPECT_EQ(c.FlowControl(), flNone);
    EXPECT_TRUE(c.DTREnabled());
    // The same value again is no change and is accepted.
    EXPECT_NO_THROW(c.setPort(pty.slavePath()));
    EXPECT_NO_THROW(c.setRTSEnabled(true));

    EXPECT_NO_THROW(c.setBaudRate(br19200));
    EXPECT_NO_THROW(c.setParity(psOdd));
    EXPECT_NO_THROW(c.setDataBits(db7));
    EXPECT_NO_THROW(c.setStopBits(sb2));
    EXPECT_NO_THROW(c.setSilentInterval(6));
    EXPECT_NO_THROW(c.setSendTimeout(500));
    EXPECT_NO_THROW(c.setThreadPriority(tpHigher));
    EXPECT_EQ(c.BaudRate(), br19200);
    EXPECT_EQ(c.SilentInterval(), 6u);
    EXPECT_TRUE(c.Active());

    c.Close();
    EXPECT_NO_THROW(c.setPort(other.slavePath()));
    EXPECT_NO_THROW(c.setFlowControl(flRtsToggle));
    EXPECT_NO_THROW(c.Open());
}

// Direction control by RTS and the handshakes cannot act on a pseudo-terminal,
// but a line configured with them must still work there.
TEST(RtuConnection, FlowControlSettingsStillTransactOnAPseudoTerminal)
{
    for (int flow : {flRtsToggle, flRtsCts, flDtrDsr}) {
        SCOPED_TRACE(flow);
        PtyPair pty;
        TModbusConnection c;
        deviceLineSettings(c, pty.slavePath());
        c.setFlowControl(flow);
        c.setSendTimeout(0); // no limit
        c.Open();
        TModbusClient client;
        client.setConnection(&c);
        client.setServerAddress(20);
        ClientRecorder recorder;
        recorder.watch(client);
        client.ReadHoldingRegisters(28, 1);
        ASSERT_EQ(pty.readExactly(8, 3000), makeAdu(20, hex("03 00 1C 00 01")));
        pty.write(makeAdu(20, hex("03 02 01 5E")));
        ASSERT_TRUE(recorder.waitProcessed(1));
        EXPECT_EQ(recorder.events[0].reply, srNormalReply);
        EXPECT_EQ(recorder.events[0].values, QList<quint16>{350});
    }
}

TEST(RtuConnection, ServerModeAndClosedConnectionHaveNoPendingRequests)
{
    PtyPair pty;
    TModbusConnection c;
    TModbusClient client;
    client.setConnection(&c);
    EXPECT_EQ(c.CountPendingTransactions(), 0);
    EXPECT_THROW(client.ReadHoldingRegisters(0, 1), EModbusError);
    deviceLineSettings(c, pty.slavePath());
    c.setConnectionMode(cmServer);
    c.Open();
    EXPECT_THROW(client.ReadHoldingRegisters(0, 1), EModbusError);
    EXPECT_EQ(c.CountPendingTransactions(), 0);
    c.DiscardPendingTransactions();
}

// The device vanishes while open (a USB adapter pulled out): on a
// pseudo-terminal, its other end closes. The connection notices, closes
// itself on this thread with both close events, and the request that was
// on the line ends without a reply, so the device link can open it again.
TEST(RtuConnection, ClosesItselfWhenTheDeviceVanishes)
{
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    ::close(slave); // only our connection holds the line's end
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    TModbusConnection c;
    deviceLineSettings(c, QString::fromLocal8Bit(name));
    c.setReplyTimeout(60000); // the loss must end the request, not the time-out
    QStringList seen;
    Qt::HANDLE closeThread = nullptr;
    QObject::connect(&c, &TModbusConnection::OnBeforeClose, [&](TModbusConnection *s) {
        seen << QStringLiteral("before close %1").arg(s->Active());
    });
    QObject::connect(&c, &TModbusConnection::OnAfterClose, [&](TModbusConnection *s) {
        seen << QStringLiteral("after close %1").arg(s->Active());
        closeThread = QThread::currentThreadId();
    });
    c.Open();
    TModbusClient client;
    client.setConnection(&c);
    client.setServerAddress(10);
    ClientRecorder recorder;
    recorder.watch(client);
    client.ReadHoldingRegisters(32, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        char buf[16];
        return ::read(master, buf, sizeof buf) > 0; // the request went out
    }));
    ::close(master);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !c.Active(); }, 10000));
    EXPECT_EQ(seen, (QStringList{"before close 1", "after close 0"}));
    EXPECT_EQ(closeThread, QThread::currentThreadId());
    ASSERT_TRUE(recorder.waitProcessed(1));
    EXPECT_EQ(recorder.events[0].reply, srNone);
    EXPECT_THROW(client.ReadHoldingRegisters(32, 1), EModbusError);
}

// --- Against independent and our own slaves -------------------------------------------

TEST(RtuClientPeers, ReadsAndWritesAPymodbusSlave)
{
    if (!PeerProcess::havePymodbus())
        GTEST_SKIP() << "pymodbus is not available";
    PtyLine link;
    ASSERT_TRUE(link.open(nullptr));
    PeerProcess slave;
    slave.startPython(QStringLiteral("pymodbus_rtu_slave.py"), {link.serverPath(), QStringLiteral("17")});
    ASSERT_TRUE(slave.waitForOutput(QStringLiteral("READY"), 20000)) << slave.transcript().toStdString();

    TModbusConnection c;
    deviceLineSettings(c, link.clientPath()); // even parity asked, refused by the pty, still opens
    c.setReplyTimeout(2000);
    c.Open();
    TModbusClient client, absent;
    client.setConnection(&c);
    client.setServerAddress(17);
    absent.setConnection(&c);
    absent.setServerAddress(18);
    ClientRecorder recorder;
    recorder.watch(client);
    recorder.watch(absent);

    client.ReadHoldingRegisters(0, 5);
    client.ReadInputRegisters(5, 3);
    client.WriteSingleRegister(7, 4321);
    client.ReadHoldingRegisters(6, 3);
    absent.ReadHoldingRegisters(0, 1);
    ASSERT_TRUE(recorder.waitProcessed(5, 20000)) << slave.transcript().toStdString();
    const auto events = recorder.specific();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].reply, srNormalReply);
    EXPECT_EQ(events[0].values, (QList<quint16>{1000, 1001, 1002, 1003, 1004}));
    EXPECT_EQ(events[1].kind, ClientEvent::InputRead);
    EXPECT_EQ(events[1].values, (QList<quint16>{2005, 2006, 2007}));
    EXPECT_EQ(events[2].kind, ClientEvent::SingleWrite);
    EXPECT_EQ(events[2].reply, srNormalReply);
    EXPECT_EQ(events[3].values, (QList<quint16>{1006, 4321, 1008}));
    EXPECT_EQ(events[4].client, &absent);
    EXPECT_EQ(events[4].reply, srNone);
}

// Our client and our slave on one line: three servers answering their own
// addresses; completions come in request order, each with its own values.
TEST(RtuClientPeers, CompletionsInRequestOrderAgainstOurSlave)
{
    PtyLine link;
    ASSERT_TRUE(link.open(nullptr));
    TModbusConnection line;
    deviceLineSettings(line, link.serverPath());
    line.setConnectionMode(cmServer);
    std::vector<std::unique_ptr<TModbusServer>> servers;
    for (int address : {10, 11, 20}) {
        auto s = std::make_unique<TModbusServer>();
        s->setAddress(address);
        s->setConnection(&line);
        s->OnCanReadHoldingRegister = [](TModbusServer *, std::uint16_t, bool &allow) { allow = true; };
        s->OnGetHoldingRegisterValue = [](TModbusServer *sender, std::uint16_t reg, std::uint16_t &value) {
            value = static_cast<std::uint16_t>(sender->Address() * 1000 + reg);
        };
        servers.push_back(std::move(s));
    }
    line.Open();

    TModbusConnection c;
    deviceLineSettings(c, link.clientPath());
    c.setReplyTimeout(2000);
    c.Open();
    TModbusClient rf, df, tc;
    ClientRecorder recorder;
    for (auto [client, address] : {std::pair{&rf, 10}, std::pair{&df, 11}, std::pair{&tc, 20}}) {
        client->setConnection(&c);
        client->setServerAddress(address);
        recorder.watch(*client);
    }
    const std::vector<std::pair<TModbusClient *, int>> order = {
        {&rf, 32}, {&df, 32}, {&tc, 28}, {&rf, 33}, {&tc, 127}, {&df, 47}, {&df, 33}, {&rf, 47}, {&tc, 148}};
    for (auto [client, reg] : order)
        client->ReadHoldingRegisters(static_cast<std::uint16_t>(reg), 2);
    ASSERT_TRUE(recorder.waitProcessed(int(order.size()), 20000));
    ASSERT_EQ(recorder.events.size(), 2 * order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        const ClientEvent &e = recorder.events[2 * i];
        const int address = order[i].first->ServerAddress();
        EXPECT_EQ(e.client, order[i].first) << i;
        EXPECT_EQ(e.reply, srNormalReply) << i;
        EXPECT_EQ(e.first, order[i].second) << i;
        EXPECT_EQ(e.values, (QList<quint16>{quint16(address * 1000 + order[i].second),
                                            quint16(address * 1000 + order[i].second + 1)}))
            << i;
        EXPECT_EQ(recorder.events[2 * i + 1].kind, ClientEvent::Processed) << i;
    }
}

} // namespace
