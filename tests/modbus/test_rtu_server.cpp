// The serial slave: the request protocol of TModbusServer (handler order,
// exception replies, malformed requests) and the connection in server mode
// on pseudo-terminals, against a scripted master, mbpoll and pymodbus.
#include "common/PeerProcess.h"
#include "common/PtyPair.h"
#include "modbus/ModbusConnection.h"
#include "modbus/ModbusServer.h"
#include "modbus/RequestHandover.h"
#include "ptyline/PtyLine.h"
#include "rtu_test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

using namespace modbus;
using namespace rtutest;
using ptyline::PtyLine;
using testsupport::PeerProcess;
using testsupport::PtyPair;

namespace {

// A small item map behind the handlers, recording every call in order, the
// way the PLC link's handlers serve theirs.
class ItemMap
{
  public:
    std::map<int, std::uint16_t> holding; // address -> value
    std::map<int, std::uint16_t> input;
    std::map<int, bool> coils;
    std::map<int, bool> discrete;
    std::set<int> readOnly;               // holding registers and coils that refuse writes
    std::pair<int, int> bounds{0, 65535}; // register write bounds
    QStringList calls;
    Qt::HANDLE handlerThread = nullptr;

    void attach(TModbusServer &s)
    {
        s.OnAcceptCommand = [this](TModbusServer *, std::uint8_t command, bool &accept) {
            note(QStringLiteral("accept %1").arg(command));
            accept = (command >= 1 && command <= 6) || command == 15 || command == 16;
        };
        s.OnCanReadCoil = [this](TModbusServer *, std::uint16_t a, bool &allow) {
            canRead("coil", coils, a, allow);
        };
        s.OnCanReadDiscreteInput = [this](TModbusServer *, std::uint16_t a, bool &allow) {
            canRead("di", discrete, a, allow);
        };
        s.OnCanReadHoldingRegister = [this](TModbusServer *, std::uint16_t a, bool &allow) {
            canRead("hr", holding, a, allow);
        };
        s.OnCanReadInputRegister = [this](TModbusServer *, std::uint16_t a, bool &allow) {
            canRead("ir", input, a, allow);
        };
        s.OnCanWriteCoil = [this](TModbusServer *, std::uint16_t a, bool, TItemWriteStatus &status) {
            note(QStringLiteral("can write coil %1").arg(a));
            status = coils.count(a) && !readOnly.count(a) ? iwsAllowWrite : iwsIllegalAddress;
        };
        s.OnCanWriteHoldingRegister = [this](TModbusServer *, std::uint16_t a, std::uint16_t v,
                                             TItemWriteStatus &status) {
            note(QStringLiteral("can write hr %1").arg(a));
            if (!holding.count(a) || readOnly.count(a))
                status = iwsIllegalAddress;
            else if (v < bounds.first || v > bounds.second)
                status = iwsIllegalValue;
            else
                status = iwsAllowWrite;
        };
        s.OnGetCoilValue = [this](TModbusServer *, std::uint16_t a, bool &v) {
            note(QStringLiteral("get coil %1").arg(a));
            v = coils.at(a);
        };
        s.OnGetDiscreteInputValue = [this](TModbusServer *, std::uint16_t a, bool &v) {
            note(QStringLiteral("get di %1").arg(a));
            v = discrete.at(a);
        };
        s.OnGetHoldingRegisterValue = [this](TModbusServer *, std::uint16_t a, std::uint16_t &v) {
            note(QStringLiteral("get hr %1").arg(a));
            v = holding.at(a); // a missing item throws: a failing handler
        };
        s.OnGetInputRegisterValue = [this](TModbusServer *, std::uint16_t a, std::uint16_t &v) {
            note(QStringLiteral("get ir %1").arg(a));
            v = input.at(a);
        };
        s.OnSetCoilValue = [this](TModbusServer *, std::uint16_t a, bool v) {
            note(QStringLiteral("set coil %1").arg(a));
            coils[a] = v;
        };
        s.OnSetHoldingRegisterValue = [this](TModbusServer *, std::uint16_t a, std::uint16_t v) {
            note(QStringLiteral("set hr %1").arg(a));
            holding[a] = v;
        };
    }

  private:
    void note(const QString &call)
    {
        calls << call;
        handlerThread = QThread::currentThreadId();
    }
    template <typename Map> void canRead(const char *kind, const Map &map, std::uint16_t a, bool &allow)
    {
        note(QStringLiteral("can read %1 %2").arg(QLatin1String(kind)).arg(a));
        allow = map.count(a) > 0;
    }
};

class RtuServerProtocol : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        map.holding = {{10, 100}, {12, 120}, {20, 200}, {21, 210}};
        map.input = {{5, 50}, {6, 60}};
        map.coils = {{0, true}, {1, false}, {2, true}, {9, true}};
        map.discrete = {{0, false}, {1, true}};
        map.readOnly = {21};
        map.attach(server);
    }
    QByteArray process(const char *pdu) { return server.processRequest(hex(pdu)); }

    TModbusServer server;
    ItemMap map;
};

TEST_F(RtuServerProtocol, ReadAsksEveryAddressBeforeAnyValue)
{
    map.holding[11] = 110;
    EXPECT_EQ(process("03 00 0A 00 03"), hex("03 06 00 64 00 6E 00 78"));
    EXPECT_EQ(map.calls, (QStringList{"accept 3", "can read hr 10", "can read hr 11", "can read hr 12",
                                      "get hr 10", "get hr 11", "get hr 12"}));
}

