// The simulated Torvan's register map, faults and dynamics, driven through
// request PDUs exactly as the serial slave hands them over.
#include "torvan-sim/TorvanResponder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <vector>

using namespace torvansim;
using modbus::SlaveReply;
using std::chrono::milliseconds;

namespace {

// Spaces are there only to group the digits: "03 0021 0001" becomes the five bytes 03 00 21 00 01.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Gives the enumerators names, so that a failed comparison prints words instead of numbers. The
// switch has no default, which lets the compiler warn when an enumerator is added without a name.
const char *kindName(SlaveReply::Kind kind)
{
    switch (kind) {
    case SlaveReply::NoReply:
        return "NoReply";
    case SlaveReply::Reply:
        return "Reply";
    case SlaveReply::CorruptCheckCode:
        return "CorruptCheckCode";
    }
    return "?";
}

// Without noise the measured values can be compared count for count. The other settings keep their
// defaults, on which the expected replies in the tables rest.
SimConfig quietConfig()
{
    SimConfig config;
    config.noise = false;
    return config;
}

// One request and the answer expected to it. The PDU begins with the function code; the address
// travels beside it, and the check code appears only as a kind.
struct Exchange
{
    const char *what;
    std::uint8_t address;
    const char *request; // PDU, hexadecimal
    SlaveReply::Kind kind;
    const char *reply; // PDU, hexadecimal; ignored for NoReply
};

// Runs the exchanges in order against one responder (later rows see the
// writes of earlier ones).
void runExchanges(TorvanResponder &responder, const std::vector<Exchange> &exchanges)
{
    for (const Exchange &e : exchanges) {
        SCOPED_TRACE(e.what);
        const SlaveReply reply = responder.respond(e.address, hex(e.request));
        // Not fatal, so the remaining rows still run after a mismatch. Since the rows build on
        // each other, the first failure is the one to look at.
        EXPECT_STREQ(kindName(reply.kind), kindName(e.kind));
        // A reply of kind CorruptCheckCode is compared as well: its PDU is still the correct one,
        // and only the kind asks for the check code to be spoiled.
        if (e.kind != SlaveReply::NoReply) {
            // Both sides go through the same spaced form, so the grouping in the tables does not
            // matter: "03 04 41A0 0000" is compared as 03 04 41 a0 00 00.
            EXPECT_EQ(reply.pdu.toHex(' ').toStdString(), hex(e.reply).toHex(' ').toStdString());
        }
    }
}

// Short names that keep the tables narrow.
constexpr auto R = SlaveReply::Reply;
constexpr auto N = SlaveReply::NoReply;
constexpr auto C = SlaveReply::CorruptCheckCode;

} // namespace

TEST(TorvanResponder, RegisterMapOfAddressSetZero)
{
    // The clock stands still at 0, so measured values stay where they start, settled on the
    // default set-points.
    TorvanResponder responder(quietConfig(), [] { return milliseconds(0); });
    // Flows are sent as counts with 32000 (7D00) for full scale: 6 of 20 is 6 / 20 x 32000 = 9600
    // = 2580, and 10 of 20 is 16000 = 3E80. Temperatures are tenths of a degree, so 025D = 605
    // means 60.5 and 0190 means 40.0. Full scales and the pressure are floats in two registers. A
    // successful write of one register is answered with the request itself. The reads of the
    // starting values come first, because later writes change what is read.
    runExchanges(responder, {
                                {"RF full scale 20.0", 10, "03 8168 0002", R, "03 04 41A0 0000"},
                                {"DF full scale 20.0", 11, "03 8168 0002", R, "03 04 41A0 0000"},
                                {"RF unit index 5", 10, "03 002F 0001", R, "03 02 0005"},
                                {"DF unit index 7", 11, "03 002F 0001", R, "03 02 0007"},
                                {"RF set-point 6 of 20 = 9600", 10, "03 0021 0001", R, "03 02 2580"},
                                {"DF set-point 10 of 20 = 16000", 11, "03 0021 0001", R, "03 02 3E80"},
                                {"RF measured, settled", 10, "03 0020 0001", R, "03 02 2580"},
                                {"DF measured, settled", 11, "03 0020 0001", R, "03 02 3E80"},
                                {"RF 32..34 in one read", 10, "03 0020 0003", R, "03 06 2580 2580 0190"},
                                {"TC upper limit 605", 20, "03 0094 0001", R, "03 02 025D"},
                                {"TC lower limit 305", 20, "03 0096 0001", R, "03 02 0131"},
                                {"TC set-point 40.0", 20, "03 007F 0001", R, "03 02 0190"},
                                {"TC measured, settled", 20, "03 001C 0001", R, "03 02 0190"},
                                {"PT gauge pressure 0 bar g", 150, "04 0008 0002", R, "04 04 0000 0000"},
                                {"RF fixed setting 400", 10, "06 0022 0190", R, "06 0022 0190"},
                                {"DF fixed setting 400", 11, "06 0022 0190", R, "06 0022 0190"},
                                {"RF set-point write", 10, "06 0021 3E80", R, "06 0021 3E80"},
                                {"RF set-point read back", 10, "03 0021 0001", R, "03 02 3E80"},
                                {"DF set-point full scale", 11, "06 0021 7D00", R, "06 0021 7D00"},
                                {"TC 768 = 5", 20, "06 0300 0005", R, "06 0300 0005"},
                                {"TC 5376 = 0", 20, "06 1500 0000", R, "06 1500 0000"},
                                {"TC set-point 45.5", 20, "06 007F 01C7", R, "06 007F 01C7"},
                                {"TC 768 = 6", 20, "06 0300 0006", R, "06 0300 0006"},
                                {"TC 5632 = 0", 20, "06 1600 0000", R, "06 1600 0000"},
                                {"TC set-point read back", 20, "03 007F 0001", R, "03 02 01C7"},
                                {"TC set-point at the upper limit", 20, "06 007F 025D", R, "06 007F 025D"},
                                {"TC set-point at the lower limit", 20, "06 007F 0131", R, "06 007F 0131"},
                            });
}

