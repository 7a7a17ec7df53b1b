#pragma once
// The Torvan's instruments on its RS-485 line: their Modbus addresses and
// every register the device link reads or writes, named once for the link
// and for the simulator (tools/torvan-sim). Header-only, standard library
// only, so the simulator takes it without linking the device layer.
//
// Register numbers are the zero-based protocol addresses sent on the wire.
// Flows are counts of kFlowCounts for the controller's full scale,
// temperatures tenths of a degree Celsius, floats IEEE singles in two
// registers with the high-order word first.
#include <cstdint>

namespace torvanreg {

// --- Modbus addresses. The three controllers answer at one of two address
// sets, chosen in Setup (AddressID in config.ini); the pressure transducer
// has the same address in both.
struct TControllerAddresses
{
    std::uint8_t rf; // reservoir-flow controller
    std::uint8_t df; // dilution-flow controller
    std::uint8_t tc; // temperature controller
};
constexpr int kAddressSetCount = 2;
constexpr TControllerAddresses kAddressSets[kAddressSetCount] = {{10, 11, 20}, {110, 111, 120}};
constexpr std::uint8_t kPressureTransducer = 150;

// --- Mass-flow controllers (reservoir and dilution flow), holding registers.
constexpr int kFlowCounts = 32000;                // raw flow value at the controller's full scale
constexpr std::uint16_t kMeasuredFlow = 32;       // measured flow, counts
constexpr std::uint16_t kFlowSetPoint = 33;       // flow set-point, counts; read back and written
constexpr std::uint16_t kFixedSetting = 34;       // a setting written at every read-back:
constexpr std::uint16_t kFixedSettingValue = 400; // ... always this value
constexpr std::uint16_t kFlowUnit = 47;           // flow unit index (0 to 9 have a unit text)
constexpr std::uint16_t kFullScale = 33128;       // full-scale flow in the controller's unit, a float:
constexpr std::uint16_t kFullScaleCount = 2;      // ... this register and the next

// --- Temperature controller, holding registers, tenths of a degree Celsius.
constexpr std::uint16_t kMeasuredTemp = 28;         // measured temperature
constexpr std::uint16_t kTempSetPoint = 127;        // temperature set-point; read back and written
constexpr std::uint16_t kTempUpperLimit = 148;      // highest set-point the controller takes
constexpr std::uint16_t kTempLowerLimit = 150;      // lowest set-point the controller takes
constexpr std::uint16_t kControl = 768;             // control register around a set-point change:
constexpr std::uint16_t kControlBeforeSetPoint = 5; // ... written before the set-point
constexpr std::uint16_t kControlAfterSetPoint = 6;  // ... and after it
constexpr std::uint16_t kPreSetPoint = 5376;        // written before the set-point:
constexpr std::uint16_t kPreSetPointValue = 0;      // ... this value
constexpr std::uint16_t kPostSetPoint = 5632;       // written after the set-point:
constexpr std::uint16_t kPostSetPointValue = 0;     // ... this value

// --- Pressure transducer, input registers.
constexpr std::uint16_t kPressure = 8;      // pressure in bar, a float:
constexpr std::uint16_t kPressureCount = 2; // ... this register and the next

} // namespace torvanreg