TEST_F(RtuServerProtocol, FirstRefusedAddressEndsTheReadWithException02)
{
    // 10 and 12 exist, 11 does not: no value is read at all.
    EXPECT_EQ(process("03 00 0A 00 03"), hex("83 02"));
    EXPECT_EQ(map.calls, (QStringList{"accept 3", "can read hr 10", "can read hr 11"}));
    EXPECT_EQ(process("04 00 05 00 02"), hex("04 04 00 32 00 3C"));
}

TEST_F(RtuServerProtocol, WritesAreAllOrNothing)
{
    // 20 writeable, 21 read-only: neither changes.
    EXPECT_EQ(process("10 00 14 00 02 04 00 01 00 02"), hex("90 02"));
    EXPECT_EQ(map.calls, (QStringList{"accept 16", "can write hr 20", "can write hr 21"}));
    EXPECT_EQ(map.holding[20], 200);
    EXPECT_EQ(map.holding[21], 210);

    map.calls.clear();
    map.readOnly.clear();
    EXPECT_EQ(process("10 00 14 00 02 04 00 01 00 02"), hex("10 00 14 00 02"));
    EXPECT_EQ(map.calls,
              (QStringList{"accept 16", "can write hr 20", "can write hr 21", "set hr 20", "set hr 21"}));
    EXPECT_EQ(map.holding[21], 2);

    map.bounds = {10, 1000};
    EXPECT_EQ(process("06 00 0A 00 05"), hex("86 03")); // below the minimum: illegal value
    EXPECT_EQ(map.holding[10], 100);
    EXPECT_EQ(process("06 00 0A 00 46"), hex("06 00 0A 00 46"));
    EXPECT_EQ(map.holding[10], 70);
    EXPECT_EQ(process("06 00 0B 00 46"), hex("86 02")); // no item there
}

TEST_F(RtuServerProtocol, CoilsAndDiscreteInputs)
{
    EXPECT_EQ(process("01 00 00 00 03"), hex("01 01 05"));
    EXPECT_EQ(process("02 00 00 00 02"), hex("02 01 02"));
    EXPECT_EQ(process("05 00 01 FF 00"), hex("05 00 01 FF 00"));
    EXPECT_TRUE(map.coils[1]);
    EXPECT_EQ(process("05 00 00 00 00"), hex("05 00 00 00 00"));
    EXPECT_FALSE(map.coils[0]);
    // Coils 0..2 := 0, 1, 1 (bits from the lowest).
    EXPECT_EQ(process("0F 00 00 00 03 01 06"), hex("0F 00 00 00 03"));
    EXPECT_EQ((std::vector<bool>{map.coils[0], map.coils[1], map.coils[2]}),
              (std::vector<bool>{false, true, true}));
    EXPECT_EQ(process("0F 00 08 00 02 01 03"), hex("8F 02")); // coil 8 missing
}

TEST_F(RtuServerProtocol, ExceptionsForFunctionsMalformedRequestsAndFailures)
{
    struct Case
    {
        const char *name;
        const char *request;
        const char *reply;
    };
    const Case cases[] = {
        {"function 7", "07", "87 01"},
        {"function 43", "2B 0E 01 00", "AB 01"},
        {"quantity 0", "03 00 0A 00 00", "83 03"},
        {"126 registers", "03 00 00 00 7E", "83 03"},
        {"2001 coils", "01 00 00 07 D1", "81 03"},
        {"request too short", "03 00 0A 00", "83 03"},
        {"request too long", "03 00 0A 00 01 00", "83 03"},
        {"byte count disagrees", "10 00 14 00 02 03 00 01 00", "90 03"},
        {"data shorter than byte count", "10 00 14 00 02 04 00 01", "90 03"},
        {"124 registers written", "10 00 00 00 7C F8", "90 03"},
        {"coil value neither on nor off", "05 00 01 12 34", "85 03"},
        {"range beyond 65535", "03 FF FF 00 02", "83 02"},
        {"a get handler fails", "03 00 0C 00 01", "83 04"},
    };
    map.readOnly.clear();
    map.holding[12] = 1; // exists for can-read ...
    server.OnGetHoldingRegisterValue = [](TModbusServer *, std::uint16_t, std::uint16_t &) {
        throw std::runtime_error("value beyond the integer range");
    };
    for (const Case &c : cases)
        EXPECT_EQ(process(c.request), hex(c.reply)) << c.name;
    // A function the program does not accept.
    server.OnAcceptCommand = [](TModbusServer *, std::uint8_t command, bool &accept) {
        accept = command != 4;
    };
    EXPECT_EQ(process("04 00 05 00 01"), hex("84 01"));
}

TEST(RtuServerAddress, OnlyOneTo247)
{
    TModbusServer server;
    server.setAddress(247);
    for (int bad : {0, 248, -1, 300}) {
        try {
            server.setAddress(bad);
            ADD_FAILURE() << bad;
        } catch (const EModbusError &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Value must be between 1 and 247"));
        }
    }
    EXPECT_EQ(server.Address(), 247);
}

// --- On the line -----------------------------------------------------------------------