TEST(TorvanResponder, RefusesWhatTheInstrumentsDoNotHave)
{
    TorvanResponder responder(quietConfig(), [] { return milliseconds(0); });
    // A refusal repeats the function code with its top bit set, then the reason: 03 becomes 83 and
    // 10 becomes 90, followed by 01 for an unsupported function, 02 for an address and 03 for a
    // value. A read is refused as a whole: four registers from 0020 would include 0023, which is
    // missing, although the first three exist. Limits are tried one step outside: 7D01 is 32001
    // counts, 0130 is 304 and 025E is 606 tenths. The reads near the end need the refused writes
    // before them.
    runExchanges(responder,
                 {
                     {"unknown register", 10, "03 0030 0001", R, "83 02"},
                     {"read running past the last register", 10, "03 0020 0004", R, "83 02"},
                     {"second word of the full scale alone", 10, "03 8169 0001", R, "03 02 0000"},
                     // The codec's verdicts on malformed requests come through (its own
                     // test has the full table).
                     {"read beyond 65535", 10, "03 FFFF 0002", R, "83 02"},
                     {"short request", 10, "03 0021", R, "83 03"},
                     {"request with trailing bytes", 20, "06 007F 0190 00", R, "86 03"},
                     {"input registers of a flow controller", 10, "04 0020 0001", R, "84 01"},
                     {"holding registers of the transducer", 150, "03 0008 0002", R, "83 01"},
                     {"write to the transducer", 150, "06 0008 0000", R, "86 01"},
                     {"unknown input register", 150, "04 0000 0001", R, "84 02"},
                     {"read coils", 10, "01 0000 0001", R, "81 01"},
                     {"write multiple registers", 20, "10 007F 0001 02 0190", R, "90 01"},
                     {"read-only unit index", 10, "06 002F 0001", R, "86 02"},
                     {"read-only full scale", 11, "06 8168 0000", R, "86 02"},
                     {"read-only temperature limit", 20, "06 0094 0000", R, "86 02"},
                     {"flow set-point beyond full scale", 10, "06 0021 7D01", R, "86 03"},
                     {"temperature set-point below the lower limit", 20, "06 007F 0130", R, "86 03"},
                     {"temperature set-point above the upper limit", 20, "06 007F 025E", R, "86 03"},
                     {"refused writes changed nothing (RF)", 10, "03 0021 0001", R, "03 02 2580"},
                     {"refused writes changed nothing (TC)", 20, "03 007F 0001", R, "03 02 0190"},
                     {"address 12 belongs to nobody", 12, "03 0021 0001", N, ""},
                 });
    // The loop variable is an int because a std::uint8_t would be printed as a character in the
    // failure message.
    for (int address : {10, 11, 20, 150})
        EXPECT_TRUE(responder.answersAddress(std::uint8_t(address))) << address;
    // Address 0 is the broadcast address: writes to it are carried out, but nobody answers it.
    // 110, 111 and 120 belong to address set 1 and must stay free in set 0.
    for (int address : {0, 1, 12, 21, 110, 111, 120, 247})
        EXPECT_FALSE(responder.answersAddress(std::uint8_t(address))) << address;
}

