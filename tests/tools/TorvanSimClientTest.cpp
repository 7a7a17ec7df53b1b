// The simulated Torvan as the device link sees it: our own client connection
// (9600 8E1, 1000 ms reply time-out, one attempt) with four clients polling
// the simulator over its pseudo-terminal line, healthy and with each fault.
#include "modbus/ModbusClient.h"
#include "torvan-sim/TorvanSim.h"

#include <gtest/gtest.h>

#include <QTest>

#include <memory>
#include <vector>

using namespace torvansim;
using namespace modbus;

namespace {

struct Outcome
{
    TServerReply reply = srNone;
    int exceptionCode = 0;
    QList<quint16> values; // reads: the values; writes: {register, value}
};

class DeviceLinkAgainstSim : public ::testing::Test
{
  protected:
    // Each test calls this once, after it has set its faults and address set. It returns void
    // because the ASSERT macros leave a function with a plain return.
    void start(const SimConfig &config)
    {
        m_sim = std::make_unique<TorvanSim>(config);
        QString error;
        ASSERT_TRUE(m_sim->startOnPty(&error)) << error.toStdString();
        m_line.setPort(m_sim->clientPath());
        m_line.setBaudRate(br9600);
        m_line.setParity(psEven);
        m_line.setReplyTimeout(1000);
        m_line.setAttempts(1);
        ASSERT_NO_THROW(m_line.Open());
        // Instrument i gets addresses[i] and lands at index i of m_clients; client() relies on
        // that to look an instrument up by its enum value.
        const auto addresses = addressesForSet(config.addressSet);
        for (int i = 0; i < kInstrumentCount; ++i) {
            m_clients.push_back(std::make_unique<TModbusClient>());
            // The pointer stays good when the vector grows, since the unique_ptr moves and not the
            // client it owns.
            TModbusClient *client = m_clients.back().get();
            client->setConnection(&m_line);
            client->setServerAddress(addresses[i]);
            client->setTag(addresses[i]);
            // The three signals connected here are the sole source of outcomes: a request that
            // finishes through another signal would not be counted by waitFor(). The client
            // doubles as the context object, so its destruction ends the connection.
            QObject::connect(client, &TModbusClient::OnHoldingRegistersRead, client,
                             [this](TModbusClient *, const TTransactionInfo &info, quint16, quint16,
                                    const QList<quint16> &values) { record(info, values); });
            QObject::connect(client, &TModbusClient::OnInputRegistersRead, client,
                             [this](TModbusClient *, const TTransactionInfo &info, quint16, quint16,
                                    const QList<quint16> &values) { record(info, values); });
            QObject::connect(
                client, &TModbusClient::OnSingleRegisterWrite, client,
                [this](TModbusClient *, const TTransactionInfo &info, quint16 reg, quint16 value) {
                    record(info, {reg, value});
                });
        }
    }

    // The clients hold a pointer to m_line, so they go first; the line is closed before the
    // simulator behind it goes.
    void TearDown() override
    {
        m_clients.clear();
        m_line.Close();
        m_sim.reset();
    }

    TModbusClient *client(Instrument instrument) { return m_clients.at(static_cast<int>(instrument)).get(); }

    // Waits until n transactions have finished.
    void waitFor(std::size_t n)
    {
        // qWaitFor runs the event loop while it waits, and the transactions move on through it. A
        // time-out counts as finished too, so n is the number of requests sent so far in the test.
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_outcomes.size() >= n; }, 30000))
            << "only " << m_outcomes.size() << " of " << n << " transactions finished";
    }

    void record(const TTransactionInfo &info, const QList<quint16> &values)
    {
        m_outcomes.push_back({info.Reply, info.ExceptionCode, values});
    }

    std::unique_ptr<TorvanSim> m_sim;
    TModbusConnection m_line;
    std::vector<std::unique_ptr<TModbusClient>> m_clients;
    // Held in order of completion, which the tests take to be the order of the requests across all
    // four clients.
    std::vector<Outcome> m_outcomes;
};

} // namespace