class RtuServerLine : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        connection.setPort(pty.slavePath());
        connection.setBaudRate(br19200);
        connection.setParity(psEven); // refused by the pty; opens all the same
        connection.setConnectionMode(cmServer);
        map.holding = {{0, 0x1234}, {1, 0xABCD}, {7, 7}};
        map.attach(server);
        server.setAddress(5);
        server.setConnection(&connection);
        frames.watch(connection);
        connection.Open();
    }

    // Opens the line again if it is closed and has one write answered. Its
    // echo must be all that comes: anything sent before it would come first.
    void expectOnlyTheNextReply()
    {
        if (!connection.Active())
            connection.Open();
        const QByteArray write = makeAdu(5, hex("06 00 07 00 08"));
        pty.write(write);
        EXPECT_EQ(pty.readProcessingEvents(3000), write);
    }

    PtyPair pty;
    TModbusConnection connection;
    TModbusServer server;
    ItemMap map;
    FrameLog frames;
};

TEST_F(RtuServerLine, AnswersItsAddressOnTheUserInterfaceThread)
{
    pty.write(makeAdu(5, hex("03 00 00 00 02")));
    const QByteArray reply = pty.readProcessingEvents(3000);
    EXPECT_EQ(reply, makeAdu(5, hex("03 04 12 34 AB CD")));
    EXPECT_EQ(map.handlerThread, QThread::currentThreadId());
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.frames.size() >= 2; }));
    EXPECT_EQ(frames.frames[0], std::make_pair(false, makeAdu(5, hex("03 00 00 00 02"))));
    EXPECT_EQ(frames.frames[1], std::make_pair(true, reply));
}

TEST_F(RtuServerLine, OtherAddressesBadFramesAndBroadcastsGetNoReply)
{
    const QByteArray other = makeAdu(6, hex("03 00 00 00 01"));
    QByteArray badCheck = makeAdu(5, hex("03 00 00 00 01"));
    badCheck[7] = static_cast<char>(badCheck.at(7) ^ 1);
    const QByteArray broadcast = makeAdu(0, hex("06 00 07 00 63"));
    // Each frame is sent once the slave has seen the one before.
    for (const QByteArray &frame : {other, badCheck, broadcast}) {
        const std::size_t before = frames.frames.size();
        pty.write(frame);
        ASSERT_TRUE(QTest::qWaitFor([&] { return frames.frames.size() > before; }))
            << frame.toHex().toStdString();
    }
    // Still answering after all that, and that reply is all that comes: a
    // reply to any of the three would have come before it.
    const QByteArray request = makeAdu(5, hex("03 00 07 00 01"));
    const QByteArray reply = makeAdu(5, hex("03 02 00 63"));
    pty.write(request);
    EXPECT_EQ(pty.readProcessingEvents(3000), reply);
    // Every frame was seen, only the last answered; the broadcast was carried out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.frames.size() >= 5; }));
    const std::vector<std::pair<bool, QByteArray>> expected = {
        {false, other}, {false, badCheck}, {false, broadcast}, {false, request}, {true, reply}};
    EXPECT_EQ(frames.frames, expected);
    EXPECT_EQ(map.holding[7], 0x63);
}

TEST_F(RtuServerLine, RequestSplitAtAnAdapterGapIsStillOneRequest)
{
    const QByteArray request = makeAdu(5, hex("10 00 00 00 02 04 00 01 00 02"));
    pty.write(request.first(4));
    QThread::msleep(20); // the stimulus: an adapter's gap inside the frame, far longer than t3.5
    pty.write(request.mid(4));
    EXPECT_EQ(pty.readProcessingEvents(3000), makeAdu(5, hex("10 00 00 00 02")));
    EXPECT_EQ(map.holding[1], 2);
}