TEST(TorvanResponder, AddressSetOneMovesTheControllersButNotTheTransducer)
{
    SimConfig config = quietConfig();
    config.addressSet = 1;
    TorvanResponder responder(config, [] { return milliseconds(0); });
    // Set 1 adds 100 to the controllers' addresses (10 to 110, 11 to 111, 20 to 120), while the
    // transducer keeps 150. The old addresses must fall silent, or two sets would answer on one
    // line.
    runExchanges(responder, {
                                {"RF at 110", 110, "03 002F 0001", R, "03 02 0005"},
                                {"DF at 111", 111, "03 002F 0001", R, "03 02 0007"},
                                {"TC at 120", 120, "03 0094 0001", R, "03 02 025D"},
                                {"PT still at 150", 150, "04 0008 0002", R, "04 04 0000 0000"},
                                {"nobody at 10", 10, "03 002F 0001", N, ""},
                                {"nobody at 20", 20, "03 0094 0001", N, ""},
                            });
    EXPECT_FALSE(responder.answersAddress(10));
    EXPECT_TRUE(responder.answersAddress(120));
    EXPECT_TRUE(responder.answersAddress(150));
}

TEST(TorvanResponder, ConfiguredFullScalesAndPressure)
{
    SimConfig config = quietConfig();
    config.rfFullScale = 0.3f;
    config.dfFullScale = 50.0f;
    config.pressure = 2.5f;
    TorvanResponder responder(config, [] { return milliseconds(0); });
    // The default set-points are flows, not counts, so they are scaled anew: 10 of 50 is 10 / 50 x
    // 32000 = 6400 = 1900. A flow of 6 on a full scale of 0.3 would be 640000 counts, far more
    // than a register holds, and is held at 32000 = 7D00.
    runExchanges(responder,
                 {
                     {"RF full scale 0.3", 10, "03 8168 0002", R, "03 04 3E99 999A"},
                     {"DF full scale 50", 11, "03 8168 0002", R, "03 04 4248 0000"},
                     {"RF set-point of 6 clamps at full scale", 10, "03 0021 0001", R, "03 02 7D00"},
                     {"DF set-point 10 of 50 = 6400", 11, "03 0021 0001", R, "03 02 1900"},
                     {"pressure 2.5", 150, "04 0008 0002", R, "04 04 4020 0000"},
                 });
}

TEST(TorvanResponder, InjectedFaults)
{
    SimConfig config = quietConfig();
    config.faults.silent[int(Instrument::RF)] = true;
    config.faults.exception[int(Instrument::DF)] = true;
    config.faults.badCrc[int(Instrument::PT)] = true;
    // DF has two faults at once, to show that they combine: the exception decides the PDU and the
    // bad check code decides the kind.
    config.faults.badCrc[int(Instrument::DF)] = true;
    config.faults.noAck768 = true;
    TorvanResponder responder(config, [] { return milliseconds(0); });
    // The fault on register 768 (0300) drops the write as well as its answer: the last row reads
    // the register, which is still 0. That read is answered, as the fault concerns writes only,
    // and the neighbouring writes to 5376 and 5632 go through.
    runExchanges(
        responder,
        {
            {"silent RF ignores reads", 10, "03 8168 0002", N, ""},
            {"silent RF ignores writes", 10, "06 0021 0000", N, ""},
            {"DF answers with exception 04, with a bad check code as well", 11, "03 002F 0001", C, "83 04"},
            {"DF write gets exception 04 too", 11, "06 0022 0190", C, "86 04"},
            {"PT reply with a wrong check code", 150, "04 0008 0002", C, "04 04 0000 0000"},
            {"TC never answers 768", 20, "06 0300 0005", N, ""},
            {"TC answers 5376", 20, "06 1500 0000", R, "06 1500 0000"},
            {"TC answers 5632", 20, "06 1600 0000", R, "06 1600 0000"},
            {"TC answers reads", 20, "03 007F 0001", R, "03 02 0190"},
            {"the ignored 768 write was not carried out", 20, "03 0300 0001", R, "03 02 0000"},
        });
}

