#pragma once
// The four instruments of a Torvan on one RS-485 line, as one slave responder:
// the reservoir-flow and dilution-flow mass-flow controllers, the temperature
// controller and the pressure transducer. Request PDU in, reply out; no I/O.
// Measured values follow their set-points with a first-order response read off
// an injectable clock, so tests can step time exactly.
#include "device/TorvanRegisters.h"
#include "modbus/ModbusPdu.h"
#include "modbus/ModbusTypes.h"
#include "modbus/SlaveResponder.h"

#include <QString>
#include <QStringView>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <vector>

namespace torvansim {

enum class Instrument { RF, DF, TC, PT };
constexpr int kInstrumentCount = 4;

// "RF", "DF", "TC", "PT".
QString instrumentName(Instrument instrument);
// Case-insensitive inverse of instrumentName.
std::optional<Instrument> instrumentFromName(QStringView name);

// The instruments' addresses and registers, as the device link knows them.
namespace reg = torvanreg;
using torvanreg::kFlowCounts;

// Modbus addresses of the instruments (in Instrument order) for address set 0
// or 1 (any other set: 0).
std::array<std::uint8_t, kInstrumentCount> addressesForSet(int addressSet);

// A fault of the writes of one register of one instrument: refused with
// exception 04 (server device failure), or not answered at all; either way
// the write is not carried out.
struct WriteFault
{
    enum Kind { Refuse, NoReply };
    Instrument instrument;
    std::uint16_t address;
    Kind kind;
};

struct Faults
{
    std::array<bool, kInstrumentCount> silent{};    // never answers
    std::array<bool, kInstrumentCount> exception{}; // answers every request with exception 04
    std::array<bool, kInstrumentCount> badCrc{};    // replies go out with a wrong check code
    bool noAck768 = false;                          // the temperature controller ignores writes of 768
    std::vector<WriteFault> writes;                 // faults of single-register writes
};

struct SimConfig
{
    int addressSet = 0;
    float rfFullScale = 20.0f; // in the controller's unit
    float dfFullScale = 20.0f;
    std::uint16_t rfUnit = 5; // ml/min
    std::uint16_t dfUnit = 7; // l/min
    double rfFlow = 6.0;      // initial set-points, in the controllers' units
    double dfFlow = 10.0;
    std::uint16_t tempSetPoint = 400;   // 40.0 degC
    std::uint16_t tempUpperLimit = 605; // 60.5 degC
    std::uint16_t tempLowerLimit = 305; // 30.5 degC
    // The transducer reads the reservoir's pressure above ambient (bar g):
    // 0, as the program's default reservoir pressure difference.
    float pressure = 0.0f;
    double flowTimeConstant = 1.5;  // seconds
    double tempTimeConstant = 20.0; // seconds
    bool noise = true;
    std::uint32_t seed = 1;
    Faults faults;
};

// Writes the responder carried out, for a log; never called for refused ones.
struct WriteEvent
{
    Instrument instrument;
    std::uint16_t address;
    std::uint16_t value;
};

class TorvanResponder : public modbus::ISlaveResponder
{
  public:
    using Clock = std::function<std::chrono::milliseconds()>;

    // Without a clock the responder uses a steady clock.
    explicit TorvanResponder(const SimConfig &config, Clock clock = {});

    bool answersAddress(std::uint8_t address) const override;
    modbus::SlaveReply respond(std::uint8_t address, const QByteArray &pdu) override;

    // The instrument at a Modbus address, if any.
    std::optional<Instrument> instrumentAt(std::uint8_t address) const;

    void setWriteObserver(std::function<void(const WriteEvent &)> observer)
    {
        m_writeObserver = std::move(observer);
    }

    // The faults in force; changing them while the simulator serves takes
    // effect with the next request (an instrument that fails while running).
    Faults &faults() { return m_config.faults; }
    // The transducer's gauge pressure (bar g) from the next reading on.
    void setPressure(float pressure) { m_config.pressure = pressure; }

  private:
    struct FlowController
    {
        float fullScale;
        std::uint16_t unit;
        std::uint16_t setPoint;
        double measured; // counts, without noise
        std::uint16_t fixedSetting = reg::kFixedSettingValue;
    };
    struct TempController
    {
        std::uint16_t setPoint;
        std::uint16_t upperLimit;
        std::uint16_t lowerLimit;
        double measured; // tenths of a degree, without noise
        std::uint16_t control = 0;
        std::uint16_t preSetPoint = 0;
        std::uint16_t postSetPoint = 0;
    };

    modbus::SlaveReply handle(Instrument instrument, const QByteArray &pdu);
    modbus::SlaveReply readRegisters(Instrument instrument, const modbus::PduRequest &request);
    modbus::SlaveReply writeSingle(Instrument instrument, const modbus::PduRequest &request);
    // Value of one register, or nothing when the instrument has no such register.
    std::optional<std::uint16_t> registerValue(Instrument instrument, std::uint16_t address);
    // Carries out a write; returns the exception code for a refused one (exNone when done).
    modbus::ExceptionCode writeRegister(Instrument instrument, std::uint16_t address, std::uint16_t value);
    void broadcast(const QByteArray &pdu);
    // Moves the measured values along their first-order responses up to now.
    void advance();
    double noise(double amplitude);
    FlowController &flow(Instrument instrument) { return instrument == Instrument::RF ? m_rf : m_df; }

    SimConfig m_config;
    Clock m_clock;
    std::chrono::milliseconds m_lastUpdate;
    std::array<std::uint8_t, kInstrumentCount> m_addresses;
    FlowController m_rf;
    FlowController m_df;
    TempController m_tc;
    float m_pressureReading = 0.0f;
    std::mt19937 m_random;
    std::function<void(const WriteEvent &)> m_writeObserver;
};

// An IEEE single as two registers, high-order word first, and back.
std::array<std::uint16_t, 2> floatToRegisters(float value);
float registersToFloat(std::uint16_t high, std::uint16_t low);

} // namespace torvansim