// On a shared RS-485 line the PLC also talks to other slaves, and their
// replies reach us too. Read as requests, some look like the start of a
// longer frame; a request to us that follows such a reply after the normal
// inter-frame silence must still be answered, not swallowed with it.
TEST_F(RtuServerLine, OtherSlavesRepliesOnASharedLineDoNotSwallowTheNextRequest)
{
    const struct
    {
        const char *name;
        QByteArray traffic; // what goes by on the line before the request to us
    } cases[] = {
        {"read reply of one register", makeAdu(6, hex("03 02 00 07"))},
        {"read reply of one coil", makeAdu(6, hex("01 01 01"))},
        {"multiple write echo", makeAdu(6, hex("10 00 00 00 02"))},
        {"multiple coil write echo", makeAdu(6, hex("0F 00 00 00 09"))},
        {"exception reply", makeAdu(6, hex("83 02"))},
    };
    const QByteArray request = makeAdu(5, hex("03 00 07 00 01"));
    const QByteArray reply = makeAdu(5, hex("03 02 00 07"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = frames.frames.size();
        pty.write(c.traffic);
        // The stimulus: the silence between the other slave's reply and the
        // request, many silent intervals, yet within the wait for an adapter burst.
        QThread::msleep(60);
        pty.write(request);
        EXPECT_EQ(pty.readProcessingEvents(3000), reply);
        // The slave is done with the case once it has reported its reply:
        // the traffic and the request as two frames, then the reply.
        ASSERT_TRUE(QTest::qWaitFor([&] { return frames.frames.size() >= before + 3; }));
        const std::vector<std::pair<bool, QByteArray>> expected = {
            {false, c.traffic}, {false, request}, {true, reply}};
        EXPECT_EQ(std::vector(frames.frames.begin() + std::ptrdiff_t(before), frames.frames.end()), expected);
    }
}

// A request with a good check code whose length disagrees with its function
// code or byte count is malformed, and the master hears so (exception 03)
// instead of waiting out its time-out.
TEST_F(RtuServerLine, MalformedRequestsOnTheLineGetException03)
{
    const struct
    {
        const char *name;
        QByteArray request;
        QByteArray reply;
    } cases[] = {
        {"fewer data bytes than the byte count", makeAdu(5, hex("10 00 00 00 02 04 00 01")),
         makeAdu(5, hex("90 03"))},
        {"more data bytes than the byte count", makeAdu(5, hex("10 00 00 00 01 02 00 01 00 02")),
         makeAdu(5, hex("90 03"))},
        {"read request one byte short", makeAdu(5, hex("03 00 07 00")), makeAdu(5, hex("83 03"))},
        {"read request one byte long", makeAdu(5, hex("03 00 07 00 01 00")), makeAdu(5, hex("83 03"))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = frames.frames.size();
        pty.write(c.request);
        EXPECT_EQ(pty.readProcessingEvents(3000), c.reply);
        // The request is one frame, and the slave is done with it once it has reported its reply.
        ASSERT_TRUE(QTest::qWaitFor([&] { return frames.frames.size() >= before + 2; }));
        const std::vector<std::pair<bool, QByteArray>> expected = {{false, c.request}, {true, c.reply}};
        EXPECT_EQ(std::vector(frames.frames.begin() + std::ptrdiff_t(before), frames.frames.end()), expected);
    }
    EXPECT_EQ(map.holding[0], 0x1234); // nothing written
}

// Closing from inside a handler, while the worker waits for the answer, must not deadlock.
TEST_F(RtuServerLine, CloseDuringAHandOverDoesNotDeadlock)
{
    server.OnGetHoldingRegisterValue = [this](TModbusServer *, std::uint16_t, std::uint16_t &value) {
        connection.Close();
        value = 1;
    };
    pty.write(makeAdu(5, hex("03 00 00 00 01")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !connection.Active(); }));
    // It opens again and answers; nothing was sent for the request of the close.
    expectOnlyTheNextReply();
}

TEST_F(RtuServerLine, CloseWhileAHandOverWaitsForTheUserInterface)
{
    // The worker has the request and waits for this thread, which has not
    // looked at it yet: Close releases the worker and nothing of it runs.
    pty.write(makeAdu(5, hex("03 00 00 00 01")));
    ASSERT_TRUE(waitWithoutEvents([&] { return connection.requestWaiting(); }));
    connection.Close();
    EXPECT_FALSE(connection.Active());
    EXPECT_FALSE(connection.requestWaiting());
    // The request's frame event still comes; the handlers do not run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frames.frames.empty(); }));
    EXPECT_EQ(frames.frames[0].second, makeAdu(5, hex("03 00 00 00 01")));
    EXPECT_TRUE(map.calls.isEmpty());
    expectOnlyTheNextReply(); // nothing was sent for it
}

// A handler of the request's frame event closes the line while the worker
// waits for the answer: the responders are not asked, nothing is sent.
TEST_F(RtuServerLine, CloseFromTheRequestsFrameEvent)
{
    bool waited = false;
    const QMetaObject::Connection closing =
        QObject::connect(&connection, &TModbusConnection::OnFrameReceive, &connection,
                         [&](TModbusConnection *c, const QByteArray &) {
                             waited = c->requestWaiting();
                             c->Close();
                         });
    pty.write(makeAdu(5, hex("03 00 00 00 01")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !connection.Active(); }));
    EXPECT_TRUE(waited);
    EXPECT_TRUE(map.calls.isEmpty());
    QObject::disconnect(closing);
    expectOnlyTheNextReply(); // nothing was sent for it
}

// This thread is held up for longer than the worker waits for it to take a
// request: the request is dropped without a reply, as by a slave that did not
// hear it, and the line goes on with the next one. The dropped request's
// frame is still reported, once and in line order.
TEST_F(RtuServerLine, RequestNotTakenInTimeIsDroppedWithoutAReply)
{
    const QByteArray dropped = makeAdu(5, hex("06 00 07 00 01"));
    pty.write(dropped);
    ASSERT_TRUE(waitWithoutEvents([&] { return connection.requestWaiting(); }));
    ASSERT_TRUE(waitWithoutEvents([&] { return !connection.requestWaiting(); }, 10000));
    const QByteArray next = makeAdu(5, hex("03 00 07 00 01"));
    pty.write(next);
    // Only the second request is answered, and the write was not carried out.
    EXPECT_EQ(pty.readProcessingEvents(3000), makeAdu(5, hex("03 02 00 07")));
    EXPECT_EQ(map.holding[7], 7);
    EXPECT_FALSE(map.calls.contains(QStringLiteral("accept 6")));
    // One more exchange: a second report of a frame would come before its frames.
    const QByteArray last = makeAdu(5, hex("03 00 00 00 01"));
    pty.write(last);
    EXPECT_EQ(pty.readProcessingEvents(3000), makeAdu(5, hex("03 02 12 34")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.frames.size() >= 5; }));
    const std::vector<std::pair<bool, QByteArray>> expected = {{false, dropped},
                                                               {false, next},
                                                               {true, makeAdu(5, hex("03 02 00 07"))},
                                                               {false, last},
                                                               {true, makeAdu(5, hex("03 02 12 34"))}};
    EXPECT_EQ(frames.frames, expected);
}