// A write fault touches the writes of its one register and instrument only:
// refused with exception 04 or left unanswered, and not carried out, also
// when broadcast.
TEST(TorvanResponder, WriteFaultsOfOneRegister)
{
    SimConfig config = quietConfig();
    // Each entry names an instrument, a register and what happens to the write. RF and DF both
    // have the flow set-point register, so DF serves as the check that the instrument counts too.
    config.faults.writes = {{Instrument::TC, reg::kTempSetPoint, WriteFault::Refuse},
                            {Instrument::RF, reg::kFlowSetPoint, WriteFault::NoReply}};
    TorvanResponder responder(config, [] { return milliseconds(0); });
    // The broadcast row expects no reply in any case, so the reads after it do the checking. RF
    // still holds 9600 (2580), while DF went from 8000 (1F40) to 4000 (0FA0) and so did take the
    // broadcast. Likewise each faulty write is followed by a read that shows the old value, since
    // a refusal alone would not prove that nothing was stored.
    runExchanges(responder, {
                                {"TC refuses its set-point", 20, "06 007F 01C2", R, "86 04"},
                                {"TC keeps its set-point", 20, "03 007F 0001", R, "03 02 0190"},
                                {"TC takes other writes", 20, "06 0300 0005", R, "06 0300 0005"},
                                {"RF leaves its set-point write unanswered", 10, "06 0021 1F40", N, ""},
                                {"RF keeps its set-point", 10, "03 0021 0001", R, "03 02 2580"},
                                {"RF answers reads of the register", 10, "03 0021 0001", R, "03 02 2580"},
                                {"DF takes the same register", 11, "06 0021 1F40", R, "06 0021 1F40"},
                                {"a broadcast does not pass the fault", 0, "06 0021 0FA0", N, ""},
                                {"RF still keeps its set-point", 10, "03 0021 0001", R, "03 02 2580"},
                                {"DF took the broadcast", 11, "03 0021 0001", R, "03 02 0FA0"},
                            });
}

TEST(TorvanResponder, ExceptionFaultAloneGivesAGoodCheckCode)
{
    SimConfig config = quietConfig();
    config.faults.exception[int(Instrument::TC)] = true;
    TorvanResponder responder(config, [] { return milliseconds(0); });
    // The same exception as in the test of combined faults, but with kind Reply: without the check
    // code fault the refusal itself arrives intact.
    runExchanges(responder, {
                                {"TC read", 20, "03 001C 0001", R, "83 04"},
                                {"TC write", 20, "06 0300 0005", R, "86 04"},
                                {"RF unaffected", 10, "03 002F 0001", R, "03 02 0005"},
                            });
}

TEST(TorvanResponder, BroadcastWriteReachesEveryControllerWithoutReply)
{
    SimConfig config = quietConfig();
    config.faults.silent[int(Instrument::DF)] = true;
    TorvanResponder responder(config, [] { return milliseconds(0); });
    std::vector<Instrument> written;
    // Collects the instruments in the order in which they took a write.
    responder.setWriteObserver([&written](const WriteEvent &e) { written.push_back(e.instrument); });
    // Each broadcast reaches the instruments that have the register: 0021 is a flow set-point,
    // 007F the temperature set-point. As nothing answers address 0, the effect is read back from
    // each instrument's own address.
    runExchanges(responder, {
                                {"broadcast flow set-point", 0, "06 0021 1F40", N, ""},
                                {"RF took it", 10, "03 0021 0001", R, "03 02 1F40"},
                                {"broadcast temperature set-point", 0, "06 007F 01F4", N, ""},
                                {"TC took it", 20, "03 007F 0001", R, "03 02 01F4"},
                                {"broadcast read is not answered", 0, "03 0021 0001", N, ""},
                            });
    // The silent DF is off the line: it must not have taken the broadcast.
    EXPECT_EQ(written, (std::vector<Instrument>{Instrument::RF, Instrument::TC}));
}

TEST(TorvanResponder, WritesAreReportedToTheObserver)
{
    TorvanResponder responder(quietConfig(), [] { return milliseconds(0); });
    std::vector<WriteEvent> events;
    responder.setWriteObserver([&events](const WriteEvent &e) { events.push_back(e); });
    responder.respond(11, hex("06 0021 2580"));
    responder.respond(20, hex("06 007F 0001")); // refused: below the lower limit
    responder.respond(20, hex("06 0300 0005"));
    // Two events from three requests, because the refused one is not reported. Fatal, since the
    // lines below index the list.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].instrument, Instrument::DF);
    // The register of the request in decimal: 0021 is 33, and the value 2580 is 9600.
    EXPECT_EQ(events[0].address, 33);
    EXPECT_EQ(events[0].value, 9600);
    EXPECT_EQ(events[1].instrument, Instrument::TC);
    EXPECT_EQ(events[1].address, 768);
}