TEST_F(DeviceLinkAgainstSim, ReadBackWriteSequenceAndMeasurementCycle)
{
    SimConfig config;
    config.noise = false;
    start(config);
    // The read-back: full scales, units, limits, fixed setting, set-points.
    client(Instrument::RF)->ReadHoldingRegisters(33128, 2);
    client(Instrument::RF)->ReadHoldingRegisters(47, 1);
    client(Instrument::DF)->ReadHoldingRegisters(33128, 2);
    client(Instrument::DF)->ReadHoldingRegisters(47, 1);
    client(Instrument::TC)->ReadHoldingRegisters(148, 1);
    client(Instrument::TC)->ReadHoldingRegisters(150, 1);
    client(Instrument::RF)->WriteSingleRegister(34, 400);
    client(Instrument::RF)->ReadHoldingRegisters(33, 1);
    client(Instrument::DF)->WriteSingleRegister(34, 400);
    client(Instrument::DF)->ReadHoldingRegisters(33, 1);
    client(Instrument::TC)->ReadHoldingRegisters(127, 1);
    // The write sequence.
    client(Instrument::RF)->WriteSingleRegister(33, 9600);
    client(Instrument::DF)->WriteSingleRegister(33, 24000);
    client(Instrument::TC)->WriteSingleRegister(768, 5);
    client(Instrument::TC)->WriteSingleRegister(5376, 0);
    client(Instrument::TC)->WriteSingleRegister(127, 450);
    client(Instrument::TC)->WriteSingleRegister(768, 6);
    client(Instrument::TC)->WriteSingleRegister(5632, 0);
    // The measurement cycle.
    client(Instrument::PT)->ReadInputRegisters(8, 2);
    client(Instrument::RF)->ReadHoldingRegisters(32, 1);
    client(Instrument::DF)->ReadHoldingRegisters(32, 1);
    client(Instrument::TC)->ReadHoldingRegisters(28, 1);
    // 11 requests of the read-back, 7 of the write sequence and 4 of the cycle.
    waitFor(22);

    // Entries 0 to 18, in request order. 0x41A0, 0x0000 is the 32-bit float 20.0 with its high
    // word first: exponent 131 - 127 = 4 and mantissa 1.25 give 1.25 * 16.
    const std::vector<QList<quint16>> expected = {
        {0x41A0, 0x0000}, {5},      {0x41A0, 0x0000}, {7},        {605},    {305},
        {34, 400},        {9600},   {34, 400},        {16000},    {400},    {33, 9600},
        {33, 24000},      {768, 5}, {5376, 0},        {127, 450}, {768, 6}, {5632, 0},
        {0x0000, 0x0000}, // the gauge pressure, 0 bar g
    };
    for (std::size_t i = 0; i < m_outcomes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m_outcomes[i].reply, srNormalReply);
        // Entries 19 to 21 are measured values that depend on timing, so the loop checks just
        // their reply kind.
        if (i < expected.size()) {
            EXPECT_EQ(m_outcomes[i].values, expected[i]);
        }
    }
    // Measured values on their way from the old set-points to the new ones.
    EXPECT_GE(m_outcomes[20].values.value(0), 16000);
    EXPECT_LE(m_outcomes[20].values.value(0), 24000);
    // value(0) yields 0 for an empty list, so a reply without data fails the lower bound instead
    // of reading past the end.
    EXPECT_GE(m_outcomes[21].values.value(0), 400);
    EXPECT_LE(m_outcomes[21].values.value(0), 450);
}

TEST_F(DeviceLinkAgainstSim, EachFaultGivesItsReplyKind)
{
    SimConfig config;
    config.addressSet = 1;
    config.faults.silent[int(Instrument::RF)] = true;
    config.faults.exception[int(Instrument::DF)] = true;
    config.faults.badCrc[int(Instrument::PT)] = true;
    config.faults.noAck768 = true;
    start(config);
    client(Instrument::RF)->ReadHoldingRegisters(33128, 2);
    client(Instrument::DF)->ReadHoldingRegisters(32, 1);
    client(Instrument::PT)->ReadInputRegisters(8, 2);
    client(Instrument::TC)->WriteSingleRegister(768, 5);
    client(Instrument::TC)->WriteSingleRegister(5376, 0);
    client(Instrument::TC)->ReadHoldingRegisters(127, 1);
    // The silent RF and the unanswered write to 768 each have to run into the 1000 ms time-out
    // before they count.
    waitFor(6);
    EXPECT_EQ(m_outcomes[0].reply, srNone);
    EXPECT_EQ(m_outcomes[1].reply, srExceptionReply);
    EXPECT_EQ(m_outcomes[1].exceptionCode, 4);
    // A reply with a bad check code is told apart from no reply at all.
    EXPECT_EQ(m_outcomes[2].reply, srInvalidFrame);
    EXPECT_EQ(m_outcomes[3].reply, srNone);
    // The same controller still answers for register 5376, so the fault stays with register 768.
    EXPECT_EQ(m_outcomes[4].reply, srNormalReply);
    EXPECT_EQ(m_outcomes[5].reply, srNormalReply);
    EXPECT_EQ(m_outcomes[5].values, (QList<quint16>{400}));
}