// The program ends with a PLC request waiting for the user-interface thread:
// the connection goes away under it, and nothing of it runs afterwards.
TEST(RtuServerLifetime, DestroyedWhileAHandOverWaits)
{
    PtyPair pty;
    TModbusServer server;
    ItemMap map;
    map.holding = {{0, 1}};
    map.attach(server);
    server.setAddress(5);
    auto connection = std::make_unique<TModbusConnection>();
    connection->setPort(pty.slavePath());
    connection->setConnectionMode(cmServer);
    server.setConnection(connection.get());
    connection->Open();
    pty.write(makeAdu(5, hex("03 00 00 00 01")));
    ASSERT_TRUE(waitWithoutEvents([&] { return connection->requestWaiting(); }));
    connection.reset();
    EXPECT_EQ(server.Connection(), nullptr);
    QCoreApplication::processEvents(); // what was posted to the connection is gone with it
    EXPECT_TRUE(map.calls.isEmpty());
    // A new connection on the line answers the next request, and its reply is
    // all that comes: nothing was sent for the request of the old one.
    TModbusConnection again;
    again.setPort(pty.slavePath());
    again.setConnectionMode(cmServer);
    server.setConnection(&again);
    again.Open();
    pty.write(makeAdu(5, hex("03 00 00 00 01")));
    EXPECT_EQ(pty.readProcessingEvents(3000), makeAdu(5, hex("03 02 00 01")));
}

// The hand-over's own rules, with a short wait for the take. What the
// user-interface thread does comes before the worker waits, from another
// thread while it waits (well past the wait for the take), or after the
// worker has stopped waiting.
TEST(RtuServerHandover, TakeAnswerDropAndCancel)
{
    using namespace std::chrono_literals;
    constexpr auto kTakeWithin = 20ms;
    enum Step { Take, Answer, Cancel };
    const struct
    {
        const char *name;
        std::vector<Step> before, whileWaiting, after;
        bool answered;           // the worker gets the answer
        bool dropped;            // the worker gave up waiting for the take
        std::vector<bool> takes; // what each take gave
    } cases[] = {
        {"not taken: dropped, and a late take is refused", {}, {}, {Take, Answer}, false, true, {false}},
        {"taken: the answer counts however long it takes", {Take}, {Answer}, {}, true, false, {true}},
        {"taken, then cancelled by a close", {Take}, {Cancel}, {}, false, false, {true}},
        {"cancelled before it is taken", {Cancel}, {}, {Take, Answer}, false, false, {false}},
        {"answered, then cancelled: the answer stands", {Take, Answer, Cancel}, {}, {}, true, false, {true}},
        {"taken once only", {Take, Take, Answer}, {}, {}, true, false, {true, false}},
    };
    const SlaveReply reply{SlaveReply::Reply, hex("03 02 00 07")};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RequestHandover handover(5, makeAdu(5, hex("03 00 07 00 01")));
        std::vector<bool> takes;
        const auto run = [&](const std::vector<Step> &steps) {
            for (Step step : steps) {
                if (step == Take)
                    takes.push_back(handover.take());
                else if (step == Answer)
                    handover.answer(reply);
                else
                    handover.cancel();
            }
        };
        run(c.before);
        std::thread other([&] {
            if (c.whileWaiting.empty())
                return;
            // The stimulus: this thread acts well after the worker's wait for the take has passed.
            std::this_thread::sleep_for(5 * kTakeWithin);
            run(c.whileWaiting);
        });
        const std::optional<SlaveReply> got = handover.wait(kTakeWithin);
        other.join();
        run(c.after);
        ASSERT_EQ(got.has_value(), c.answered);
        if (got) {
            EXPECT_EQ(got->pdu, reply.pdu);
        }
        EXPECT_EQ(handover.dropped(), c.dropped);
        EXPECT_EQ(takes, c.takes);
    }
}

// A PLC may send the next request as soon as the line allows, even right
// behind another one: each request carried out gets its reply, in order.
TEST_F(RtuServerLine, BackToBackRequestsAreAllAnsweredInOrder)
{
    const QByteArray first = makeAdu(5, hex("06 00 00 00 11"));
    const QByteArray second = makeAdu(5, hex("06 00 01 00 22"));
    pty.write(first + second);                            // no gap at all
    EXPECT_EQ(pty.readExactly(16, 5000), first + second); // the echoes
    EXPECT_EQ(map.holding[0], 0x11);
    EXPECT_EQ(map.holding[1], 0x22);
    // Three reads in one go, each with its own reply.
    pty.write(makeAdu(5, hex("03 00 00 00 01")) + makeAdu(5, hex("03 00 01 00 01")) +
              makeAdu(5, hex("03 00 07 00 01")));
    EXPECT_EQ(pty.readExactly(21, 5000), makeAdu(5, hex("03 02 00 11")) + makeAdu(5, hex("03 02 00 22")) +
                                             makeAdu(5, hex("03 02 00 07")));
}