// --- dynamics with an injected clock ---------------------------------------

namespace {

// A clock that moves only when told to, so that minutes of simulated time pass at once and every
// reading is exact.
class SteppedClock
{
  public:
    TorvanResponder::Clock clock()
    {
        // Captures this, so the SteppedClock must outlive the responder that holds the function.
        // The tests declare it first for that reason.
        return [this] { return m_now; };
    }
    // A negative step is allowed and turns the clock back.
    void advance(milliseconds by) { m_now += by; }

  private:
    // Begins well away from zero, so a responder that took 0 as its starting time would see 100
    // seconds pass at the first request.
    milliseconds m_now{100000};
};

// Reads one holding register: 03, the address and a count of 1. The reply is 03 02 and the value,
// so four bytes with the value from index 2.
std::uint16_t readOne(TorvanResponder &responder, std::uint8_t address, std::uint16_t reg)
{
    QByteArray request = hex("03");
    modbus::appendBE16(request, reg);
    modbus::appendBE16(request, 1);
    const SlaveReply reply = responder.respond(address, request);
    EXPECT_EQ(reply.kind, SlaveReply::Reply);
    EXPECT_EQ(reply.pdu.size(), 4) << reply.pdu.toHex().toStdString();
    // The checks above do not stop the function, because ASSERT cannot be used where a value is
    // returned. The size is therefore tested again before the bytes are read, and a bad reply
    // counts as 0.
    return reply.pdu.size() == 4 ? modbus::readBE16(reply.pdu, 2) : 0;
}

} // namespace

TEST(TorvanResponderDynamics, FlowFollowsItsSetPointWithFirstOrderResponse)
{
    SteppedClock time;
    SimConfig config = quietConfig();
    // Set here although there is a default, because the expected counts below are worked out for
    // 1.5 seconds.
    config.flowTimeConstant = 1.5;
    TorvanResponder responder(config, time.clock());
    ASSERT_EQ(readOne(responder, 10, reg::kMeasuredFlow), 9600);
    responder.respond(10, hex("06 0021 3E80")); // 9600 -> 16000

    EXPECT_EQ(readOne(responder, 10, reg::kMeasuredFlow), 9600) << "no time passed, no change";
    // One time constant: 63.2 % of the step, 9600 + 6400 x (1 - e^-1) = 13645.57
    // counts, sent as the nearest whole count.
    time.advance(milliseconds(1500));
    EXPECT_EQ(readOne(responder, 10, reg::kMeasuredFlow), 13646);
    // The response is the same whether read often or seldom: two more time
    // constants in small steps land where one jump would.
    std::uint16_t previous = readOne(responder, 10, reg::kMeasuredFlow);
    // 30 steps of 100 ms make 3 seconds, two time constants. Each step multiplies the remaining
    // distance by e^(-0.1 / 1.5), and thirty of them give e^-2, just as one jump would. This holds
    // only if the responder keeps the unrounded flow: storing the rounded count at each read would
    // let the error add up.
    for (int i = 0; i < 30; ++i) {
        time.advance(milliseconds(100));
        const std::uint16_t now = readOne(responder, 10, reg::kMeasuredFlow);
        // The flow may only climb and must not pass the set-point, as a first-order response has
        // no overshoot.
        EXPECT_GE(now, previous);
        EXPECT_LE(now, 16000);
        previous = now;
    }
    // Three time constants in all: 16000 - 6400 x e^-3 = 15681.36 counts.
    EXPECT_EQ(previous, 15681);
    // Twenty more time constants shrink the remaining 318.64 counts to less than a millionth, so
    // the nearest whole count is the set-point itself.
    time.advance(milliseconds(30000));
    EXPECT_EQ(readOne(responder, 10, reg::kMeasuredFlow), 16000);
    EXPECT_EQ(readOne(responder, 11, reg::kMeasuredFlow), 16000) << "DF was never moved";

    responder.respond(10, hex("06 0021 0000")); // down to zero
    // Forty time constants, which takes even the drop from 16000 far below half a count.
    time.advance(milliseconds(60000));
    EXPECT_EQ(readOne(responder, 10, reg::kMeasuredFlow), 0);
}

