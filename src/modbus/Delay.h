#pragma once
// The wait of the device and PLC links: it keeps the event loop running, so
// timers, Modbus completions and operator input are processed meanwhile.
// QtCore only.
#include <cstdint>

namespace modbus {

// Waits the given seconds plus milliseconds while processing events. Runs a
// nested event loop ended by a timer, so the CPU is idle while waiting.
// milliseconds must be below 1000 and seconds below 3600, else
// std::invalid_argument (its what() names both values). Returns early only
// when the application is quitting. Without an application object it sleeps.
void Delay(std::uint16_t seconds, std::uint16_t milliseconds);

} // namespace modbus