// At 9600 8E1 a character takes 1.146 ms, so t3.5 is 4.01 ms: a master may
// send its request to us that soon after another station's reply. The
// request must be answered, 20 times out of 20.
TEST_F(RtuServerLine, RequestFourMillisecondsAfterAnotherStationsReplyIsAnswered)
{
    connection.setBaudRate(br9600);
    const QByteArray otherReply = makeAdu(6, hex("03 02 00 07")); // 7 bytes
    const QByteArray request = makeAdu(5, hex("03 00 07 00 01"));
    const QByteArray reply = makeAdu(5, hex("03 02 00 07"));
    int answered = 0;
    for (int i = 0; i < 20; ++i) {
        pty.write(otherReply);
        // The stimulus: a gap on the line just over t3.5, at least 4 ms (more on a loaded machine).
        QThread::usleep(4000);
        pty.write(request);
        answered += pty.readProcessingEvents(2000) == reply;
    }
    std::printf("answered %d of 20 requests 4 ms after another station's reply\n", answered);
    EXPECT_EQ(answered, 20);
}

// Several responders on one line, each answering its own address, and the
// fault injection the simulator uses.
TEST_F(RtuServerLine, SeveralRespondersAndInjectedFaults)
{
    struct Faulty : ISlaveResponder
    {
        SlaveReply::Kind kind = SlaveReply::Reply;
        bool answersAddress(std::uint8_t a) const override { return a == 9; }
        SlaveReply respond(std::uint8_t, const QByteArray &pdu) override { return {kind, pdu}; }
    } faulty;
    connection.addResponder(&faulty);
    pty.write(makeAdu(9, hex("06 00 01 00 02")));
    EXPECT_EQ(pty.readProcessingEvents(3000), makeAdu(9, hex("06 00 01 00 02")));
    faulty.kind = SlaveReply::CorruptCheckCode;
    pty.write(makeAdu(9, hex("06 00 01 00 02")));
    const QByteArray corrupt = pty.readProcessingEvents(3000);
    EXPECT_EQ(corrupt.size(), 8);
    EXPECT_FALSE(checkCodeValid(corrupt));
    // Unanswered requests: the reply to the next request is all that comes.
    const QByteArray request = makeAdu(5, hex("03 00 07 00 01"));
    const QByteArray reply = makeAdu(5, hex("03 02 00 07"));
    faulty.kind = SlaveReply::NoReply;
    pty.write(makeAdu(9, hex("06 00 01 00 02")));
    pty.write(request);
    EXPECT_EQ(pty.readProcessingEvents(3000), reply);
    connection.removeResponder(&faulty);
    pty.write(makeAdu(9, hex("06 00 01 00 02")));
    pty.write(request);
    EXPECT_EQ(pty.readProcessingEvents(3000), reply);
}

// --- Independent masters ---------------------------------------------------------------

class RtuServerPeers : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(link.open(nullptr));
        connection.setPort(link.serverPath());
        connection.setBaudRate(br115200);
        connection.setConnectionMode(cmServer);
        for (int a = 0; a < 50; ++a)
            map.holding[a] = static_cast<std::uint16_t>(100 + a);
        map.input = {{5, 55}, {6, 66}, {7, 77}};
        for (int a = 0; a < 16; ++a)
            map.coils[a] = a % 3 == 0;
        map.discrete = {{0, true},  {1, false}, {2, true},  {3, true},
                        {4, false}, {5, false}, {6, false}, {7, true}};
        map.readOnly = {40};
        map.attach(server);
        server.setAddress(17);
        server.setConnection(&connection);
        connection.Open();
    }

    PtyLine link;
    TModbusConnection connection;
    TModbusServer server;
    ItemMap map;
};

TEST_F(RtuServerPeers, MbpollReadsAndWritesOurSlave)
{
    if (!PeerProcess::haveMbpoll())
        GTEST_SKIP() << "mbpoll is not available";
    const QStringList common = {"-m", "rtu", "-b", "115200", "-P", "none", "-a", "17", "-0", "-1", "-o", "3"};
    PeerProcess read;
    read.startMbpoll(common + QStringList{"-t", "4", "-r", "2", "-c", "3", link.clientPath()});
    ASSERT_EQ(read.waitForExit(20000), 0) << read.transcript().toStdString();
    EXPECT_TRUE(
        read.stdOut().contains(QRegularExpression("\\[2\\]:\\s+102\\s+\\[3\\]:\\s+103\\s+\\[4\\]:\\s+104")))
        << read.transcript().toStdString();

    PeerProcess write;
    write.startMbpoll(common + QStringList{"-t", "4", "-r", "10", link.clientPath(), "777", "888"});
    ASSERT_EQ(write.waitForExit(20000), 0) << write.transcript().toStdString();
    EXPECT_EQ(map.holding[10], 777);
    EXPECT_EQ(map.holding[11], 888);

    PeerProcess input;
    input.startMbpoll(common + QStringList{"-t", "3", "-r", "5", "-c", "3", link.clientPath()});
    ASSERT_EQ(input.waitForExit(20000), 0) << input.transcript().toStdString();
    EXPECT_TRUE(
        input.stdOut().contains(QRegularExpression("\\[5\\]:\\s+55\\s+\\[6\\]:\\s+66\\s+\\[7\\]:\\s+77")));

    PeerProcess refused;
    refused.startMbpoll(common + QStringList{"-t", "4", "-r", "40", link.clientPath(), "5"});
    refused.waitForExit(20000);
    EXPECT_TRUE(refused.transcript().contains(QStringLiteral("Illegal data address"), Qt::CaseInsensitive))
        << refused.transcript().toStdString();
    EXPECT_EQ(map.holding[40], 140);
}