TEST(TorvanResponderDynamics, TemperatureFollowsItsSetPointMoreSlowly)
{
    SteppedClock time;
    SimConfig config = quietConfig();
    config.tempTimeConstant = 20.0;
    TorvanResponder responder(config, time.clock());
    // 01F4 is 500, in tenths of a degree.
    responder.respond(20, hex("06 007F 01F4")); // 40.0 -> 50.0 degC
    // One time constant: 400 + 100 x (1 - e^-1) = 463.21 tenths of a degree, sent as 463.
    time.advance(milliseconds(20000));
    EXPECT_EQ(readOne(responder, 20, reg::kMeasuredTemp), 463);
    // 0136 is 310, just above the lower limit of 305, so the write is accepted. The new approach
    // has to start from the 463.21 reached so far, not from the set-point that was never reached.
    responder.respond(20, hex("06 007F 0136")); // turned back down to 31.0 before settling
    // Twenty time constants of 20 seconds: the distance of 153.21 tenths falls to almost nothing.
    time.advance(milliseconds(400000));
    EXPECT_EQ(readOne(responder, 20, reg::kMeasuredTemp), 310);
}

TEST(TorvanResponderDynamics, ClockSteppingBackChangesNothing)
{
    SteppedClock time;
    TorvanResponder responder(quietConfig(), time.clock());
    responder.respond(10, hex("06 0021 3E80"));
    // The flow has to be under way when the clock turns back; a settled one would stay the same
    // whatever the elapsed time.
    time.advance(milliseconds(1500));
    const std::uint16_t reading = readOne(responder, 10, reg::kMeasuredFlow);
    // Put into the exponential, a negative elapsed time would move the flow back towards its old
    // set-point.
    time.advance(milliseconds(-1000));
    EXPECT_EQ(readOne(responder, 10, reg::kMeasuredFlow), reading);
}

TEST(TorvanResponderDynamics, NoiseIsSmallAndPresent)
{
    SteppedClock time;
    SimConfig config;
    config.noise = true;
    config.seed = 7;
    TorvanResponder responder(config, time.clock());
    // Sets keep one copy of each value, so their sizes tell how many different readings came.
    std::set<std::uint16_t> flows, temps;
    std::set<float> pressures;
    for (int i = 0; i < 200; ++i) {
        time.advance(milliseconds(250));
        const std::uint16_t flow = readOne(responder, 10, reg::kMeasuredFlow);
        // 16.5 counts is about 0.05 % of the 32000 for full scale.
        EXPECT_NEAR(flow, 9600, 16.5);
        flows.insert(flow);
        const std::uint16_t temp = readOne(responder, 20, reg::kMeasuredTemp);
        // Readings are whole tenths, so only 399, 400 and 401 pass.
        EXPECT_NEAR(temp, 400, 1.0);
        temps.insert(temp);
        const SlaveReply p = responder.respond(150, hex("04 0008 0002"));
        // Two header bytes and a float of four. Fatal, because the words at index 2 and 4 are read
        // next.
        ASSERT_EQ(p.pdu.size(), 6);
        const float pressure = registersToFloat(modbus::readBE16(p.pdu, 2), modbus::readBE16(p.pdu, 4));
        // The band reaches below zero, so noise around a pressure of 0 may give a slightly
        // negative reading.
        EXPECT_NEAR(pressure, 0.0f, 0.00021f);
        pressures.insert(pressure);
        // Set-points and fixed values never carry noise.
        EXPECT_EQ(readOne(responder, 10, reg::kFlowSetPoint), 9600);
    }
    EXPECT_GT(flows.size(), 5u);
    // More than one is all that can be asked of the temperature, as the band above leaves room for
    // three values at most. Flow and pressure are finer and have to show more.
    EXPECT_GT(temps.size(), 1u);
    EXPECT_GT(pressures.size(), 5u);
}

TEST(TorvanResponderFloats, RegistersHoldHighWordFirst)
{
    // The float's bits 41A00000 are split into two halves, the upper one first.
    EXPECT_EQ(floatToRegisters(20.0f), (std::array<std::uint16_t, 2>{0x41A0, 0x0000}));
    // 0.3 is the stronger check: both its words differ from zero, so a swapped order would give a
    // very different number. This is also the pair that the full scale read expects.
    EXPECT_EQ(floatToRegisters(0.3f), (std::array<std::uint16_t, 2>{0x3E99, 0x999A}));
    // The way back, as a program reading the registers has to do it.
    EXPECT_FLOAT_EQ(registersToFloat(0x3E99, 0x999A), 0.3f);
}