TEST_F(RtuServerPeers, PymodbusReadsAndWritesOurSlave)
{
    if (!PeerProcess::havePymodbus())
        GTEST_SKIP() << "pymodbus is not available";
    PeerProcess master;
    master.startPython(QStringLiteral("pymodbus_rtu_master.py"), {link.clientPath(), QStringLiteral("17")});
    ASSERT_EQ(master.waitForExit(60000), 0) << master.transcript().toStdString();
    const QJsonObject out = QJsonDocument::fromJson(master.stdOut().toUtf8()).object();
    ASSERT_FALSE(out.isEmpty()) << master.transcript().toStdString();
    const auto list = [](std::initializer_list<int> v) {
        QJsonArray a;
        for (int x : v)
            a.append(x);
        return QJsonValue(a);
    };
    EXPECT_EQ(out["read"], list({100, 101, 102, 103, 104, 105, 106, 107, 108, 109}));
    EXPECT_EQ(out["write_single"], QJsonValue("ok"));
    EXPECT_EQ(out["write_multiple"], QJsonValue("ok"));
    EXPECT_EQ(out["read_back"], list({4321, 121, 122, 123, 124, 125, 126, 127, 128, 129, 1, 2, 3, 65535}));
    EXPECT_EQ(out["read_input"], list({55, 66, 77}));
    EXPECT_EQ(out["write_coil"], QJsonValue("ok"));
    EXPECT_EQ(out["write_coils"], QJsonValue("ok"));
    EXPECT_TRUE(map.coils[3] && map.coils[8] && !map.coils[9] && map.coils[10]);
    const QJsonArray coils = out["read_coils"].toArray();
    ASSERT_EQ(coils.size(), 16);
    EXPECT_EQ(coils[0], true);
    EXPECT_EQ(coils[1], false);
    EXPECT_EQ(coils[3], true);
    EXPECT_EQ(coils[9], false);
    const QJsonArray discrete = out["read_discrete"].toArray();
    ASSERT_EQ(discrete.size(), 8);
    EXPECT_EQ(discrete[0], true);
    EXPECT_EQ(discrete[7], true);
    EXPECT_EQ(out["read_missing"].toObject()["exception"], 2);
    EXPECT_EQ(out["write_refused"].toObject()["exception"], 2);
    EXPECT_EQ(map.holding[20], 4321);
    EXPECT_EQ(map.holding[33], 65535);
}

} // namespace

// --- A PLC that polls from before the open ----------------------------------------------

// What the polling PLC (tests/peers/pymodbus_polling_plc.py) reported, one
// JSON object per request, read as it comes.
class PlcReport
{
  public:
    explicit PlcReport(PeerProcess &plc) : m_plc(plc) {}

    const std::vector<QJsonObject> &lines()
    {
        const QString out = m_plc.stdOut();
        for (qsizetype end; (end = out.indexOf(QLatin1Char('\n'), m_read)) >= 0; m_read = end + 1)
            m_lines.push_back(QJsonDocument::fromJson(out.mid(m_read, end - m_read).toUtf8()).object());
        return m_lines;
    }
    // Requests sent in a phase ("start", "open", "close") of the K-th open.
    std::vector<QJsonObject> sent(const QString &phase, int k)
    {
        std::vector<QJsonObject> out;
        for (const QJsonObject &line : lines())
            if (line["phase"].toString() == phase && line["k"].toInt() == k)
                out.push_back(line);
        return out;
    }
    bool waitForSent(const QString &phase, int k, std::size_t count, int timeoutMs)
    {
        return QTest::qWaitFor([&] { return sent(phase, k).size() >= count; }, timeoutMs);
    }
    // Waits until a request of the phase has gone without a reply.
    bool waitForUnanswered(const QString &phase, int k, int timeoutMs)
    {
        return QTest::qWaitFor(
            [&] {
                const std::vector<QJsonObject> all = sent(phase, k);
                return std::any_of(all.begin(), all.end(),
                                   [](const QJsonObject &line) { return line["result"].isObject(); });
            },
            timeoutMs);
    }
    // Tells the PLC about a phase and waits until it has taken note, between two requests.
    bool tell(const QString &phase, int k, int timeoutMs = 10000)
    {
        m_plc.write(QStringLiteral("%1 %2\n").arg(phase).arg(k).toUtf8());
        return QTest::qWaitFor(
            [&] {
                const std::vector<QJsonObject> &all = lines();
                return std::any_of(all.begin(), all.end(), [&](const QJsonObject &line) {
                    return line["ack"].toString() == phase && line["k"].toInt() == k;
                });
            },
            timeoutMs);
    }

  private:
    PeerProcess &m_plc;
    qsizetype m_read = 0;
    std::vector<QJsonObject> m_lines;
};

// The plant PLC does not wait for the program: it polls from before our
// slave opens its line, while it opens and after, and it goes on while the
// line is closed and opened again. Whatever waited on the line when it
// opened, every request sent once the open has completed gets its reply.
// The frame events show each request and each reply once, in line order.
TEST(RtuServerPolledFromTheStart, EveryRequestAfterEachOpenIsAnswered)
{
    if (!PeerProcess::havePymodbus())
        GTEST_SKIP() << "pymodbus is not available";
    constexpr int kUnit = 17;
    constexpr int kOpens = 20;
    constexpr std::size_t kRequestsPerOpen = 3;
    PtyLine link;
    ASSERT_TRUE(link.open(nullptr));
    TModbusConnection connection;
    connection.setPort(link.serverPath());
    connection.setBaudRate(br115200);
    connection.setConnectionMode(cmServer);
    TModbusServer server;
    ItemMap map;
    for (int a = 0; a < 10; ++a)
        map.holding[a] = static_cast<std::uint16_t>(100 + a);
    map.attach(server);
    server.setAddress(kUnit);
    server.setConnection(&connection);
    FrameLog frames;
    frames.watch(connection);

    PeerProcess plc;
    plc.startPython(QStringLiteral("pymodbus_polling_plc.py"),
                    {link.clientPath(), QString::number(kUnit), QStringLiteral("1")});
    PlcReport report(plc);
    std::vector<std::size_t> sessionStart; // index of each open's first frame in the frame log
    for (int k = 1; k <= kOpens; ++k) {
        // A request has gone out and timed out while our end was closed, and
        // the next one is on its way: the line is busy as it opens.
        ASSERT_TRUE(report.waitForUnanswered(k == 1 ? QStringLiteral("start") : QStringLiteral("close"),
                                             k - 1, 10000))
            << plc.transcript().toStdString();
        sessionStart.push_back(frames.frames.size());
        connection.Open();
        // Requests the PLC sends from now on went out after the open.
        ASSERT_TRUE(report.tell(QStringLiteral("open"), k)) << plc.transcript().toStdString();
        report.waitForSent(QStringLiteral("open"), k, kRequestsPerOpen, 10000);
        // And none of them is on its way when the line closes.
        ASSERT_TRUE(report.tell(QStringLiteral("close"), k)) << plc.transcript().toStdString();
        connection.Close();
    }
    plc.write("quit\n");
    EXPECT_EQ(plc.waitForExit(20000), 0) << plc.transcript().toStdString();
    // The last open's frame events: a reply for every request the PLC sent in it.
    const auto repliesSince = [&](std::size_t first) {
        return std::size_t(std::count_if(frames.frames.begin() + std::ptrdiff_t(first), frames.frames.end(),
                                         [](const auto &frame) { return frame.first; }));
    };
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return repliesSince(sessionStart.back()) >= report.sent(QStringLiteral("open"), kOpens).size();
    }));

    // The PLC's side: every request after an open answered with its registers.
    const auto registers = [](int first, int count) {
        QJsonArray values;
        for (int a = first; a < first + count; ++a)
            values.append(100 + a);
        return values;
    };
    int sentAfterOpen = 0;
    int answered = 0;
    int opensFullyAnswered = 0;
    for (int k = 1; k <= kOpens; ++k) {
        const std::vector<QJsonObject> sent = report.sent(QStringLiteral("open"), k);
        int good = 0;
        for (const QJsonObject &request : sent) {
            const bool ok =
                request["result"] == QJsonValue(registers(request["addr"].toInt(), request["count"].toInt()));
            EXPECT_TRUE(ok) << "open " << k << ": "
                            << QJsonDocument(request).toJson(QJsonDocument::Compact).toStdString();
            good += ok;
        }
        EXPECT_GE(sent.size(), kRequestsPerOpen) << "open " << k;
        sentAfterOpen += int(sent.size());
        answered += good;
        opensFullyAnswered += !sent.empty() && good == int(sent.size());
    }
    std::printf(
        "requests sent after an open: %d answered of %d; opens with every request answered: %d of %d\n",
        answered, sentAfterOpen, opensFullyAnswered, kOpens);

    // Our side: in each open, the replies answer the requests received, one
    // each and in order, and none is reported before its request.
    sessionStart.push_back(frames.frames.size());
    for (int k = 1; k <= kOpens; ++k) {
        SCOPED_TRACE(testing::Message() << "open " << k);
        std::vector<QByteArray> requests;
        std::size_t replies = 0;
        for (std::size_t i = sessionStart[k - 1]; i < sessionStart[k]; ++i) {
            const auto &[isSent, bytes] = frames.frames[i];
            if (!isSent) {
                ASSERT_EQ(bytes.size(), 8) << bytes.toHex().toStdString();
                ASSERT_TRUE(checkCodeValid(bytes)) << bytes.toHex().toStdString();
                requests.push_back(bytes);
                continue;
            }
            ASSERT_LT(replies, requests.size())
                << "a reply before its request: " << bytes.toHex().toStdString();
            const QByteArray &request = requests[replies++];
            const int first = readBE16(request, 2);
            const int count = readBE16(request, 4);
            QByteArray pdu = hex("03");
            pdu.append(char(2 * count));
            for (int a = first; a < first + count; ++a)
                appendBE16(pdu, static_cast<std::uint16_t>(100 + a));
            EXPECT_EQ(bytes, makeAdu(kUnit, pdu)) << "reply to " << request.toHex().toStdString();
        }
        EXPECT_GE(replies, report.sent(QStringLiteral("open"), k).size());
    }
}
